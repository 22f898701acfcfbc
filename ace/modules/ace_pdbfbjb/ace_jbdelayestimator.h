#pragma once
// CJbDelayEstimator: the jitter buffer's measures of time. It keeps the network jitter (arrival
// against media timestamp per unit pushed) and the playout jitter (request time against a
// playout clock that advances one frame per request), the fastest transit, and the framing
// (frame duration and clock rate) of the units; from them it derives the allowed delay.
//
// Its two FIFOs keep their node pools and windows, so it is not copied: reset() forgets the
// measures and the framing and keeps the windows. No lock inside.
#include <cstdint>

#include <mmtniti/timevalue.h>

#include "ace_jbcommon.h"
#include "ace_jittermeasurefifo.h"

namespace mmt::ace {

class CJbDelayEstimator {
public:
    static constexpr uint32_t kPlayoutJitterWindow = 200;
    // Entries a jitter FIFO needs before its jitter counts.
    static constexpr uint32_t kMinMeasured = 10;
    // Upper bound of the network jitter window in entries, whatever the framing.
    static constexpr uint64_t kMaxNetworkJitterWindow = 65536;

    CJbDelayEstimator() = default;
    CJbDelayEstimator(const CJbDelayEstimator&) = delete;
    CJbDelayEstimator& operator=(const CJbDelayEstimator&) = delete;

    // Sets the playout window (with every configuration).
    void configure();
    // Forgets the measures and the framing; the playout clock restarts at the given time.
    void reset(const mmt::niti::CRationalTime& playoutClock);

    uint32_t frameDuration() const { return m_frameDuration; }
    uint32_t clockRate() const { return m_clockRate; }
    mmt::niti::CRationalTime frame() const { return mmt::niti::CRationalTime(m_frameDuration, m_clockRate); }
    int64_t frameMicroseconds() const
    {
        return m_clockRate == 0 ? 0 : int64_t(uint64_t(m_frameDuration) * 1000000u / m_clockRate);
    }
    // A new framing sizes the network window for the configured time and restarts the playout
    // measure (and, for low delay, the network measure); the same framing changes nothing.
    void applyFraming(uint32_t duration, uint32_t clockRate, const SJbSettings& settings);

    // A unit arrived (also a late one).
    void notePacket(const mmt::niti::CTime& arrival, const mmt::niti::CRationalTime& ts);
    // A request for a unit: the playout clock advances one frame, once it runs.
    void notePlayout(const mmt::niti::CTime& now);

    // Network plus playout jitter within the target delay bounds; false until both are measured.
    bool allowedDelay(const SJbSettings& settings, mmt::niti::CRationalTime& out) const;
    // The fastest transit of the network window in us; false when there is none.
    bool minTransit(int64_t& out) const { return m_networkFifo.minTransit(out); }
    // A unit's timestamp in us, carried across 32-bit wraps like the network FIFO's transits.
    int64_t timestampMicroseconds(const mmt::niti::CRationalTime& ts) const;
    // How much longer than the fastest unit a unit with this timestamp has waited by now.
    bool unitDelay(const mmt::niti::CTime& now, const mmt::niti::CRationalTime& ts,
                   mmt::niti::CRationalTime& out) const;
    // The network jitter in units of 10 us; false until measured.
    bool networkJitter(uint32_t& out) const { return measured(m_networkFifo, out); }
    bool networkJitter(mmt::niti::CRationalTime& out) const { return measured(m_networkFifo, out); }
    bool playoutJitter(mmt::niti::CRationalTime& out) const { return measured(m_playoutFifo, out); }

private:
    static bool measured(const CJitterMeasureFifo& fifo, uint32_t& out);
    static bool measured(const CJitterMeasureFifo& fifo, mmt::niti::CRationalTime& out);

    CJitterMeasureFifo m_networkFifo;
    CJitterMeasureFifo m_playoutFifo;
    mmt::niti::CRationalTime m_playoutClock{0, 0};
    uint32_t m_frameDuration = 0;
    uint32_t m_clockRate = 0;
};

} // namespace mmt::ace
