#pragma once
// CAceReceiverCore: the engine's receiving side of one incoming voice stream. The network thread
// pushes every datagram (pushPacket): RTCP is dropped, RTP packets of the latched stream are
// unpacked by a depacker for their payload type and put into the jitter buffer. The audio thread
// pulls blocks of an exact size in the output format (popAudioDataUnit): the core decodes the unit
// due now, conceals a missing one, keeps the start of a stream muted until a signal arrives, and
// converts the result; when nothing can be produced it hands out silence.
//
// A stream is taken only from the peer's address when one is set (setPeerAddress); without one,
// the first sender of a stream is latched together with its SSRC until the next reset.
// One recursive lock serialises pushes, pulls, reset and info.
#include <cstdint>
#include <string>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/sharedptr.h>
#include <mmtniti/socketaddress.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_icodecfactory.h>
#include <ace/ace_iodevice.h>
#include <ace/ace_streamid.h>
#include <ace/ace_types.h>

namespace mmt::ace {

class CAceReceiverCore {
public:
    struct SInfo {
        uint32_t rtpReceived = 0;
        uint32_t bufferedUnits = 0;
        uint32_t bufferedTimeMs = 0;
        uint32_t allowedBufferedTimeMs = 0;
        uint32_t networkJitterMs = 0;
        uint32_t playoutJitterMs = 0;
        uint32_t missingUnits = 0;
        uint32_t lateLosses = 0;
        uint32_t droppedUnits = 0;
        uint32_t decodedFrames = 0;
        uint32_t concealedFrames = 0;
        uint32_t bitrate = 0;
        std::string codec;
        std::string codecName;
        uint32_t frameSize = 0;
        uint32_t channels = 0;
        uint32_t sampleRate = 0;
        CAudioObjectType audioObjectType {CAudioObjectType::Invalid};
        uint32_t streamSsrc = 0;
        uint32_t payloadTypeId = 0;
        uint32_t refusedSenders = 0; // datagrams refused because of their sender's address
        uint32_t lastPlayedRtpTimeStamp = 0; // of the unit the jitter buffer played out last
        bool hasPlayed = false;              // whether one was played since the last reset
    };

    CAceReceiverCore();
    ~CAceReceiverCore();
    CAceReceiverCore(const CAceReceiverCore&) = delete;
    CAceReceiverCore& operator=(const CAceReceiverCore&) = delete;

    void setOutputDevice(const CSharedOutputDevice& device);
    void setInboundStreamId(const CSharedStreamId& streamId);
    void setCodecFactory(const mmt::niti::CSharedPtr<ICodecFactory>& factory);
    // The only sender whose datagrams are taken (port 0: any port of that host). Kept by reset.
    void setPeerAddress(const mmt::niti::CSocketAddress& peer);
    [[nodiscard]] bool start(uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample);

    // The unit holds the datagram as "byteBuffer". Without a sender address a datagram is taken
    // only while no peer address is set. A datagram of another sender is dropped and counted
    // (refusedSenders) and, like a dropped RTCP datagram, reported as handled (true): it says
    // nothing about the stream, so it must not count towards a reset of the stream.
    [[nodiscard]] bool pushPacket(const mmt::niti::CTime& receivedTime, const CDataUnitWrapper& unit);
    [[nodiscard]] bool pushPacket(const mmt::niti::CTime& receivedTime, const CDataUnitWrapper& unit,
                    const mmt::niti::CSocketAddress& sender);
    // Exactly nofSamples samples per channel in the output format; false only when not running.
    [[nodiscard]] bool popAudioDataUnit(const mmt::niti::CTime& now, uint32_t nofSamples, mmt::niti::CAudioBuffer& out);
    bool info(SInfo& info);
    [[nodiscard]] bool reset();

private:
    class CPrivate;
    CPrivate* d;
};

} // namespace mmt::ace
