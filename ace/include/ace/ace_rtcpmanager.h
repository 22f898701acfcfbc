#pragma once
// CRtcpManager: the RTCP side of one RTP session between a local stream (the sender core's stream
// id and output device) and a remote stream (the receiver core's stream id). It gathers reception
// statistics from the received RTP packets (RFC 3550 A.1, A.8), binds to the remote sender from
// the first received SR or RR, takes sender report times and the report block about the local
// stream from received RTCP, computes the round-trip time and, on a timer, builds a compound
// report (SR with an "SRTS" APP packet, RR with one block, SDES) and sends it through the output
// device. Registered handlers hear of received RTCP, built reports and SSRC collisions.
//
// Everything that reads the time goes through the clock given at construction (the system clock
// by default), so the statistics, the time-out and the reports can be driven by a test clock.
// Every operation takes the manager's recursive mutex; handlers are called with it held.
// Not run by the app: it creates no RTCP manager, sends no RTCP and drops the RTCP that arrives.
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/sharedptr.h>
#include <mmtniti/timevalue.h>

#include <flui/ntptime.h>
#include <flui/rtcppacket.h>
#include <flui/rtppacket.h>

#include <ace/ace_iodevice.h>
#include <ace/ace_monitorcore.h>
#include <ace/ace_rtcphandler.h>
#include <ace/ace_streamid.h>

namespace mmt::ace {

class CRtcpManager {
public:
    using FClock = std::function<mmt::niti::CTime()>;
    using CSdesChunk = mmt::niti::CSmartPtr<mmt::flui::CRtcpPacketSDES::_sChunk>;

    struct SConfig {
        uint32_t clockRate = 44100;  // RTP clock rate of the remote stream (Hz, > 0)
        uint32_t intervalMs = 5000;  // report period and the window for "recently sent/received"
        bool sendReports = true;     // send each built report through the output device
        bool startTimer = true;      // false: nothing ticks unless onTimerTick is called
        // SDES items of the local source (RFC 3550 type, text); none: no SDES packet.
        std::list<std::pair<uint8_t, std::string>> sdesItems;
    };

    // Remote source statistics (RFC 3550 A.1, A.3).
    struct SSourceState {
        uint16_t baseSeq = 0;
        uint16_t maxSeq = 0;
        uint32_t cycles = 0;
        uint32_t expectedPrior = 0;
        uint32_t received = 0;
        uint32_t receivedPrior = 0;
        uint16_t lastPayloadType = 0;
        mmt::niti::CRationalTime lastRtpTime {0, 1000};
        mmt::niti::CTime lastArrival;
        int64_t jitterUs = 0;
        CSdesChunk remoteSdes;
        void reset();
    };

    // The last report block received about the local stream.
    struct SReceivedReport {
        mmt::niti::CTime arrival;
        uint32_t fractionLost = 0;
        uint32_t cumulativeLost = 0;
        uint32_t extendedHighestSeqNo = 0;
        uint32_t jitter = 0;
        uint32_t lastSr = 0;
        uint32_t delaySinceLastSr = 0;
        uint32_t roundTripTimeMs = 0;
    };

    explicit CRtcpManager(const SConfig& config, const CSharedMonitorCore& monitorCore = CSharedMonitorCore(),
                          FClock clock = FClock());
    ~CRtcpManager();
    CRtcpManager(const CRtcpManager&) = delete;
    CRtcpManager& operator=(const CRtcpManager&) = delete;

    void setIoDevice(const CSharedOutputDevice& device);
    void setLocalStreamId(const CSharedStreamId& streamId);
    void setRemoteStreamId(const CSharedStreamId& streamId);
    void reset();

    void onSendRtp(const mmt::flui::CRtpPacket& packet);
    void onReceiveRtp(const mmt::flui::CSmartRtpPacket& packet, const mmt::niti::CTime& arrival);
    [[nodiscard]] bool onReceiveRtcp(const mmt::niti::CSharedPtr<mmt::niti::CByteBuffer>& datagram, const mmt::niti::CTime& arrival);

    void addRtcpHandler(CRtcpHandler* handler);
    void removeRtcpHandler(CRtcpHandler* handler);

    // One timer round: the remote time-out check, then the report. The timer thread runs it.
    void onTimerTick();

    // Read-outs (diagnostics and tests).
    bool isBound() const;
    uint32_t boundSsrc() const;
    // Without the remote source description (see remoteSdesItemCount).
    SSourceState sourceState() const;
    size_t remoteSdesItemCount() const;
    SReceivedReport lastReceivedReport() const;
    mmt::flui::CNtpTime lastSrTime() const;
    mmt::flui::CNtpTime lastSrArrival() const;
    mmt::niti::CByteBuffer reportBuffer() const;
    uint32_t packetsSent() const;

private:
    class CPrivate;
    CPrivate* d;
};

} // namespace mmt::ace
