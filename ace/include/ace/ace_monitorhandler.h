// CMonitorHandler: the monitoring attachment of every monitored object (monitor points, the
// cores' monitors). A handler knows the stream it reports for, the monitor core it is attached
// to and the monitor buffer of its stream. Without a core every link but the stream id stays
// empty and the handler does nothing.
//
// Lock order: a handler's mutex before the core's; the core never calls back into a handler.
// Not run by the app: it creates no monitor core; tests and diagnostic tools use monitoring.
#pragma once

#include <cstdint>

#include <mmtniti/sharedptr.h>

#include <ace/ace_monitorbuffer.h>

namespace mmt::ace {

class CStreamId;
class CMonitorCore;
class CMonitorSummaryEntry;

using CSharedMonitorCore = mmt::niti::CSharedPtr<CMonitorCore>;
using CSharedMonitorSummaryEntry = mmt::niti::CSharedPtr<CMonitorSummaryEntry>;

class CMonitorHandler {
public:
    CMonitorHandler();
    // Unregisters from the core when attached (without taking the handler's own mutex).
    // A handler must not be destroyed while another thread uses it.
    virtual ~CMonitorHandler();
    CMonitorHandler(const CMonitorHandler&) = delete;
    CMonitorHandler& operator=(const CMonitorHandler&) = delete;

    // Starts a new summary period.
    virtual void resetSummary() = 0;
    // 8 for a monitor point, 5 for the receiver core's monitor, 6 for the sender core's.
    virtual unsigned summaryEntryType() const = 0;
    // Produces the handler's summary into `entry` now.
    virtual bool monitorSummaryPushRequest(CSharedMonitorSummaryEntry& entry) = 0;

    mmt::niti::CSharedPtr<CStreamId> streamId() const;
    // Re-registers under the new stream; an empty pointer is ignored.
    void setStreamId(const mmt::niti::CSharedPtr<CStreamId>& streamId);
    CSharedMonitorCore monitorCore() const;
    // Moves the handler to the new core (an empty core detaches it and empties the buffer link).
    void setMonitorCore(const CSharedMonitorCore& core);
    // Copies the handler's buffer link into `buffer`. Without a buffer (the idle case) this takes
    // no lock and touches no count.
    void copyMonitorBuffer(CSharedMonitorBuffer& buffer) const;
    // The core's buffer for the given stream; emptied without a core.
    void bufferForStream(const mmt::niti::CSharedPtr<CStreamId>& streamId, CSharedMonitorBuffer& buffer) const;

private:
    class CPrivate;
    CPrivate* d;
};

} // namespace mmt::ace
