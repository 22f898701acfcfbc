// The codec layer: its codes, texts and the cookie it builds, over the real converter.
#include "ace_aaceldlayer.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hfxtest/tone.h>

using namespace mmt::ace::aaceldlayer;

namespace {

// Collects what the layer writes to the standard error stream.
class CErrCapture {
public:
    // Swaps the stream's buffer and keeps the old one. The initialiser uses m_text, so m_text must
    // stay declared before m_old: members are constructed in declaration order.
    CErrCapture() : m_old(std::cerr.rdbuf(m_text.rdbuf())) {}
    // Runs before m_text is destroyed, so the error stream never points at a dead buffer.
    ~CErrCapture() { std::cerr.rdbuf(m_old); }
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

// A mono stream of 44100 Hz with 512-sample frames, as ConfigRawTable checks. The last encoder
// test expects the same four bytes from an encoder opened with those values.
const std::vector<uint8_t> kVoiceAsc = {0xF8, 0xE8, 0x20, 0x00};

// An encoder layer set up the way the encoder module does it.
HEncoder openEncoder(uint32_t channels, uint32_t rate, uint32_t bitrate, bool sbr, uint32_t sbrRatio, uint32_t granule)
{
    // Sets the parameters in the order the module uses. The call with four nulls comes last
    // because it builds the converter from what has been set.
    HEncoder e = nullptr;
    EXPECT_EQ(aacEncOpen(&e, channels), kEncOk);
    EXPECT_EQ(aacEncSetParam(e, kParamAot, 39), kEncOk);
    EXPECT_EQ(aacEncSetParam(e, kParamBitrate, bitrate), kEncOk);
    EXPECT_EQ(aacEncSetParam(e, kParamSampleRate, rate), kEncOk);
    EXPECT_EQ(aacEncSetParam(e, kParamSbrMode, sbr ? 1 : 0), kEncOk);
    EXPECT_EQ(aacEncSetParam(e, kParamSbrRatio, sbrRatio), kEncOk);
    EXPECT_EQ(aacEncSetParam(e, kParamGranuleLength, granule), kEncOk);
    EXPECT_EQ(aacEncSetParam(e, kParamChannelMode, channels), kEncOk);
    EXPECT_EQ(aacEncEncode(e, nullptr, nullptr, nullptr, nullptr), kEncOk);
    return e;
}

// The result is meaningful only for an initialised handle, which openEncoder returns.
std::vector<uint8_t> ascOf(HEncoder e)
{
    SInfoStruct info;
    EXPECT_EQ(aacEncInfo(e, &info), kEncOk);
    return std::vector<uint8_t>(info.confBuf, info.confBuf + info.confSize);
}

// The exact texts matter beyond the layer: both modules hand them out as the version in
// getModuleInfo.
TEST(AacEldLayer, VersionTexts)
{
    EXPECT_STREQ(aacDecoder_Version(), "0.1 (iOS AudioConverter Decoder Abstraction Layer)");
    EXPECT_STREQ(aacEncVersion(), "0.1 (iOS AudioConverter Encoder Abstraction Layer)");
}

TEST(AacEldLayer, DecoderCookieLayout)
{
    uint8_t cookie[300];
    // The result is the number of bytes written, 4 + 37 = 41. Two length bytes in the layout
    // depend on the input size: 36 is 4 + 32 and 22 is 4 + 18.
    ASSERT_EQ(buildDecoderCookie(kVoiceAsc.data(), 4, cookie, sizeof(cookie)), 41);
    const std::vector<uint8_t> expected = {0x03, 0x80, 0x80, 0x80, 36,   0x00, 0x00, 0x00, 0x04, 0x80, 0x80,
                                           0x80, 22,   0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x00, 0xFA, 0x00,
                                           0x00, 0x00, 0xFA, 0x00, 0x05, 0x80, 0x80, 0x80, 4,    0xF8, 0xE8,
                                           0x20, 0x00, 0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(cookie, cookie + 41), expected);
    // The upper limit comes from the outer length byte: 223 + 32 = 255 still fits into one byte,
    // while 224 would need 256.
    const std::vector<uint8_t> big(223, 0xF8);
    EXPECT_EQ(buildDecoderCookie(big.data(), 223, cookie, sizeof(cookie)), 260);
    EXPECT_EQ(cookie[4], 255);
    EXPECT_EQ(buildDecoderCookie(big.data(), 224, cookie, sizeof(cookie)), 0);
    EXPECT_EQ(buildDecoderCookie(kVoiceAsc.data(), 3, cookie, sizeof(cookie)), 0);
}

// One configuration and the outcome expected for it. An empty errText means the error stream is
// not checked, not that it must stay empty.
struct SConfigCase {
    const char* name;
    std::vector<uint8_t> asc;
    int32_t code;
    const char* errText; // expected on the error stream, or empty
    SStreamInfo info;    // checked when code is 0
};

TEST(AacEldLayer, ConfigRawTable)
{
    // One byte more than the largest accepted size. The numbers in its expected message follow
    // from that: 224 + 32 = 256 and 224 + 18 = 242.
    std::vector<uint8_t> oversized = kVoiceAsc;
    oversized.resize(224, 0);
    const SConfigCase cases[] = {
        {"voice", kVoiceAsc, kDecOk, "", {44100, 512, 1}},
        {"one byte", {0xF8}, kDecFailed, "ERROR PARSE ASC", {}},
        {"AAC-LC", {0x12, 0x10}, kDecUnsupportedAot, "ERROR PARSE ASC", {}},
        // A stream without its cookie cannot be decoded as described: refused, not success.
        {"three bytes", {0xF8, 0xE8, 0x20}, kDecFailed,
         "Error - ASC size to small (expected 4 bytes at least, got 3). Not setting Cookie.", {}},
        {"oversized", oversized, kDecFailed, "Error - ES_Descriptor size increase too large. Not setting Cookie. (256,242)",
         {}},
        {"rate index 13", {0xF8, 0xED, 0x20, 0x00}, kDecFailed, "", {}},
        {"channel configuration 3", {0xF8, 0xE8, 0x60, 0x00}, kDecFailed, "", {}},
    };
    for (const SConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, so a message from an earlier row cannot satisfy a later one.
        CErrCapture err;
        HDecoder d = aacDecoder_Open();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(aacDecoder_ConfigRaw(d, c.asc.data(), uint32_t(c.asc.size())), c.code);
        if (*c.errText) {
            EXPECT_NE(err.text().find(c.errText), std::string::npos) << err.text();
        }
        // The stream information is compared only for accepted configurations; the refused rows
        // leave their info at zero.
        if (c.code == kDecOk) {
            const SStreamInfo* info = aacDecoder_StreamInfo(d);
            EXPECT_EQ(info->sampleRate, c.info.sampleRate);
            EXPECT_EQ(info->frameSize, c.info.frameSize);
            EXPECT_EQ(info->numChannels, c.info.numChannels);
        }
        // Closing must work and clear the pointer after a refused configuration as well, since all
        // rows pass through here.
        EXPECT_EQ(aacDecoder_Destroy(&d), 0);
        EXPECT_EQ(d, nullptr);
    }
}

// A peer that keeps sending configurations the decoder refuses gets each error line written
// once, not once per configuration.
TEST(AacEldLayer, RefusedConfigurationsFromAFloodAreWrittenOnce)
{
    // Three inputs refused for different reasons. Taken in turn over 1000 rounds, the first comes
    // up 334 times and the other two 333 times each.
    const std::vector<std::vector<uint8_t>> refused = {{0xF8}, {0x12, 0x10}, {0xF8, 0xE8, 0x20}};
    CErrCapture err;
    for (int i = 0; i < 1000; ++i) {
        HDecoder d = aacDecoder_Open();
        ASSERT_NE(d, nullptr);
        const auto& asc = refused[size_t(i) % refused.size()];
        EXPECT_NE(aacDecoder_ConfigRaw(d, asc.data(), uint32_t(asc.size())), kDecOk);
        aacDecoder_Destroy(&d);
    }
    const std::string text = err.text();
    // An upper bound, one line for each kind of input. Fewer lines also pass; one line per round
    // would give 1000.
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 3) << text.substr(0, 2000);
}

TEST(AacEldLayer, DualRateSbrStreamReportsDoubledFrameAndRate)
{
    // 480 granule, dual-rate SBR: the encoder's own configuration.
    HEncoder e = openEncoder(2, 44100, 64000, true, 2, 480);
    // Takes the configuration from a real encoder, so the two halves of the layer are tested
    // against each other instead of against fixed bytes.
    const std::vector<uint8_t> asc = ascOf(e);
    ASSERT_GE(asc.size(), 4u);
    HDecoder d = aacDecoder_Open();
    ASSERT_EQ(aacDecoder_ConfigRaw(d, asc.data(), uint32_t(asc.size())), kDecOk);
    const SStreamInfo* info = aacDecoder_StreamInfo(d);
    // Two granules of 480 samples make one output frame of 960.
    EXPECT_EQ(info->frameSize, 960u);
    EXPECT_EQ(info->sampleRate, 44100u); // twice the core rate 22050 of the ASC
    EXPECT_EQ(info->numChannels, 2u);
    aacDecoder_Destroy(&d);
    aacEncDestroy(&e);
}

// Follows the single slot for a pending access unit: Fill occupies it, a decode call with a valid
// flag empties it, and a second Fill in between is refused.
TEST(AacEldLayer, FillAndDecodeSequences)
{
    HDecoder d = aacDecoder_Open();
    ASSERT_EQ(aacDecoder_ConfigRaw(d, kVoiceAsc.data(), 4), kDecOk);
    std::vector<uint8_t> au(1024, 0);
    std::vector<int16_t> pcm(4096);
    // Fill reads and writes this count: 0 after success, unchanged after a refusal. The module's
    // decode relies on it to detect a failed Fill, so it is set again before each call that checks
    // it.
    uint32_t valid = 10;
    EXPECT_EQ(aacDecoder_Fill(d, au.data(), 10, &valid), kDecOk);
    EXPECT_EQ(valid, 0u);
    valid = 10;
    EXPECT_EQ(aacDecoder_Fill(d, au.data(), 10, &valid), kDecFailed); // one is pending
    EXPECT_EQ(valid, 10u);
    // An invalid flag must be rejected without using up the pending unit; the next line proves it
    // by decoding that same unit.
    EXPECT_EQ(aacDecoder_DecodeFrame(d, pcm.data(), 4096, 4), kDecFailed); // not a flag
    EXPECT_EQ(aacDecoder_DecodeFrame(d, pcm.data(), 4096, kDecodeFlagNone), kDecOk); // still pending
    // Nothing pending after any decode call.
    for (int32_t flag : {kDecodeFlagNone, kDecodeFlagFlush, kDecodeFlagReset})
        EXPECT_EQ(aacDecoder_DecodeFrame(d, pcm.data(), 4096, flag), kDecFailed) << flag;
    // Concealment makes up a frame, so it is the one mode that succeeds with nothing pending.
    EXPECT_EQ(aacDecoder_DecodeFrame(d, pcm.data(), 4096, kDecodeFlagConceal), kDecOk);
    valid = 1024;
    EXPECT_EQ(aacDecoder_Fill(d, au.data(), 1024, &valid), kDecFailed); // as large as the buffer
    // The largest size accepted, one byte below the limit tested just above.
    valid = 1023;
    EXPECT_EQ(aacDecoder_Fill(d, au.data(), 1023, &valid), kDecOk);
    // Flush succeeds here because a unit is pending; in the loop above it failed with none.
    EXPECT_EQ(aacDecoder_DecodeFrame(d, pcm.data(), 4096, kDecodeFlagFlush), kDecOk);
    aacDecoder_Destroy(&d);

    // Without a configuration there is no converter, so even concealment, which needs no input,
    // has to fail.
    HDecoder unconfigured = aacDecoder_Open();
    EXPECT_EQ(aacDecoder_Fill(unconfigured, au.data(), 1, &valid), kDecFailed);
    EXPECT_EQ(aacDecoder_DecodeFrame(unconfigured, pcm.data(), 4096, kDecodeFlagConceal), kDecFailed);
    aacDecoder_Destroy(&unconfigured);
}

TEST(AacEldLayer, EncoderParameterTable)
{
    HEncoder e = nullptr;
    EXPECT_EQ(aacEncOpen(&e, 3), kEncInvalidConfig);
    EXPECT_EQ(e, nullptr);
    // All rows run on this one handle, in order. The accepted rows after a refused one therefore
    // also show that a refusal does not block later parameters.
    ASSERT_EQ(aacEncOpen(&e, 1), kEncOk);
    // The ids 0x102 and 0x300 are not among the declared ones and give a different code from a
    // known id with a bad value, such as 3 for the SBR ratio.
    const struct {
        uint32_t param;
        uint32_t value;
        int32_t code;
    } cases[] = {
        {kParamAot, 2, kEncInvalidConfig}, {kParamAot, 39, kEncOk},         {0x102, 1, kEncUnsupportedParameter},
        {kParamSbrRatio, 3, kEncInvalidConfig}, {kParamSbrRatio, 1, kEncOk}, {kParamBitrate, 64000, kEncOk},
        {kParamSampleRate, 44100, kEncOk},  {kParamSbrMode, 0, kEncOk},    {kParamGranuleLength, 512, kEncOk},
        {kParamChannelMode, 1, kEncOk},     {0x300, 0, kEncUnsupportedParameter},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aacEncSetParam(e, c.param, c.value), c.code) << std::hex << c.param << " " << c.value;
    aacEncDestroy(&e);
}

TEST(AacEldLayer, EncoderNeedsBitrateAndOneBufferEach)
{
    HEncoder e = nullptr;
    ASSERT_EQ(aacEncOpen(&e, 1), kEncOk);
    // The defaults of a new handle contain no bitrate, so initialising right after opening must
    // fail.
    EXPECT_EQ(aacEncEncode(e, nullptr, nullptr, nullptr, nullptr), kEncInitError); // no bitrate
    SInfoStruct info;
    EXPECT_EQ(aacEncInfo(e, nullptr), kEncUnsupportedParameter);
    EXPECT_EQ(aacEncInfo(e, &info), kEncInitError); // not initialised: no configuration to report
    aacEncDestroy(&e);

    // The handle was cleared by the destroy call, so the variable can take a new, initialised
    // encoder for the second half.
    e = openEncoder(1, 44100, 64000, false, 2, 512);
    ASSERT_EQ(aacEncInfo(e, &info), kEncOk);
    EXPECT_EQ(std::vector<uint8_t>(info.confBuf, info.confBuf + info.confSize), kVoiceAsc);
    EXPECT_EQ(info.frameLength, 512u);
    EXPECT_EQ(info.inputChannels, 1u);
    EXPECT_GT(info.maxOutBufBytes, 0u);

    std::vector<int16_t> pcm = hfx::test::sineSamples(1000, 44100, 0, 512);
    std::vector<uint8_t> au(info.maxOutBufBytes);
    void* inBufs[2] = {pcm.data(), pcm.data()};
    int32_t inIds[2] = {kInAudioData, kInAudioData};
    // Sizes are in bytes: 512 mono samples of 2 bytes each make 1024. The sample count passed
    // further down stays 512.
    int32_t inSizes[2] = {1024, 1024};
    int32_t inEl[2] = {2, 2};
    void* outBufs[1] = {au.data()};
    int32_t outIds[1] = {kOutBitstreamData};
    int32_t outSizes[1] = {int32_t(au.size())};
    int32_t outEl[1] = {1};
    SBufDesc twoIn{2, inBufs, inIds, inSizes, inEl};
    SBufDesc in{1, inBufs, inIds, inSizes, inEl};
    SBufDesc out{1, outBufs, outIds, outSizes, outEl};
    SInArgs inArgs{512, 0};
    SOutArgs outArgs;
    // Exactly one input buffer is allowed. The next call shows that the refusal leaves the encoder
    // able to encode.
    EXPECT_EQ(aacEncEncode(e, &twoIn, &out, &inArgs, &outArgs), kEncEncodeError);
    ASSERT_EQ(aacEncEncode(e, &in, &out, &inArgs, &outArgs), kEncOk);
    EXPECT_GT(outArgs.numOutBytes, 0);
    // The layer writes the produced size back into the descriptor, so a caller that reuses it must
    // restore the buffer's capacity before the next frame.
    EXPECT_EQ(outSizes[0], outArgs.numOutBytes);
    EXPECT_EQ(outArgs.numInSamples, 512);
    aacEncDestroy(&e);
    EXPECT_EQ(e, nullptr);
}

} // namespace
