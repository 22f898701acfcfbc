// CAudioBuffer: format and storage, sample and channel conversion, editing, levels and fades.
#include <mmtniti/audiobuffer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <hfxtest/logcapture.h>

using hfx::test::CLogCapture;
using mmt::niti::CAudioBuffer;
using mmt::niti::SAudioFormat;

namespace {

// Sample access by format, as a double.
double sampleAt(const CAudioBuffer& b, size_t i)
{
    // The index counts samples in storage order across all channels. Copying with memcpy avoids
    // any demand on the alignment of the buffer.
    const uint8_t* p = b.constData();
    switch (b.bitsPerSample()) {
    case 8: { int8_t v; std::memcpy(&v, p + i, 1); return v; }
    case 16: { int16_t v; std::memcpy(&v, p + 2 * i, 2); return v; }
    // 24-bit samples occupy four bytes each as an int32_t, hence the factor 4.
    case 24: { int32_t v; std::memcpy(&v, p + 4 * i, 4); return v; }
    case 32: { float v; std::memcpy(&v, p + 4 * i, 4); return v; }
    }
    // ADD_FAILURE marks the test as failed but lets it run on, so a value must still be returned.
    ADD_FAILURE() << "bad format";
    return 0;
}

void setSampleAt(CAudioBuffer& b, size_t i, double value)
{
    // The value is in the units of the buffer's own format, such as -32768 to 32767 for 16 bits or
    // -1.0 to 1.0 for float. It is only cast, not scaled or clamped, so the caller has to stay in
    // range.
    uint8_t* p = b.data();
    switch (b.bitsPerSample()) {
    case 8: { int8_t v = int8_t(value); std::memcpy(p + i, &v, 1); return; }
    case 16: { int16_t v = int16_t(value); std::memcpy(p + 2 * i, &v, 2); return; }
    case 24: { int32_t v = int32_t(value); std::memcpy(p + 4 * i, &v, 4); return; }
    case 32: { float v = float(value); std::memcpy(p + 4 * i, &v, 4); return; }
    }
    ADD_FAILURE() << "bad format";
}

CAudioBuffer makeBuffer(uint32_t channels, int32_t format, const std::vector<double>& samples, int32_t mode = 0,
                        uint32_t rate = 44100)
{
    // The frame count comes from the list, so its length should be a multiple of channels, which
    // must not be zero. Samples are given in storage order: frame by frame in mode 0, channel by
    // channel in mode 1.
    CAudioBuffer b(uint32_t(samples.size() / channels), channels, rate, mode, format);
    for (size_t i = 0; i < samples.size(); ++i) {
        setSampleAt(b, i, samples[i]);
    }
    return b;
}

std::vector<double> samplesOf(const CAudioBuffer& b)
{
    // A double holds each 8, 16 and 24-bit integer and each float exactly, so the vectors can be
    // compared without a tolerance.
    std::vector<double> v;
    for (size_t i = 0; i < b.totalSamples(); ++i) {
        v.push_back(sampleAt(b, i));
    }
    return v;
}

}  // namespace

// ---------------------------------------------------------------- format and storage

TEST(AudioBufferFormat, SizesByFormat)
{
    // The numeric columns after the format are the sizes expected from the getters. State 0 goes
    // with usable storage, 2 with a buffer that has none.
    struct SCase {
        uint32_t frames, channels;
        int32_t format;
        uint32_t bytes, bytesPerFrame, totalSamples;
        int32_t state;
    };
    // The 24-bit row shows the four-byte samples: 512 frames x 2 channels x 4 = 4096 bytes. A
    // buffer with channels but no frames still reports its bytes per frame.
    const SCase cases[] = {
        {0, 0, 32, 0, 0, 0, 2},          // the engine's empty buffer
        {480, 1, 16, 960, 2, 480, 0},
        {512, 2, 24, 4096, 8, 1024, 0},
        {100, 3, 8, 300, 3, 300, 0},
        {7, 2, 32, 56, 8, 14, 0},
        {0, 2, 16, 0, 4, 0, 2},           // no samples: no storage
        {10, 0, 16, 0, 0, 0, 2},          // no channels: no storage
    };
    for (const SCase& c : cases) {
        CAudioBuffer b(c.frames, c.channels, 44100, 0, c.format);
        SCOPED_TRACE(testing::Message() << c.frames << "x" << c.channels << " format " << c.format);
        EXPECT_EQ(b.byteSize(), c.bytes);
        EXPECT_EQ(b.bytesPerFrame(), c.bytesPerFrame);
        EXPECT_EQ(b.totalSamples(), c.totalSamples);
        EXPECT_EQ(b.nofSamples(), c.frames);
        EXPECT_EQ(b.state(), c.state);
        for (uint32_t i = 0; i < b.byteSize(); ++i) {
            // ASSERT stops at the first wrong byte instead of reporting thousands of them.
            ASSERT_EQ(b.constData()[i], 0) << "new storage is silent";
        }
    }
    CAudioBuffer empty;
    EXPECT_TRUE(empty.hasFormat(SAudioFormat()));
    EXPECT_EQ(empty.state(), 2);
    EXPECT_EQ(SAudioFormat().format, 32);
}

TEST(AudioBufferFormat, SettersReallocateOnlyOnChange)
{
    CAudioBuffer b(480, 1, 44100, 0, 16);
    // The ramp from -240 to 239 gives each sample its own value, so lost or shifted bytes show up.
    for (uint32_t i = 0; i < 480; ++i) {
        setSampleAt(b, i, double(i) - 240);
    }
    // Changing the format resizes the storage without converting the samples: 480 x 4 = 1920
    // bytes, of which the first 960 are the old 16-bit data and the rest zero.
    ASSERT_TRUE(b.setBitsPerSample(32));
    EXPECT_EQ(b.byteSize(), 1920u);
    for (uint32_t i = 0; i < 480; ++i) {
        int16_t v;
        std::memcpy(&v, b.constData() + 2 * i, 2);
        // i is unsigned, so i - 240 wraps for small i; the cast to int16_t brings it back, for
        // example to -240 for i = 0.
        ASSERT_EQ(v, int16_t(i - 240)) << "first 960 bytes kept";
    }
    for (uint32_t i = 960; i < 1920; ++i) {
        ASSERT_EQ(b.constData()[i], 0);
    }
    EXPECT_TRUE(b.setBitsPerSample(32));
    EXPECT_EQ(b.byteSize(), 1920u);

    // Rate and mode only describe the samples, so they must not change the storage size.
    b.setSampleRate(16000);
    b.setMode(1);
    EXPECT_EQ(b.byteSize(), 1920u);
    EXPECT_EQ(b.sampleRate(), 16000u);
    EXPECT_EQ(b.mode(), 1);

    // 100 frames x 2 channels x 4 bytes are 800, and half the frames 400.
    ASSERT_TRUE(b.setNofSamplesAndChannels(100, 2));
    EXPECT_EQ(b.byteSize(), 800u);
    ASSERT_TRUE(b.setNofSamples(50));
    EXPECT_EQ(b.byteSize(), 400u);

    const SAudioFormat f(64, 2, 48000, 0, 24);
    ASSERT_TRUE(b.setFormat(f));
    EXPECT_TRUE(b.hasFormat(f));
    EXPECT_EQ(b.byteSize(), 512u);
    // The two formats differ in the sample rate alone, which is enough for hasFormat to say no.
    EXPECT_FALSE(b.hasFormat(SAudioFormat(64, 2, 44100, 0, 24)));
    // Hands the buffer its own format, which must be accepted as an unchanged one.
    ASSERT_TRUE(b.setFormat(b.format()));
    EXPECT_EQ(b.state(), 0);

    // clear leaves state 0, unlike a buffer constructed without frames, which reports 2.
    b.clear();
    EXPECT_EQ(b.nofSamples(), 0u);
    EXPECT_EQ(b.byteSize(), 0u);
    EXPECT_EQ(b.state(), 0);
}

TEST(AudioBufferFormat, UnsupportedFormat)
{
    // The capture has to exist before the calls whose messages it is to collect.
    CLogCapture log;
    CAudioBuffer b(100, 1, 44100, 0, 16);
    EXPECT_FALSE(b.setBitsPerSample(12));
    EXPECT_NE(log.error().find(" stderr: Error in allocating byte buffer for audio frame! mode not supported?"),
              std::string::npos);
    EXPECT_EQ(b.state(), 2);
    // The refused format leaves the 100 x 2 bytes in place, yet the getters that depend on a
    // sample size return zero, since 12 bits have none. byteSize therefore does not follow from
    // the other getters in this state.
    EXPECT_EQ(b.byteSize(), 200u) << "storage keeps its previous size";
    EXPECT_EQ(b.bytesPerSample(), 0u);
    EXPECT_EQ(b.bytesPerFrame(), 0u);
    EXPECT_EQ(b.totalSamples(), 0u);
    EXPECT_NE(log.debug().find("unsupported sample format - returning zero"), std::string::npos);
}

TEST(AudioBufferFormat, ExternalMemory)
{
    {
        CLogCapture log;
        // One byte too many on purpose: a stereo 16-bit frame takes 4 bytes, so 1001 bytes hold
        // 250 whole frames. The frame count is cut down while byteSize still reports the full
        // memory.
        std::vector<uint8_t> mem(1001, 0);
        CAudioBuffer b(mem.data(), 1001, 2, 44100, 0, 16);
        EXPECT_EQ(b.nofSamples(), 250u);
        EXPECT_EQ(b.byteSize(), 1001u);
        EXPECT_EQ(b.state(), 0);
        EXPECT_EQ(b.data(), mem.data());
        EXPECT_NE(log.debug().find("buffer size of raw buffer truncated to 1000 - raw buffer size: 1001"),
                  std::string::npos);
    }
    {
        CLogCapture log;
        std::vector<uint8_t> mem(1000, 0);
        // Memory without channels cannot be divided into frames; this is the case that gives state
        // 1.
        CAudioBuffer b(mem.data(), 1000, 0, 44100, 0, 16);
        EXPECT_EQ(b.state(), 1);
        EXPECT_EQ(b.byteSize(), 0u);
        EXPECT_NE(log.error().find("Error in external audio buffer constructor - channels ZERO!?"), std::string::npos);
    }
    {
        CLogCapture log;
        // Zero channels are accepted without a message when there is no memory either.
        CAudioBuffer b(nullptr, 0, 0, 44100, 0, 16);
        EXPECT_EQ(b.state(), 0);
        EXPECT_EQ(log.error(), "");
    }
    {
        CLogCapture log;
        std::vector<uint8_t> mem(64, 0);
        // An unsupported format on external memory gives state 2 and no frames, as with owned
        // storage.
        CAudioBuffer b(mem.data(), 64, 1, 44100, 0, 12);
        EXPECT_EQ(b.state(), 2);
        EXPECT_EQ(b.nofSamples(), 0u);
        EXPECT_NE(log.error().find("mode not supported?"), std::string::npos);
    }
}

TEST(AudioBufferFormat, ViewsShareAndCopiesOwn)
{
    // Sample i holds the value i, so frame f starts with 2f and a value tells where it came from.
    CAudioBuffer src(30, 2, 44100, 0, 16);
    for (uint32_t i = 0; i < 60; ++i) {
        setSampleAt(src, i, i);
    }
    // The end frame is excluded: frames 10 to 19 are 10 frames, starting 10 x 4 = 40 bytes into
    // the source with the value 20.
    CAudioBuffer view = CAudioBuffer::sliceView(src, 10, 20);
    EXPECT_EQ(view.constData(), src.constData() + 40);
    EXPECT_EQ(view.byteSize(), 40u);
    EXPECT_EQ(view.nofSamples(), 10u);
    EXPECT_EQ(view.channels(), 2u);
    EXPECT_EQ(sampleAt(view, 0), 20);
    setSampleAt(view, 0, -7);
    EXPECT_EQ(sampleAt(src, 20), -7) << "writing through a view changes the source";

    CAudioBuffer tail = CAudioBuffer::tailView(src, 25);
    EXPECT_EQ(tail.nofSamples(), 5u);
    EXPECT_EQ(sampleAt(tail, 0), 50);

    // Out-of-range frames are clamped to the source.
    EXPECT_EQ(CAudioBuffer::sliceView(src, 25, 99).nofSamples(), 5u);
    // Start 40 is cut to 30, which lies behind the end 10, so the view is empty rather than
    // negative in length.
    EXPECT_EQ(CAudioBuffer::sliceView(src, 40, 10).nofSamples(), 0u);

    CAudioBuffer copy(view);
    EXPECT_NE(copy.constData(), view.constData());
    // Sample 1 of the view is sample 21 of the source, which must keep its 21 when the copy is
    // written to.
    setSampleAt(copy, 1, 1234);
    EXPECT_EQ(sampleAt(src, 21), 21) << "a copy of a view owns its bytes";
    EXPECT_EQ(sampleAt(copy, 0), -7);

    // Starts with another format and size, so the assignment has to replace both.
    CAudioBuffer assigned(3, 1, 8000, 0, 8);
    assigned = view;
    EXPECT_TRUE(assigned.hasFormat(view.format()));
    EXPECT_NE(assigned.constData(), view.constData());
    EXPECT_EQ(samplesOf(assigned), samplesOf(view));

    // Assigning or moving a view into a buffer copies the bytes, also a view of the buffer itself.
    CAudioBuffer fromView;
    fromView = CAudioBuffer::sliceView(src, 0, 2);
    EXPECT_NE(fromView.constData(), src.constData());
    CAudioBuffer movedView(CAudioBuffer::tailView(src, 28));
    // movedView is still a view, because its initialiser builds it in place. The move constructor
    // is what runs here, and it must copy, as the source could be gone before the new buffer.
    CAudioBuffer movedView2(std::move(movedView));
    EXPECT_NE(movedView2.constData(), src.constData() + 28 * 4);
    EXPECT_EQ(sampleAt(movedView2, 0), 56);
    CAudioBuffer own = src;
    // The right side points into the storage being replaced, so its bytes have to be taken before
    // that storage is given up. Frames 20 and 21 hold 40 to 43.
    own = CAudioBuffer::sliceView(own, 20, 22);
    EXPECT_EQ(own.nofSamples(), 2u);
    EXPECT_EQ(samplesOf(own), (std::vector<double>{40, 41, 42, 43}));

    CAudioBuffer moved(std::move(copy));
    EXPECT_EQ(sampleAt(moved, 1), 1234);
    // Reads the moved-from object on purpose: it must report itself as empty.
    EXPECT_EQ(copy.nofSamples(), 0u);
    EXPECT_EQ(copy.byteSize(), 0u);
}

TEST(AudioBufferFormat, SilenceOnFloat)
{
    CAudioBuffer b = makeBuffer(2, 32, {0.5, -0.25, 1.0, -1.0});
    b.setSilence();
    EXPECT_EQ(samplesOf(b), (std::vector<double>{0, 0, 0, 0}));
}

// A buffer never claims frames its storage does not hold.
TEST(AudioBufferFormat, StorageThatCannotGrow)
{
    CLogCapture log;
    std::vector<uint8_t> mem(40, 0);
    // 40 bytes hold 20 mono 16-bit frames, and external memory cannot be enlarged.
    CAudioBuffer b(mem.data(), 40, 1, 44100, 0, 16);
    ASSERT_EQ(b.nofSamples(), 20u);

    EXPECT_FALSE(b.setNofSamples(30));
    EXPECT_EQ(b.nofSamples(), 20u);
    // The cast makes the product 64 bits wide, so the check itself cannot wrap and pass by
    // accident.
    EXPECT_LE(uint64_t(b.nofSamples()) * b.bytesPerFrame(), b.byteSize());
    EXPECT_NE(log.error().find("Error in allocating byte buffer for audio frame!"), std::string::npos);

    // Here the new format stays although the call fails, and the frame count drops to what fits:
    // 40 / 4 = 10.
    EXPECT_FALSE(b.setBitsPerSample(32));
    EXPECT_EQ(b.nofSamples(), 10u) << "only the frames that fit";
    EXPECT_LE(uint64_t(b.nofSamples()) * b.bytesPerFrame(), b.byteSize());

    EXPECT_TRUE(b.setNofSamples(5)) << "shrinking external memory works";
    EXPECT_EQ(b.byteSize(), 20u);

    // More frames than 32-bit byte sizes can hold.
    CAudioBuffer big(16, 2, 44100, 0, 32);
    // 0x40000000 frames of 8 bytes need 2^33 bytes, beyond a 32-bit size; the old 16 x 8 = 128
    // bytes must remain.
    EXPECT_FALSE(big.setNofSamples(0x40000000));
    EXPECT_EQ(big.nofSamples(), 16u);
    EXPECT_EQ(big.byteSize(), 128u);
    EXPECT_FALSE(big.setNofSamplesAndChannels(0x80000000u, 4));
    EXPECT_LE(uint64_t(big.nofSamples()) * big.bytesPerFrame(), big.byteSize());
    // frames x channels x 4 bytes is 2^64 here: refused, not taken for 0 bytes.
    CAudioBuffer wrap(4, 1, 44100, 0, 32);
    EXPECT_FALSE(wrap.setNofSamplesAndChannels(0x80000000u, 0x80000000u));
    EXPECT_EQ(wrap.state(), 2);
    EXPECT_EQ(wrap.nofSamples(), 0u);
    // The original 4 x 4 bytes are still there, but no frame may be claimed in them.
    EXPECT_EQ(wrap.byteSize(), 16u);

    // Assignment onto external memory that is too small keeps the old format and bytes.
    std::vector<uint8_t> small(8, 0x11);
    CAudioBuffer target(small.data(), 8, 1, 8000, 0, 16);
    CAudioBuffer source(100, 1, 44100, 0, 16);
    // The source needs 200 bytes and the target has 8, so even the sample rate must stay at 8000.
    target = source;
    EXPECT_EQ(target.nofSamples(), 4u);
    EXPECT_EQ(target.sampleRate(), 8000u);
    EXPECT_EQ(small[0], 0x11);
    // ...and one that fits is written into that memory.
    CAudioBuffer fits(2, 1, 16000, 0, 16);
    setSampleAt(fits, 0, 300);
    target = fits;
    EXPECT_EQ(target.nofSamples(), 2u);
    // The same pointer proves that the samples were written into the external memory and no new
    // storage was taken.
    EXPECT_EQ(target.data(), small.data());
    EXPECT_EQ(sampleAt(target, 0), 300);
}

// ---------------------------------------------------------------- sample conversion

TEST(AudioBufferConvert, SampleTable)
{
    struct SCase {
        int32_t from;
        double value;
        int32_t to;
        double expected;
    };
    // Equals 8388607 / 8388608, the 24-bit maximum scaled to float; a float holds it exactly.
    const float kMaxBelowOne = 0.99999988079071044921875f;
    // Narrowing integers rounds down: 255 gives 0, 256 gives 1 and -1 stays -1. Integers become
    // floats by dividing by the full scale, 127 / 128 = 0.9921875. Floats are clamped and then cut
    // toward zero: 1.0 gives 127, -0.99999 gives -127, and 0.00001 x 8388608 = 83.9 gives 83. NaN
    // becomes 0, while float to float keeps 3.5 although it is outside the normal range.
    const SCase cases[] = {
        {16, -1, 8, -1},
        {16, 255, 8, 0},
        {16, 256, 8, 1},
        {16, -32768, 24, -8388608},
        {16, -32768, 32, -1.0},
        {16, 16384, 32, 0.5},
        {8, -128, 32, -1.0},
        {8, 127, 32, 0.9921875},
        {8, -128, 16, -32768},
        {8, 127, 24, 8323072},
        {24, 8388607, 32, kMaxBelowOne},
        {24, 65535, 8, 0},
        {24, -8388608, 8, -128},
        {24, -8388608, 16, -32768},
        {24, 8388607, 16, 32767},
        {32, 1.0, 8, 127},
        {32, 1.0, 16, 32767},
        {32, 1.0, 24, 8388607},
        {32, kMaxBelowOne, 24, 8388607},
        {32, -1.0, 8, -128},
        {32, -1.0, 16, -32768},
        {32, -1.0, 24, -8388608},
        {32, -1.5, 8, -128},
        {32, -1.5, 16, -32768},
        {32, -1.5, 24, -8388608},
        {32, 2.0, 8, 127},
        {32, 2.0, 16, 32767},
        {32, 2.0, 24, 8388607},
        {32, 0.5, 8, 64},
        {32, 0.5, 16, 16384},
        {32, 0.5, 24, 4194304},
        {32, -0.99999, 8, -127},
        {32, -0.99999, 16, -32767},
        {32, 0.00001, 8, 0},
        {32, 0.00001, 16, 0},
        {32, 0.00001, 24, 83},
        {32, -0.00002, 16, 0},
        {32, std::numeric_limits<double>::quiet_NaN(), 16, 0},
        {32, std::numeric_limits<double>::quiet_NaN(), 24, 0},
        {32, 3.5, 32, 3.5},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ":" << c.value << " -> " << c.to);
        const CAudioBuffer src = makeBuffer(1, c.from, {c.value});
        const CAudioBuffer dst = src.copyConvertSamples(c.to);
        ASSERT_EQ(dst.bitsPerSample(), c.to);
        ASSERT_EQ(dst.nofSamples(), 1u);
        // Compared without tolerance, since the rounding rule is exactly what the table fixes.
        EXPECT_EQ(sampleAt(dst, 0), c.expected);
    }
    // 24 -> float -> 24 is exact at the maximum.
    const CAudioBuffer back = makeBuffer(1, 24, {8388607}).copyConvertSamples(32).copyConvertSamples(24);
    EXPECT_EQ(sampleAt(back, 0), 8388607);
}

TEST(AudioBufferConvert, CopyConvertKeepsShape)
{
    // Mode and rate differ from the defaults of makeBuffer, so a conversion that forgot to carry
    // them over would fail.
    CAudioBuffer src = makeBuffer(2, 16, {1, -2, 3, -4, 5, -6}, 1, 22050);
    const CAudioBuffer dst = src.copyConvertSamples(24);
    EXPECT_TRUE(dst.hasFormat(SAudioFormat(3, 2, 22050, 1, 24)));
    // Going from 16 to 24 bits multiplies by 256, so -6 becomes -1536.
    EXPECT_EQ(samplesOf(dst), (std::vector<double>{256, -512, 768, -1024, 1280, -1536}));
    EXPECT_EQ(samplesOf(src), (std::vector<double>{1, -2, 3, -4, 5, -6})) << "source unchanged";

    CLogCapture log;
    // An unsupported output format yields a buffer without bytes that still carries the requested
    // 12.
    const CAudioBuffer none = src.copyConvertSamples(12);
    EXPECT_EQ(none.byteSize(), 0u);
    EXPECT_EQ(none.bitsPerSample(), 12);
    CAudioBuffer odd(4, 1, 8000, 0, 16);
    odd.setBitsPerSample(12);  // keeps the 8 bytes of the 16-bit storage
    const CAudioBuffer sized = odd.copyConvertSamples(16);
    // With an unreadable input format the result still has the right size, four 16-bit mono
    // frames.
    EXPECT_EQ(sized.byteSize(), 8u);
    EXPECT_NE(log.debug().find("audio format of input not supported!"), std::string::npos);
    EXPECT_NE(log.debug().find("audio format of output not supported!"), std::string::npos);
}

TEST(AudioBufferConvert, DownmixTable)
{
    struct SCase {
        std::vector<double> frame;
        int32_t format;
        double expected;
    };
    // The expected value is the mean of the frame, cut toward zero: (3 + 0) / 2 gives 1 and (-1 +
    // 0) / 2 gives 0. The full-scale rows need a sum wider than the sample, as 32767 + 32767 does
    // not fit 16 bits.
    const SCase cases[] = {
        {{32767, 32767}, 16, 32767},
        {{-32768, -32768}, 16, -32768},
        {{32767, -32768}, 16, 0},
        {{1000, -3000}, 16, -1000},
        {{3, 0}, 16, 1},
        {{-1, 0}, 16, 0},
        {{0.25, 0.5, 0.75}, 32, 0.5},
        {{0.5, 0.5, -0.5, -0.5}, 32, 0.0},
        {{-128, 127, 1}, 8, 0},
        {{8388607, 8388607}, 24, 8388607},
        {{-8388608, 8388607, 0, 1}, 24, 0},
    };
    for (const SCase& c : cases) {
        const uint32_t ch = uint32_t(c.frame.size());
        SCOPED_TRACE(testing::Message() << ch << " channels, format " << c.format << ", first " << c.frame[0]);
        // Two frames: both layouts must give the same mono result.
        std::vector<double> interleaved, blocked;
        // For a frame {a, b} this builds a b a b, and the loop below builds a a b b, the same
        // audio laid out channel by channel.
        for (int k = 0; k < 2; ++k) {
            interleaved.insert(interleaved.end(), c.frame.begin(), c.frame.end());
        }
        for (double v : c.frame) {
            blocked.push_back(v);
            blocked.push_back(v);
        }
        for (int mode = 0; mode < 2; ++mode) {
            const CAudioBuffer src = makeBuffer(ch, c.format, mode == 0 ? interleaved : blocked, mode);
            const CAudioBuffer mono = src.convert(1);
            // The mono result keeps the mode of its source, although both layouts look the same
            // with one channel.
            ASSERT_TRUE(mono.hasFormat(SAudioFormat(2, 1, 44100, mode, c.format)));
            EXPECT_EQ(samplesOf(mono), (std::vector<double>{c.expected, c.expected})) << "mode " << mode;
        }
    }
    // Mixing and sample conversion at once.
    const CAudioBuffer f = makeBuffer(2, 16, {16384, 0, -32768, -32768}).convert(1, 32);
    // (16384 + 0) / 2 = 8192, and 8192 / 32768 = 0.25.
    EXPECT_EQ(samplesOf(f), (std::vector<double>{0.25, -1.0}));
}

TEST(AudioBufferConvert, Upmix)
{
    const CAudioBuffer mono = makeBuffer(1, 16, {1, 2});
    // Interleaved upmixing repeats each sample within its frame.
    EXPECT_EQ(samplesOf(mono.convert(2)), (std::vector<double>{1, 1, 2, 2}));
    EXPECT_EQ(samplesOf(mono.convert(4)), (std::vector<double>{1, 1, 1, 1, 2, 2, 2, 2}));
    // Each value is repeated three times and multiplied by 256 for the 24-bit format.
    EXPECT_EQ(samplesOf(mono.convert(3, 24)), (std::vector<double>{256, 256, 256, 512, 512, 512}));
    const CAudioBuffer blockedMono = makeBuffer(1, 16, {1, 2}, 1);
    const CAudioBuffer blocked = blockedMono.convert(2);
    EXPECT_EQ(blocked.mode(), 1);
    // In mode 1 the whole channel is repeated instead, so the order is 1 2 1 2.
    EXPECT_EQ(samplesOf(blocked), (std::vector<double>{1, 2, 1, 2}));
    const CAudioBuffer f = makeBuffer(1, 8, {-128, 64}).convert(2, 32);
    EXPECT_TRUE(f.hasFormat(SAudioFormat(2, 2, 44100, 0, 32)));
    EXPECT_EQ(samplesOf(f), (std::vector<double>{-1.0, -1.0, 0.5, 0.5}));
}

// Converting into a buffer that held other audio gives what convert gives: its old format and
// samples (also a longer tail) leave no trace, and the storage is reused when large enough.
TEST(AudioBufferConvert, IntoAnotherBufferEqualsConvert)
{
    struct SCase {
        CAudioBuffer source;
        uint32_t channels;
        int32_t format;
    };
    const SCase cases[] = {
        {makeBuffer(1, 16, {1, 2, 3}), 2, 16},
        {makeBuffer(2, 16, {16384, 0, -32768, -32768}), 1, 32},
        {makeBuffer(1, 16, {1, 2}, 1), 4, 24},
        {makeBuffer(2, 16, {4, 8, 12, 16}), 2, 16}, // no mixing: a copy
        {makeBuffer(2, 16, {4, 8, 12, 16}), 3, 16}, // unsupported pair
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.channels() << " to " << c.channels << " channels, format "
                                        << c.format);
        // convert serves as the reference, so this test checks only that both ways agree; the
        // values themselves are checked in the tests above.
        const CAudioBuffer expected = c.source.convert(c.channels, c.format);
        // The target starts with five float stereo frames, 40 bytes, and another rate; leftovers
        // of 0.5 would show up in the comparison.
        CAudioBuffer target = makeBuffer(2, 32, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0, 8000);
        const uint8_t* storage = target.constData();
        c.source.convertInto(c.channels, c.format, target);
        EXPECT_TRUE(target.hasFormat(expected.format()));
        EXPECT_EQ(samplesOf(target), samplesOf(expected));
        // Of the table rows, only the first two mix channels with at most two outputs. They need
        // 12 and 8 bytes, well inside the 40 already there.
        if (c.source.channels() != c.channels && c.channels <= 2) {
            EXPECT_EQ(target.constData(), storage); // room enough: no new storage
        }
    }
}

TEST(AudioBufferConvert, UnsupportedChannelPairsAndCopies)
{
    struct SCase {
        uint32_t from, to;
    };
    // Each pass has its own log capture, so the message found belongs to the pair under test.
    for (const SCase c : {SCase{2, 3}, SCase{1, 5}, SCase{5, 1}}) {
        CLogCapture log;
        const CAudioBuffer src(8, c.from, 44100, 0, 16);
        const CAudioBuffer dst = src.convert(c.to);
        // The result has the requested shape even though no mixing took place; only the log tells
        // the difference.
        EXPECT_TRUE(dst.hasFormat(SAudioFormat(8, c.to, 44100, 0, 16)));
        const std::string text = "unsupported conversion from " + std::to_string(c.from) + " channels to " +
                                 std::to_string(c.to) + " channels. implement me!";
        EXPECT_NE(log.debug().find(text), std::string::npos) << log.debug();
    }
    // Same channel count and format: an identical copy that owns its bytes, also from external memory.
    std::vector<uint8_t> mem(8);
    for (size_t i = 0; i < mem.size(); ++i) {
        // Distinct byte values let memcmp notice swapped or missing bytes.
        mem[i] = uint8_t(i * 3);
    }
    const CAudioBuffer ext(mem.data(), 8, 2, 48000, 0, 16);
    const CAudioBuffer copy = ext.convert(2);
    EXPECT_TRUE(copy.hasFormat(ext.format()));
    EXPECT_NE(copy.constData(), mem.data());
    EXPECT_EQ(std::memcmp(copy.constData(), mem.data(), 8), 0);
    const CAudioBuffer asFloat = ext.convert(2, 32);
    EXPECT_EQ(asFloat.bitsPerSample(), 32);
    // 8 bytes of 16-bit stereo are two frames, and a change of sample format must not alter that
    // count.
    EXPECT_EQ(asFloat.nofSamples(), 2u);
}

// ---------------------------------------------------------------- editing

TEST(AudioBufferEdit, AppendPrependRemove)
{
    CAudioBuffer a = makeBuffer(1, 16, {1, 2, 3, 4, 5}, 0, 16000);
    EXPECT_TRUE(a.append(makeBuffer(1, 16, {6, 7}, 0, 44100))) << "sample rate is not compared";
    EXPECT_EQ(samplesOf(a), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(a.nofSamples(), 7u);
    EXPECT_EQ(a.sampleRate(), 16000u);

    {
        CLogCapture log;
        // Each refused buffer differs in one respect: channel count, sample format, then mode.
        EXPECT_FALSE(a.append(makeBuffer(2, 16, {1, 1})));
        EXPECT_FALSE(a.append(makeBuffer(1, 32, {0.5})));
        EXPECT_FALSE(a.append(makeBuffer(1, 16, {9}, 1)));
        EXPECT_FALSE(a.prepend(makeBuffer(2, 16, {1, 1})));
        // The samples are checked after all refusals, as none of them may leave a partial change
        // behind.
        EXPECT_EQ(samplesOf(a), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_NE(log.debug().find("Not appending audio frame - different configurations for the two buffers!"),
                  std::string::npos);
        EXPECT_NE(log.debug().find("Not prepending audio frame - different configurations for the two buffers!"),
                  std::string::npos);
    }
    // Joining an empty buffer of the same layout succeeds and adds nothing.
    EXPECT_TRUE(a.append(CAudioBuffer(0, 1, 44100, 0, 16)));
    EXPECT_EQ(a.nofSamples(), 7u);

    CAudioBuffer b = makeBuffer(2, 16, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5});
    EXPECT_TRUE(b.prepend(makeBuffer(2, 16, {-1, -1, -2, -2, -3, -3})));
    EXPECT_EQ(b.nofSamples(), 8u);
    EXPECT_EQ(samplesOf(b), (std::vector<double>{-1, -1, -2, -2, -3, -3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));

    // Joining a buffer to itself.
    CAudioBuffer self = makeBuffer(1, 8, {1, 2, 3});
    // Source and target are the same object, so its length must be read before the growth changes
    // it.
    EXPECT_TRUE(self.append(self));
    EXPECT_EQ(samplesOf(self), (std::vector<double>{1, 2, 3, 1, 2, 3}));
    CAudioBuffer self2 = makeBuffer(1, 8, {1, 2});
    EXPECT_TRUE(self2.prepend(self2));
    EXPECT_EQ(samplesOf(self2), (std::vector<double>{1, 2, 1, 2}));
    // ...or a view of it, also when the storage has to move to grow.
    CAudioBuffer grow = makeBuffer(1, 16, {1, 2, 3, 4});
    // The view covers frames 1 and 2, the values 2 and 3. Growing may release the memory it points
    // into, so the bytes have to be saved or located anew.
    EXPECT_TRUE(grow.append(CAudioBuffer::sliceView(grow, 1, 3)));
    EXPECT_EQ(samplesOf(grow), (std::vector<double>{1, 2, 3, 4, 2, 3}));
    // Prepending also shifts the existing frames, which would move the data under the view; frames
    // 4 and 5 must still arrive as 2 and 3.
    EXPECT_TRUE(grow.prepend(CAudioBuffer::tailView(grow, 4)));
    EXPECT_EQ(samplesOf(grow), (std::vector<double>{2, 3, 1, 2, 3, 4, 2, 3}));

    // Asking for more frames than the 8 present is refused as a whole and not cut down to what is
    // there.
    EXPECT_FALSE(b.remove(9));
    EXPECT_EQ(b.nofSamples(), 8u);
    EXPECT_TRUE(b.remove(0));
    // Frames leave from the front: five of them take away -1, -2, -3, 1 and 2.
    EXPECT_TRUE(b.remove(5));
    EXPECT_EQ(samplesOf(b), (std::vector<double>{3, 3, 4, 4, 5, 5}));
    EXPECT_TRUE(b.remove(3));
    EXPECT_EQ(b.nofSamples(), 0u);
    EXPECT_EQ(b.byteSize(), 0u);
}

// A join that the storage cannot take is refused and leaves the buffer as it was.
TEST(AudioBufferEdit, JoinOntoStorageThatCannotGrow)
{
    CLogCapture log;
    std::vector<uint8_t> mem(8, 0);
    // Four frames fill the 8 bytes completely, so two more would need 12.
    CAudioBuffer ext(mem.data(), 8, 1, 44100, 0, 16);
    const CAudioBuffer more = makeBuffer(1, 16, {9, 9});
    EXPECT_FALSE(ext.append(more));
    EXPECT_EQ(ext.nofSamples(), 4u);
    EXPECT_EQ(ext.byteSize(), 8u);
    EXPECT_FALSE(ext.prepend(more));
    EXPECT_EQ(ext.nofSamples(), 4u);
    EXPECT_EQ(samplesOf(ext), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_NE(log.error().find("Error in appending audio frame"), std::string::npos);
    EXPECT_NE(log.error().find("Error in prepending audio frame"), std::string::npos);

    // Room left inside the external memory is used.
    ASSERT_TRUE(ext.remove(2));
    EXPECT_TRUE(ext.append(more));
    EXPECT_EQ(samplesOf(ext), (std::vector<double>{0, 0, 9, 9}));
    ASSERT_TRUE(ext.remove(1));
    // After the removal {0, 9, 9} is left, and the single free frame takes the 5 at the front.
    EXPECT_TRUE(ext.prepend(makeBuffer(1, 16, {5})));
    EXPECT_EQ(samplesOf(ext), (std::vector<double>{5, 0, 9, 9}));
    EXPECT_EQ(ext.data(), mem.data());

    // A source over external memory with trailing bytes joins whole frames only.
    std::vector<uint8_t> odd(5, 1);
    const CAudioBuffer oddView(odd.data(), 5, 1, 44100, 0, 16);
    CAudioBuffer own = makeBuffer(1, 16, {7});
    EXPECT_TRUE(own.append(oddView));
    EXPECT_EQ(own.nofSamples(), 3u);
    EXPECT_EQ(own.byteSize(), 6u);
}

TEST(AudioBufferEdit, ComputeLevels)
{
    // 777 is an arbitrary mark that shows whether computeLevels wrote to pos.
    uint32_t pos = 777;
    const CAudioBuffer empty(0, 1, 44100, 0, 32);
    EXPECT_FALSE(empty.computeLevels(pos, 2, -60.0));
    CAudioBuffer b(100, 1, 44100, 0, 32);
    EXPECT_FALSE(b.computeLevels(pos, 0, -60.0));
    EXPECT_EQ(pos, 777u);

    // Only the second half is loud. With two segments of 50 samples the first stays below the
    // threshold, and pos receives 100, the end of the second.
    for (uint32_t k = 50; k < 100; ++k) {
        setSampleAt(b, k, 0.5);
    }
    EXPECT_TRUE(b.computeLevels(pos, 2, -60.0));
    EXPECT_EQ(pos, 100u);
    pos = 777;
    // The two thresholds bracket the measured level: -6.0 is not reached, -12.05 is. The call
    // returns true either way, so a caller has to look at pos to learn whether a segment was
    // found.
    EXPECT_TRUE(b.computeLevels(pos, 2, -6.0));
    EXPECT_EQ(pos, 777u) << "no segment reached the threshold";
    EXPECT_TRUE(b.computeLevels(pos, 2, -12.05));
    EXPECT_EQ(pos, 100u);

    // The same through the float copy of a 16-bit buffer: segment 1 is loud enough.
    CAudioBuffer s(100, 1, 44100, 0, 16);
    for (uint32_t k = 0; k < 100; ++k) {
        setSampleAt(s, k, 16384);
    }
    pos = 0;
    EXPECT_TRUE(s.computeLevels(pos, 4, -20.0));
    // All four segments are equally loud, so the first one counts, and it ends at 100 / 4 = 25.
    EXPECT_EQ(pos, 25u);
    EXPECT_EQ(sampleAt(s, 0), 16384) << "source unchanged";
}

TEST(AudioBufferEdit, Fades)
{
    CAudioBuffer in = makeBuffer(1, 16, {1000, 1000, 1000, 1000});
    EXPECT_TRUE(in.fadeIn());
    // The gain in frame i of n is i / n, so the ramp starts at silence and stops one step short of
    // full level.
    EXPECT_EQ(samplesOf(in), (std::vector<double>{0, 250, 500, 750}));
    CAudioBuffer out = makeBuffer(1, 16, {1000, 1000, 1000, 1000});
    EXPECT_TRUE(out.fadeOut());
    // The gain is (n - i) / n: full level first, and 1/4 in the last of four frames.
    EXPECT_EQ(samplesOf(out), (std::vector<double>{1000, 750, 500, 250}));

    CAudioBuffer stereo = makeBuffer(2, 32, {1, -1, 1, -1, 1, -1, 1, -1});
    EXPECT_TRUE(stereo.fadeIn());
    // The gain advances per frame, not per sample, so both channels of a frame are scaled alike.
    EXPECT_EQ(samplesOf(stereo), (std::vector<double>{0, 0, 0.25, -0.25, 0.5, -0.5, 0.75, -0.75}));

    CAudioBuffer deep = makeBuffer(1, 24, {-8388608, -8388608});
    EXPECT_TRUE(deep.fadeOut());
    // The lowest 24-bit value must pass the gain of 1 unharmed and be halved exactly by 1/2.
    EXPECT_EQ(samplesOf(deep), (std::vector<double>{-8388608, -4194304}));

    CAudioBuffer bytes = makeBuffer(1, 8, {-128, 100});
    EXPECT_TRUE(bytes.fadeOut());
    EXPECT_EQ(samplesOf(bytes), (std::vector<double>{-128, 50}));

    {
        CLogCapture log;
        CAudioBuffer blocked = makeBuffer(2, 16, {100, 100, 100, 100}, 1);
        EXPECT_FALSE(blocked.fadeIn());
        EXPECT_FALSE(blocked.fadeOut());
        // A refused fade must leave each sample as it was.
        EXPECT_EQ(samplesOf(blocked), (std::vector<double>{100, 100, 100, 100}));
        EXPECT_NE(log.error().find("Error in fadeIn(): packed mode not supported!"), std::string::npos);
        EXPECT_NE(log.error().find("Error in fadeOut(): packed mode not supported!"), std::string::npos);
    }

    CLogCapture log;
    CAudioBuffer odd = makeBuffer(1, 16, {100, 100});
    odd.setBitsPerSample(12);
    // An unsupported sample format is no error for a fade: it returns true and leaves the four
    // bytes untouched.
    EXPECT_TRUE(odd.fadeIn());
    EXPECT_EQ(std::memcmp(odd.constData(), makeBuffer(1, 16, {100, 100}).constData(), 4), 0);

    // Without channels there is nothing to fade, and that also counts as success.
    CAudioBuffer none(10, 0, 44100, 0, 16);
    EXPECT_TRUE(none.fadeIn());
    EXPECT_TRUE(none.fadeOut());
}

// ---------------------------------------------------------------- log texts

// Debug messages carry the name of the operation that writes them.
TEST(AudioBufferLog, MessagesNameTheirOperation)
{
    CLogCapture log({"audiobuffer"}, 1, true);
    CAudioBuffer mono = makeBuffer(1, 16, {1, 2});
    const CAudioBuffer stereo = makeBuffer(2, 16, {1, 2});
    std::vector<uint8_t> mem(5, 0);
    // Five bytes hold two mono 16-bit frames, so the constructor reports a cut to 4.
    const CAudioBuffer ext(mem.data(), 5, 1, 8000, 0, 16);
    // From here on the results are ignored; each call is made for the one message it writes.
    mono.append(stereo);
    mono.prepend(stereo);
    mono.convert(2, 12);
    stereo.convert(1, 12);
    stereo.convert(3);
    mono.copyConvertSamples(12);
    CAudioBuffer odd = makeBuffer(1, 16, {1, 2});
    odd.setBitsPerSample(12);
    odd.remove(1);
    odd.bytesPerSample();
    odd.totalSamples();
    // convert reaches its mixing steps through monoupmix and monodownmix, and those names, not
    // convert, stand in front of their messages.
    for (const char* text : {
             "CAudioBuffer: buffer size of raw buffer truncated to 4 - raw buffer size: 5",
             "append: Not appending audio frame - different configurations for the two buffers!",
             "prepend: Not prepending audio frame - different configurations for the two buffers!",
             "monoupmix: audio format of output not supported!",
             "monodownmix: audio format of output not supported!",
             "convert: unsupported conversion from 2 channels to 3 channels. implement me!",
             "copyConvertSamples: audio format of output not supported!",
             "remove: unsupported sample format - returning zero",
             "bytesPerSample: unsupported sample format - returning zero",
             "totalSamples: unsupported sample format - returning zero",
         }) {
        // Prints the whole captured log on failure, so that a changed wording can be told from a
        // message that did not appear.
        EXPECT_TRUE(log.has(text)) << text << "\n" << log.debug();
    }
}
