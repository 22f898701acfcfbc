#pragma once
// HFXVoiceDetector: decides from the microphone's input level whether the user is talking, with a
// threshold that follows the recent mean level. The state is shared by all detectors.
#include <platform/audio/audiocontroller.h>

class HFXVoiceDetector : public hfx::audio::InputReceiver {
public:
    enum State { Silent = 0, FallingSilent = 1, Talking = 2 };
    static constexpr float kInitialThreshold = -30.2f;

    // Any thread.
    static bool isTalking();
    static State state();
    static float threshold();
    static void resetForTesting();

    // One step with the given levels (dB) at time `now` (seconds).
    static void step(float averagePowerDb, float peakHoldDb, double now);

    void receiveAudio(hfx::audio::AudioController& controller, const hfx::audio::TimeStamp& time, uint32_t frames,
                      const hfx::audio::AudioBufferList& buffers) override;
};
