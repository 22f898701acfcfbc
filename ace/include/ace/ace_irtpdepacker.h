#pragma once
// IRtpDepacker: module interface of RTP depackers. Units that hold a received RTP packet under
// "rtpPacket" go in (pushPacket); the same units, now carrying the access unit, its RTP timing
// and media configuration, come out (popDataUnit). The interface keeps the module's stream id,
// monitor core and node id and hands them to its two monitor points (1: push, 2: pop).
#include <cstdint>

#include <ace/ace_dataunit.h>
#include <ace/ace_imodule.h>
#include <ace/ace_monitorpoint.h>

namespace mmt::ace {

struct SPayloadType;

class IRtpDepacker : public IModule {
public:
    IRtpDepacker() = default;
    ~IRtpDepacker() override = default;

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

    // Writes the depacker configuration for a payload type into config; independent of the
    // object's state.
    [[nodiscard]] virtual bool createConfigFromPayloadType(const SPayloadType& payloadType, CDataMap& config) const = 0;
    // Unpacks the packet of one RTP packet unit; true when a unit was queued.
    [[nodiscard]] virtual bool pushPacket(const CRtpPacketDataUnit& unit) = 0;
    // Hands out the oldest unpacked unit (the same object); false when none is queued.
    [[nodiscard]] virtual bool popDataUnit(CEncodedDataUnit& unit) = 0;

protected:
    CMonitorPoint m_pushPoint;
    CMonitorPoint m_popPoint;
};

} // namespace mmt::ace
