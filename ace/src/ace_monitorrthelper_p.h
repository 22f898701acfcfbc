// Private part of CMonitorRTHelper, shared by the call timing and the lineage operations.
#pragma once

#include <cstdint>
#include <ostream>

#include <mmtniti/log.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_monitorpoint.h>
#include <ace/ace_monitorrthelper.h>

namespace mmt::ace {

// State of one active call, from the helper's constructor to finish(), which deletes it.
class CMonitorRTHelper::CPrivate {
public:
    // m_nestedStart copies m_startTime, so m_startTime must stay declared before it: members are
    // initialised in declaration order.
    CPrivate(CMonitorPoint* point, uint8_t shortValue, bool recordingEnabled)
        : m_point(point), m_shortValue(shortValue), m_recordingEnabled(recordingEnabled),
          m_startTime(mmt::niti::CTime::s_systemTime()), m_nestedStart(m_startTime)
    {
    }

    // Debug-log warning "Warning at monitor point: <point>: <parts...>" (level 4).
    template <typename... TParts>
    void warn(const TParts&... parts) const
    {
        // Tested first so that a muted warning costs no message building and no look-up of the
        // point's name.
        if (!mmt::CLogOut::mayLog(4))
            return;
        auto message = mmt::CLogOut::instance().beginMessage("acemonitorpoint", 4, __FILE__, __LINE__, __func__);
        message.endLine();
        message << "Warning at monitor point: " << *m_point << ": ";
        (message << ... << parts);
    }

    // Not owned; the point must outlive the helper, as finish() hands the entry to it.
    CMonitorPoint* m_point;
    uint8_t m_shortValue;
    bool m_recordingEnabled;
    mmt::niti::CTime m_startTime;
    bool m_successReported = false;
    uint16_t m_errorCode = 0;
    bool m_bufferTimeSet = false;
    mmt::niti::CTime m_bufferTime;
    bool m_nestedRunning = false;
    mmt::niti::CTime m_nestedStart;
    // Sum of the closed nested periods, taken off the lifespan in finish().
    mmt::niti::CTime m_nestedTotal;
};

} // namespace mmt::ace
