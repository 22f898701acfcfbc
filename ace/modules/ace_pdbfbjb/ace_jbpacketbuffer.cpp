/*
 * Holds the waiting units in sequence order and tracks arrivals and refusals. Units enter through
 * insert and leave from the front through takeFirst, which keeps some emptied set nodes so that
 * later inserts need no allocation. The byte total changes only when a unit really enters or
 * leaves.
 */
#include "ace_jbpacketbuffer.h"

#include <algorithm>
#include <iterator>
#include <limits>

using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace mmt::ace {

const SJbEntry* CJbPacketBuffer::second() const
{
    if (m_units.empty())
        return nullptr;
    auto it = std::next(m_units.begin());
    return it == m_units.end() ? nullptr : &*it;
}

bool CJbPacketBuffer::insert(SJbEntry&& entry)
{
    // Read before the entry is moved from.
    const uint32_t size = entry.size;
    if (m_spareCount == 0) {
        if (!m_units.insert(std::move(entry)).second)
            return false;
    } else {
        CUnits::node_type& node = m_spare[m_spareCount - 1];
        node.value() = std::move(entry);
        auto result = m_units.insert(std::move(node));
        if (!result.inserted) {
            // On a duplicate the set hands the node back; it returns to its slot with the spare
            // count unchanged, and its unit is released.
            node = std::move(result.node);
            node.value().unit.clear();
            return false;
        }
        --m_spareCount;
    }
    m_bytes += size;
    return true;
}

SJbEntry CJbPacketBuffer::takeFirst()
{
    // The buffer must not be empty: there is no check before the first node is extracted.
    CUnits::node_type node = m_units.extract(m_units.begin());
    SJbEntry f = std::move(node.value());
    m_bytes -= std::min<uint64_t>(f.size, m_bytes);
    if (m_spareCount < kSpareNodes) {
        node.value().unit.clear(); // the spare node holds no share of the unit
        m_spare[m_spareCount++] = std::move(node);
    }
    return f;
}

CRationalTime CJbPacketBuffer::span() const
{
    const SJbEntry& f = first();
    if (m_units.size() == 1)
        return f.dur();
    const SJbEntry& l = last();
    CRationalTime t = l.ts();
    // A last timestamp below the first means that the 32-bit counter wrapped between them, so one
    // full turn is added.
    if (t < f.ts())
        t += CRationalTime(int64_t(1) << 32, l.clockRate);
    return t + l.dur() - f.ts();
}

CTime CJbPacketBuffer::bufferedTime() const
{
    if (m_units.empty())
        return CTime(0, 0);
    const CRationalTime s = span();
    if (s.scale() <= 0 || s.value() <= 0)
        return CTime(0, 0);
    const int64_t n = s.value();
    const int64_t r = s.scale();
    const int64_t seconds = n / r;
    // Only the remainder is scaled: 1536 / 44100 gives 0 s and 34829 us, rounded down.
    const uint64_t micros = uint64_t(__int128(n % r) * 1000000 / r);
    return CTime(uint32_t(std::min<int64_t>(seconds, std::numeric_limits<uint32_t>::max())), uint32_t(micros));
}

bool CJbPacketBuffer::fitsOrder(uint16_t seq) const
{
    if (m_units.empty())
        return true;
    const uint16_t f = first().seq;
    const uint16_t l = last().seq;
    // A new number may extend the range at either end only while the whole span stays within
    // 32767, where the order is unambiguous. With 65530 to 5 held, 65000 fits, as 5 - 65000 wraps
    // to 541.
    if (jbSeqBefore(seq, f))
        return uint16_t(l - seq) <= 32767;
    if (jbSeqBefore(l, seq))
        return uint16_t(seq - f) <= 32767;
    return true;
}

void CJbPacketBuffer::receiveFirst(const CTime& arrival, uint16_t seq)
{
    m_firstReceived = true;
    m_lastArrivalTime = arrival;
    // Set to the number before, so this first unit looks like the direct successor of an earlier
    // arrival.
    m_lastArrivalSeqNo = uint16_t(seq - 1);
    m_highestSeqNo = seq;
}

bool CJbPacketBuffer::noteReordered(uint16_t seq)
{
    // A repeat of the highest number is not counted as reordered.
    if (jbSeqAfter(m_highestSeqNo, seq))
        return true;
    m_highestSeqNo = seq;
    return false;
}

void CJbPacketBuffer::noteArrival(const CTime& arrival, uint16_t seq)
{
    m_lastArrivalTime = arrival;
    m_lastArrivalSeqNo = seq;
}

bool CJbPacketBuffer::noteRefused(uint16_t seq)
{
    const int16_t step = jbSeqDiff(seq, m_lastRefusedSeqNo);
    // Small forward steps extend the run; a repeat, a step back or a larger jump starts it again
    // at 1.
    m_refusedRun = (m_refusedRun != 0 && step >= 1 && step <= int16_t(kResyncRun)) ? m_refusedRun + 1 : 1;
    m_lastRefusedSeqNo = seq;
    return m_refusedRun >= kResyncRun;
}

} // namespace mmt::ace
