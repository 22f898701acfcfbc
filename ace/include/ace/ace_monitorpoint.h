// CMonitorPoint: one monitored operation of a module, core or device (a push, a pop, a process
// call). It is a monitor handler, bound to one node of the version '4' point hierarchy by
// setNodeId(node id, point enum). It anchors the per-call real-time helper (CMonitorRTHelper),
// keeps a running summary of the processing entries written for it, and measures the interval
// between consecutive calls of its owner with interval handles.
//
// Without a monitor core (the running system) every recording call returns at once:
// createIntervalHelper gives an empty handle and nothing is allocated.
//
// The point's own mutex is never held together with its handler's mutex.
// Not run by the app: it creates no monitor core; tests and diagnostic tools use monitoring.
#pragma once

#include <cstdint>
#include <iosfwd>

#include <mmtniti/sharedptr.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_monitorhandler.h>
#include <ace/ace_monitornodestructure.h>

namespace mmt::ace {

class CMonitorPoint;
class CMonitorProcessingEntry;

using CSharedMonitorProcessingEntry = mmt::niti::CSharedPtr<CMonitorProcessingEntry>;

// Names the point whose interval it measures.
class CMonitorIntervalHelper {
public:
    explicit CMonitorIntervalHelper(CMonitorPoint* point) : m_point(point) {}
    CMonitorPoint* point() const { return m_point; }

private:
    CMonitorPoint* m_point;
};

// Owning handle of an open interval; releasing it (explicitly or by destruction) ends the
// interval. Empty when monitoring is off.
class CMonitorIntervalHandle {
public:
    CMonitorIntervalHandle() = default;
    explicit CMonitorIntervalHandle(CMonitorIntervalHelper* helper) : m_helper(helper) {}
    CMonitorIntervalHandle(CMonitorIntervalHandle&& other) noexcept : m_helper(other.m_helper)
    {
        other.m_helper = nullptr;
    }
    CMonitorIntervalHandle& operator=(CMonitorIntervalHandle&& other) noexcept;
    CMonitorIntervalHandle(const CMonitorIntervalHandle&) = delete;
    CMonitorIntervalHandle& operator=(const CMonitorIntervalHandle&) = delete;
    ~CMonitorIntervalHandle() { release(); }

    bool isEmpty() const { return m_helper == nullptr; }
    CMonitorIntervalHelper* get() const { return m_helper; }
    // Ends the interval now (nothing for an empty handle).
    void release();
    // Gives up ownership without ending the interval.
    CMonitorIntervalHelper* take()
    {
        CMonitorIntervalHelper* h = m_helper;
        m_helper = nullptr;
        return h;
    }

private:
    CMonitorIntervalHelper* m_helper = nullptr;
};

class CMonitorPoint : public CMonitorHandler {
public:
    class CPrivate;

    CMonitorPoint();
    ~CMonitorPoint() override;

    // Binds the point to (node id, point enum) of the version '4' hierarchy; a pair that is not
    // there leaves the point invalid (logged), also when it was bound before. Called during
    // setup, before the owner's monitored calls begin.
    void setNodeId(int32_t nodeId, uint16_t pointEnum);
    int32_t nodeId() const;
    uint16_t pointEnum() const;
    // The matched hierarchy node; null while the point is invalid.
    CSharedMonitorPointId resolvedPointId() const;
    bool isValid() const;
    // Short monitoring value of the matched node; 0 while invalid.
    uint8_t shortMonitoringValue() const;

    // Opens an interval, turning the time since the last released handle into a processing
    // entry. Empty handle without a monitor buffer or while the point is invalid.
    CMonitorIntervalHandle createIntervalHelper();
    // Closes the interval and frees the helper; nothing for an empty handle.
    void endInterval(CMonitorIntervalHandle& handle);

    void resetSummary() override;
    unsigned summaryEntryType() const override { return 8; }
    // Appends this point's summary record to a Summary Rt entry; false for another entry, an
    // invalid point or no accepted processing entries.
    bool monitorSummaryPushRequest(CSharedMonitorSummaryEntry& entry) override;

    // Counts the entry into the summary and writes it to the monitor buffer while the core's
    // processing switch is on (false without a core, without a buffer, for short value 0).
    bool addProcessingEntry(const CSharedMonitorProcessingEntry& entry);

    // Summary counters (tests and diagnostics).
    uint32_t callCount() const;
    mmt::niti::CTime totalProcessingTime() const;
    mmt::niti::CTime maximumProcessingTime() const;

private:
    friend class CMonitorIntervalHandle;
    void endInterval(CMonitorIntervalHelper* helper);

    CPrivate* d;
};

// The resolved node's name (node name, "_" and the point name when there is one), or
// "Invalid Monitor Point".
std::ostream& operator<<(std::ostream& os, const CMonitorPoint& point);

} // namespace mmt::ace
