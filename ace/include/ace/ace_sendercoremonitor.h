#pragma once
// CAceSenderCoreMonitor: the sender core's monitor handler. Counts written and failed packets,
// bytes, capture-to-send delay and the jitter of the pushes from the audio thread, remembers the
// codec in use (only while attached to a monitor core) and fills a sender summary entry when a
// monitor core asks for one.
// Not run by the app: it creates no monitor core; tests and diagnostic tools use monitoring.
#include <cstdint>
#include <string>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/mutex.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_monitorhandler.h>
#include <ace/ace_simplejittermeasurefifo.h>

namespace mmt::ace {

class CAceSenderCoreMonitor : public CMonitorHandler {
public:
    CAceSenderCoreMonitor();
    ~CAceSenderCoreMonitor() override;

    void resetSummary() override;
    unsigned summaryEntryType() const override { return 6; }
    bool monitorSummaryPushRequest(CSharedMonitorSummaryEntry& entry) override;

    void setJitterWindowSize(uint32_t n);
    void audioPushed(const mmt::niti::CTime& capturedTime, const mmt::niti::CAudioBuffer& buffer);
    void packetSent(const CEncodedDataUnit& unit);
    void packetFailed(const CEncodedDataUnit& unit);
    void setCodecInfo(const std::string& codecName, uint32_t channels, uint32_t sampleRate, uint32_t frameSize,
                      uint32_t rtpClockRate, uint32_t rtpDuration);

    // Counters of the current summary period (diagnostics and tests).
    uint32_t packetsSent() const;
    uint32_t packetsFailed() const;
    uint32_t bytesSent() const;
    bool pushJitter(int32_t& us) const;

private:
    void countPacket(const CEncodedDataUnit& unit);

    mutable mmt::niti::CMutex m_mutex {false};
    uint32_t m_packetsSent = 0;
    uint32_t m_packetsFailed = 0;
    uint32_t m_lastRtpTimeStamp = 0;
    uint32_t m_bytesSent = 0;
    uint64_t m_delaySumMs = 0;
    uint32_t m_codecEntries = 0;
    mmt::niti::CTime m_summaryStart;
    std::string m_codecName;
    uint32_t m_channels = 0;
    uint32_t m_frameSize = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_rtpDuration = 0;
    uint32_t m_rtpClockRate = 0;
    CSimpleJitterMeasureFifo m_pushJitter;
    mmt::niti::CRationalTime m_pushedMediaTime {0, 1000};
};

} // namespace mmt::ace
