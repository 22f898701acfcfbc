// Speech played on the Wi-Fi audio controller, outside the ducked master volume.
#include <gtest/gtest.h>

#include <cmath>

#include <hfxtest/tone.h>
#include <platform/clock.h>
#include <platform/mainqueue.h>

#include <voice/HFXSpeechOutput.h>
#include <hfxtest/bridgetest.h>

using bridgetest::CBridgeTest;
using hfx::audio::NullBackend;

namespace {

// Tests speech output against a null audio device that moves only when a test steps it, so how
// much of a tone has been rendered is exact. The fixture installs a backend maker whose sink
// collects what the device plays. Tests start a short tone, step the device, drain the main queue
// so the completion callback can run, then measure the collected samples.
class SpeechOutput : public CBridgeTest {
protected:
    void SetUp() override
    {
        CBridgeTest::SetUp();
        HFXAudioControllerFactory::setBackendMaker([this] {
            // Ownership goes to the caller with the return; `backend` is a plain pointer to the
            // latest device made, usable only while its controller lives.
            auto b = std::make_unique<NullBackend>(NullBackend::Pace::Stepped);
            backend = b.get();
            b->setSink([this](const int16_t* s, uint32_t frames, uint32_t channels) {
                // Samples are interleaved, so a stride of `channels` keeps just the first channel
                // of each frame.
                for (uint32_t i = 0; i < frames; ++i)
                    played.push_back(s[i * channels]);
            });
            return b;
        });
    }
    NullBackend* backend = nullptr;
    std::vector<int16_t> played;
};

std::shared_ptr<hfx::SpeechPcm> tone(double seconds)
{
    auto pcm = std::make_shared<hfx::SpeechPcm>();
    // Half the 44100 Hz rate at which the output is measured, so a tone played without rate
    // conversion would show the wrong pitch.
    pcm->sampleRate = 22050;
    pcm->samples = hfx::test::sineSamples(441.0, 22050, 0, size_t(seconds * 22050), 8000);
    return pcm;
}

} // namespace

TEST_F(SpeechOutput, PlaysAtFullLevelWhileDuckedAndSaysWhenDone)
{
    auto wifi = HFXAudioControllerFactory::audioControllerForWifi();
    HFXSpeechOutput output;
    EXPECT_EQ(output.audioController(), wifi);
    hfx::NotificationCenter::defaultCenter().post(HFXAudioControllerFactory::kWillSpeakNotification);
    EXPECT_FLOAT_EQ(wifi->masterOutputVolume(), 0.3f);

    bool finished = false;
    output.play(tone(0.2), [&] { finished = true; });
    ASSERT_TRUE(backend->step(10)); // 116 ms of 200
    hfx::MainQueue::drain();
    EXPECT_FALSE(finished);
    // Twenty periods of 512 frames make 10240, past the tone's 8820.
    ASSERT_TRUE(backend->step(10));
    hfx::MainQueue::drain();
    EXPECT_TRUE(finished);

    // 8820 - 1000 = 7820 samples, measured from 500 on, which leaves out 500 at each end of the
    // tone.
    const size_t length = size_t(0.2 * 44100) - 1000;
    EXPECT_NEAR(hfx::test::zeroCrossingFrequency(played, 44100, 500, length), 441.0, 3.0);
    // A sine's RMS is its peak over √2, here about 5657; ducked to 0.3 it would be about 1697, far
    // outside the tolerance.
    EXPECT_NEAR(hfx::test::rms(played, 500, length), 8000 / std::sqrt(2.0), 300.0) << "not lowered by the ducking";
}

TEST_F(SpeechOutput, FollowsTheControllerAndStopsWithoutFinishing)
{
    hfx::TestClock clock;
    HFXSpeechOutput output;
    EXPECT_FALSE(output.audioController());
    bool finished = false;
    output.play(tone(0.1), [&] { finished = true; });
    // No Wi-Fi controller yet (no peer): the speech controller plays it, and no line's is made.
    ASSERT_TRUE(output.audioController());
    EXPECT_FALSE(HFXAudioControllerFactory::currentWifiController());
    // More time than the tone lasts passes with no period rendered: completion must follow played
    // audio, not the clock.
    clock.advance(0.2);
    hfx::MainQueue::drain();
    EXPECT_FALSE(finished) << "it ended unheard";
    ASSERT_TRUE(backend->step(10));
    hfx::MainQueue::drain();
    EXPECT_TRUE(finished);
    EXPECT_GT(hfx::test::rms(played, 0, played.size()), 1000.0);
    played.clear();
    // Offline (or quitting): the speech controller is stopped and let go as the Wi-Fi one is.
    const std::weak_ptr<HFXAudioController> own = output.audioController();
    HFXAudioControllerFactory::cleanup();
    EXPECT_FALSE(output.audioController());
    EXPECT_TRUE(own.expired());

    auto wifi = HFXAudioControllerFactory::audioControllerForWifi();
    EXPECT_EQ(output.audioController(), wifi);
    finished = false;
    output.play(tone(0.1), [&] { finished = true; });
    output.stop();
    ASSERT_TRUE(backend->step(20));
    clock.advance(0.2);
    EXPECT_FALSE(finished);
    EXPECT_EQ(hfx::test::rms(played, 0, played.size()), 0.0);

    HFXAudioControllerFactory::cleanup();
    // `wifi` still keeps the old controller alive, so a null here means the output dropped it.
    EXPECT_FALSE(output.audioController());
    auto again = HFXAudioControllerFactory::audioControllerForWifi();
    EXPECT_EQ(output.audioController(), again);
    EXPECT_EQ(again->channelCount(), 1u);
}
