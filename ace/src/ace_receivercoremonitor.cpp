/*
 * Gathers receive statistics for a stream and turns them into a periodic summary. Packet arrivals,
 * played or dropped units and codec changes update m_stats under m_mutex;
 * monitorSummaryPushRequest derives loss, bit rate, jitter and delay figures from it and from the
 * jitter buffer's counters. A push succeeds only once a jitter buffer is set and updateCodecInfo
 * has stored a non-zero clock rate. It leaves the interval counters alone, so resetSummary has to
 * follow it to begin the next interval.
 */
#include <ace/ace_receivercoremonitor.h>

#include <mmtniti/log.h>

#include <ace/ace_keys.h>
#include <ace/ace_monitorcore.h>
#include <ace/ace_monitortypes.h>
#include <ace/ace_streamid.h>

namespace mmt::ace {

using mmt::niti::CMutexLocker;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace {
constexpr const char* kTag = "ace_receivercoremonitor";

// Truncates to whole milliseconds, so 0.0125 s gives 12.
uint32_t msOf(const CRationalTime& t)
{
    return uint32_t(int64_t(t.toDouble() * 1000.0));
}
} // namespace

CAceReceiverCoreMonitor::CAceReceiverCoreMonitor() = default;

CAceReceiverCoreMonitor::~CAceReceiverCoreMonitor() = default;

// Zeroing the clock rate makes pushes fail until updateCodecInfo runs again. The jitter buffer is
// kept.
void CAceReceiverCoreMonitor::reset()
{
    CMutexLocker lock(&m_mutex);
    m_stats = SStatistics();
    m_codecName.clear();
    m_channels = m_samplesPerFrame = m_sampleRate = m_frameDuration = m_rtpClockRate = 0;
}

void CAceReceiverCoreMonitor::setJitterBuffer(const CSharedJitterBuffer& jitterBuffer)
{
    CMutexLocker lock(&m_mutex);
    if (!jitterBuffer.isNull() && jitterBuffer.get() != m_jitterBuffer.get())
        m_jitterBuffer = jitterBuffer;
}

void CAceReceiverCoreMonitor::updateCodecInfo(const std::string& codecName, uint32_t channels, uint32_t sampleRate,
                                              uint32_t samplesPerFrame, uint32_t rtpClockRate, uint32_t frameDuration)
{
    const CSharedMonitorCore core = monitorCore();
    const auto stream = streamId();
    // Returns before the new values are stored, so the same codec still counts as a change when
    // reported again with a core and stream present.
    if (core.isNull() || stream.isNull())
        return;
    CMutexLocker lock(&m_mutex);
    if (codecName == m_codecName && channels == m_channels && sampleRate == m_sampleRate
        && samplesPerFrame == m_samplesPerFrame && rtpClockRate == m_rtpClockRate && frameDuration == m_frameDuration)
        return;
    m_codecName = codecName;
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_samplesPerFrame = samplesPerFrame;
    m_rtpClockRate = rtpClockRate;
    m_frameDuration = frameDuration;
    auto* entry = new CMonitorCodecEntry;
    entry->setSystemTime(CTime::s_systemTime());
    entry->setCodecName(codecName);
    entry->setNumChannels(channels);
    entry->setSamplesPerFrame(samplesPerFrame);
    entry->setSampleRate(sampleRate);
    core->writeSummaryEntry(stream, mmt::niti::CSharedPtr<CMonitorEntry>(entry));
    // The first codec after a reset counts too, and the push then skips the loss calculation for
    // that interval.
    ++m_stats.codecChangesInInterval;
}

// The caller must hold m_mutex. Dropped units pass through here as well, so they add to the bit
// rate and move the last played time, but only dataUnitPlayedOut adds buffer delay.
void CAceReceiverCoreMonitor::countPlayed(const CEncodedDataUnit& unit)
{
    if (const mmt::niti::CByteBuffer* au = unit.get() ? unit->constValuePtr<mmt::niti::CByteBuffer>(s_accessUnitBuffer) : nullptr)
        m_stats.bytesInInterval += uint32_t(au->size());
    const uint32_t rate = unit.rtpClockRate();
    if (rate != 0)
        m_stats.lastPlayedRtpTime = CRationalTime(int64_t(unit.rtpTimeStamp()), int64_t(rate));
}

void CAceReceiverCoreMonitor::dataUnitDropped(const CEncodedDataUnit& unit)
{
    CMutexLocker lock(&m_mutex);
    if (unit.get())
        countPlayed(unit);
}

void CAceReceiverCoreMonitor::dataUnitPlayedOut(const CEncodedDataUnit& unit, const CTime& playoutTime)
{
    CMutexLocker lock(&m_mutex);
    if (!unit.get())
        return;
    countPlayed(unit);
    CTime received;
    if (unit.receivedTime(received))
        m_stats.bufferDelaySumMs += int64_t(playoutTime.toMilliseconds()) - int64_t(received.toMilliseconds());
}

void CAceReceiverCoreMonitor::rtpPacketReceived(const CEncodedDataUnit& unit, const CTime& arrival)
{
    CMutexLocker lock(&m_mutex);
    if (!unit.get())
        return;
    const uint32_t ts = unit.rtpTimeStamp();
    const uint32_t rate = unit.rtpClockRate();
    if (rate != 0) {
        const CRationalTime now {int64_t(ts), int64_t(rate)};
        // The reference lies one packet duration before the first packet so that this packet is
        // itself expected: timestamp 1600 with duration 160 gives 1440, and (1600 - 1440) / 160 is
        // 1.
        if (m_stats.packetsSinceReset == 0) {
            m_stats.latestReceivedRtpTime = now;
            m_stats.referenceRtpTime = CRationalTime(int64_t(ts) - int64_t(unit.rtpDuration()), int64_t(rate));
        } else if (CMonitorEntry::s_unwrapRtpTimeStamp(m_stats.referenceRtpTime, now)) {
            m_stats.latestReceivedRtpTime = now;
        }
        // The two clocks have unrelated origins, so only the difference between transit values is
        // used. At 8000 Hz, timestamps 8000 and 8160 arriving at 5020 and 5045 ms give 4020 and
        // 4025, a spread of 5.
        const int64_t transit = int64_t(arrival.toMilliseconds()) - int64_t(uint64_t(ts) * 1000 / rate);
        if (transit > m_stats.maxTransitMs)
            m_stats.maxTransitMs = transit;
        if (transit < m_stats.minTransitMs)
            m_stats.minTransitMs = transit;
    }
    ++m_stats.packetsInInterval;
    ++m_stats.packetsSinceReset;
}

// Clears only what belongs to one interval. RTP times, carried packets and the previous jitter
// buffer counts must survive, as the next push compares against them.
void CAceReceiverCoreMonitor::resetSummary()
{
    CMutexLocker lock(&m_mutex);
    m_stats.packetsInInterval = 0;
    m_stats.bytesInInterval = 0;
    m_stats.codecChangesInInterval = 0;
    m_stats.bufferDelaySumMs = 0;
    // Inverted extremes let the next packet replace both, and tell the push that nothing was
    // measured.
    m_stats.minTransitMs = std::numeric_limits<int64_t>::max();
    m_stats.maxTransitMs = std::numeric_limits<int64_t>::min();
    m_stats.intervalStart = CTime::s_systemTime();
}

bool CAceReceiverCoreMonitor::monitorSummaryPushRequest(CSharedMonitorSummaryEntry& entry)
{
    CMutexLocker lock(&m_mutex);
    auto* rx = dynamic_cast<CMonitorSummaryRxEntry*>(entry.get());
    if (!rx || m_jitterBuffer.isNull() || m_rtpClockRate == 0)
        return false;
    SStatistics& s = m_stats;
    const CTime now = CTime::s_systemTime();
    rx->setSystemTime(now);
    rx->m_codecChanges = s.codecChangesInInterval;
    rx->m_frameDuration = m_frameDuration;
    rx->setRtpClockRate(uint32_t(s.lastPlayedRtpTime.scale()));
    const uint64_t elapsedMs = now > s.intervalStart ? (now - s.intervalStart).toMilliseconds() : 0;

    rx->m_lastPlayedRtpTimestamp = s.lastPlayedRtpTime.value();
    // Brings the received time to the clock rate of the played one: 32000 at 16000 Hz becomes
    // 96000 at 48000 Hz. A zero scale must not reach the division.
    if (s.latestReceivedRtpTime.scale() == s.lastPlayedRtpTime.scale() || s.latestReceivedRtpTime.scale() == 0)
        rx->m_latestReceivedRtpTimestamp = uint32_t(s.latestReceivedRtpTime.value());
    else
        rx->m_latestReceivedRtpTimestamp = uint32_t(int64_t(__int128(s.latestReceivedRtpTime.value())
                                                            * s.lastPlayedRtpTime.scale()
                                                            / s.latestReceivedRtpTime.scale()));

    // Packets that arrived while the RTP time stood still are held over for one push. If 2 were
    // carried and 48 arrive where 50 are expected, no loss is reported.
    const uint32_t carried = s.carriedPackets;
    s.carriedPackets = 0;
    if (s.codecChangesInInterval == 0) {
        const int64_t received = int64_t(s.packetsInInterval) + carried;
        if (received != 0 && m_frameDuration != 0) {
            const int64_t expected = (s.latestReceivedRtpTime.value() - s.referenceRtpTime.value()) / int64_t(m_frameDuration);
            if (received < expected) {
                // Percentage rounded to nearest: 48 of 50 packets give (2 * 100 + 25) / 50 = 4. A
                // surplus becomes a negative rate below, 52 against 50 giving -4.
                const int64_t loss = ((expected - received) * 100 + expected / 2) / expected;
                if (loss > 100) {
                    MMT_DLOG(kTag, 1) << "RxCoreMonitor produced netLossRate above 100%: " << loss
                                      << " PktsExp: " << expected << " PktsRx: " << received;
                }
                rx->setNetLossRate(int32_t(loss));
            } else if (received > expected) {
                const int64_t found = ((received - expected) * 100 + received / 2) / received;
                if (found > 100) {
                    MMT_DLOG(kTag, 1) << "RxCoreMonitor produced netFoundRate below -100%: " << -found
                                      << " PktsExp: " << expected << " PktsRx: " << received;
                }
                if (expected == 0)
                    s.carriedPackets = uint32_t(received);
                else
                    rx->setNetLossRate(int32_t(-found));
            }
        }
    }

    rx->m_bitRate = elapsedMs == 0 ? 0 : uint32_t((uint64_t(s.bytesInInterval) * 8000 + elapsedMs / 2) / elapsedMs);

    CRationalTime jitter;
    if (m_jitterBuffer->networkJitter(jitter))
        rx->m_networkJitterMs = msOf(jitter);

    if (s.maxTransitMs == std::numeric_limits<int64_t>::min() || s.minTransitMs == std::numeric_limits<int64_t>::max()
        || s.packetsInInterval < 2) {
        rx->m_transitSpreadMs = 0;
    } else {
        const uint32_t spread = uint32_t(s.maxTransitMs - s.minTransitMs);
        // A measured spread of 0 is raised to 1, which keeps 0 for intervals with too few packets.
        rx->m_transitSpreadMs = spread == 0 ? 1 : spread;
    }

    rx->m_playoutJitterMs = m_jitterBuffer->playoutJitter(jitter) ? msOf(jitter) : 0;

    const uint32_t played = m_jitterBuffer->playedCount() + m_jitterBuffer->emptyPopCount();
    const uint32_t missing = m_jitterBuffer->lostCount() + m_jitterBuffer->concealedCount();
    const uint32_t dropped = m_jitterBuffer->droppedCount();
    // The jitter buffer's counters are running totals, so each push works on the difference from
    // the last one.
    const uint32_t frames = played - s.previousPlayouts;
    if (frames == 0) {
        rx->m_missingRate = rx->m_droppedRate = rx->m_meanBufferDelayMs = 0;
    } else {
        // Rates are per thousand frames, rounded: 1 missing in 50 gives (1000 + 25) / 50 = 20.
        rx->m_missingRate = uint32_t((uint64_t(missing - s.previousMissing) * 1000 + frames / 2) / frames);
        rx->m_droppedRate = uint32_t((uint64_t(dropped - s.previousDropped) * 1000 + frames / 2) / frames);
        rx->m_meanBufferDelayMs = uint32_t((s.bufferDelaySumMs + frames / 2) / frames);
    }
    s.previousPlayouts = played;
    s.previousMissing = missing;
    s.previousDropped = dropped;

    // The next interval's expected count starts here. This also happens after a codec change, so
    // timestamps of the old codec are not counted later.
    s.referenceRtpTime = s.latestReceivedRtpTime;
    return true;
}

CAceReceiverCoreMonitor::SStatistics CAceReceiverCoreMonitor::statistics() const
{
    CMutexLocker lock(&m_mutex);
    return m_stats;
}

} // namespace mmt::ace
