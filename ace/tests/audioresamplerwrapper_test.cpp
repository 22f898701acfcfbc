// CAudioResamplerWrapper: rate checks, one resampler for its life, steady conversion, input-rate
// changes joined by fades, and the drain.
#include <ace/ace_audioresamplerwrapper.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <hfxtest/logcapture.h>

using hfx::test::CLogCapture;
using mmt::ace::CAudioDataUnit;
using mmt::ace::CAudioResamplerWrapper;
using mmt::niti::CAudioBuffer;

namespace {

// Counts log messages where one match is not enough, such as proving that a resampler was created
// exactly once.
size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// A unit holding `frames` float samples of value `level` per channel.
CAudioDataUnit constantUnit(uint32_t frames, uint32_t channels, uint32_t rate, float level)
{
    CAudioBuffer b(frames, channels, rate, 0, 32);
    // Works on bytes, so sample i starts at 4 * i; memcpy writes the float without assuming how
    // the buffer is aligned.
    for (uint32_t i = 0; i < frames * channels; ++i)
        std::memcpy(b.data() + 4 * i, &level, 4);
    CAudioDataUnit unit;
    unit.setAudioBuffer(b);
    return unit;
}

// The index counts single samples, not frames. The units read here are mono, so the two are the
// same.
float floatAt(const CAudioBuffer& b, size_t i)
{
    float v;
    std::memcpy(&v, b.constData() + 4 * i, 4);
    return v;
}

struct SRateCase {
    const char* name;
    uint32_t input;
    uint32_t output;
    // Drives several checks: the result of init(), the state afterwards, the rates reported and
    // whether a resampler may have been created.
    bool ok;
    const char* message;  // expected level-1 text, or nullptr
};

class AudioResamplerWrapperInit : public testing::TestWithParam<SRateCase> {};

TEST_P(AudioResamplerWrapperInit, AcceptsRatesWithinTheTolerance)
{
    const SRateCase& c = GetParam();
    CLogCapture log({"audioresamplerwrapper"}, 6);
    CAudioResamplerWrapper w;
    EXPECT_EQ(w.init(1, c.input, c.output), c.ok);
    EXPECT_EQ(w.isInitialized(), c.ok);
    // After a refused init() both rates read 0, even if only one of them was out of range.
    EXPECT_EQ(w.inputSampleRate(), c.ok ? c.input : 0u);
    EXPECT_EQ(w.outputSampleRate(), c.ok ? c.output : 0u);
    if (c.message) {
        EXPECT_TRUE(log.has(c.message)) << log.debug();
    }
    // A refused rate must be caught before the resampler is created, so the message must not
    // appear at all.
    EXPECT_EQ(countOf(log.debug(), "create resampler: "), c.ok ? 1u : 0u);
}

// The limits are tested from both sides: 7991 and 48048 pass, 7990 and 48049 fail, for input and
// output alike. The messages name the side at fault, so a swapped check would be noticed.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioResamplerWrapperInit,
    testing::Values(
        SRateCase{"LowestRate", 7991, 44100, true, nullptr},
        SRateCase{"HighestRate", 48048, 7991, true, nullptr},
        SRateCase{"InputBelow", 7990, 44100, false,
                  "unsupported input sample rate: 7990, must be between 7991 and 48048"},
        SRateCase{"InputAbove", 48049, 44100, false,
                  "unsupported input sample rate: 48049, must be between 7991 and 48048"},
        SRateCase{"OutputBelow", 44100, 7990, false,
                  "unsupported output sample rate: 7990, must be between 7991 and 48048"},
        SRateCase{"OutputAbove", 44100, 48049, false,
                  "unsupported output sample rate: 48049, must be between 7991 and 48048"},
        SRateCase{"InputZero", 0, 44100, false, "unsupported input sample rate: 0"}),
    [](const testing::TestParamInfo<SRateCase>& info) { return std::string(info.param.name); });

TEST(AudioResamplerWrapper, LaterInitReusesTheResamplerAndFailureDeinitializes)
{
    CLogCapture log({"audioresamplerwrapper"}, 6);
    CAudioResamplerWrapper w;
    EXPECT_FALSE(w.hasResampler());
    ASSERT_TRUE(w.init(1, 48000, 44100));
    EXPECT_TRUE(log.has("create resampler: 48000Hz -> 44100Hz"));
    // Channels and both rates change at once, yet the existing resampler has to be set up again
    // rather than replaced.
    ASSERT_TRUE(w.init(2, 32000, 16000));
    EXPECT_EQ(w.inputSampleRate(), 32000u);
    EXPECT_EQ(w.outputSampleRate(), 16000u);
    // 50000 lies above the limit. The failure also ends the earlier, valid setup, but the
    // resampler object is kept for the next init().
    EXPECT_FALSE(w.init(1, 44100, 50000));
    EXPECT_FALSE(w.isInitialized());
    EXPECT_EQ(w.outputSampleRate(), 0u);
    EXPECT_TRUE(w.hasResampler());
    ASSERT_TRUE(w.init(1, 44100, 48000));
    // Three successful calls and one failed one add up to a single creation.
    EXPECT_EQ(countOf(log.debug(), "create resampler: "), 1u);
}

TEST(AudioResamplerWrapper, RefusesWorkWhenNotInitialized)
{
    CLogCapture log({"audioresamplerwrapper"}, 6);
    CAudioResamplerWrapper w;
    CAudioDataUnit unit = constantUnit(480, 1, 48000, 0.25f);
    EXPECT_FALSE(w.resample(unit, 44100));
    EXPECT_FALSE(w.fadeOutAndStop(unit, 44100));
    EXPECT_EQ(countOf(log.debug(), "resampler is not initialized!"), 2u);
    EXPECT_EQ(unit.audioBuffer().nofSamples(), 480u) << "a refused call leaves the audio";

    ASSERT_TRUE(w.init(1, 48000, 44100));
    CAudioDataUnit tail;
    // Stopping works even though nothing was resampled yet and the unit passed in is empty.
    ASSERT_TRUE(w.fadeOutAndStop(tail, 44100));
    // Clears the two earlier refusals, so the check below can only be met by a new message.
    log.clear();
    EXPECT_FALSE(w.resample(unit, 44100));
    EXPECT_TRUE(log.has("resampler is not initialized!"));
}

// The output rate is an argument of each resample() call, and the wrapper follows it without
// another init(). The first block asks for 44100 Hz and the later ones for 32000 Hz.
TEST(AudioResamplerWrapper, SteadyConversionFollowsANewOutputRateAndLimits)
{
    CAudioResamplerWrapper w;
    ASSERT_TRUE(w.init(1, 48000, 44100));
    // 16-bit input comes out as 32-bit float at the requested rate.
    CAudioBuffer pcm(4800, 1, 48000, 0, 16);
    CAudioDataUnit unit;
    unit.setAudioBuffer(pcm);
    ASSERT_TRUE(w.resample(unit, 44100));
    EXPECT_EQ(unit.audioBuffer().sampleRate(), 44100u);
    EXPECT_EQ(unit.audioBuffer().bitsPerSample(), 32);

    // Full-scale overdrive: the limiter keeps every sample within float full scale.
    size_t produced = 0;
    float peak = 0.0f;
    for (int block = 0; block < 10; ++block) {
        // 1.5 is above float full scale, which is 1.0, so the signal would exceed the range unless
        // something limits it.
        CAudioDataUnit loud = constantUnit(4800, 1, 48000, 1.5f);
        ASSERT_TRUE(w.resample(loud, 32000));
        const CAudioBuffer& out = loud.audioBuffer();
        EXPECT_EQ(out.sampleRate(), 32000u);
        produced += out.nofSamples();
        for (uint32_t i = 0; i < out.totalSamples(); ++i)
            peak = std::max(peak, std::fabs(floatAt(out, i)));
    }
    EXPECT_EQ(w.outputSampleRate(), 32000u);
    EXPECT_EQ(w.inputSampleRate(), 48000u);
    // Ten blocks give 48000 input frames, which become 32000 at the new rate. The margin of 64
    // covers what the filter still holds and the change of rate.
    EXPECT_NEAR(double(produced), 48000.0 * 32000 / 48000, 64.0);
    EXPECT_LE(peak, 1.0f);
    // The lower bound shows that the signal was limited close to full scale, not muted or turned
    // down too far.
    EXPECT_GT(peak, 0.99f);
}

TEST(AudioResamplerWrapper, InputRateChangeJoinsFadedTailAndFadedInAudio)
{
    CAudioResamplerWrapper w;
    ASSERT_TRUE(w.init(1, 48000, 44100));
    // Lets the filter settle at 0.5 and fill with the old audio, so there is a real tail to fade
    // when the rate changes.
    for (int block = 0; block < 4; ++block) {
        CAudioDataUnit steady = constantUnit(4800, 1, 48000, 0.5f);
        ASSERT_TRUE(w.resample(steady, 44100));
    }
    // The same new block through a fresh wrapper gives the length of the new part alone.
    CAudioResamplerWrapper fresh;
    ASSERT_TRUE(fresh.init(1, 32000, 44100));
    CAudioDataUnit alone = constantUnit(3200, 1, 32000, 0.5f);
    ASSERT_TRUE(fresh.resample(alone, 44100));
    const uint32_t newPart = alone.audioBuffer().nofSamples();

    CAudioDataUnit changed = constantUnit(3200, 1, 32000, 0.5f);
    // One call returns both parts in one unit at the output rate: first the old audio's tail, then
    // the new block. The wrapper adopts the new input rate from the unit itself.
    ASSERT_TRUE(w.resample(changed, 44100));
    EXPECT_EQ(w.inputSampleRate(), 32000u);
    const CAudioBuffer& out = changed.audioBuffer();
    EXPECT_EQ(out.sampleRate(), 44100u);
    // Also guards the index arithmetic below: the tail is at least one sample long, so the
    // unsigned tail - 1 cannot wrap around.
    ASSERT_GT(out.nofSamples(), newPart);
    const uint32_t tail = out.nofSamples() - newPart;
    // The tail starts at the old level and fades to silence; the new part rises from silence.
    EXPECT_GT(floatAt(out, 0), 0.3f);
    EXPECT_LT(std::fabs(floatAt(out, tail - 1)), 0.05f);
    // This sample and the one before it lie on either side of the join. Both being close to zero
    // means there is no audible step between the two rates.
    EXPECT_LT(std::fabs(floatAt(out, tail)), 0.05f);
    EXPECT_GT(floatAt(out, out.nofSamples() - 1), 0.3f);
}

// Unlike a failed init(), a refused rate change keeps the previous input rate, and the unit keeps
// its 960 frames.
TEST(AudioResamplerWrapper, InputRateChangeOutOfRangeIsRefused)
{
    CLogCapture log({"audioresamplerwrapper"}, 6);
    CAudioResamplerWrapper w;
    ASSERT_TRUE(w.init(1, 48000, 44100));
    CAudioDataUnit unit = constantUnit(960, 1, 96000, 0.5f);
    EXPECT_FALSE(w.resample(unit, 44100));
    EXPECT_TRUE(log.has("unsupported input sample rate: 96000"));
    EXPECT_EQ(w.inputSampleRate(), 48000u);
    EXPECT_EQ(unit.audioBuffer().nofSamples(), 960u);
}

TEST(AudioResamplerWrapper, FadeOutAndStopDrainsIntoAFreshUnit)
{
    CLogCapture log({"audioresamplerwrapper"}, 6);
    CAudioResamplerWrapper w;
    ASSERT_TRUE(w.init(1, 48000, 44100));
    CAudioDataUnit steady = constantUnit(4800, 1, 48000, 0.5f);
    ASSERT_TRUE(w.resample(steady, 44100));

    // At first `tail` refers to the same data unit as `steady`. If the call wrote into it rather
    // than replacing it, audio already handed out would be overwritten.
    CAudioDataUnit tail = steady;
    // The drain may ask for a rate other than the one used so far; the tail comes out at 22050 Hz
    // after blocks at 44100 Hz.
    ASSERT_TRUE(w.fadeOutAndStop(tail, 22050));
    EXPECT_NE(tail.get(), steady.get()) << "the tail is a data unit of its own";
    EXPECT_FALSE(w.isInitialized());
    EXPECT_EQ(w.outputSampleRate(), 0u);
    const CAudioBuffer& t = tail.audioBuffer();
    EXPECT_EQ(t.sampleRate(), 22050u);
    ASSERT_GT(t.nofSamples(), 1u);
    // The tail has to start from the old audio's level and end near silence; a tail of pure
    // silence would fail here.
    EXPECT_GT(floatAt(t, 0), 0.1f);
    EXPECT_LT(std::fabs(floatAt(t, t.nofSamples() - 1)), 0.05f);

    // Stopping ends the setup but keeps the resampler, so the wrapper can be started again with
    // other rates and the creation count stays at one.
    ASSERT_TRUE(w.init(1, 44100, 48000));
    EXPECT_EQ(countOf(log.debug(), "create resampler: "), 1u);
}

} // namespace
