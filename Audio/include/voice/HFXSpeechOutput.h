#pragma once
// HFXSpeechOutput: plays the spoken feedback as a playable channel of the shared Wi-Fi audio
// controller, outside the master volume (so ducking the voices does not lower it), or of the
// factory's speech controller while no Wi-Fi controller exists (no peer yet). It follows the Wi-Fi
// controller across clean-up; with no running controller it only keeps the time the sound would take.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <platform/audio/audiocontroller.h>
#include <platform/speechsynthesizer.h>

#include <voice/HFXAudioController.h>

class HFXSpeechOutput : public hfx::SpeechOutput, public hfx::audio::PlayableChannel {
public:
    // Attaches to the factory's Wi-Fi controller when one exists, and to each one made later; the
    // first sound without one takes the speech controller.
    HFXSpeechOutput();
    ~HFXSpeechOutput() override;

    // Main thread.
    void play(std::shared_ptr<const hfx::SpeechPcm> pcm, std::function<void()> finished) override;
    void stop() override;
    std::shared_ptr<HFXAudioController> audioController() const { return m_controller; }

    void render(hfx::audio::AudioController& controller, const hfx::audio::TimeStamp& time, uint32_t frames,
                hfx::audio::AudioBufferList& buffers) override;
    float volume() const override { return 1.0f; }
    float pan() const override { return 0.0f; }
    bool channelIsMuted() const override { return false; }
    bool channelIsPlaying() const override { return true; }
    bool bypassesMasterVolume() const override { return true; }
    // While a sound plays: the controller does not rest meanwhile.
    bool hasAudioToPlay() const override { return m_sounding.load(); }

private:
    void attach(const std::shared_ptr<HFXAudioController>& controller);
    void finish(uint64_t generation);

    std::shared_ptr<HFXAudioController> m_controller;
    int m_token = 0;
    std::mutex m_mutex; // the sound, its position and generation; held briefly by both threads
    std::vector<int16_t> m_sound; // interleaved in the controller's format
    size_t m_position = 0;        // in samples
    uint64_t m_generation = 0;
    bool m_finishPosted = true;
    std::atomic<bool> m_sounding {false}; // !m_finishPosted, for any thread
    std::function<void()> m_finished;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
