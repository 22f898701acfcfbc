/*
 * Turns packet arrivals and media timestamps into two sliding windows, relative delays and transit
 * values. The first packet only sets the reference; each later one is placed against the packet
 * before it and adds one entry to both windows. jitter() and minTransit() read those windows, and
 * reset() returns to the state where the next packet is a reference again.
 */
#include "ace_jittermeasurefifo.h"

#include <limits>

#include <mmtniti/log.h>

using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace mmt::ace {

namespace {

constexpr const char* kTag = "jittermeasurefifo";
constexpr int64_t kMaxDelayUs = 60000000; // a relative delay beyond 60 s restarts the accumulation

int64_t saturate(__int128 v)
{
    if (v > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

// (count * toScale + fromScale / 2) / fromScale, truncated toward zero.
int64_t rescale(int64_t count, int64_t fromScale, int64_t toScale)
{
    if (fromScale == 0)
        return 0;
    // The product is formed in 128 bits, so a large count cannot overflow before the division.
    return saturate((__int128(count) * toScale + fromScale / 2) / fromScale);
}

int64_t wrappingSub(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) - uint64_t(b));
}

} // namespace

int64_t roundToMicroseconds(int64_t count, int64_t scale)
{
    return rescale(count, scale, 1000000);
}

bool CJitterMeasureFifo::setWindowSize(uint32_t windowSize, uint32_t consideredFraction)
{
    // 2000 is two entries times 1000 per mille: 100 entries at 15 give 1500 and are refused, at 20
    // they pass. An unlimited window skips the test.
    if (windowSize != 0 && uint64_t(windowSize) * consideredFraction < 2000) {
        MMT_DLOG_AT(kTag, 1, "setWindowSize") << "consideredFraction too low: " << consideredFraction;
        return false;
    }
    if (consideredFraction > 1000) {
        MMT_DLOG_AT(kTag, 1, "setWindowSize") << "consideredFraction too high: " << consideredFraction;
        consideredFraction = 1000;
    }
    MMT_DLOG_AT(kTag, 5, "setWindowSize") << "entries: " << count() << ", new window size: " << windowSize
                                          << ", new considered fraction: " << consideredFraction;
    m_windowSize = windowSize;
    m_consideredFraction = consideredFraction;
    m_delays.setLimit(windowSize);
    m_transits.setLimit(windowSize);
    return true;
}

CRationalTime CJitterMeasureFifo::unwrapTimestamp(const CRationalTime& timestamp) const
{
    if (m_lastTimestamp.scale() == 0 || timestamp.scale() != m_lastTimestamp.scale())
        return timestamp;
    // The signed 32-bit step goes either way: from 4294967290 to 5 it is +11, and a reordered
    // packet gives a negative step.
    const int32_t step = int32_t(uint32_t(uint64_t(timestamp.value())) - uint32_t(uint64_t(m_lastTimestamp.value())));
    return CRationalTime(int64_t(uint64_t(m_lastTimestamp.value()) + uint64_t(int64_t(step))), timestamp.scale());
}

void CJitterMeasureFifo::pushPacket(const CTime& arrival, const CRationalTime& timestamp)
{
    if (m_lastTimestamp.scale() == 0) {
        if (timestamp.scale() == 0) {
            MMT_DLOG_AT(kTag, 1, "pushPacket") << "NO TIMESCALE SET! IGNORING FOR NOW";
            return;
        }
        m_lastArrival = arrival.toMicroseconds();
        m_lastTimestamp = timestamp;
        return;
    }
    // A later packet without a positive scale cannot be placed in time: ignored.
    if (timestamp.scale() <= 0) {
        MMT_DLOG_AT(kTag, 1, "pushPacket") << "NO TIMESCALE SET! IGNORING FOR NOW";
        return;
    }
    // After a change of clock rate the previous timestamp is converted to the new scale, since the
    // step below subtracts plain counts.
    if (m_lastTimestamp.scale() != timestamp.scale())
        m_lastTimestamp = CRationalTime(rescale(m_lastTimestamp.value(), m_lastTimestamp.scale(), timestamp.scale()),
                                        timestamp.scale());

    const int64_t scale = timestamp.scale();
    const uint64_t now = arrival.toMicroseconds();
    // The step in 32 bits: a wrap of the RTP timestamp gives the ordinary step. The timestamp
    // is carried across the wrap, so transit values stay comparable.
    const int64_t extended = unwrapTimestamp(timestamp).value();
    const int64_t stepUnits = wrappingSub(extended, m_lastTimestamp.value());
    const int64_t step = saturate((__int128(stepUnits) * 1000000 + scale / 2) / scale);
    // A packet arriving 25 ms after the last with a media step of 20 ms adds 5000 us; one arriving
    // early takes some off.
    int64_t delay = saturate(__int128(m_accumulatedDelay) + (__int128(now) - __int128(m_lastArrival)) - step);

    m_lastArrival = now;
    m_lastTimestamp = CRationalTime(extended, scale);
    const int64_t transit = wrappingSub(int64_t(now), roundToMicroseconds(extended, scale));

    // The limit also keeps the value within the 32 bits it is stored in below.
    if (delay < -kMaxDelayUs || delay > kMaxDelayUs) {
        MMT_DLOG_AT(kTag, 1, "pushPacket") << "resetting last delay, last value: " << delay / 1000 << "ms";
        delay = 0;
    }
    m_accumulatedDelay = delay;
    m_delays.push(int32_t(delay));
    m_transits.push(transit);
}

uint32_t CJitterMeasureFifo::quantileIndex() const
{
    const uint32_t n = count();
    if (n == 0)
        return 0;
    // 1000 entries at 995 per mille give position 995; at 1000 per mille the target of 1000 is cut
    // to the last position, 999.
    const uint64_t target = uint64_t(n) * m_consideredFraction / 1000;
    return target > n - 1 ? n - 1 : uint32_t(target);
}

void CJitterMeasureFifo::reset()
{
    m_delays.clear();
    m_transits.clear();
    m_accumulatedDelay = 0;
    // A scale of 0 marks that there is no previous packet, which pushPacket() and
    // unwrapTimestamp() test.
    m_lastTimestamp.setScale(0);
}

bool CJitterMeasureFifo::jitter(uint32_t& out) const
{
    if (m_delays.size() < 2)
        return false;
    // A spread of 3000 us gives 300. The quantile is never below the smallest entry, so the
    // difference is not negative.
    out = uint32_t((int64_t(m_delays.sorted(quantileIndex())) - int64_t(m_delays.smallest())) / 10);
    return true;
}

bool CJitterMeasureFifo::minTransit(int64_t& out) const
{
    if (m_transits.empty())
        return false;
    out = m_transits.smallest();
    return true;
}

} // namespace mmt::ace
