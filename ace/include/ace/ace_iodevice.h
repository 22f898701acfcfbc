#pragma once
// The engine's network device: IOutputDevice writes one datagram per data unit ("byteBuffer");
// IInputOutputDevice also waits for and reads datagrams, each with its sender's address.
#include <cstdint>

#include <mmtniti/sharedptr.h>
#include <mmtniti/socketaddress.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_monitorcore.h>
#include <ace/ace_monitorpoint.h>

namespace mmt::ace {

class IOutputDevice {
public:
    virtual ~IOutputDevice() = default;
    // Sends the unit's "byteBuffer"; true when it was handed to the network.
    [[nodiscard]] virtual bool write(const CByteBufferDataUnit& unit) = 0;
};

class IInputOutputDevice : public IOutputDevice {
public:
    IInputOutputDevice() = default;
    ~IInputOutputDevice() override = default;
    IInputOutputDevice(const IInputOutputDevice&) = delete;
    IInputOutputDevice& operator=(const IInputOutputDevice&) = delete;

    // Waits at most timeoutMs for a datagram; the time left is written back.
    virtual bool waitForData(uint32_t& timeoutMs) = 0;
    // Ends a waitForData in progress on another thread early (for a quick stop); none by default.
    virtual void interruptWait() {}
    // Reads one datagram into a new unit of `unit` ("byteBuffer"), with the time it was read and
    // its sender. False when nothing usable was read.
    [[nodiscard]] virtual bool read(mmt::niti::CTime& receivedTime, CByteBufferDataUnit& unit, mmt::niti::CSocketAddress& sender) = 0;

    void setMonitorCore(const CSharedMonitorCore& core)
    {
        m_writePoint.setMonitorCore(core);
        m_readPoint.setMonitorCore(core);
    }
    void setMonitorNodeId(int32_t nodeId)
    {
        m_writePoint.setNodeId(nodeId, uint16_t(1));
        m_readPoint.setNodeId(nodeId, uint16_t(2));
    }

protected:
    CMonitorPoint m_writePoint;
    CMonitorPoint m_readPoint;
};

using CSharedOutputDevice = mmt::niti::CSharedPtr<IOutputDevice>;
using CSharedInputOutputDevice = mmt::niti::CSharedPtr<IInputOutputDevice>;

} // namespace mmt::ace
