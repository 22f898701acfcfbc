// Private part of CMonitorPoint, shared with the real-time helper.
#pragma once

#include <mmtniti/mutex.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_monitornodestructure.h>
#include <ace/ace_monitorpoint.h>

namespace mmt::ace {

class CMonitorPoint::CPrivate {
public:
    explicit CPrivate(CMonitorPoint* owner);

    bool addProcessingEntry(const CSharedMonitorProcessingEntry& entry);

    CMonitorPoint* m_owner;
    // Guards the summary counters, the interval fields and the resolved point.
    mutable mmt::niti::CMutex m_mutex{false};
    int32_t m_nodeId = 0;
    uint16_t m_pointEnum = 0;
    CSharedMonitorPointId m_hierarchyRoot;
    CSharedMonitorPointId m_resolvedPoint;
    uint32_t m_callCount = 0;
    mmt::niti::CTime m_totalProcessingTime;
    mmt::niti::CTime m_maximumProcessingTime;
    bool m_intervalEnded = false;
    mmt::niti::CTime m_lastIntervalEnd;
};

} // namespace mmt::ace
