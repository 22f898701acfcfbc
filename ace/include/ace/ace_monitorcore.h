// CMonitorCore: keeps, per monitored stream, the stream's monitor buffer and the handlers that
// write into it, the switches for optional kinds of entries, and writes the stream-level entries.
// Streams are identified by their CStreamId object (its address), not by its contents.
//
// The running system creates no core; tests and diagnostic tools create one, register their
// streams with registerStream and then attach handlers (setMonitorCore / setStreamId). A
// handler that was attached before its stream was registered does not see the buffer until it
// is attached again.
// Not run by the app: it creates no monitor core; tests and diagnostic tools use monitoring.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mmtniti/sharedptr.h>

#include <ace/ace_monitorbuffer.h>
#include <ace/ace_monitorhandler.h>

namespace mmt::ace {

class CMonitorEntry;

class CMonitorCore {
public:
    CMonitorCore();
    ~CMonitorCore();
    CMonitorCore(const CMonitorCore&) = delete;
    CMonitorCore& operator=(const CMonitorCore&) = delete;

    // The stream's buffer; empty (and logged) for an empty or unregistered stream id.
    CSharedMonitorBuffer bufferForStream(const mmt::niti::CSharedPtr<CStreamId>& streamId) const;
    // Stores bufferForStream's result in `buffer`.
    void assignBufferForStream(const mmt::niti::CSharedPtr<CStreamId>& streamId, CSharedMonitorBuffer& buffer) const;

    void registerMonitorHandler(CMonitorHandler* handler, const mmt::niti::CSharedPtr<CStreamId>& streamId);
    void unregisterMonitorHandler(CMonitorHandler* handler, const mmt::niti::CSharedPtr<CStreamId>& streamId);

    bool isRtcpMonitoringEnabled() const;
    bool isProcessingMonitoringEnabled() const;
    void setRtcpMonitoringEnabled(bool enabled);
    void setProcessingMonitoringEnabled(bool enabled);

    // Lets the stream's buffer write its Stream Id entry; false when the stream has no buffer.
    bool writeStreamIdEntry(const mmt::niti::CSharedPtr<CStreamId>& streamId);
    // Writes into the priority region of the stream's buffer; false when it has none.
    bool writeSummaryEntry(const mmt::niti::CSharedPtr<CStreamId>& streamId,
                           const mmt::niti::CSharedPtr<CMonitorEntry>& entry);
    bool writeRtcpEntry(const mmt::niti::CSharedPtr<CStreamId>& streamId,
                        const mmt::niti::CSharedPtr<CMonitorEntry>& entry);

    // Stream registry. Registering a stream id again replaces its buffer. False for an empty
    // stream id or buffer.
    bool registerStream(const mmt::niti::CSharedPtr<CStreamId>& streamId, const CSharedMonitorBuffer& buffer);
    // Forgets the stream, and the handler list of its buffer when no other stream uses it.
    bool unregisterStream(const mmt::niti::CSharedPtr<CStreamId>& streamId);

    // Number of handlers listed for a buffer (diagnostics and tests).
    size_t handlerCount(const CSharedMonitorBuffer& buffer) const;
    bool hasHandler(const CSharedMonitorBuffer& buffer, const CMonitorHandler* handler) const;

private:
    class CPrivate;
    CPrivate* d;
};

} // namespace mmt::ace
