/*
 * Times one call through a monitor point and turns it into a processing entry. The constructor
 * creates the private part only when the point has a buffer and is resolved; otherwise the helper
 * stays idle. finish() builds the entry from the lifespan, less any nested time, and releases the
 * private part. Apart from isRecordingEnabled(), the methods use d without a test, so they may be
 * called only on an active helper.
 */
#include <ace/ace_monitorrthelper.h>

#include <cmath>

#include <ace/ace_monitorcore.h>
#include <ace/ace_monitortypes.h>

#include "ace_monitorrthelper_p.h"

namespace mmt::ace {

using mmt::niti::CTime;

CMonitorRTHelper::CMonitorRTHelper(CMonitorPoint& point)
{
    // Idle path: one handler look-up and a null test.
    CSharedMonitorBuffer buffer;
    point.copyMonitorBuffer(buffer);
    if (!buffer)
        return;
    const CSharedMonitorPointId resolved = point.resolvedPointId();
    if (!resolved)
        return;
    CSharedMonitorCore core = point.monitorCore();
    // Read once, so switching monitoring on or off during the call does not change how this helper
    // treats results.
    const bool recording = core && core->isProcessingMonitoringEnabled();
    d = new CPrivate(&point, resolved->shortValue(), recording);
}

bool CMonitorRTHelper::isRecordingEnabled() const
{
    return d && d->m_recordingEnabled;
}

void CMonitorRTHelper::finish()
{
    if (d->m_nestedRunning) {
        d->warn("beginNestedMonitorPoint called without end call - calling automatically in helper destructor");
        endNested();
    }
    CSharedMonitorProcessingEntry entry(new CMonitorProcessingEntry);
    entry->m_shortMonitoringValue = d->m_shortValue;
    const CTime now = CTime::s_systemTime();
    // A clock that went backwards counts as a zero-length call.
    const CTime life = now < d->m_startTime ? CTime() : now - d->m_startTime;
    // CTime is unsigned, so the subtraction below would wrap if the nested time were larger. A
    // life of 900 us with 250 us nested gives 650 us.
    if (d->m_nestedTotal > life) {
        d->warn("timing error - nested time longer than helper lifespan!");
        d->m_nestedTotal = life;
    }
    entry->setProcessingTime(life - d->m_nestedTotal);
    // Without a reported success the entry carries an error code, and 0 then means that neither
    // outcome was reported. Success wins over an error reported in the same call.
    if (!d->m_successReported)
        entry->setErrorCode(d->m_errorCode);
    if (d->m_bufferTimeSet)
        entry->setBufferTime(d->m_bufferTime);
    d->m_point->addProcessingEntry(entry);
    delete d;
    d = nullptr;
}

// Only one nested period can be open, so a second begin is ignored; periods that follow each other
// add up.
void CMonitorRTHelper::beginNested()
{
    if (d->m_nestedRunning)
        return;
    d->m_nestedStart = CTime::s_systemTime();
    d->m_nestedRunning = true;
}

void CMonitorRTHelper::endNested()
{
    if (!d->m_nestedRunning)
        return;
    const CTime now = CTime::s_systemTime();
    if (now > d->m_nestedStart)
        d->m_nestedTotal += now - d->m_nestedStart;
    d->m_nestedRunning = false;
}

void CMonitorRTHelper::returnSuccess()
{
    if (d->m_recordingEnabled)
        d->m_successReported = true;
}

void CMonitorRTHelper::returnError(int32_t errorCode)
{
    if (!d->m_recordingEnabled)
        return;
    if (errorCode == 0)
        d->warn("please do not use error code value zero (reserved)");
    // Keeps the low 16 bits, so -1 becomes 65535.
    d->m_errorCode = static_cast<uint16_t>(errorCode);
}

void CMonitorRTHelper::bufferTime(float seconds)
{
    if (!d->m_recordingEnabled)
        return;
    const float us = seconds * 1000000.0f;
    // Negative and not-a-number values would not convert: they read as 0; huge ones are capped
    // (the entry's packing reports every time beyond 8 s).
    constexpr uint64_t kCapUs = 4000000000ull * 1000000ull;
    // Not-a-number fails both comparisons below and keeps this 0.
    uint64_t micro = 0;
    if (us >= static_cast<float>(kCapUs))
        micro = kCapUs;
    else if (us > 0.0f)
        micro = static_cast<uint64_t>(us);
    d->m_bufferTime = CTime::fromMicroseconds(micro);
    d->m_bufferTimeSet = true;
}

} // namespace mmt::ace
