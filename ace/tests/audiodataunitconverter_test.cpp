// Audio data unit converters: re-blocking into exact frames, format and rate conversion on the
// right side, time-outs, the resampler switching on and off, and resets.
#include <ace/ace_audiodataunitconverter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hfxtest/logcapture.h>

using hfx::test::CLogCapture;
using mmt::ace::CAudioDataUnit;
using mmt::ace::CAudioDataUnitConverterConsumer;
using mmt::ace::CAudioDataUnitConverterProducer;
using mmt::ace::CAudioResamplerWrapper;
using mmt::ace::CMonitorPoint;
using mmt::ace::CMonitorRTHelper;
using mmt::niti::CAudioBuffer;
using mmt::niti::CRationalTime;
using mmt::niti::SAudioFormat;

namespace {

// The period stays below 32767, the largest int16_t value, so the casts to int16_t keep the frame
// number unchanged. The longest ramp in these tests is 7680 frames, which means no value occurs
// twice in a run and a lost, repeated or swapped frame shows up as a mismatch.
constexpr int kRampPeriod = 30000;

// 16-bit frames whose every channel holds (start + frame) % kRampPeriod, so order and boundaries
// can be read back.
CAudioDataUnit rampUnit(uint32_t frames, uint32_t channels, uint32_t rate, uint32_t start)
{
    CAudioBuffer b(frames, channels, rate, 0, 16);
    auto* s = reinterpret_cast<int16_t*>(b.data());
    // Samples are interleaved, so channel c of frame i sits at i * channels + c; frame 3, channel
    // 1 of a stereo unit is sample 7.
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            s[i * channels + c] = int16_t((start + i) % kRampPeriod);
    CAudioDataUnit unit;
    unit.setAudioBuffer(b);
    return unit;
}

// Gives a flat signal. Any departure from `level` in the output then comes from a fade, the
// resampling filter or a lost stretch, which a ramp could not show once its rate is changed.
CAudioDataUnit constantUnit(uint32_t frames, uint32_t channels, uint32_t rate, int16_t level)
{
    CAudioBuffer b(frames, channels, rate, 0, 16);
    auto* s = reinterpret_cast<int16_t*>(b.data());
    for (uint32_t i = 0; i < frames * channels; ++i)
        s[i] = level;
    CAudioDataUnit unit;
    unit.setAudioBuffer(b);
    return unit;
}

// Reads one sample of a 16-bit unit; the fixed width of 2 bytes makes it wrong for any other
// depth. With stereo, frame 3 and channel 1 give byte offset 2 * (3 * 2 + 1) = 14. The copy
// through memcpy avoids alignment and aliasing trouble with the byte buffer.
int16_t sampleAt(CAudioDataUnit& unit, uint32_t frame, uint32_t channel = 0)
{
    const CAudioBuffer& b = unit.audioBuffer();
    int16_t v;
    std::memcpy(&v, b.constData() + 2 * (size_t(frame) * b.channels() + channel), 2);
    return v;
}

// Checks that every channel of every frame continues the ramp at `expected`.
void expectRamp(CAudioDataUnit& unit, uint32_t& expected)
{
    const CAudioBuffer& b = unit.audioBuffer();
    // `expected` is the caller's counter and moves on by one per frame, so the next call continues
    // where this unit ended. That is how a gap between two popped units is noticed.
    for (uint32_t i = 0; i < b.nofSamples(); ++i, ++expected) {
        for (uint32_t c = 0; c < b.channels(); ++c) {
            // A failing ASSERT returns from this helper only, not from the test that called it,
            // and leaves `expected` at the frame that differed.
            ASSERT_EQ(sampleAt(unit, i, c), int16_t(expected % kRampPeriod)) << "frame " << i << " channel " << c;
        }
    }
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search restarts one character after the last hit, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// One re-blocking scenario, run through either converter.
struct SBlockCase {
    // Becomes the last part of the test's name through blockName, so it must be unique in the
    // table and use only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    uint32_t inFrames, inChannels;
    uint32_t outFrames, outChannels;
    int pushes;
};

// The totals divide evenly, so each case ends with an empty converter: 15 * 512 = 16 * 480 = 7680
// frames, 16 * 480 = 15 * 512, 32 * 64 = 4 * 512 = 2048, and 4 * 512 on both sides. Keep this in
// mind when changing `pushes`: fewer pushes would leave a remainder that is never popped and
// compared.
const SBlockCase kBlockCases[] = {
    {"StereoToMonoSmallerFrames", 512, 2, 480, 1, 15},
    {"MonoToStereoLargerFrames", 480, 1, 512, 2, 16},
    {"ManySmallUnitsToOneFrame", 64, 1, 512, 1, 32},
    {"SameSize", 512, 2, 512, 2, 4},
};

std::string blockName(const testing::TestParamInfo<SBlockCase>& info)
{
    return info.param.name;
}

class ConsumerBlocks : public testing::TestWithParam<SBlockCase> {};

// Keeps its own account beside the converter: pushed - popped is the number of frames that must
// still be inside. The input and target rates are equal, so frame counts carry over exactly and no
// resampling filter blurs the ramp.
TEST_P(ConsumerBlocks, PopsExactFramesInTheTargetFormat)
{
    const SBlockCase& c = GetParam();
    CAudioDataUnitConverterConsumer conv;
    const SAudioFormat target(c.outFrames, c.outChannels, 44100, 0, 16);
    uint32_t pushed = 0;
    uint32_t expected = 0;
    uint32_t popped = 0;
    for (int i = 0; i < c.pushes; ++i) {
        // Starting each unit at `pushed` joins the units into one unbroken ramp, so expectRamp can
        // check across unit borders.
        EXPECT_TRUE(conv.push(rampUnit(c.inFrames, c.inChannels, 44100, pushed)));
        pushed += c.inFrames;
        CAudioDataUnit out;
        // Takes out as many frames as the account allows. With 512 in and 480 out, 32 more frames
        // stay behind after each push; after 14 pushes 448 are left, and the 15th makes 960,
        // enough for two pops.
        while (pushed - popped >= c.outFrames) {
            ASSERT_TRUE(conv.pop(0, target, out));
            ASSERT_TRUE(out.audioBuffer().hasFormat(target));
            expectRamp(out, expected);
            popped += c.outFrames;
        }
        EXPECT_FALSE(conv.pop(0, target, out)) << "less than a frame is left";
        // `out` may still hold the unit popped just before, so this also checks that a failed pop
        // clears its output instead of leaving old audio in it.
        EXPECT_TRUE(out.isEmpty());
        // The buffered time must cover audio still waiting as it was pushed as well as the
        // converted remainder of a partly used unit.
        EXPECT_EQ(conv.bufferedTime(), CRationalTime(pushed - popped, 44100));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsumerBlocks, testing::ValuesIn(kBlockCases), blockName);

class ProducerBlocks : public testing::TestWithParam<SBlockCase> {};

// The same scenario on the producer, where the target format is fixed by init() and a pop names
// only the frame count. The format is therefore compared field by field rather than with
// hasFormat().
TEST_P(ProducerBlocks, PopsExactFramesInTheTargetFormat)
{
    const SBlockCase& c = GetParam();
    CAudioDataUnitConverterProducer conv;
    // The frame count is 0 because the unit size is not part of the producer's target; it is
    // chosen anew with each pop.
    const SAudioFormat target(0, c.outChannels, 44100, 0, 16);
    ASSERT_TRUE(conv.init(target));
    uint32_t pushed = 0;
    uint32_t expected = 0;
    uint32_t popped = 0;
    for (int i = 0; i < c.pushes; ++i) {
        ASSERT_TRUE(conv.push(rampUnit(c.inFrames, c.inChannels, 44100, pushed)));
        pushed += c.inFrames;
        CAudioDataUnit out;
        while (pushed - popped >= c.outFrames) {
            ASSERT_TRUE(conv.pop(0, c.outFrames, out));
            const CAudioBuffer& b = out.audioBuffer();
            ASSERT_EQ(b.nofSamples(), c.outFrames);
            ASSERT_EQ(b.channels(), c.outChannels);
            ASSERT_EQ(b.bitsPerSample(), 16);
            ASSERT_EQ(b.sampleRate(), 44100u);
            expectRamp(out, expected);
            popped += c.outFrames;
        }
        EXPECT_FALSE(conv.pop(0, c.outFrames, out));
        EXPECT_EQ(conv.storedTime(), CRationalTime(pushed - popped, 44100));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProducerBlocks, testing::ValuesIn(kBlockCases), blockName);

// When a pushed unit already has the right format and size, both converters must pass on the same
// data unit. Comparing the get() pointers proves it, whereas equal samples would also be seen
// after a copy.
TEST(AudioDataUnitConverter, WholeUnitIsHandedOutWithoutACopy)
{
    const SAudioFormat target(512, 2, 44100, 0, 16);
    CAudioDataUnitConverterConsumer consumer;
    CAudioDataUnit unit = rampUnit(512, 2, 44100, 0);
    EXPECT_TRUE(consumer.push(unit));
    CAudioDataUnit out;
    ASSERT_TRUE(consumer.pop(0, target, out));
    EXPECT_EQ(out.get(), unit.get());

    CAudioDataUnitConverterProducer producer;
    EXPECT_TRUE(producer.init(target));
    CAudioDataUnit other = rampUnit(512, 2, 44100, 0);
    ASSERT_TRUE(producer.push(other));
    ASSERT_TRUE(producer.pop(0, 512, out));
    EXPECT_EQ(out.get(), other.get());
}

TEST(AudioDataUnitConverter, ConvertOrdersChannelChangesAroundResampling)
{
    // A down-mix runs first, so the resampler sees one channel; an up-mix runs after it.
    const struct {
        // One case mixes down, one mixes up and one leaves the channels alone, so resampling is
        // tried with a channel change before it, after it and without one.
        uint32_t inChannels, outChannels;
    } cases[] = {{2, 1}, {1, 2}, {2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inChannels) + " -> " + std::to_string(c.outChannels));
        CAudioResamplerWrapper resampler;
        // The wrapper is set up with the input's channel count even where the down-mix comes
        // first. In the 2 -> 1 case it is initialized for two channels and then gets mono, and
        // must cope with that.
        ASSERT_TRUE(resampler.init(c.inChannels, 48000, 44100));
        CMonitorPoint point;
        CMonitorRTHelper monitoring(point);
        const SAudioFormat target(0, c.outChannels, 44100, 0, 16);
        // 4800 frames at 48000 Hz are 100 ms, long enough for the filter to have settled by the
        // last output sample, the one compared below.
        CAudioDataUnit unit = constantUnit(4800, c.inChannels, 48000, 8000);
        ASSERT_TRUE(mmt::ace::convertAudioDataUnit(target, &resampler, unit, monitoring));
        const CAudioBuffer& b = unit.audioBuffer();
        EXPECT_EQ(b.channels(), c.outChannels);
        EXPECT_EQ(b.bitsPerSample(), 16);
        EXPECT_EQ(b.sampleRate(), 44100u);
        // After the filter's start-up the level is kept in every channel.
        const uint32_t last = b.nofSamples() - 1;
        for (uint32_t ch = 0; ch < c.outChannels; ++ch)
            EXPECT_NEAR(sampleAt(unit, last, ch), 8000, 80);
    }
}

// Without a resampler the target's rate is ignored, but its channel count and sample size still
// apply: 100 mono 16-bit frames become 100 stereo 32-bit frames, still at 48000 Hz. The call
// succeeds, so a caller has to check the rate itself if it matters.
TEST(AudioDataUnitConverter, ConvertWithoutResamplerKeepsTheRate)
{
    CMonitorPoint point;
    CMonitorRTHelper monitoring(point);
    CAudioDataUnit unit = rampUnit(100, 1, 48000, 7);
    ASSERT_TRUE(mmt::ace::convertAudioDataUnit(SAudioFormat(0, 2, 44100, 0, 32), nullptr, unit, monitoring));
    EXPECT_EQ(unit.audioBuffer().format(), SAudioFormat(100, 2, 48000, 0, 32));
}

TEST(AudioDataUnitConverter, ConsumerTimesOutWithAndWithoutWaiting)
{
    CLogCapture log({"audiodataunitconverter"}, 6);
    CAudioDataUnitConverterConsumer conv;
    const SAudioFormat target(512, 1, 44100, 0, 16);
    EXPECT_TRUE(conv.push(rampUnit(100, 1, 44100, 0)));
    CAudioDataUnit out;
    EXPECT_FALSE(conv.pop(0, target, out));
    // A pop with a time-out of 0 is a plain poll and fails without a log line; only a pop that
    // really waited reports a time-out.
    EXPECT_EQ(log.debug(), "");
    EXPECT_FALSE(conv.pop(20, target, out));
    EXPECT_TRUE(log.has(" time out (20ms): storedTimeIn=")) << log.debug();
    // Times are logged as frames over rate. The 100 frames count as output here because the failed
    // pops have already converted them; they stay stored for a later pop.
    EXPECT_TRUE(log.has(" storedTimeOut=100/44100"));
    EXPECT_TRUE(log.has(" requestedTime=512/44100"));
}

TEST(AudioDataUnitConverter, ProducerTimesOutWithAndWithoutWaiting)
{
    CLogCapture log({"audiodataunitconverter"}, 6);
    CAudioDataUnitConverterProducer conv;
    EXPECT_TRUE(conv.init(SAudioFormat(0, 1, 44100, 0, 16)));
    ASSERT_TRUE(conv.push(rampUnit(100, 1, 44100, 0)));
    CAudioDataUnit out;
    EXPECT_FALSE(conv.pop(0, 512, out));
    EXPECT_EQ(log.debug(), "");
    EXPECT_FALSE(conv.pop(20, 512, out));
    // The producer converts while pushing, so the same 100 frames appear as input time here, not
    // as output time as in the consumer's message.
    EXPECT_TRUE(log.has(" time out (20ms): storedTimeIn=100/44100")) << log.debug();
    EXPECT_TRUE(log.has(" requestedTime=512/44100"));
}

TEST(AudioDataUnitConverter, WaitingPopWakesOnPushFromAnotherThread)
{
    CAudioDataUnitConverterConsumer conv;
    const SAudioFormat target(512, 1, 44100, 0, 16);
    // The thread uses `conv` by reference, so it has to be joined before `conv` goes out of scope.
    // Pushes and pops may interleave in either order; a pop that comes first has to sleep until a
    // push wakes it.
    std::thread pusher([&] {
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_TRUE(conv.push(rampUnit(512, 1, 44100, 512 * i)));
    });
    uint32_t expected = 0;
    for (int i = 0; i < 4; ++i) {
        CAudioDataUnit out;
        // The minute is only an upper limit that keeps a missed wake-up from hanging the test. A
        // working pop returns as soon as its 512 frames are there.
        ASSERT_TRUE(conv.pop(60000, target, out));
        expectRamp(out, expected);
    }
    pusher.join();
}

TEST(AudioDataUnitConverter, ConsumerResamplesUntilTheInputMatchesTheTarget)
{
    CLogCapture log({"audiodataunitconverter", "audioresamplerwrapper"}, 6);
    CAudioDataUnitConverterConsumer conv;
    const SAudioFormat target(441, 1, 44100, 0, 16);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(conv.push(constantUnit(480, 1, 48000, 10000)));
    CAudioDataUnit out;
    // The input is 100 ms, about 4410 frames at 44100 Hz. Eight pops take 3528, which leaves room
    // for the filter's delay and keeps some resampled audio stored for the join examined below.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(conv.pop(0, target, out));
    EXPECT_TRUE(log.has("create resampler: 48000Hz -> 44100Hz"));
    EXPECT_EQ(out.audioBuffer().sampleRate(), 44100u);

    // These units already have the target rate, so from here the resampler is no longer needed.
    // The change is noticed when the pops below reach them, after the older audio.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(conv.push(constantUnit(441, 1, 44100, 10000)));
    std::vector<int> level; // what comes out from here on, sample by sample
    while (conv.pop(0, target, out)) {
        for (uint32_t k = 0; k < out.audioBuffer().nofSamples(); ++k)
            level.push_back(sampleAt(out, k));
    }
    EXPECT_TRUE(log.has("input sample rate changed to 44100"));
    EXPECT_TRUE(log.has("input sample rate changed to output sample rate: switch off resampler"));
    // Switching off must not create a second resampler; the one message dates from the first pops.
    EXPECT_EQ(countOf(log.debug(), "create resampler: "), 1u);
    // The resampled level, the tail fading out to silence, then the new audio fading in over its
    // first unit (441 samples) back to the full level.
    ASSERT_GT(level.size(), 2000u);
    EXPECT_NEAR(level.front(), 10000, 200);
    // The match is exact, unlike at the front, because audio past the fade is neither filtered nor
    // scaled.
    EXPECT_EQ(level.back(), 10000);
    // Finds the join as the sample closest to zero, since its exact position depends on the
    // filter's delay. On equal values the first one wins.
    size_t quietest = 0;
    for (size_t k = 0; k < level.size(); ++k)
        if (std::abs(level[k]) < std::abs(level[quietest]))
            quietest = k;
    EXPECT_LT(std::abs(level[quietest]), 300);
    ASSERT_LT(quietest + 441, level.size());
    // A straight rise over 441 samples would give about 454 at 20 and 4989 at 220. The wide bounds
    // accept other gentle curves but reject a jump to full level or a much longer fade.
    EXPECT_LT(level[quietest + 20], 1500) << "the new audio rises gradually";
    EXPECT_GT(level[quietest + 220], 3500);
    EXPECT_LT(level[quietest + 220], 6500);
}

TEST(AudioDataUnitConverter, ConsumerReconvertsHeldAudioForANewTargetRate)
{
    CLogCapture log({"audiodataunitconverter"}, 6);
    CAudioDataUnitConverterConsumer conv;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(conv.push(constantUnit(700, 1, 44100, 5000)));
    CAudioDataUnit out;
    ASSERT_TRUE(conv.pop(0, SAudioFormat(512, 1, 44100, 0, 16), out));
    // 188 converted samples are held; the next pops ask for 48000 Hz.
    const SAudioFormat target(480, 1, 48000, 0, 16);
    ASSERT_TRUE(conv.pop(0, target, out));
    // The first pop converted just one unit of 700 frames and used 512, so one buffer of 188 is
    // held while the other five units wait as pushed. The logged time is still at the old rate.
    // Without this conversion, 44100 Hz samples would end up in a 48000 Hz frame.
    EXPECT_TRUE(log.has("output sample rate changed: convert preprocessed buffers: size=1 storedTimeOut=188/44100"))
        << log.debug();
    EXPECT_TRUE(out.audioBuffer().hasFormat(target));
    while (conv.pop(0, target, out))
        EXPECT_TRUE(out.audioBuffer().hasFormat(target));
}

// Here the target changes while the input stays the same. The first pop needs the resampler; the
// second asks for the input's own rate, so the resampler has to be drained and dropped.
TEST(AudioDataUnitConverter, ConsumerSwitchesOffWhenTheTargetMeetsTheInputRate)
{
    CLogCapture log({"audiodataunitconverter"}, 6);
    CAudioDataUnitConverterConsumer conv;
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(conv.push(constantUnit(480, 1, 48000, 5000)));
    CAudioDataUnit out;
    ASSERT_TRUE(conv.pop(0, SAudioFormat(441, 1, 44100, 0, 16), out));
    const SAudioFormat target(480, 1, 48000, 0, 16);
    ASSERT_TRUE(conv.pop(0, target, out));
    EXPECT_TRUE(log.has("output sample rate changed to input sample rate: switch off resampler"));
    EXPECT_TRUE(out.audioBuffer().hasFormat(target));
    // Starts at 1 for the pop above. Of the 20 units pushed, the first pop uses about 480 input
    // frames, or one unit, so about 19 frames should follow; the bound of 18 allows for one lost
    // to the filter and the remainder.
    int frames = 1;
    while (conv.pop(0, target, out)) {
        EXPECT_TRUE(out.audioBuffer().hasFormat(target));
        ++frames;
    }
    EXPECT_GE(frames, 18);
}

TEST(AudioDataUnitConverter, ResetEmptiesBothSides)
{
    CAudioDataUnitConverterConsumer consumer;
    EXPECT_TRUE(consumer.push(rampUnit(700, 1, 44100, 0)));
    EXPECT_TRUE(consumer.push(rampUnit(700, 1, 44100, 0)));
    CAudioDataUnit out;
    // Leaves 188 converted frames on one side and the second unit on the other, so the reset has
    // something to clear in both places.
    ASSERT_TRUE(consumer.pop(0, SAudioFormat(512, 1, 44100, 0, 16), out));
    consumer.reset();
    EXPECT_EQ(consumer.bufferedTime().value(), 0);
    // Asks for a single frame, the smallest possible request, so even one leftover sample would
    // make it succeed.
    EXPECT_FALSE(consumer.pop(0, SAudioFormat(1, 1, 44100, 0, 16), out));

    CAudioDataUnitConverterProducer producer;
    EXPECT_EQ(producer.storedTime().value(), 0);
    // Before init() there is no target rate, and the empty time is given on a scale of 48000.
    EXPECT_EQ(producer.storedTime().scale(), 48000);
    EXPECT_TRUE(producer.init(SAudioFormat(0, 1, 44100, 0, 16)));
    ASSERT_TRUE(producer.push(rampUnit(700, 1, 44100, 0)));
    EXPECT_EQ(producer.storedTime(), CRationalTime(700, 44100));
    producer.reset();
    EXPECT_EQ(producer.storedTime().value(), 0);
    // The scale is still the target's, so reset() drops the audio but keeps the format set by
    // init().
    EXPECT_EQ(producer.storedTime().scale(), 44100);
    EXPECT_FALSE(producer.pop(0, 1, out));
}

TEST(AudioDataUnitConverter, ProducerNeedsInitAndDropsHeldAudioOnInit)
{
    CLogCapture log({"audiodataunitconverter"}, 6);
    CAudioDataUnitConverterProducer conv;
    EXPECT_FALSE(conv.push(rampUnit(512, 1, 44100, 0)));
    EXPECT_TRUE(log.has("call init() before push()!"));
    EXPECT_TRUE(conv.init(SAudioFormat(0, 1, 44100, 0, 16)));
    ASSERT_TRUE(conv.push(rampUnit(512, 1, 44100, 0)));
    // A second init() changes the target to stereo. The mono frames held so far no longer fit and
    // must go, or the next pop would mix both formats.
    EXPECT_TRUE(conv.init(SAudioFormat(0, 2, 44100, 0, 16)));
    EXPECT_EQ(conv.storedTime().value(), 0);
    CAudioDataUnit out;
    EXPECT_FALSE(conv.pop(0, 512, out));
}

TEST(AudioDataUnitConverter, ProducerResamplesAndSwitchesOffWithAFade)
{
    CLogCapture log({"audiodataunitconverter", "audioresamplerwrapper"}, 6);
    CAudioDataUnitConverterProducer conv;
    EXPECT_TRUE(conv.init(SAudioFormat(0, 2, 44100, 0, 16)));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(conv.push(constantUnit(480, 1, 48000, 10000)));
    EXPECT_TRUE(log.has("create resampler: 48000Hz -> 44100Hz"));
    // Ten units of 480 frames at 48000 Hz last 0.1 s. The stored time can be read without a pop
    // because push() has already resampled them.
    const CRationalTime resampled = conv.storedTime();
    EXPECT_NEAR(resampled.toDouble(), 0.1, 0.005);  // less the filter's delay

    CAudioDataUnit loud = constantUnit(4410, 1, 44100, 10000);
    // The conversion is done on the pushed data unit itself, and `loud` still refers to it; that
    // is why the checks below can read the converted samples from the caller's variable.
    ASSERT_TRUE(conv.push(loud));
    EXPECT_TRUE(log.has("input sample rate changed to output sample rate: switch off resampler"));
    // The tail came before it, and the unit itself starts faded in.
    EXPECT_GT(conv.storedTime().toDouble(), resampled.toDouble() + 0.1);
    EXPECT_EQ(loud.audioBuffer().channels(), 2u);
    EXPECT_LT(std::abs(sampleAt(loud, 0)), 100);
    // The last frame lies well past the start of the fade, so the level must be nearly back to
    // 10000.
    EXPECT_GT(std::abs(sampleAt(loud, 4409)), 9000);

    CAudioDataUnit out;
    while (conv.pop(0, 512, out)) {
        EXPECT_EQ(out.audioBuffer().format(), SAudioFormat(512, 2, 44100, 0, 16));
    }
}

TEST(AudioDataUnitConverter, ProducerRefusesUnitsItCannotBringToTheTargetRate)
{
    // A decoder may report any rate; one outside the supported range is not appended.
    CLogCapture log({"audioresamplerwrapper"}, 6);
    CAudioDataUnitConverterProducer conv;
    EXPECT_TRUE(conv.init(SAudioFormat(0, 2, 44100, 0, 16)));
    EXPECT_FALSE(conv.push(constantUnit(960, 1, 96000, 100)));
    // A rate of 0 must be refused in the same way, before it can be used in a conversion or a
    // time.
    EXPECT_FALSE(conv.push(constantUnit(960, 1, 0, 100)));
    EXPECT_EQ(conv.storedTime().value(), 0);
    EXPECT_TRUE(log.has("unsupported input sample rate: 96000"));
}

} // namespace
