#pragma once
// CAceReceiverCoreMonitor: the receiver core's monitor handler. Collects the receive statistics of
// one incoming stream per summary interval (packets, transit, bytes and delays of played-out
// units) and turns them into a receiver summary entry when a monitor core asks; writes a codec
// entry when the stream's codec changes (only while attached to a monitor core).
// Not run by the app: it creates no monitor core; tests and diagnostic tools use monitoring.
#include <cstdint>
#include <limits>
#include <string>

#include <mmtniti/mutex.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_ijitterbuffer.h>
#include <ace/ace_monitorhandler.h>

namespace mmt::ace {

class CAceReceiverCoreMonitor : public CMonitorHandler {
public:
    struct SStatistics {
        uint32_t previousPlayouts = 0;
        uint32_t previousMissing = 0;
        uint32_t previousDropped = 0;
        uint32_t packetsSinceReset = 0;
        uint32_t packetsInInterval = 0;
        uint32_t carriedPackets = 0;
        uint32_t bytesInInterval = 0;
        uint32_t codecChangesInInterval = 0;
        int64_t bufferDelaySumMs = 0;
        int64_t minTransitMs = std::numeric_limits<int64_t>::max();
        int64_t maxTransitMs = std::numeric_limits<int64_t>::min();
        mmt::niti::CRationalTime lastPlayedRtpTime;
        mmt::niti::CRationalTime latestReceivedRtpTime;
        mmt::niti::CRationalTime referenceRtpTime;
        mmt::niti::CTime intervalStart = mmt::niti::CTime::s_systemTime();
    };

    CAceReceiverCoreMonitor();
    ~CAceReceiverCoreMonitor() override;

    void reset();
    void setJitterBuffer(const CSharedJitterBuffer& jitterBuffer);
    void updateCodecInfo(const std::string& codecName, uint32_t channels, uint32_t sampleRate,
                         uint32_t samplesPerFrame, uint32_t rtpClockRate, uint32_t frameDuration);
    void dataUnitDropped(const CEncodedDataUnit& unit);
    void dataUnitPlayedOut(const CEncodedDataUnit& unit, const mmt::niti::CTime& playoutTime);
    void rtpPacketReceived(const CEncodedDataUnit& unit, const mmt::niti::CTime& arrival);

    void resetSummary() override;
    unsigned summaryEntryType() const override { return 5; }
    bool monitorSummaryPushRequest(CSharedMonitorSummaryEntry& entry) override;

    // A copy of the current statistics (diagnostics and tests).
    SStatistics statistics() const;

private:
    void countPlayed(const CEncodedDataUnit& unit);

    mutable mmt::niti::CMutex m_mutex {false};
    SStatistics m_stats;
    std::string m_codecName;
    uint32_t m_channels = 0;
    uint32_t m_samplesPerFrame = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_frameDuration = 0;
    uint32_t m_rtpClockRate = 0;
    CSharedJitterBuffer m_jitterBuffer;
};

} // namespace mmt::ace
