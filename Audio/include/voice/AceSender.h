#pragma once
// AceSender: the engine side of a voice sender. It owns the outgoing stream id, a UDP socket device
// opened for sending, a codec factory of its own and the sender core, and hands microphone blocks to
// the core while it runs and at least one destination is listed.
#include <atomic>
#include <cstdint>
#include <vector>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/sharedptr.h>
#include <mmtniti/socketaddress.h>

#include <ace/ace_icodecfactory.h>
#include <ace/ace_iodevice.h>
#include <ace/ace_sendercore.h>
#include <ace/ace_streamid.h>

#include <voice/ACESocketIODevice.h>

// The voice bridge's audio: interleaved stereo 16-bit at 44.1 kHz in blocks of 512 frames.
namespace hfx::voice {
constexpr uint32_t kChannels = 2;
constexpr uint32_t kFrameSize = 512;
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kBlockBytes = kFrameSize * kChannels * 2;
constexpr const char* kPreferredEncoder = "AAC-ELD 1ch 44100Hz 64kb/s";

// A fresh codec factory of the one registered prototype, set to the given frame size, channels and
// rate; empty when none (or more than one) is registered.
mmt::niti::CSharedPtr<mmt::ace::ICodecFactory> makeCodecFactory(uint32_t frameSize, uint32_t channels,
                                                                 uint32_t sampleRate);
// The last configuration whose encoder text is kPreferredEncoder; 0 when none has it.
uint32_t preferredCodecIndex(const mmt::ace::CSenderMediaConfigList& list);
} // namespace hfx::voice

struct AceSenderConfig {
    mmt::niti::CSocketAddress peerAddress {0};
    uint32_t nInChannels = 1;
    uint32_t frameSize = 512;
    uint32_t sampleRate = 44100;
    bool enableEC = false;
};

class AceSender {
public:
    AceSender();
    ~AceSender();
    AceSender(const AceSender&) = delete;
    AceSender& operator=(const AceSender&) = delete;

    bool init(const AceSenderConfig& config);
    const mmt::ace::CSenderMediaConfigList& getCodecConfigs(const AceSenderConfig& config);
    bool setCodecConfig(uint32_t index);
    uint32_t currentCodecConfig() const { return m_currentCodecConfig; }
    [[nodiscard]] bool start();
    bool stop();
    bool isRunning() const { return m_aceIsRunning.load(); }
    // Audio thread: the block reaches the core only while it runs and a destination is listed.
    void process(const mmt::niti::CAudioBuffer& buffer);
    // Port 0 is refused (false): it would match every port of the host.
    bool addDestination(const mmt::niti::CSocketAddress& address);
    bool removeDestination(const mmt::niti::CSocketAddress& address);
    bool getStats(mmt::ace::CAceSenderCore::SInfo& info);
    uint32_t ssrc() const;
    mmt::ace::ACESocketIODevice* device() const { return m_simpleIoDevice; }

private:
    AceSenderConfig m_config;
    mmt::niti::CSharedPtr<mmt::ace::IInputOutputDevice> m_iodevice;
    mmt::ace::ACESocketIODevice* m_simpleIoDevice = nullptr;
    mmt::ace::CSharedStreamId m_outgoingStreamId;
    mmt::ace::CAceSenderCore* m_ace = nullptr;
    uint32_t m_currentCodecConfig = 0;
    mmt::ace::CSenderMediaConfigList m_smcList;
    std::atomic<bool> m_aceIsRunning {false};
};
