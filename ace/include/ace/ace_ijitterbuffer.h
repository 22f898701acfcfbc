#pragma once
// IJitterBuffer: the module interface of the receiver's jitter buffer. The receiver core pushes
// every depacked access unit with its arrival time and pulls one unit per decoded frame; the
// buffer orders the units by RTP sequence number and decides per request whether to hand out
// the next unit, nothing (the decoder conceals), or to drop units.
//
// The buffer has no lock: the caller serialises every call. The observer is called on the
// calling thread, inside that serialisation, after the buffer has updated its own state; it
// must not call back into the buffer.
#include <cstdint>

#include <mmtniti/timevalue.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_imodule.h>
#include <ace/ace_monitorpoint.h>

namespace mmt::ace {

class IJitterBuffer : public IModule {
public:
    class IObserver {
    public:
        virtual ~IObserver() = default;
        // A unit arrived after its place in the playout had passed (outOfOrder: always true
        // for this buffer, the unit came behind a later one).
        virtual void onLateDataUnit(const CEncodedDataUnit& unit, const mmt::niti::CTime& now, bool outOfOrder) = 0;
        // The buffer dropped a unit, or skipped a missing one (then the unit is empty).
        virtual void onDroppedDataUnit(const CEncodedDataUnit& unit, const mmt::niti::CTime& now) = 0;
        // Answer of a playout request: the handed-out unit, or an empty one.
        virtual void onPoppedDataUnit(const CEncodedDataUnit& unit, const mmt::niti::CTime& now) = 0;
        // The buffer refused a unit without storing or measuring it: its sequence number lies too
        // far from the buffered ones to be ordered with them (discardedCount). Nothing by default.
        virtual void onDiscardedDataUnit(const CEncodedDataUnit& unit, const mmt::niti::CTime& now)
        {
            (void)unit;
            (void)now;
        }
    };

    IJitterBuffer() = default;
    ~IJitterBuffer() override = default;

    // Stored in the module and passed on to both monitor points.
    void setStreamId(const CSharedStreamId& streamId) override
    {
        m_streamId = streamId;
        m_pushPoint.setStreamId(streamId);
        m_popPoint.setStreamId(streamId);
    }
    void setMonitorCore(const CSharedMonitorCore& monitorCore) override
    {
        m_monitorCore = monitorCore;
        m_pushPoint.setMonitorCore(monitorCore);
        m_popPoint.setMonitorCore(monitorCore);
    }
    // Binds the push point to (node, 1) and the pop point to (node, 2).
    void setMonitorNodeId(uint32_t nodeId) override
    {
        m_monitorNodeId = nodeId;
        m_pushPoint.setNodeId(int32_t(nodeId), 1);
        m_popPoint.setNodeId(int32_t(nodeId), 2);
    }

    // Reserved; 0.
    virtual uint32_t capabilities() const = 0;
    // Not owned; may be null.
    virtual void setObserver(IObserver* observer) = 0;
    // Takes one access unit (shared, not copied) with the time its packet arrived.
    [[nodiscard]] virtual bool pushDataUnit(const CEncodedDataUnit& unit, const mmt::niti::CTime& arrival) = 0;
    // One playout request at `now`: `unit` receives the unit due now or becomes empty.
    // lastPopDuration and bufferedBehind describe the caller's playout state (audio last
    // produced, audio buffered behind the jitter buffer); `scale`, when given, receives the
    // playout rate in per cent; `timeOffset`, when given, may receive a time correction.
    [[nodiscard]] virtual bool popDataUnit(const mmt::niti::CTime& now, const mmt::niti::CRationalTime& lastPopDuration,
                             const mmt::niti::CRationalTime& bufferedBehind, CEncodedDataUnit& unit,
                             uint32_t* scale = nullptr, mmt::niti::CRationalTime* timeOffset = nullptr) = 0;
    // Empties the buffer and returns the playout state and counters to their start values;
    // the configuration and the observer stay.
    virtual void reset() = 0;

    // Statistics.
    virtual uint32_t pushedCount() const = 0;
    virtual uint32_t duplicateCount() const = 0;
    virtual uint32_t reorderedCount() const = 0;
    virtual uint32_t lateLossCount() const = 0;
    virtual uint32_t playedCount() const = 0;
    virtual uint32_t emptyPopCount() const = 0;
    // A second count of missing units beside concealedCount, for buffers that keep one; the
    // playout-delay based buffer keeps none and always returns 0.
    virtual uint32_t lostCount() const = 0;
    virtual uint32_t concealedCount() const = 0;
    virtual uint32_t insertedCount() const = 0;
    virtual uint32_t droppedCount() const = 0;
    // Units discarded otherwise than by dropping.
    virtual uint32_t discardedCount() const = 0;
    virtual uint32_t bufferedUnitCount() const = 0;
    virtual uint32_t bufferedByteCount() const = 0;
    virtual mmt::niti::CTime bufferedTime() const = 0;
    virtual bool allowedBufferedTime(mmt::niti::CRationalTime& out) const = 0;
    virtual bool targetPlayoutTime(mmt::niti::CTime& out) const = 0;
    virtual bool playoutDelay(mmt::niti::CRationalTime& out) const = 0;
    virtual bool networkJitter(mmt::niti::CRationalTime& out) const = 0;
    virtual bool playoutJitter(mmt::niti::CRationalTime& out) const = 0;

protected:
    CMonitorPoint m_pushPoint; // used by pushDataUnit
    CMonitorPoint m_popPoint;  // used by popDataUnit
};

using CSharedJitterBuffer = mmt::niti::CSharedPtr<IJitterBuffer>;

} // namespace mmt::ace
