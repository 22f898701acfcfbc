#pragma once
// HFXAceAudioFileStreamer: a voice source that sends a WAV file, in a loop, through an engine sender
// of its own. It is called at the audio rate as an input receiver of the audio controller and takes
// the next block from the file instead of the microphone.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QVariantMap>

#include <platform/audio/audiocontroller.h>

#include <voice/AceSender.h>
#include <voice/HFXAudioController.h>

class HFXAceAudioFileStreamer : public hfx::audio::InputReceiver {
public:
    // Null when the file does not load (or there is no controller to convert to).
    static std::shared_ptr<HFXAceAudioFileStreamer> initWithURL(const std::string& path,
                                                               std::shared_ptr<HFXAudioController> controller);
    ~HFXAceAudioFileStreamer() override;

    void addIp(const std::string& host, uint16_t port);
    void removeIp(const std::string& host, uint16_t port);
    void stop();
    QVariantMap stats();
    uint32_t lengthInFrames() const { return m_lengthInFrames; }
    int32_t playhead() const { return m_playhead.load(); }
    // The block last taken from the file (audio thread; tests read it after stepping).
    const mmt::niti::CAudioBuffer& micBuffer() const { return m_micBuffer; }
    AceSender& engine() { return m_aceSender; }

    void receiveAudio(hfx::audio::AudioController& controller, const hfx::audio::TimeStamp& time, uint32_t frames,
                      const hfx::audio::AudioBufferList& buffers) override;

private:
    HFXAceAudioFileStreamer() = default;

    mmt::niti::CAudioBuffer m_micBuffer;
    AceSenderConfig m_aceSenderConfig;
    mmt::ace::CSenderMediaConfigList m_aceCodecConfig;
    AceSender m_aceSender;
    std::shared_ptr<HFXAudioController> m_audioController;
    std::vector<int16_t> m_fileAudio; // interleaved in the controller's format
    uint32_t m_lengthInFrames = 0;
    hfx::audio::StreamFormat m_audioDescription {0, 0, true};
    std::atomic<int32_t> m_playhead {0};
};
