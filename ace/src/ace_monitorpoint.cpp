/*
 * Keeps the call statistics of one monitor point and measures the time between its intervals.
 * setNodeId must first resolve the point in the version '4' tree; until then no interval helper is
 * handed out and no summary is given. createIntervalHelper records the gap since the last interval
 * ended, and releasing its handle leads to endInterval, which stamps the next end. Entries pass
 * through addProcessingEntry, which updates the counters and then writes to the monitor buffer,
 * and monitorSummaryPushRequest condenses those counters. One mutex covers this state, and it is
 * released before logging or writing an entry.
 */
#include <ace/ace_monitorpoint.h>

#include <ostream>

#include <mmtniti/log.h>

#include <ace/ace_monitorcore.h>
#include <ace/ace_monitortypes.h>

#include "ace_monitorpoint_p.h"

namespace mmt::ace {

using mmt::niti::CMutexLocker;
using mmt::niti::CTime;

namespace {

constexpr const char* kModule = "ace_monitorpoint";
// The same module name that CMonitorRTHelper uses for its warnings, so both kinds appear together
// in the log.
constexpr const char* kWarningModule = "acemonitorpoint";
// Longest interval a processing entry carries (its 16-bit field in 4 us units).
constexpr uint64_t kMaxIntervalMs = 260;

} // namespace

// ---------------------------------------------------------------------------------------------
// Interval handle

CMonitorIntervalHandle& CMonitorIntervalHandle::operator=(CMonitorIntervalHandle&& other) noexcept
{
    if (this != &other) {
        // Ends the interval this handle still holds before taking over the other one, which is
        // then emptied so that only one handle ends it.
        release();
        m_helper = other.m_helper;
        other.m_helper = nullptr;
    }
    return *this;
}

// endInterval of the point deletes the helper, so the point must outlive its handles. An empty
// handle does nothing.
void CMonitorIntervalHandle::release()
{
    CMonitorIntervalHelper* helper = take();
    if (helper)
        helper->point()->endInterval(helper);
}

// ---------------------------------------------------------------------------------------------
// Private part

CMonitorPoint::CPrivate::CPrivate(CMonitorPoint* owner)
    : m_owner(owner), m_hierarchyRoot(moduleHierarchyForVersion('4')), m_lastIntervalEnd(CTime::s_systemTime())
{
}

bool CMonitorPoint::CPrivate::addProcessingEntry(const CSharedMonitorProcessingEntry& entry)
{
    CSharedMonitorCore core = m_owner->monitorCore();
    if (!core || !entry)
        return false;
    // Numbering starts at 1, so 0 marks an entry whose point was not filled in.
    if (entry->m_shortMonitoringValue == 0) {
        MMT_DLOG(kModule, 3) << "Error - invalid monitor short point";
        return false;
    }
    {
        CMutexLocker lock(m_mutex);
        // Counted before the check for enabled monitoring, so summaries work even while single
        // entries are not recorded. An entry without a processing time adds a call of zero length.
        ++m_callCount;
        CTime t;
        entry->processingTime(t);
        if (t > m_maximumProcessingTime)
            m_maximumProcessingTime = t;
        m_totalProcessingTime += t;
    }
    // Not recording is a normal state and counts as success; a missing buffer further down does
    // not.
    if (!core->isProcessingMonitoringEnabled())
        return true;
    CSharedMonitorBuffer buffer;
    m_owner->copyMonitorBuffer(buffer);
    if (!buffer)
        return false;
    return buffer->writeEntryNonPriority(entry);
}

// ---------------------------------------------------------------------------------------------
// CMonitorPoint

CMonitorPoint::CMonitorPoint() : d(new CPrivate(this)) {}

CMonitorPoint::~CMonitorPoint()
{
    delete d;
}

void CMonitorPoint::setNodeId(int32_t nodeId, uint16_t pointEnum)
{
    CSharedMonitorPointId found;
    // The search runs before the lock is taken, as it touches only the shared tree.
    findPointId(d->m_hierarchyRoot, static_cast<uint32_t>(nodeId), pointEnum, found);
    {
        CMutexLocker lock(d->m_mutex);
        d->m_nodeId = nodeId;
        d->m_pointEnum = pointEnum;
        d->m_resolvedPoint = found;
    }
    // The ids are kept even when the look-up fails, but the null point makes isValid() false and
    // shortMonitoringValue() 0.
    if (!found) {
        MMT_DLOG(kModule, 3) << "Error - nodeId " << nodeId
                             << " failed to find monitor point in hierarchy for pointEnum: " << unsigned(pointEnum);
    }
}

int32_t CMonitorPoint::nodeId() const
{
    CMutexLocker lock(d->m_mutex);
    return d->m_nodeId;
}

uint16_t CMonitorPoint::pointEnum() const
{
    CMutexLocker lock(d->m_mutex);
    return d->m_pointEnum;
}

CSharedMonitorPointId CMonitorPoint::resolvedPointId() const
{
    CMutexLocker lock(d->m_mutex);
    return d->m_resolvedPoint;
}

bool CMonitorPoint::isValid() const
{
    CMutexLocker lock(d->m_mutex);
    return !d->m_resolvedPoint.isNull();
}

uint8_t CMonitorPoint::shortMonitoringValue() const
{
    CMutexLocker lock(d->m_mutex);
    return d->m_resolvedPoint ? d->m_resolvedPoint->shortValue() : 0;
}

CMonitorIntervalHandle CMonitorPoint::createIntervalHelper()
{
    CSharedMonitorBuffer buffer;
    copyMonitorBuffer(buffer);
    if (!buffer)
        return CMonitorIntervalHandle();

    CSharedMonitorProcessingEntry entry;
    uint64_t longInterval = 0;
    {
        CMutexLocker lock(d->m_mutex);
        if (!d->m_resolvedPoint)
            return CMonitorIntervalHandle();
        // True only after an interval has ended, so the first call, and a call made while another
        // interval is open, produce no entry.
        if (d->m_intervalEnded) {
            entry = CSharedMonitorProcessingEntry(new CMonitorProcessingEntry);
            entry->m_shortMonitoringValue = d->m_resolvedPoint->shortValue();
            CTime interval = CTime::s_systemTime() - d->m_lastIntervalEnd;
            // The entry field ends at 65535 units of 4 us, about 262 ms. A gap of 300 ms is stored
            // as 260 ms, or 65000 units, and the warning gives the real length.
            if (interval.toMilliseconds() > kMaxIntervalMs) {
                longInterval = interval.toMilliseconds();
                interval = CTime::fromMilliseconds(kMaxIntervalMs);
            }
            entry->setProcessingTime(interval);
        }
        d->m_intervalEnded = false;
    }
    // Logging waits until the lock is gone, because printing *this calls resolvedPointId, which
    // locks the same mutex; addProcessingEntry below locks it as well.
    if (longInterval != 0) {
        MMT_DLOG(kWarningModule, 4) << "Warning at monitor point: " << *this
                                    << ": interval between calls greater than max. time entry can carry (~260ms)"
                                    << " (interval = " << longInterval << "ms)";
    }
    if (entry)
        d->addProcessingEntry(entry);
    return CMonitorIntervalHandle(new CMonitorIntervalHelper(this));
}

void CMonitorPoint::endInterval(CMonitorIntervalHandle& handle)
{
    handle.release();
}

// Takes ownership of the helper that createIntervalHelper allocated. The time stamped here is the
// start of the next measured gap.
void CMonitorPoint::endInterval(CMonitorIntervalHelper* helper)
{
    CMutexLocker lock(d->m_mutex);
    d->m_lastIntervalEnd = CTime::s_systemTime();
    d->m_intervalEnded = true;
    delete helper;
}

// Clears only the summary counters; an open or ended interval keeps its state.
void CMonitorPoint::resetSummary()
{
    CMutexLocker lock(d->m_mutex);
    d->m_totalProcessingTime = CTime();
    d->m_maximumProcessingTime = CTime();
    d->m_callCount = 0;
}

// Fills in this point's share of a summary. It returns false for another entry type, an unresolved
// point or a point without calls, which also keeps the division below from having a zero divisor.
// The counters are not reset here.
bool CMonitorPoint::monitorSummaryPushRequest(CSharedMonitorSummaryEntry& entry)
{
    auto* summary = dynamic_cast<CMonitorSummaryRtEntry*>(entry.get());
    if (!summary)
        return false;
    CMonitorSummaryRtEntry::SMonitorPointSummaryData data;
    {
        CMutexLocker lock(d->m_mutex);
        if (!d->m_resolvedPoint || d->m_callCount == 0)
            return false;
        const uint64_t n = d->m_callCount;
        // Times are rounded to units of 100 us. Three calls totalling 1000 us give (1000 + 150) /
        // 300 = 3, so 300 us. Values above 255, or 25.5 ms, are capped to fit one byte.
        const uint64_t average = (d->m_totalProcessingTime.toMicroseconds() + 50 * n) / (100 * n);
        const uint64_t maximum = (d->m_maximumProcessingTime.toMicroseconds() + 50) / 100;
        data.m_shortMonitoringValue = d->m_resolvedPoint->shortValue();
        data.m_maxProcessingTime = static_cast<uint8_t>(maximum > 255 ? 255 : maximum);
        data.m_avgProcessingTime = static_cast<uint8_t>(average > 255 ? 255 : average);
        data.m_callCount = d->m_callCount;
    }
    summary->appendPointSummary(data);
    return true;
}

bool CMonitorPoint::addProcessingEntry(const CSharedMonitorProcessingEntry& entry)
{
    return d->addProcessingEntry(entry);
}

uint32_t CMonitorPoint::callCount() const
{
    CMutexLocker lock(d->m_mutex);
    return d->m_callCount;
}

CTime CMonitorPoint::totalProcessingTime() const
{
    CMutexLocker lock(d->m_mutex);
    return d->m_totalProcessingTime;
}

CTime CMonitorPoint::maximumProcessingTime() const
{
    CMutexLocker lock(d->m_mutex);
    return d->m_maximumProcessingTime;
}

std::ostream& operator<<(std::ostream& os, const CMonitorPoint& point)
{
    CSharedMonitorPointId resolved = point.resolvedPointId();
    if (!resolved)
        return os << "Invalid Monitor Point";
    return os << *resolved;
}

} // namespace mmt::ace
