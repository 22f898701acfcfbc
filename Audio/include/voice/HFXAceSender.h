#pragma once
// HFXAceSender: the one voice sender of the process. It takes every microphone block of the Wi-Fi
// audio controller (while the record flag is on) and sends it, encoded once, to every destination
// that the transmitting lines have added. When the controller is dropped and made again (offline
// and online), the sender moves to the new one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <QVariantMap>

#include <platform/audio/audiocontroller.h>

#include <voice/AceSender.h>
#include <voice/HFXAudioController.h>

class HFXAceSender : public hfx::audio::InputReceiver {
public:
    // The shared sender; the first call makes it with `controller`, later calls ignore the argument.
    static std::shared_ptr<HFXAceSender> getSenderWithAudioController(std::shared_ptr<HFXAudioController> controller);
    // Tests: stops and forgets the shared sender.
    static void resetSharedForTesting();

    ~HFXAceSender() override;

    // Main thread. Port 0 and texts that are no address send nothing.
    void addIp(const std::string& host, uint16_t port);
    void removeIp(const std::string& host, uint16_t port);
    void stop();
    // "codec", "bitrate", "rtpSent", "streamSSRC".
    QVariantMap stats();
    std::shared_ptr<HFXAudioController> audioController() const { return m_audioController; }
    AceSender& engine() { return m_aceSender; }

    void receiveAudio(hfx::audio::AudioController& controller, const hfx::audio::TimeStamp& time, uint32_t frames,
                      const hfx::audio::AudioBufferList& buffers) override;
    // The microphone is wanted while the controller records and a destination is listed.
    bool wantsInput(const hfx::audio::AudioController& controller) const override;

    // Makes an unshared sender on `controller` (the file streamer and tools); null when set-up fails.
    static std::shared_ptr<HFXAceSender> create(std::shared_ptr<HFXAudioController> controller, bool followFactory);

private:
    HFXAceSender();
    bool initWithAudioController(std::shared_ptr<HFXAudioController> controller, bool followFactory);
    void attach(const std::shared_ptr<HFXAudioController>& controller);

    mmt::niti::CAudioBuffer m_micBuffer;
    uint32_t m_micFill = 0; // bytes gathered in m_micBuffer
    AceSenderConfig m_aceSenderConfig;
    mmt::ace::CSenderMediaConfigList m_aceCodecConfig;
    AceSender m_aceSender;
    std::shared_ptr<HFXAudioController> m_audioController;
    int m_controllerToken = 0;
    bool m_followsWifi = false;
};

// Gathers the frames of microphone buffers of any size into whole blocks of one size.
class HFXBlockGatherer {
public:
    // Copies at most `bytes` from `data`; calls `onBlock` for each block completed.
    template <typename F>
    static void gather(uint8_t* block, uint32_t blockBytes, uint32_t& fill, const uint8_t* data, uint32_t bytes,
                       F&& onBlock)
    {
        while (bytes > 0) {
            const uint32_t n = std::min(bytes, blockBytes - fill);
            std::memcpy(block + fill, data, n);
            fill += n;
            data += n;
            bytes -= n;
            if (fill == blockBytes) {
                fill = 0;
                onBlock();
            }
        }
    }
};
