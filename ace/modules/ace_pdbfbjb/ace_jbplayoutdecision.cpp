/*
 * Keeps the playout position and delay, and computes the adaptation rates. startAt() sets the
 * position once; passed() and skipped() then move the last played and the expected place together,
 * in 16-bit arithmetic that wraps with the numbers. The delay and the transit change in step, so
 * either can be compared with later measurements.
 */
#include "ace_jbplayoutdecision.h"

#include <algorithm>

using mmt::niti::CRationalTime;

namespace mmt::ace {

void CJbPlayoutDecision::startAt(uint16_t seq)
{
    if (m_started)
        return;
    m_started = true;
    // Seq 0 gives 65535 here, so the first unit itself does not count as late.
    m_lastPlayedSeqNo = uint16_t(seq - 1);
    m_expectedSeqNo = seq;
}

void CJbPlayoutDecision::passed(uint16_t seq)
{
    m_lastPlayedSeqNo = seq;
    m_expectedSeqNo = uint16_t(seq + 1);
}

void CJbPlayoutDecision::skipped(uint32_t places)
{
    // Expected 10 and 3 places give last played 12 and expected 13.
    m_lastPlayedSeqNo = uint16_t(m_expectedSeqNo + places - 1);
    m_expectedSeqNo = uint16_t(m_expectedSeqNo + places);
}

void CJbPlayoutDecision::setDelay(const CRationalTime& delay, int64_t transit)
{
    m_delay = delay;
    m_transit = transit;
}

void CJbPlayoutDecision::shrinkByFrames(uint32_t frames, const CRationalTime& frame, int64_t frameMicroseconds)
{
    if (frame.scale() == 0)
        return;
    m_delay -= CRationalTime(int64_t(frames) * frame.value(), frame.scale());
    m_transit = jbWrapSub(m_transit, int64_t(frames) * frameMicroseconds);
}

void CJbPlayoutDecision::growByFrame(const CRationalTime& frame, int64_t frameMicroseconds)
{
    if (frame.scale() == 0)
        return;
    m_delay += frame;
    m_transit = jbWrapAdd(m_transit, frameMicroseconds);
}

uint32_t CJbPlayoutDecision::dropRate(uint32_t excessMs, const SJbSettings& s)
{
    const uint32_t capped = std::min(excessMs, s.dropGapMax);
    // With 50..300 ms and rates 5..50, an excess of 175 ms gives 5 + 125 * 45 / 250 = 27.
    return s.dropRateMin +
           uint32_t(uint64_t(capped - s.dropGapMin) * (s.dropRateMax - s.dropRateMin) / (s.dropGapMax - s.dropGapMin));
}

uint32_t CJbPlayoutDecision::stretchRate(uint32_t x, const SJbSettings& s)
{
    if (x <= s.stretchRateMinX)
        return s.stretchRateMinY * 100;
    if (x >= s.stretchRateMaxX)
        return s.stretchRateMaxY * 100;
    // With x 50..300 and y 5..50, an x of 175 gives 500 + 2250 = 2750.
    return s.stretchRateMinY * 100 + uint32_t(uint64_t(x - s.stretchRateMinX) *
                                              (s.stretchRateMaxY - s.stretchRateMinY) * 100 /
                                              (s.stretchRateMaxX - s.stretchRateMinX));
}

} // namespace mmt::ace
