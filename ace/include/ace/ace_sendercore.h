#pragma once
// CAceSenderCore: the engine's sending side of one outbound audio stream. The audio thread pushes
// captured audio (pushAudioDataUnit); the core's worker thread pops it from a converter in the
// encoder's input format, encodes it, stamps each access unit with the stream's RTP time stamp,
// packs it, numbers each packet, serializes it and writes it to the output device. Encoder and
// packer come from the codec factory for a sender media configuration; a new configuration is
// switched to at the start of the worker's next cycle.
//
// Calling order: setOutboundStreamId, setOutputDevice, setCodecFactory, setMediaConfig, start;
// then pushAudioDataUnit (audio thread) and info (any thread). A core runs until destroyed.
// With setEncodeOnPush(true) before start, no worker runs: each push encodes and sends at once on
// the pushing thread (no thread hop per block).
#include <cstdint>
#include <string>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/sharedptr.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_icodecfactory.h>
#include <ace/ace_iodevice.h>
#include <ace/ace_streamid.h>

namespace mmt::ace {

class CAceSenderCore {
public:
    struct SInfo {
        uint32_t rtpSent = 0;        // packets the output device took
        uint32_t bitrate = 0;        // bit/s of the encoded audio over the last 5 s
        uint32_t streamSsrc = 0;
        std::string codec;           // "uiConfigStr" of the encoder configuration in force
        uint32_t bufferedTimeMs = 0; // audio waiting in the converter
        uint32_t rtpFailed = 0;      // packets the output device refused (or no device)
    };

    CAceSenderCore();
    ~CAceSenderCore();
    CAceSenderCore(const CAceSenderCore&) = delete;
    CAceSenderCore& operator=(const CAceSenderCore&) = delete;

    void setOutboundStreamId(const CSharedStreamId& streamId);
    void setOutputDevice(const CSharedOutputDevice& device);
    void setCodecFactory(const mmt::niti::CSharedPtr<ICodecFactory>& factory);
    [[nodiscard]] bool setMediaConfig(const CSharedSenderMediaConfig& config);
    void setEncodeOnPush(bool on);
    [[nodiscard]] bool start();

    // The audio thread's form: copies the audio into a new data unit.
    [[nodiscard]] bool pushAudioDataUnit(const mmt::niti::CTime& capturedTime, const mmt::niti::CAudioBuffer& audio);
    [[nodiscard]] bool pushAudioDataUnit(const mmt::niti::CTime& capturedTime, const CAudioDataUnit& unit);

    bool info(SInfo& info);

    // One worker cycle, as the worker runs it (for tests that drive a core that was not started).
    [[nodiscard]] bool convertEncodeAndSend(const mmt::niti::CTime& now, uint32_t timeoutMs);

private:
    class CPrivate;
    CPrivate* d;
};

} // namespace mmt::ace
