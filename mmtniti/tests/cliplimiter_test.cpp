// CClipLimiter: clamps to the full-scale range of the source format and converts on the way.
#include <mmtniti/cliplimiter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <hfxtest/logcapture.h>

using mmt::niti::CAudioBuffer;
using mmt::niti::CClipLimiter;
using mmt::niti::ILimiter;

namespace {

// Reads sample i, counted across channels, as a double, which holds each of these formats exactly,
// so tests can compare with plain equality. A 24-bit sample occupies a 4-byte word, hence the step
// of 4. Any depth other than 8, 16 or 24 is read as float, so an unsupported depth must be set
// back before calling this.
double sampleAt(const CAudioBuffer& b, size_t i)
{
    const uint8_t* p = b.constData();
    switch (b.bitsPerSample()) {
    case 8: { int8_t v; std::memcpy(&v, p + i, 1); return v; }
    case 16: { int16_t v; std::memcpy(&v, p + 2 * i, 2); return v; }
    case 24: { int32_t v; std::memcpy(&v, p + 4 * i, 4); return v; }
    default: { float v; std::memcpy(&v, p + 4 * i, 4); return v; }
    }
}

// Writes with the same layout as sampleAt. Integer formats drop the fraction and need a value
// within the range of the stored type; float rounds to the nearest float.
void setSampleAt(CAudioBuffer& b, size_t i, double value)
{
    uint8_t* p = b.data();
    switch (b.bitsPerSample()) {
    case 8: { int8_t v = int8_t(value); std::memcpy(p + i, &v, 1); return; }
    case 16: { int16_t v = int16_t(value); std::memcpy(p + 2 * i, &v, 2); return; }
    case 24: { int32_t v = int32_t(int64_t(value)); std::memcpy(p + 4 * i, &v, 4); return; }
    default: { float v = float(value); std::memcpy(p + 4 * i, &v, 4); return; }
    }
}

// Equals 1 - 2^-23, or 8388607/8388608, so the largest 24-bit sample converts to it exactly. It is
// the positive ceiling for float output, while the negative limit is -1.0 itself.
const float kMaxBelowOne = 0.99999988079071044921875f;

}  // namespace

TEST(ClipLimiter, Table)
{
    // The depths are bits per sample, with 32 meaning float; value and expected are in the units
    // of their own format.
    struct SCase {
        int32_t from;
        double value;
        int32_t to;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Going to integers, fractions are cut toward zero: 1.0 is first clamped to the ceiling, and
    // times 32768 that is 32767.996, giving 32767; -0.00002 gives -0.655 and so 0, where rounding
    // down would give -1. Narrowing integers does not round up either: 0x00FFFF / 65536 is just
    // below 1 and becomes 0. Widening scales by a power of two, so 127 * 65536 = 8323072 and full
    // scale in 8 bits stays below full scale in 24.
    const SCase cases[] = {
        {32, 1.5, 32, kMaxBelowOne},
        {32, -2.0, 32, -1.0},
        {32, 0.25, 32, 0.25},
        {32, 1.0, 16, 32767},
        {32, -1.0, 16, -32768},
        {32, 0.5, 16, 16384},
        {32, -0.00002, 16, 0},
        {32, 7.0, 16, 32767},
        {32, -7.0, 8, -128},
        {32, 1.0, 24, 8388607},
        {32, -1.0, 24, -8388608},
        {32, nan, 16, 0},
        {32, nan, 24, 0},
        {24, 8388607, 8, 127},
        {24, -8388608, 8, -128},
        {24, 0x00FFFF, 8, 0},
        {24, 0x7FFFFFFF, 24, 8388607},   // word beyond the 24-bit range
        {24, -0x7FFFFFFF, 16, -32768},
        {24, 8388607, 32, kMaxBelowOne},
        {16, -32768, 32, -1.0},
        {16, -32768, 24, -8388608},
        {16, 32767, 8, 127},
        {8, -128, 16, -32768},
        {8, 127, 24, 8323072},
        {8, 64, 32, 0.5},
        {16, 1234, 16, 1234},
    };
    const CClipLimiter limiter;
    const ILimiter& asInterface = limiter;
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ":" << c.value << " -> " << c.to);
        CAudioBuffer src(1, 1, 44100, 0, c.from);
        setSampleAt(src, 0, c.value);
        CAudioBuffer dst(1, 1, 44100, 0, c.to);
        asInterface.limit(dst, src);
        EXPECT_EQ(sampleAt(dst, 0), c.expected);
    }
    CAudioBuffer f(1, 1, 44100, 0, 32);
    setSampleAt(f, 0, nan);
    // The same buffer is source and destination here. NaN becomes 0 only for integer destinations,
    // and isnan is needed because NaN never equals itself.
    limiter.limit(f, f);
    EXPECT_TRUE(std::isnan(sampleAt(f, 0))) << "NaN passes a float destination unchanged";
}

// The vector path and the per-sample remainder give the same results at every position.
TEST(ClipLimiter, InPlaceBlocksOfEveryLength)
{
    const CClipLimiter limiter;
    // Eleven values share no factor with group sizes of 4 or 8, so in the longest buffer each
    // value meets each position within such a group. Two channels double the frame counts, giving
    // runs from 2 to 1024 samples.
    const double pattern[] = {1.5, -2.0, 0.25, kMaxBelowOne, -1.0, 1.0, -0.00002, 0.999, -0.75, 3.0, 0.0};
    for (uint32_t frames : {1u, 3u, 4u, 7u, 8u, 9u, 17u, 512u}) {
        for (int32_t to : {32, 16}) {
            SCOPED_TRACE(testing::Message() << frames << " frames -> " << to);
            CAudioBuffer buf(frames, 2, 48000, 0, 32);
            for (uint32_t i = 0; i < frames * 2; ++i) {
                setSampleAt(buf, i, pattern[i % 11]);
            }
            CAudioBuffer dst(frames, 2, 48000, 0, to);
            // Convert to dst before clipping buf in place; the other way round, dst would receive
            // values already clipped and would not show that conversion clips by itself.
            limiter.limit(dst, buf);
            limiter.limit(buf, buf);
            for (uint32_t i = 0; i < frames * 2; ++i) {
                const double x = pattern[i % 11];
                // The values pass through float because the buffer stored them so; 0.999, for
                // example, has no exact float form and would differ from the double.
                const double clipped = x > kMaxBelowOne ? kMaxBelowOne : (x < -1.0 ? -1.0 : float(x));
                ASSERT_EQ(sampleAt(buf, i), clipped) << i;
                // The 16-bit expectation repeats the cut toward zero: 0.999 * 32768 is about
                // 32735.23, giving 32735.
                ASSERT_EQ(sampleAt(dst, i), to == 32 ? clipped : std::trunc(float(clipped) * 32768.0f)) << i;
            }
        }
    }
}

TEST(ClipLimiter, CountComesFromTheDestination)
{
    const CClipLimiter limiter;
    // Nothing written for an empty destination.
    CAudioBuffer src(4, 2, 44100, 0, 32);
    // All eight source samples lie above full scale, so a converted sample reads 32767 and cannot
    // be confused with one left alone.
    for (uint32_t i = 0; i < 8; ++i) {
        setSampleAt(src, i, 2.0);
    }
    CAudioBuffer none(0, 2, 44100, 0, 16);
    limiter.limit(none, src);
    EXPECT_EQ(none.byteSize(), 0u);
    CAudioBuffer noChannels(4, 0, 44100, 0, 16);
    limiter.limit(noChannels, src);
    EXPECT_EQ(noChannels.byteSize(), 0u);

    // Differing channel counts: destination frames x destination channels samples are read.
    CAudioBuffer mono(3, 1, 44100, 0, 16);
    limiter.limit(mono, src);
    EXPECT_EQ(sampleAt(mono, 0), 32767);
    EXPECT_EQ(sampleAt(mono, 2), 32767);

    // A source shorter than the destination: only what the source holds is read.
    CAudioBuffer wide(16, 2, 44100, 0, 16);
    // The destination has 32 samples but the source only 8, so indexes 0 to 7 are written and the
    // marker in the last one must survive.
    setSampleAt(wide, 31, -5);
    limiter.limit(wide, src);
    EXPECT_EQ(sampleAt(wide, 7), 32767);
    EXPECT_EQ(sampleAt(wide, 31), -5);

    // Unsupported formats write nothing; rate, channels and layout stay.
    const hfx::test::CLogCapture quiet;
    CAudioBuffer odd(4, 2, 22050, 0, 16);
    setSampleAt(odd, 0, 77);
    // Only the depth label changes, and the marker's bytes stay in place. The label goes back to
    // 16 before the check because sampleAt would read a 12-bit buffer as float.
    odd.setBitsPerSample(12);
    limiter.limit(odd, src);
    odd.setBitsPerSample(16);
    EXPECT_EQ(sampleAt(odd, 0), 77);
    EXPECT_EQ(odd.sampleRate(), 22050u);
    EXPECT_EQ(odd.channels(), 2u);
    CAudioBuffer wide16(4, 2, 22050, 0, 16);
    setSampleAt(wide16, 0, 55);
    // Now the unsupported depth is on the source side; the destination's marker 55 differs from
    // the 77 held by odd, so a plain copy would show.
    odd.setBitsPerSample(12);
    limiter.limit(wide16, odd);
    EXPECT_EQ(sampleAt(wide16, 0), 55) << "unsupported source format";
    EXPECT_EQ(quiet.debug(), "") << "the limiter does not log";
}
