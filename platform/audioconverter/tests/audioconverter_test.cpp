// The AAC-ELD converter over libfdk-aac, driven the way the codec layer drives it.
#include <hfx/audioconverter/audioconverter.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace hfx::audioconverter;

namespace {

// Hands one block of bytes once, then answers 1.
struct SFeed {
    // Borrowed, not copied: the bytes must stay in place until the converter call that uses this
    // feed has returned.
    const void* data = nullptr;
    // Doubles as the "still to be given" mark; feedProc sets it to 0 after handing the block over.
    uint32_t bytes = 0;
    uint32_t channels = 1;
    // Kept in the feed so that the pointer handed out by feedProc is still good after the callback
    // returns.
    SPacketDescription description;
};

// Leaves *packets as the converter asked when it gives data, since the converter works from the
// byte count. The 1 for an empty feed is what a fill call returns when it could not complete a
// frame.
OSStatus feedProc(ConverterRef, uint32_t* packets, SBufferList* list, SPacketDescription** description, void* user)
{
    SFeed& feed = *static_cast<SFeed*>(user);
    if (feed.bytes == 0) {
        *packets = 0;
        list->buffers[0] = SBuffer{feed.channels, 0, nullptr};
        return 1;
    }
    list->buffers[0] = SBuffer{feed.channels, feed.bytes, const_cast<void*>(feed.data)};
    // The encoder passes null here and the decoder passes a pointer, so both have to work.
    if (description) {
        feed.description = SPacketDescription{0, 0, feed.bytes};
        *description = &feed.description;
    }
    feed.bytes = 0;
    return 0;
}

SStreamDescription pcmDescription(double rate, uint32_t channels)
{
    SStreamDescription d;
    d.sampleRate = rate;
    d.formatId = kFormatLinearPcm;
    d.formatFlags = kPcmFlagSignedInteger | kPcmFlagPacked;
    d.framesPerPacket = 1;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = 16;
    uint32_t size = sizeof(d);
    // Fills in the byte counts from channels and bits; for stereo, bytesPerFrame becomes 4.
    AudioFormatGetProperty(kPropertyFormatInfo, 0, nullptr, &size, &d);
    return d;
}

SStreamDescription eldDescription(double rate, uint32_t channels, bool sbr, uint32_t frames)
{
    SStreamDescription d;
    d.sampleRate = rate;
    d.formatId = sbr ? kFormatAacEldSbr : kFormatAacEld;
    d.framesPerPacket = frames;
    d.channelsPerFrame = channels;
    uint32_t size = sizeof(d);
    // Also sets the fixed-size fields to 0, as a compressed description needs.
    AudioFormatGetProperty(kPropertyFormatInfo, 0, nullptr, &size, &d);
    return d;
}

// One stream shape to try. The frames value counts PCM frames, so dual-rate SBR is written as 1024
// although its core frame is 512.
struct SCase {
    const char* name;
    double rate;
    uint32_t channels;
    uint32_t bitrate;
    bool sbr;
    uint32_t frames; // PCM frames per packet
};

class ConverterRoundTrip : public ::testing::TestWithParam<SCase> {};

// Every shape the encoder module proposes: encode a tone, hand the cookie to a decoder, decode.
TEST_P(ConverterRoundTrip, EncodesAndDecodesTone)
{
    const SCase& c = GetParam();
    const SStreamDescription pcm = pcmDescription(c.rate, c.channels);
    const SStreamDescription eld = eldDescription(c.rate, c.channels, c.sbr, c.frames);
    ConverterRef encoder = nullptr;
    ASSERT_EQ(AudioConverterNew(&pcm, &eld, &encoder), kNoError);
    ASSERT_NE(encoder, nullptr);
    // Comes before the packet size and cookie are read, because both are taken from the encoder as
    // initialised for this bitrate.
    ASSERT_EQ(AudioConverterSetProperty(encoder, kPropertyEncodeBitRate, 4, &c.bitrate), kNoError);

    uint32_t maxPacket = 0;
    uint32_t size = 4;
    ASSERT_EQ(AudioConverterGetProperty(encoder, kPropertyMaximumOutputPacketSize, &size, &maxPacket), kNoError);
    EXPECT_GT(maxPacket, 0u);

    uint32_t cookieSize = 0;
    ASSERT_EQ(AudioConverterGetPropertyInfo(encoder, kPropertyCompressionMagicCookie, &cookieSize, nullptr), kNoError);
    std::vector<uint8_t> cookie(cookieSize);
    ASSERT_EQ(AudioConverterGetProperty(encoder, kPropertyCompressionMagicCookie, &cookieSize, cookie.data()), kNoError);
    // 41 bytes means a configuration of at least 4 bytes inside the 37 of the descriptor, so the
    // indexes used below are in range.
    ASSERT_GE(cookie.size(), 41u);
    // 0x03 is the ES descriptor tag and 0x05 the decoder specific info tag of ISO/IEC 14496-1; the
    // latter's payload is the AudioSpecificConfig.
    EXPECT_EQ(cookie[0], 0x03);
    EXPECT_EQ(cookie[26], 0x05);
    // Last byte of the length field after the tag at 26; the configuration starts right behind it,
    // at 31.
    const uint32_t ascSize = cookie[30];
    EXPECT_EQ(cookie.size(), ascSize + 37);
    // Object type 39 in its escape form.
    EXPECT_EQ(cookie[31] >> 3, 31);
    // The escape is five bits of 31 followed by six bits holding the type minus 32, so 39 is
    // stored as 7. Those six bits straddle two bytes: three come from the end of the first and
    // three from the start of the second.
    EXPECT_EQ(((cookie[31] & 7) << 3) | (cookie[32] >> 5), 7);

    ConverterRef decoder = nullptr;
    ASSERT_EQ(AudioConverterNew(&eld, &pcm, &decoder), kNoError);
    // Needed for the SBR shapes, which cannot be decoded from the description alone; the plain
    // shapes take the same path.
    ASSERT_EQ(AudioConverterSetProperty(decoder, kPropertyDecompressionMagicCookie, cookieSize, cookie.data()), kNoError);

    const uint32_t samples = c.frames * c.channels;
    std::vector<int16_t> in(samples);
    std::vector<uint8_t> au(maxPacket);
    // Room for 2048 stereo frames, more than the longest shape of 1024, so one buffer serves all
    // the cases.
    std::vector<int16_t> out(2048 * 2);
    double phase = 0;
    double lastEnergy = 0;
    for (int frame = 0; frame < 20; ++frame) {
        for (uint32_t i = 0; i < c.frames; ++i) {
            const int16_t s = int16_t(8000 * std::sin(phase));
            // The phase runs on across frames, so the encoder sees one unbroken 440 Hz tone
            // without jumps at frame edges.
            phase += 2 * M_PI * 440 / c.rate;
            for (uint32_t ch = 0; ch < c.channels; ++ch)
                in[i * c.channels + ch] = s;
        }
        // The feed holds exactly one frame in bytes, two per sample, so a single callback
        // completes the packet.
        SFeed feed{in.data(), uint32_t(samples * 2), c.channels, {}};
        uint32_t packets = 1;
        SBufferList list;
        list.numberBuffers = 1;
        list.buffers[0] = SBuffer{c.channels, maxPacket, au.data()};
        SPacketDescription description;
        ASSERT_EQ(AudioConverterFillComplexBuffer(encoder, feedProc, &feed, &packets, &list, &description), kNoError);
        ASSERT_EQ(packets, 1u);
        ASSERT_GT(description.dataByteSize, 0u);
        ASSERT_LE(description.dataByteSize, maxPacket);

        // Only the bytes written for this packet are passed on, not the whole of au, because raw
        // access units carry no length of their own.
        SFeed auFeed{au.data(), description.dataByteSize, c.channels, {}};
        uint32_t frames = c.frames;
        SBufferList pcmList;
        pcmList.numberBuffers = 1;
        pcmList.buffers[0] = SBuffer{c.channels, uint32_t(out.size() * 2), out.data()};
        ASSERT_EQ(AudioConverterFillComplexBuffer(decoder, feedProc, &auFeed, &frames, &pcmList, nullptr), kNoError);
        // The decoder reports frames, not samples, so the expected count is the same for mono and
        // stereo; the byte count checked next does grow with the channels.
        ASSERT_EQ(frames, c.frames);
        ASSERT_EQ(pcmList.buffers[0].dataByteSize, samples * 2);
        // Starting again for each frame leaves only the last of the 20 measured, well after the
        // codec's start-up delay.
        lastEnergy = 0;
        for (uint32_t i = 0; i < samples; ++i)
            lastEnergy += double(out[i]) * out[i];
    }
    // A steady tone comes out at about its level (rms 8000 / sqrt 2).
    const double rms = std::sqrt(lastEnergy / samples);
    // The expected level is about 5657; the wide limits allow for coding loss but catch silence or
    // a badly scaled signal.
    EXPECT_GT(rms, 3000);
    EXPECT_LT(rms, 9000);

    EXPECT_EQ(AudioConverterReset(encoder), kNoError);
    EXPECT_EQ(AudioConverterReset(decoder), kNoError);
    EXPECT_EQ(AudioConverterDispose(encoder), kNoError);
    EXPECT_EQ(AudioConverterDispose(decoder), kNoError);
}

// Covers both core lengths, one and two channels, and SBR at both ratios: 22050 with 512 frames
// keeps the core at the PCM rate, while 44100 with 1024 runs it at 22050. The case names become
// part of the test names, so they must be unique and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, ConverterRoundTrip,
                         ::testing::Values(SCase{"Mono44k64", 44100, 1, 64000, false, 512},
                                           SCase{"Mono24k48", 24000, 1, 48000, false, 512},
                                           SCase{"Mono22kSbrSingleRate", 22050, 1, 32000, true, 512},
                                           SCase{"Mono44k480", 44100, 1, 64000, false, 480},
                                           SCase{"Stereo44k128", 44100, 2, 128000, false, 512},
                                           SCase{"Stereo44kSbrDualRate", 44100, 2, 64000, true, 1024}),
                         [](const ::testing::TestParamInfo<SCase>& info) { return std::string(info.param.name); });

TEST(Converter, RefusesUnusableDescriptions)
{
    const SStreamDescription pcm = pcmDescription(44100, 1);
    struct {
        SStreamDescription in, out;
    } cases[] = {
        {pcmDescription(44100, 3), eldDescription(44100, 3, false, 512)},
        {pcm, eldDescription(44100, 1, false, 1024)}, // 1024 needs dual-rate SBR
        {pcm, eldDescription(48000, 1, false, 512)},  // rates differ
        {pcm, eldDescription(44100, 2, false, 512)},  // channels differ
        {pcm, pcm},
    };
    for (const auto& c : cases) {
        // Starts as a non-null dummy so that the check below proves that a refused call resets the
        // pointer.
        ConverterRef converter = reinterpret_cast<ConverterRef>(1);
        EXPECT_NE(AudioConverterNew(&c.in, &c.out, &converter), kNoError);
        EXPECT_EQ(converter, nullptr);
    }
    SStreamDescription eightBit = pcm;
    // Only the bit depth differs from a usable description, so the refusal can come from nothing
    // else.
    eightBit.bitsPerChannel = 8;
    ConverterRef converter = nullptr;
    const SStreamDescription eld = eldDescription(44100, 1, false, 512);
    EXPECT_NE(AudioConverterNew(&eightBit, &eld, &converter), kNoError);
}

TEST(Converter, EncoderRefusesZeroBitrateAndGathersInputAcrossCalls)
{
    const SStreamDescription pcm = pcmDescription(44100, 1);
    const SStreamDescription eld = eldDescription(44100, 1, false, 512);
    ConverterRef encoder = nullptr;
    ASSERT_EQ(AudioConverterNew(&pcm, &eld, &encoder), kNoError);
    const uint32_t zero = 0;
    // This is refused before anything is stored, so the valid bitrate set next starts from an
    // untouched encoder.
    EXPECT_NE(AudioConverterSetProperty(encoder, kPropertyEncodeBitRate, 4, &zero), kNoError);
    const uint32_t bitrate = 64000;
    ASSERT_EQ(AudioConverterSetProperty(encoder, kPropertyEncodeBitRate, 4, &bitrate), kNoError);

    std::vector<int16_t> half(256, 1000);
    std::vector<uint8_t> au(2048);
    SBufferList list;
    list.numberBuffers = 1;
    list.buffers[0] = SBuffer{1, uint32_t(au.size()), au.data()};
    // 512 bytes are 256 mono samples, half of the 512 the encoder needs. It asks again for the
    // other 256, and the emptied feed then answers 1.
    SFeed feed{half.data(), 512, 1, {}};
    uint32_t packets = 1;
    // Half a frame: no packet yet, the callback's "no more input" comes back.
    EXPECT_EQ(AudioConverterFillComplexBuffer(encoder, feedProc, &feed, &packets, &list, nullptr), 1);
    EXPECT_EQ(packets, 0u);
    feed = SFeed{half.data(), 512, 1, {}};
    packets = 1;
    // The first call set this field to 0 to report that nothing was written. It is also the
    // capacity on entry, so it has to be restored.
    list.buffers[0].dataByteSize = uint32_t(au.size());
    // The 256 samples kept from the first call and these 256 make a full frame, so the feed is
    // asked only once.
    EXPECT_EQ(AudioConverterFillComplexBuffer(encoder, feedProc, &feed, &packets, &list, nullptr), kNoError);
    EXPECT_EQ(packets, 1u);
    EXPECT_GT(list.buffers[0].dataByteSize, 0u);
    AudioConverterDispose(encoder);
}

// What arrives from a peer: broken cookies are refused, broken access units are concealed.
TEST(Converter, DecoderSurvivesBrokenCookiesAndAccessUnits)
{
    const SStreamDescription pcm = pcmDescription(44100, 1);
    const SStreamDescription eld = eldDescription(44100, 1, false, 512);
    ConverterRef decoder = nullptr;
    ASSERT_EQ(AudioConverterNew(&eld, &pcm, &decoder), kNoError);

    const std::vector<std::vector<uint8_t>> badCookies = {
        {},
        {0x03},
        {0x04, 0x80, 0x80, 0x80, 0x05},
        {0x03, 0x80, 0x80, 0x80, 0x24, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x80, 0x7F}, // inner length past the end
        {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x03, 0x05, 0x00, 0x00, 0x40, 0xFF}, // URL longer than the data
    };
    // Gives the empty cookie a non-null address, so it is refused for its contents and not by the
    // check for null data.
    const uint8_t one = 0;
    for (const auto& cookie : badCookies)
        EXPECT_NE(AudioConverterSetProperty(decoder, kPropertyDecompressionMagicCookie, uint32_t(cookie.size()),
                                            cookie.empty() ? &one : cookie.data()),
                  kNoError);

    // Without a cookie the plain (no SBR) description is enough to decode.
    std::mt19937 random(7);
    std::vector<uint8_t> au(600);
    std::vector<int16_t> out(2048);
    // The lengths run from a single byte to more than a usual packet. Whatever the decoder makes
    // of the noise, the call must succeed with a full frame of 512.
    for (size_t length : {size_t(1), size_t(3), size_t(105), size_t(300), size_t(600)}) {
        for (size_t i = 0; i < length; ++i)
            au[i] = uint8_t(random());
        SFeed feed{au.data(), uint32_t(length), 1, {}};
        uint32_t frames = 512;
        SBufferList list;
        list.numberBuffers = 1;
        list.buffers[0] = SBuffer{1, uint32_t(out.size() * 2), out.data()};
        const OSStatus status = AudioConverterFillComplexBuffer(decoder, feedProc, &feed, &frames, &list, nullptr);
        EXPECT_EQ(status, kNoError) << length;
        EXPECT_EQ(frames, 512u);
    }
    // An output buffer too small for one frame is refused.
    SFeed feed{au.data(), 100, 1, {}};
    uint32_t frames = 512;
    SBufferList small;
    small.numberBuffers = 1;
    // 100 bytes cannot hold the 1024 that a mono frame of 512 takes, so the call ends before it
    // pulls the packet from the feed.
    small.buffers[0] = SBuffer{1, 100, out.data()};
    EXPECT_NE(AudioConverterFillComplexBuffer(decoder, feedProc, &feed, &frames, &small, nullptr), kNoError);
    AudioConverterDispose(decoder);
}

} // namespace
