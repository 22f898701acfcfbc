/*
 * Collects sending statistics and copies them into a summary entry on request. Pushed audio feeds
 * the jitter figure, while sent and failed packets feed the counters, the delay sum and the last
 * timestamp. Codec data arrives separately, and no summary is filled until it has brought a
 * nonzero RTP clock rate. The public methods lock one mutex, since pushing, sending and querying
 * may happen on different threads.
 */
#include <ace/ace_sendercoremonitor.h>

#include <mmtniti/log.h>

#include <ace/ace_keys.h>
#include <ace/ace_monitorcore.h>
#include <ace/ace_monitortypes.h>
#include <ace/ace_streamid.h>

namespace mmt::ace {

using mmt::niti::CMutexLocker;
using mmt::niti::CTime;

CAceSenderCoreMonitor::CAceSenderCoreMonitor() : m_summaryStart(CTime::s_systemTime()) {}

CAceSenderCoreMonitor::~CAceSenderCoreMonitor() = default;

// Counters and start time are reset together so that the bit rate divides bytes by the span they
// were sent in. Codec data, the media clock and the jitter window carry on.
void CAceSenderCoreMonitor::resetSummary()
{
    CMutexLocker lock(&m_mutex);
    m_packetsSent = 0;
    m_packetsFailed = 0;
    m_lastRtpTimeStamp = 0;
    m_bytesSent = 0;
    m_delaySumMs = 0;
    m_codecEntries = 0;
    m_summaryStart = CTime::s_systemTime();
}

void CAceSenderCoreMonitor::setJitterWindowSize(uint32_t n)
{
    CMutexLocker lock(&m_mutex);
    m_pushJitter.setWindowSize(n);
}

void CAceSenderCoreMonitor::audioPushed(const CTime& capturedTime, const mmt::niti::CAudioBuffer& buffer)
{
    CMutexLocker lock(&m_mutex);
    if (buffer.sampleRate() == 0)
        return; // no duration to account for
    // While the media clock stands at zero it takes the buffer's rate as its scale, so sample
    // counts add up exactly: 480 samples at 48000 advance it by 10 ms.
    if (m_pushedMediaTime.value() == 0)
        m_pushedMediaTime.setScale(buffer.sampleRate());
    m_pushedMediaTime += mmt::niti::CRationalTime(int64_t(buffer.nofSamples()), int64_t(buffer.sampleRate()));
    // Jitter comes from setting the capture time against the media time counted from samples.
    m_pushJitter.pushPacket(capturedTime, m_pushedMediaTime);
}

// Both callers already hold m_mutex. Failed packets add to the delay too, matching the average,
// which divides by sent plus failed.
void CAceSenderCoreMonitor::countPacket(const CEncodedDataUnit& unit)
{
    CTime captured;
    if (unit.get() && CAudioDataUnit(unit).capturedTime(captured)) {
        const CTime now = CTime::s_systemTime();
        // A capture time ahead of the system clock adds nothing; subtracting it would spoil the
        // sum.
        if (now > captured)
            m_delaySumMs += (now - captured).toMilliseconds();
    }
    if (unit.get())
        m_lastRtpTimeStamp = unit.rtpTimeStamp();
}

void CAceSenderCoreMonitor::packetSent(const CEncodedDataUnit& unit)
{
    CMutexLocker lock(&m_mutex);
    countPacket(unit);
    // A unit without an access unit buffer adds no bytes but still counts as a packet.
    if (const mmt::niti::CByteBuffer* au = unit.get() ? unit->constValuePtr<mmt::niti::CByteBuffer>(s_accessUnitBuffer) : nullptr)
        m_bytesSent += uint32_t(au->size());
    ++m_packetsSent;
}

void CAceSenderCoreMonitor::packetFailed(const CEncodedDataUnit& unit)
{
    CMutexLocker lock(&m_mutex);
    countPacket(unit);
    ++m_packetsFailed;
}

void CAceSenderCoreMonitor::setCodecInfo(const std::string& codecName, uint32_t channels, uint32_t sampleRate,
                                         uint32_t frameSize, uint32_t rtpClockRate, uint32_t rtpDuration)
{
    const CSharedMonitorCore core = monitorCore();
    const auto stream = streamId();
    // Leaves before storing the values, so the same codec data is still reported when set again
    // once core and stream exist.
    if (core.isNull() || stream.isNull())
        return;
    CMutexLocker lock(&m_mutex);
    // Writes an entry only on a change, so a config switch that leaves these six values alone adds
    // nothing to the log.
    if (codecName == m_codecName && channels == m_channels && sampleRate == m_sampleRate && frameSize == m_frameSize
        && rtpClockRate == m_rtpClockRate && rtpDuration == m_rtpDuration)
        return;
    m_codecName = codecName;
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_frameSize = frameSize;
    m_rtpClockRate = rtpClockRate;
    m_rtpDuration = rtpDuration;
    auto* entry = new CMonitorCodecEntry;
    entry->setSystemTime(CTime::s_systemTime());
    entry->setCodecName(codecName);
    entry->setNumChannels(channels);
    entry->setSamplesPerFrame(frameSize);
    entry->setSampleRate(sampleRate);
    core->writeSummaryEntry(stream, mmt::niti::CSharedPtr<CMonitorEntry>(entry));
    ++m_codecEntries;
}

// Fills only an entry of the Sx type; null or another type gives false. The counters are not
// cleared, so repeated requests cover the span since the last reset.
bool CAceSenderCoreMonitor::monitorSummaryPushRequest(CSharedMonitorSummaryEntry& entry)
{
    CMutexLocker lock(&m_mutex);
    auto* sx = dynamic_cast<CMonitorSummarySxEntry*>(entry.get());
    if (!sx || m_rtpClockRate == 0)
        return false;
    const CTime now = CTime::s_systemTime();
    sx->setSystemTime(now);
    sx->m_codecEntries = m_codecEntries;
    sx->m_rtpDuration = m_rtpDuration;
    sx->setRtpClockRate(m_rtpClockRate);
    // Zero if the clock has not moved forward, which the bit rate below must check before
    // dividing.
    const uint64_t elapsedMs = now > m_summaryStart ? (now - m_summaryStart).toMilliseconds() : 0;
    sx->m_lastRtpTimestamp = m_lastRtpTimeStamp;
    sx->m_lastRtpTimestampHigh = 0;

    const uint64_t attempted = uint64_t(m_packetsSent) + m_packetsFailed;
    if (m_packetsFailed != 0) {
        // Percentage rounded to nearest: 3 failed of 200 gives (300 + 100) / 200 = 2. The divisor
        // cannot be zero here because at least one packet failed.
        const uint64_t rate = (uint64_t(m_packetsFailed) * 100 + attempted / 2) / attempted;
        if (rate > 100) {
            MMT_DLOG("ace_sendercoremonitor", 1) << "SxCoreMonitor produced netLossRate above 100%: " << rate
                                                 << " PktsAttmpted: " << attempted << " PktsFailed: " << m_packetsFailed;
        }
        sx->setNetLossRate(int32_t(rate));
    }
    // The factor 8000 turns bytes per millisecond into bits per second: 20000 bytes in 5000 ms
    // give 32000.
    sx->m_bitRate = elapsedMs == 0 ? 0 : uint32_t((uint64_t(m_bytesSent) * 8000 + elapsedMs / 2) / elapsedMs);
    if (attempted != 0)
        sx->m_averageDelayMs = uint32_t((m_delaySumMs + attempted / 2) / attempted);
    int32_t jitterUs = int32_t(sx->m_pushJitterMs);
    m_pushJitter.jitter(jitterUs);
    // Microseconds to milliseconds, rounded: 1499 becomes 1 and 1500 becomes 2.
    sx->m_pushJitterMs = uint32_t((int64_t(jitterUs) + 500) / 1000);
    return true;
}

uint32_t CAceSenderCoreMonitor::packetsSent() const
{
    CMutexLocker lock(&m_mutex);
    return m_packetsSent;
}

uint32_t CAceSenderCoreMonitor::packetsFailed() const
{
    CMutexLocker lock(&m_mutex);
    return m_packetsFailed;
}

uint32_t CAceSenderCoreMonitor::bytesSent() const
{
    CMutexLocker lock(&m_mutex);
    return m_bytesSent;
}

bool CAceSenderCoreMonitor::pushJitter(int32_t& us) const
{
    CMutexLocker lock(&m_mutex);
    return m_pushJitter.jitter(us);
}

} // namespace mmt::ace
