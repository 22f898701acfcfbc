// The voice activity detector: its state machine on given levels, and on generated microphone audio
// through a stepped null device.
#include <gtest/gtest.h>

#include <cmath>

#include <platform/clock.h>

#include <hfxtest/singletonreset.h>

#include <voice/HFXVoiceDetector.h>
#include <hfxtest/bridgetest.h>

using hfx::audio::NullBackend;
using S = HFXVoiceDetector::State;

namespace {

class VoiceDetector : public ::testing::Test {
protected:
    hfx::test::SingletonReset m_reset{&HFXVoiceDetector::resetForTesting};
};

} // namespace

TEST_F(VoiceDetector, StatesFollowLoudAndQuietBuffers)
{
    const float inf = INFINITY;
    struct SStep {
        float level;
        double at;
        S expected;
    } steps[] = {
        {-inf, 0.1, S::Silent},     // minus infinity changes nothing
        {-40, 0.2, S::Silent},      // below the first threshold of -30.2 dB
        {-20, 0.3, S::Talking},     // the first loud buffer
        {-40, 0.4, S::FallingSilent},
        {-40, 0.8, S::FallingSilent}, // exactly 0.4 s is not more than 0.4 s
        {-20, 0.85, S::Talking},    // loud again within the fall
        {-40, 1.0, S::FallingSilent},
        {-40, 1.41, S::Silent},
    };
    for (const auto& s : steps) {
        HFXVoiceDetector::step(s.level, s.level, s.at);
        EXPECT_EQ(HFXVoiceDetector::state(), s.expected) << "level " << s.level << " at " << s.at;
    }
    EXPECT_FALSE(HFXVoiceDetector::isTalking());
    EXPECT_FLOAT_EQ(HFXVoiceDetector::threshold(), -30.2f) << "no re-calibration yet";
}

TEST_F(VoiceDetector, ThresholdFollowsTheMeanLevel)
{
    // Never talked: silentSince is 0 and the first threshold stands however long it is quiet.
    for (int i = 0; i < 100; ++i)
        HFXVoiceDetector::step(-50, -50, 0.1 * i);
    EXPECT_FLOAT_EQ(HFXVoiceDetector::threshold(), -30.2f);

    m_reset.again();
    // Silent for more than 2 s after having talked: re-calibrated to -0.7 x mean.
    HFXVoiceDetector::step(-10, -10, 1.0);  // talking, count 1, sum 10
    HFXVoiceDetector::step(-50, -50, 1.1);  // falling silent: count 1, sum = mean 30
    HFXVoiceDetector::step(-50, -50, 1.6);  // silent at 1.6: count 1, sum = mean 40
    EXPECT_EQ(HFXVoiceDetector::state(), S::Silent);
    HFXVoiceDetector::step(-50, -50, 3.7);  // more than 2 s later: mean 45, threshold -31.5
    EXPECT_FLOAT_EQ(HFXVoiceDetector::threshold(), -31.5f);
    HFXVoiceDetector::step(-31, -31, 3.8);
    EXPECT_TRUE(HFXVoiceDetector::isTalking());

    // Talking steadily for more than 4 s re-calibrates too.
    HFXVoiceDetector::step(-10, -10, 8.0); // sum 45 + 31 + 10 over 3 readings
    EXPECT_NEAR(HFXVoiceDetector::threshold(), -0.7f * (45.0f + 31.0f + 10.0f) / 3.0f, 1e-4);
}

TEST_F(VoiceDetector, DetectsSpeechInGeneratedMicrophoneAudio)
{
    hfx::TestClock clock;
    double amplitude = 0;
    auto backend = std::make_unique<NullBackend>(NullBackend::Pace::Stepped);
    NullBackend* b = backend.get();
    b->setSource([&amplitude](int16_t* out, uint32_t frames, uint32_t channels) {
        static uint32_t phase = 0;
        for (uint32_t f = 0; f < frames; ++f, ++phase) {
            const auto v = int16_t(amplitude * 32767.0 * std::sin(phase * 2 * M_PI * 300.0 / 44100.0));
            for (uint32_t c = 0; c < channels; ++c)
                out[f * channels + c] = v;
        }
    });
    HFXAudioController controller(hfx::audio::interleavedStereo16(), true, true, std::move(backend));
    ASSERT_TRUE(controller.start());
    HFXVoiceDetector detector;
    controller.addInputReceiver(&detector);
    auto run = [&](double seconds, double amp) {
        amplitude = amp;
        for (int i = 0; i < int(seconds / 0.0116); ++i) {
            clock.advance(512.0 / 44100.0);
            ASSERT_TRUE(b->step());
        }
    };
    run(0.5, 0.001);  // about -63 dB: silent
    EXPECT_FALSE(HFXVoiceDetector::isTalking());
    run(0.5, 0.3);    // about -13 dB: talking
    EXPECT_TRUE(HFXVoiceDetector::isTalking());
    run(0.2, 0.001);
    EXPECT_EQ(HFXVoiceDetector::state(), S::FallingSilent);
    run(0.5, 0.001);
    EXPECT_EQ(HFXVoiceDetector::state(), S::Silent);
    controller.removeInputReceiver(&detector);
    controller.stop();
}
