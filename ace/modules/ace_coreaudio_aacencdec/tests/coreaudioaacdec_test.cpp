// The AAC-ELD decoder module over the real codec layer and converter.
#include "ace_coreaudioaacdec.h"
#include "ace_coreaudioaacenc.h"

#include <cstring>
#include <list>
#include <string>

#include <gtest/gtest.h>

#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <hfxtest/logcapture.h>
#include <hfxtest/tone.h>

using namespace mmt::ace;
using hfx::test::CLogCapture;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::SAudioFormat;

namespace {

// The length is passed because the last byte is zero: without it the string would stop after three
// bytes, and SetConfigRefusals expects that shorter configuration to be refused.
const CByteBuffer kVoiceAsc(std::string("\xF8\xE8\x20\x00", 4));

bool configure(CCoreAudioAacDec& decoder, const CByteBuffer& asc)
{
    CDataMap config;
    config.set(s_mpeg4AudioSpecificConfig, asc);
    return decoder.setConfig(config);
}

// Stamps each unit with the same timestamp and sequence number, so it suits tests that look at one
// unit at a time and not at the order of units.
CEncodedDataUnit unitWith(const CByteBuffer& accessUnit)
{
    CEncodedDataUnit unit;
    unit.setAccessUnitBuffer(accessUnit);
    unit.setRtpTimeStamp(1234);
    unit.setRtpSeqNo(99);
    return unit;
}

TEST(AacEldDecoder, ModuleInfo)
{
    CCoreAudioAacDec decoder;
    SModuleInfo info;
    ASSERT_TRUE(decoder.getModuleInfo(info));
    EXPECT_EQ(info.id, "orvane.coreaudio.aacelddec");
    EXPECT_EQ(info.description, "NVL CoreAudio iOS AAC-ELD AudioConverter (Decoder)");
    EXPECT_EQ(info.version, "0.1 (iOS AudioConverter Decoder Abstraction Layer)");
    EXPECT_EQ(info.apiVersion, 1u);
    EXPECT_TRUE(CModuleManager::instance().isRegistered("orvane.coreaudio.aacelddec"));
}

TEST(AacEldDecoder, VoiceConfiguration)
{
    CCoreAudioAacDec decoder;
    std::string name;
    uint32_t frameSize = 0, channels = 0, rate = 0, bitrate = 7;
    // Before a successful setConfig there is no codec to describe, so getCodecInfo must return
    // false. The bitrate starts at 7 so that the 0 expected further down proves that the call
    // writes it.
    EXPECT_FALSE(decoder.getCodecInfo(name, frameSize, channels, rate, bitrate));

    CDataMap config;
    config.set(s_mpeg4AudioSpecificConfig, kVoiceAsc);
    config.set(s_mediaSubtype, std::string("X-QWB-ACE"));
    ASSERT_TRUE(decoder.setConfig(config));
    std::string text;
    decoder.getUiConfigStr(text);
    EXPECT_EQ(text, "AAC-ELD 1ch 44100Hz");
    ASSERT_TRUE(decoder.getCodecInfo(name, frameSize, channels, rate, bitrate));
    EXPECT_EQ(name, "AAC-ELD");
    EXPECT_EQ(frameSize, 512u);
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(bitrate, 0u);
    CDataMap kept;
    decoder.getConfig(kept);
    std::string subtype;
    EXPECT_TRUE(kept.value(s_mediaSubtype, subtype)); // every key stays
}

// Each case gets its own decoder, so no refusal can lean on the state left by another. A refused
// configuration must also leave the decoder unable to conceal.
TEST(AacEldDecoder, SetConfigRefusals)
{
    const struct {
        const char* name;
        CByteBuffer asc;
        bool present;
        const char* log; // empty: no line expected
    } cases[] = {
        {"absent", CByteBuffer(), false, "mpeg4AudioSpecificConfig must not be empty!"},
        {"empty", CByteBuffer(), true, "mpeg4AudioSpecificConfig must not be empty!"},
        {"AAC-LC", CByteBuffer(std::string("\x12\x10", 2)), true, "error in aacDecoder_ConfigRaw(): 8194"},
        {"three bytes, no cookie", CByteBuffer(std::string("\xF8\xE8\x20", 3)), true, ""},
        {"garbage", CByteBuffer(std::string("\xFF\xFF\xFF\xFF\xFF", 5)), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is set up before the decoder exists and ends with the case, so a message
        // from one case cannot satisfy the next.
        CLogCapture log({"decoder"}, 1);
        CCoreAudioAacDec decoder;
        CDataMap config;
        if (c.present)
            config.set(s_mpeg4AudioSpecificConfig, c.asc);
        EXPECT_FALSE(decoder.setConfig(config));
        // An empty expected text skips the log check altogether; it does not assert that nothing
        // was logged.
        if (*c.log) {
            EXPECT_TRUE(log.has(c.log)) << log.debug();
        }
        CAudioDataUnit audio;
        EXPECT_FALSE(decoder.conceal(audio));
    }
}

// The failing calls share one configured decoder, and each has its own log capture so that its
// message is matched alone.
TEST(AacEldDecoder, DecodeErrors)
{
    CCoreAudioAacDec decoder;
    ASSERT_TRUE(configure(decoder, kVoiceAsc));
    {
        CLogCapture log({"decoder"}, 1);
        CAudioDataUnit audio;
        EXPECT_FALSE(decoder.decode(unitWith(CByteBuffer()), audio));
        EXPECT_TRUE(log.has("error in aacDecoder_DecodeFrame(0): 5")) << log.debug();
    }
    {
        CLogCapture log({"decoder"}, 1);
        CAudioDataUnit audio;
        EXPECT_FALSE(decoder.decode(unitWith(CByteBuffer(1024)), audio)); // as large as the layer's buffer
        EXPECT_TRUE(log.has("error in aacDecoder_Fill(): bytesValid=1024")) << log.debug();
    }
    {
        CLogCapture log({"decoder"}, 1);
        CAudioDataUnit audio;
        // Flushing right after the two failed decodes fails as well. The message has 2 in
        // parentheses where the empty unit's decode had 0, which tells the two paths apart in a
        // log.
        EXPECT_FALSE(decoder.flush(audio));
        EXPECT_TRUE(log.has("error in aacDecoder_DecodeFrame(2): 5")) << log.debug();
    }
    CAudioDataUnit audio;
    // Dropped and late units are accepted without a look at their content: even the empty access
    // unit that decode refuses gives true here.
    EXPECT_TRUE(decoder.drop(unitWith(CByteBuffer())));
    EXPECT_TRUE(decoder.processLate(unitWith(CByteBuffer())));
    CCoreAudioAacDec fresh;
    EXPECT_FALSE(fresh.decode(unitWith(CByteBuffer(10)), audio));
}

// Encodes one tone frame with the encoder's defaults and decodes it with the voice configuration,
// so both sides must agree on 512 mono samples at 44100 Hz.
TEST(AacEldDecoder, DecodesInPlaceAndConcealsIntoANewUnit)
{
    CCoreAudioAacEnc encoder;
    CDataMap encoderConfig;
    encoder.getConfig(encoderConfig);
    ASSERT_TRUE(encoder.setConfig(encoderConfig));
    CCoreAudioAacDec decoder;
    ASSERT_TRUE(configure(decoder, kVoiceAsc));

    const std::vector<int16_t> tone = hfx::test::sineSamples(1000, 44100, 0, 512);
    CAudioDataUnit audio;
    CAudioBuffer buffer(SAudioFormat(512, 1, 44100, 0, 16));
    // The 512 samples of two bytes each fill exactly 1024 bytes.
    std::memcpy(buffer.data(), tone.data(), 1024);
    audio.setAudioBuffer(buffer);
    std::list<CEncodedDataUnit> encoded;
    ASSERT_TRUE(encoder.encode(audio, encoded));
    CEncodedDataUnit unit = encoded.front();
    // The RTP values are set after encoding, so the checks below show that decode leaves them
    // untouched.
    unit.setRtpTimeStamp(1234);
    unit.setRtpSeqNo(99);

    CAudioDataUnit decoded;
    ASSERT_TRUE(decoder.decode(unit, decoded));
    // Equal pointers mean that the PCM was added to the unit that carried the access unit, not to
    // a copy.
    EXPECT_EQ(decoded.dataUnit().get(), unit.dataUnit().get());
    EXPECT_EQ(unit.rtpTimeStamp(), 1234u);
    EXPECT_EQ(unit.rtpSeqNo(), 99u);
    CAudioBuffer pcm;
    ASSERT_TRUE(decoded.audioBuffer(pcm));
    EXPECT_EQ(pcm.format(), SAudioFormat(512, 1, 44100, 0, 16));

    CAudioDataUnit concealed;
    ASSERT_TRUE(decoder.conceal(concealed));
    // Concealment has no input unit to extend, so it creates one, and that unit must not carry a
    // sequence number from the unit decoded before.
    EXPECT_NE(concealed.dataUnit().get(), unit.dataUnit().get());
    ASSERT_TRUE(concealed.audioBuffer(pcm));
    EXPECT_EQ(pcm.format(), SAudioFormat(512, 1, 44100, 0, 16));
    EXPECT_FALSE(concealed->contains(s_rtpSeqNo));
}

// Access units from the network may be anything: decoding never fails hard or crashes, and
// the frame keeps its shape.
TEST(AacEldDecoder, ArbitraryAccessUnitsKeepTheFrameShape)
{
    CCoreAudioAacDec decoder;
    ASSERT_TRUE(configure(decoder, kVoiceAsc));
    // A fixed seed makes the bytes the same on each run, so a failing size can be reproduced.
    uint32_t state = 12345;
    // Sizes run 1, 38, 75 and so on up to 1000, which stays below the 1024 bytes that DecodeErrors
    // expects to be refused.
    for (uint32_t size = 1; size < 1024; size += 37) {
        CByteBuffer au(size);
        for (uint32_t i = 0; i < size; ++i) {
            state = state * 1103515245u + 12345u;
            // The upper bits are taken because the low bits of such a generator repeat after short
            // periods.
            au[i] = uint8_t(state >> 16);
        }
        CAudioDataUnit audio;
        ASSERT_TRUE(decoder.decode(unitWith(au), audio)) << size;
        CAudioBuffer pcm;
        ASSERT_TRUE(audio.audioBuffer(pcm));
        EXPECT_EQ(pcm.format(), SAudioFormat(512, 1, 44100, 0, 16));
    }
}

} // namespace
