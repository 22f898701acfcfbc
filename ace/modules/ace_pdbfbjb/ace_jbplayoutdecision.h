#pragma once
// CJbPlayoutDecision: where playout stands (started, the last place played, the place expected
// next, the delay of the unit being played, a prebuffering deadline after a burst) and the
// rules that pace its adaptations: how often a unit may be dropped for excess delay, and how
// often an empty frame may be inserted for missing headroom. A fresh value has not started.
// No lock inside.
#include <cstdint>

#include <mmtniti/timevalue.h>

#include "ace_jbcommon.h"

namespace mmt::ace {

class CJbPlayoutDecision {
public:
    // Units played since the last adaptation are counted up to this.
    static constexpr uint32_t kMaxDistance = 10000;

    bool started() const { return m_started; }
    uint16_t lastPlayedSeqNo() const { return m_lastPlayedSeqNo; }
    uint16_t expectedSeqNo() const { return m_expectedSeqNo; }
    // Playout starts at the first unit the buffer holds when it is first played or dropped.
    void startAt(uint16_t seq);
    // True when playout has passed this number already.
    bool isLate(uint16_t seq) const { return m_started && jbSeqDiff(seq, m_lastPlayedSeqNo) <= 0; }
    // Places the buffer's first unit lies after the expected one (0 before playout starts).
    int32_t aheadIndex(uint16_t firstSeq) const { return m_started ? jbSeqDiff(firstSeq, m_expectedSeqNo) : 0; }
    // Places between the last one played and this number (the concealed ones when it plays).
    int16_t placesSkippedBefore(uint16_t seq) const { return jbSeqDiff(seq, uint16_t(m_lastPlayedSeqNo + 1)); }
    // The unit with this number was played or dropped.
    void passed(uint16_t seq);
    // `places` missing places from the expected one on were dropped.
    void skipped(uint32_t places);
    // An empty answer took the expected place.
    void missed() { m_expectedSeqNo = uint16_t(m_expectedSeqNo + 1); }

    // Delay of the unit being played: relative to the fastest transit, and its own transit in us.
    const mmt::niti::CRationalTime& delay() const { return m_delay; }
    int64_t transit() const { return m_transit; }
    void setDelay(const mmt::niti::CRationalTime& delay, int64_t transit);
    // Each dropped or skipped place takes one frame off the delay, each inserted frame adds one.
    void shrinkByFrames(uint32_t frames, const mmt::niti::CRationalTime& frame, int64_t frameMicroseconds);
    void growByFrame(const mmt::niti::CRationalTime& frame, int64_t frameMicroseconds);
    // When the unit being played was due at the allowed delay; zero until known.
    const mmt::niti::CTime& targetPlayoutTime() const { return m_targetPlayoutTime; }
    void setTargetPlayoutTime(const mmt::niti::CTime& t) { m_targetPlayoutTime = t; }

    // Prebuffering after a burst: no output until the deadline (zero: none).
    const mmt::niti::CTime& prebufferUntil() const { return m_prebufferUntil; }
    void setPrebufferUntil(const mmt::niti::CTime& t) { m_prebufferUntil = t; }

    // Pacing: units played since the last adaptation, and whether the last drop took a
    // missing unit's place early.
    uint32_t distance() const { return m_distance; }
    bool droppedEarly() const { return m_droppedEarly; }
    void countPlayed()
    {
        if (m_distance < kMaxDistance)
            ++m_distance;
    }
    void adapted(bool droppedEarly)
    {
        m_distance = 0;
        m_droppedEarly = droppedEarly;
    }
    void stretched() { m_distance = 0; }
    void setDroppedEarly() { m_droppedEarly = true; }

    // Drops per thousand units for a delay that exceeds the allowed one by excessMs (at least
    // dropGapMin): from dropRateMin at dropGapMin up to dropRateMax at dropGapMax and beyond.
    static uint32_t dropRate(uint32_t excessMs, const SJbSettings& s);
    // Insertions per hundred thousand units for x per mille of the allowed delay missing.
    static uint32_t stretchRate(uint32_t x, const SJbSettings& s);
    // Enough units were played since the last adaptation for one more at this rate.
    bool dueForDrop(uint32_t rate) const { return rate != 0 && m_distance >= 1000 / rate; }
    bool dueForStretch(uint32_t rate) const { return rate != 0 && m_distance >= 100000 / rate; }

private:
    bool m_started = false;
    uint16_t m_lastPlayedSeqNo = 0;
    uint16_t m_expectedSeqNo = 0;
    mmt::niti::CRationalTime m_delay{0, 1000};
    int64_t m_transit = 0;
    mmt::niti::CTime m_targetPlayoutTime;
    uint32_t m_distance = 0;
    bool m_droppedEarly = false;
    mmt::niti::CTime m_prebufferUntil;
};

} // namespace mmt::ace
