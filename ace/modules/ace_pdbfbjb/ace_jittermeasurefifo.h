#pragma once
// CJitterMeasureFifo: transit-delay variation of a packet stream over a sliding window.
//
// Each packet gives its arrival time and its media timestamp. The FIFO keeps per packet the
// relative delay (accumulated since the first packet) and the transit value (arrival minus
// timestamp time, in microseconds). jitter() is the spread between the smallest delay and the
// chosen quantile of the window, minTransit() the fastest packet of the window.
//
// Timestamps are taken as 32-bit RTP counts that may wrap: the FIFO carries them across the
// wrap (extends them to 64 bits against the previous packet), so transit values stay
// comparable. unwrapTimestamp() extends another timestamp of the same stream the same way.
//
// No lock inside; the owner serialises all calls.
#include <cstdint>

#include <ace/ace_slidingwindow.h>

#include <mmtniti/timevalue.h>

namespace mmt::ace {

class CJitterMeasureFifo {
public:
    CJitterMeasureFifo() = default;
    CJitterMeasureFifo(const CJitterMeasureFifo&) = delete;
    CJitterMeasureFifo& operator=(const CJitterMeasureFifo&) = delete;

    // Window in entries (0 = unlimited) and the considered quantile in per mille (at most
    // 1000). False, nothing changed, when fewer than two entries would lie below the quantile.
    bool setWindowSize(uint32_t windowSize, uint32_t consideredFraction);
    void pushPacket(const mmt::niti::CTime& arrival, const mmt::niti::CRationalTime& timestamp);
    // Forgets the entries and the previous packet; window and fraction stay.
    void reset();

    // (quantile delay - smallest delay) / 10, in units of 10 us; false with fewer than 2 entries.
    bool jitter(uint32_t& out) const;
    // Smallest transit value of the window in us; false when empty.
    bool minTransit(int64_t& out) const;
    uint32_t count() const { return uint32_t(m_delays.size()); }

    uint32_t windowSize() const { return m_windowSize; }
    uint32_t consideredFraction() const { return m_consideredFraction; }
    // Sorted position of the considered quantile in the window (0 when empty).
    uint32_t quantileIndex() const;

    // The timestamp carried across 32-bit wraps relative to the previous packet; unchanged
    // when there is no previous packet or the scales differ.
    mmt::niti::CRationalTime unwrapTimestamp(const mmt::niti::CRationalTime& timestamp) const;

private:
    CSlidingWindow<int32_t> m_delays;
    CSlidingMinimum<int64_t> m_transits;
    uint32_t m_windowSize = 0;
    uint32_t m_consideredFraction = 1000;
    uint64_t m_lastArrival = 0;
    mmt::niti::CRationalTime m_lastTimestamp{0, 0};
    int64_t m_accumulatedDelay = 0;
};

// (count * 1000000 + scale / 2) / scale, truncated toward zero, without overflow (saturated to
// 64 bits); 0 for a scale of 0.
int64_t roundToMicroseconds(int64_t count, int64_t scale);

} // namespace mmt::ace
