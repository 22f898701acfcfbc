/*
 * Decides from the input's power levels whether someone is talking. receiveAudio hands the
 * controller's levels and the current time to step, which keeps a running mean of the magnitudes
 * and moves between Silent, Talking and FallingSilent by comparing each level with a threshold
 * drawn from that mean. There is one state for the whole process. Its state and threshold are
 * atomic and can be read from other threads, but the counters and times are plain, so calls of
 * step must not overlap.
 */
#include <voice/HFXVoiceDetector.h>

#include <atomic>
#include <cmath>
#include <cstdint>

#include <platform/clock.h>

namespace {

struct SDetectorState {
    std::atomic<int> state {HFXVoiceDetector::Silent};
    uint32_t count = 0;
    uint32_t sum = 0;
    double silentSince = 0;
    double talkingSince = 0;
    double quietSince = 0;
    std::atomic<float> threshold {HFXVoiceDetector::kInitialThreshold};
};

SDetectorState& s()
{
    static SDetectorState state;
    return state;
}

} // namespace

bool HFXVoiceDetector::isTalking()
{
    return s().state.load() == Talking;
}

HFXVoiceDetector::State HFXVoiceDetector::state()
{
    return State(s().state.load());
}

float HFXVoiceDetector::threshold()
{
    return s().threshold.load();
}

void HFXVoiceDetector::resetForTesting()
{
    SDetectorState& d = s();
    d.state = Silent;
    d.count = d.sum = 0;
    d.silentSince = d.talkingSince = d.quietSince = 0;
    d.threshold = kInitialThreshold;
}

void HFXVoiceDetector::step(float averagePowerDb, float peakHoldDb, double now)
{
    if (std::isinf(averagePowerDb) || std::isinf(peakHoldDb) || std::isnan(averagePowerDb))
        return;
    SDetectorState& d = s();
    d.count += 1;
    // Levels are at most 0 dB: the sum gathers their magnitudes. A level out of range is clamped
    // so the conversion stays defined.
    const float level = std::fmax(std::fmin(averagePowerDb, 0.0f), -1000.0f);
    d.sum += uint32_t(-int32_t(level));
    const float mean = float(d.sum) / float(d.count);
    // Restarts the mean with its old value as one sample, so newer levels soon outweigh older
    // ones. Levels around -40 dB give a mean of 40 and a threshold of -28 dB.
    auto recalibrate = [&](double& since) {
        since = now;
        d.count = 1;
        d.sum = uint32_t(mean);
        d.threshold = -0.7f * mean;
    };
    const int state = d.state.load();
    if (averagePowerDb > d.threshold.load()) {
        if (state != Talking) {
            d.state = Talking;
            d.silentSince = now;
            d.talkingSince = now;
        } else if (d.talkingSince != 0 && now - d.talkingSince > 4.0) {
            recalibrate(d.talkingSince);
        }
    } else if (state == Talking) {
        d.state = FallingSilent;
        d.quietSince = now;
        d.count = 1;
        d.sum = uint32_t(mean);
    } else if (state == FallingSilent) {
        // A pause of up to 0.4 s stays FallingSilent, and a louder level in that time goes
        // straight back to Talking.
        if (now - d.quietSince > 0.4) {
            d.state = Silent;
            d.silentSince = now;
            d.count = 1;
            d.sum = uint32_t(mean);
        }
    } else if (d.silentSince != 0 && now - d.silentSince > 2.0) {
        recalibrate(d.silentSince);
    }
}

void HFXVoiceDetector::receiveAudio(hfx::audio::AudioController& controller, const hfx::audio::TimeStamp&,
                                    uint32_t, const hfx::audio::AudioBufferList&)
{
    step(controller.inputAveragePowerLevel(), controller.inputPeakHoldLevel(), hfx::Clock::now());
}
