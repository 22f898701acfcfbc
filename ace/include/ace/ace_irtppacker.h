#pragma once
// IRtpPacker: module interface of RTP packers. Encoded units go in (pushEncoded), units that
// carry their RTP packet under "rtpPacket" come out (popPacket). The interface keeps the
// module's stream id, monitor core and node id and hands them to its two monitor points
// (1: push, 2: pop).
#include <cstdint>

#include <ace/ace_dataunit.h>
#include <ace/ace_imodule.h>
#include <ace/ace_monitorpoint.h>

namespace mmt::ace {

struct SPayloadType;

class IRtpPacker : public IModule {
public:
    IRtpPacker() = default;
    ~IRtpPacker() override = default;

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

    // Writes the packer configuration for a payload type into config; independent of the
    // object's state.
    [[nodiscard]] virtual bool createConfigFromPayloadType(const SPayloadType& payloadType, CDataMap& config) const = 0;
    // Describes the payload type of a packer configuration; keys absent from config leave
    // their fields unchanged. Independent of the object's state.
    virtual bool getPayloadType(const CDataMap& config, SPayloadType& payloadType) const = 0;
    // Checks an encoded unit and queues it (shared, not copied); true when queued.
    [[nodiscard]] virtual bool pushEncoded(const CEncodedDataUnit& unit) = 0;
    // Turns the oldest queued unit into an RTP packet: out refers to that unit, which now holds
    // the packet under "rtpPacket". False when nothing is queued.
    [[nodiscard]] virtual bool popPacket(CRtpPacketDataUnit& out) = 0;

protected:
    CMonitorPoint m_pushPoint;
    CMonitorPoint m_popPoint;
};

} // namespace mmt::ace
