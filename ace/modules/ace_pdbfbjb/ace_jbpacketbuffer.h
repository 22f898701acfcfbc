#pragma once
// CJbPacketBuffer: the jitter buffer's units in sequence-number order, their bytes, and what it
// knows of the arrivals (the first unit, the last one to arrive, the highest number, and runs
// of units refused for their number). A fresh value is an empty buffer that has seen nothing.
//
// The buffer never holds two units with one number and never spans more than half the
// sequence space (fitsOrder), so serial order stays an order. No lock inside.
#include <cstddef>
#include <cstdint>
#include <set>

#include <mmtniti/timevalue.h>

#include <ace/ace_dataunit.h>

#include "ace_jbcommon.h"

namespace mmt::ace {

struct SJbEntry {
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t clockRate = 0;
    uint32_t duration = 0;
    uint32_t size = 0;
    CEncodedDataUnit unit;

    mmt::niti::CRationalTime ts() const { return mmt::niti::CRationalTime(timestamp, clockRate); }
    mmt::niti::CRationalTime dur() const { return mmt::niti::CRationalTime(duration, clockRate); }
};

class CJbPacketBuffer {
public:
    // Units refused in a row, each a little after the one before, that make the buffer start
    // over with the new sequence numbers.
    static constexpr uint32_t kResyncRun = 8;

    bool empty() const { return m_units.empty(); }
    size_t size() const { return m_units.size(); }
    uint64_t bytes() const { return m_bytes; }
    // Only when not empty.
    const SJbEntry& first() const { return *m_units.begin(); }
    const SJbEntry& last() const { return *m_units.rbegin(); }
    // The unit after the first one; nullptr when there is none.
    const SJbEntry* second() const;

    // False, and nothing kept, when a unit with that number is buffered already.
    bool insert(SJbEntry&& entry);
    // Only when not empty.
    SJbEntry takeFirst();

    // From the first unit's timestamp to the end of the last one, across one timestamp wrap.
    // Only when not empty.
    mmt::niti::CRationalTime span() const;
    // span() as a time; zero when empty.
    mmt::niti::CTime bufferedTime() const;
    // True when the number can join the buffered ones without the buffer spanning more than
    // half the sequence space (beyond that, serial order is no longer an order).
    bool fitsOrder(uint16_t seq) const;

    // Arrivals.
    bool firstReceived() const { return m_firstReceived; }
    // The first unit: the arrival before it counts as number seq - 1 at the same time.
    void receiveFirst(const mmt::niti::CTime& arrival, uint16_t seq);
    // True when the number lies behind the highest one seen; otherwise it becomes the highest.
    [[nodiscard]] bool noteReordered(uint16_t seq);
    void noteArrival(const mmt::niti::CTime& arrival, uint16_t seq);
    const mmt::niti::CTime& lastArrivalTime() const { return m_lastArrivalTime; }
    uint16_t lastArrivalSeqNo() const { return m_lastArrivalSeqNo; }
    // A unit accepted for its number ends a refused run.
    void noteAccepted() { m_refusedRun = 0; }
    // Counts a unit refused for its number; true when the run calls for a new start.
    [[nodiscard]] bool noteRefused(uint16_t seq);

private:
    struct SCompareSeqNo {
        bool operator()(const SJbEntry& a, const SJbEntry& b) const { return jbSeqBefore(a.seq, b.seq); }
    };

    using CUnits = std::set<SJbEntry, SCompareSeqNo>;
    static constexpr size_t kSpareNodes = 4;

    CUnits m_units;
    // Nodes of units taken out, kept for the next insertions: a steady stream allocates none.
    CUnits::node_type m_spare[kSpareNodes];
    size_t m_spareCount = 0;
    uint64_t m_bytes = 0;
    bool m_firstReceived = false;
    mmt::niti::CTime m_lastArrivalTime;
    uint16_t m_lastArrivalSeqNo = 0;
    uint16_t m_highestSeqNo = 0;
    uint32_t m_refusedRun = 0;
    uint16_t m_lastRefusedSeqNo = 0;
};

} // namespace mmt::ace
