/*
 * Measures how unevenly units arrive and are requested, and turns both jitters into the delay that
 * the buffer may hold. Arrivals feed one FIFO and requests the other, each as a pair of real time
 * and media time. A framing must be applied before requests count, because it starts the playout
 * clock; until both FIFOs hold enough entries there is no allowed delay.
 */
#include "ace_jbdelayestimator.h"

#include <mmtniti/log.h>

using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace mmt::ace {

namespace {
constexpr const char* kTag = "jitterbuffer";
}

void CJbDelayEstimator::configure()
{
    m_playoutFifo.setWindowSize(kPlayoutJitterWindow, 1000);
}

void CJbDelayEstimator::reset(const CRationalTime& playoutClock)
{
    m_networkFifo.reset();
    m_playoutFifo.reset();
    m_playoutClock = playoutClock;
    m_frameDuration = 0;
    m_clockRate = 0;
}

void CJbDelayEstimator::applyFraming(uint32_t duration, uint32_t clockRate, const SJbSettings& settings)
{
    if (duration == m_frameDuration && clockRate == m_clockRate)
        return;
    m_frameDuration = duration;
    m_clockRate = clockRate;
    MMT_DLOG_AT(kTag, 5, "applyFraming") << "apply new framing: " << CRationalTime(duration, clockRate);
    // The window is bounded whatever the framing and configuration: "no limit" (0) and larger
    // windows get the bound, and so does a refused window while the FIFO has no limit yet.
    uint64_t w =
        m_frameDuration == 0 ? 0 : (uint64_t(settings.jitterWindowSize) * m_clockRate / 1000) / m_frameDuration;
    // The window is a time turned into whole frames: 10000 ms at 44100 Hz with 512 ticks per frame
    // gives 441000 / 512 = 861 entries. A time shorter than one frame gives 0 and so gets the
    // bound too.
    if (w == 0 || w > kMaxNetworkJitterWindow)
        w = kMaxNetworkJitterWindow;
    const uint32_t fraction = 1000 - settings.acceptedLateLossRate;
    if (!m_networkFifo.setWindowSize(uint32_t(w), fraction) && m_networkFifo.windowSize() == 0)
        m_networkFifo.setWindowSize(uint32_t(kMaxNetworkJitterWindow), m_networkFifo.consideredFraction());
    if (settings.lowDelay)
        m_networkFifo.reset();
    m_playoutFifo.reset();
    // The scale given here is what lets notePlayout count; after a reset with scale 0, requests
    // are ignored until a framing arrives.
    m_playoutClock = CRationalTime(0, m_clockRate);
}

void CJbDelayEstimator::notePacket(const CTime& arrival, const CRationalTime& ts)
{
    m_networkFifo.pushPacket(arrival, ts);
}

void CJbDelayEstimator::notePlayout(const CTime& now)
{
    if (m_playoutClock.scale() == 0)
        return;
    m_playoutClock.addCount(m_frameDuration);
    m_playoutFifo.pushPacket(now, m_playoutClock);
}

bool CJbDelayEstimator::allowedDelay(const SJbSettings& settings, CRationalTime& out) const
{
    uint32_t network = 0;
    uint32_t playout = 0;
    if (!measured(m_networkFifo, network) || !measured(m_playoutFifo, playout))
        return false;
    // Both jitters are in units of 10 us: 1500 and 500 add up to 2000 / 100000, or 20 ms. The
    // maximum is applied after the minimum, so it wins if the two conflict.
    out = CRationalTime(int64_t(network) + int64_t(playout), 100000);
    if (settings.targetDelayMin != 0 && out < CRationalTime(settings.targetDelayMin, 1000))
        out = CRationalTime(settings.targetDelayMin, 1000);
    if (settings.targetDelayMax != 0 && out > CRationalTime(settings.targetDelayMax, 1000))
        out = CRationalTime(settings.targetDelayMax, 1000);
    return true;
}

int64_t CJbDelayEstimator::timestampMicroseconds(const CRationalTime& ts) const
{
    const CRationalTime unwrapped = m_networkFifo.unwrapTimestamp(ts);
    return roundToMicroseconds(unwrapped.value(), unwrapped.scale());
}

bool CJbDelayEstimator::unitDelay(const CTime& now, const CRationalTime& ts, CRationalTime& out) const
{
    int64_t m = 0;
    if (!m_networkFifo.minTransit(m))
        return false;
    // Waiting time is now minus timestamp minus fastest transit. The clocks' unknown offset is in
    // both transits and cancels out; wrapping subtraction keeps extreme values defined.
    out = CRationalTime(jbWrapSub(jbWrapSub(int64_t(now.toMicroseconds()), timestampMicroseconds(ts)), m), 1000000);
    return true;
}

bool CJbDelayEstimator::measured(const CJitterMeasureFifo& fifo, uint32_t& out)
{
    return fifo.count() >= kMinMeasured && fifo.jitter(out);
}

bool CJbDelayEstimator::measured(const CJitterMeasureFifo& fifo, CRationalTime& out)
{
    uint32_t j = 0;
    if (!measured(fifo, j))
        return false;
    out = CRationalTime(j, 100000);
    return true;
}

} // namespace mmt::ace
