// The AAC-ELD encoder module over the real codec layer and converter.
#include "ace_coreaudioaacenc.h"

#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_types.h>
#include <hfxtest/logcapture.h>

using namespace mmt::ace;
using hfx::test::CLogCapture;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::SAudioFormat;

namespace {

// Starts from a new encoder's defaults so that the object type and ancillary byte keys, which
// setConfig also requires, are present; only the four varied values are replaced.
CDataMap configFor(uint32_t frameSize, uint32_t channels, uint32_t rate, uint32_t bitrate)
{
    CCoreAudioAacEnc defaults;
    CDataMap config;
    defaults.getConfig(config);
    config.set(s_frameSize, frameSize);
    config.set(s_inputChannels, channels);
    config.set(s_inputSampleRate, rate);
    config.set(s_avgAudioBitrate, bitrate);
    return config;
}

// A missing key marks the test as failed but does not stop it; the caller then goes on with 0.
uint32_t u32(const CDataMap& map, const CId& key)
{
    uint32_t value = 0;
    EXPECT_TRUE(map.value(key, value)) << key.name();
    return value;
}

// Unlike u32, a missing key is no failure here: it reads as an empty string, and the caller's
// comparison has to catch it.
std::string text(const CDataMap& map, const CId& key)
{
    std::string value;
    map.value(key, value);
    return value;
}

TEST(AacEldEncoder, ModuleInfoAndDefaults)
{
    CCoreAudioAacEnc encoder;
    SModuleInfo info;
    ASSERT_TRUE(encoder.getModuleInfo(info));
    EXPECT_EQ(info.id, "orvane.coreaudio.aaceldenc");
    EXPECT_EQ(info.description, "NVL CoreAudio iOS AAC-ELD AudioConverter (Encoder)");
    EXPECT_EQ(info.version, "0.1 (iOS AudioConverter Encoder Abstraction Layer)");
    EXPECT_EQ(info.apiVersion, 1u);
    CDataMap config;
    encoder.getConfig(config);
    EXPECT_EQ(u32(config, s_frameSize), 512u);
    EXPECT_EQ(u32(config, s_inputChannels), 1u);
    EXPECT_EQ(u32(config, s_inputSampleRate), 44100u);
    EXPECT_EQ(u32(config, s_avgAudioBitrate), 64000u);
    EXPECT_EQ(u32(config, s_nAncBytesPerFrame), 0u);
    CAudioObjectType type;
    EXPECT_TRUE(config.value(s_mpeg4AudioObjectType, type));
    EXPECT_EQ(type.value(), 39);
    // The media configuration is a result of setConfig, so a new encoder's map must not have it
    // yet.
    EXPECT_FALSE(config.contains(s_mediaConfig));
    EXPECT_TRUE(CModuleManager::instance().isRegistered("orvane.coreaudio.aaceldenc"));
}

// setConfig writes its results into the caller's map, which is why the map is read back after the
// call. The encoder keeps them too, as the last check shows through getConfig.
TEST(AacEldEncoder, VoiceConfiguration)
{
    CCoreAudioAacEnc encoder;
    CDataMap config = configFor(512, 1, 44100, 64000);
    ASSERT_TRUE(encoder.setConfig(config));
    EXPECT_EQ(text(config, s_uiConfigStr), "AAC-ELD 1ch 44100Hz 64kb/s");
    EXPECT_EQ(text(config, s_codecName), "AAC-ELD");
    EXPECT_EQ(u32(config, s_outputSampleRate), 44100u);
    std::string ui;
    encoder.getUiConfigStr(ui);
    EXPECT_EQ(ui, "AAC-ELD 1ch 44100Hz 64kb/s");
    EXPECT_EQ(encoder.getInputFormat(), SAudioFormat(512, 1, 44100, 0, 16));
    CSharedDataMap media;
    ASSERT_TRUE(config.value(s_mediaConfig, media));
    ASSERT_TRUE(media);
    EXPECT_EQ(u32(*media, s_channels), 1u);
    EXPECT_EQ(u32(*media, s_sampleRate), 44100u);
    // The RTP clock runs at the sample rate, so one frame of 512 samples lasts 512 ticks.
    EXPECT_EQ(u32(*media, s_rtpClockRate), 44100u);
    EXPECT_EQ(u32(*media, s_rtpDuration), 512u);
    EXPECT_EQ(u32(*media, s_avgAudioBitrate), 64000u);
    CByteBuffer asc;
    ASSERT_TRUE(media->value(s_mpeg4AudioSpecificConfig, asc));
    // These are the same four bytes that the decoder tests use as their voice configuration, so a
    // change here has to be matched there.
    EXPECT_EQ(asc, CByteBuffer(std::string("\xF8\xE8\x20\x00", 4)));
    CDataMap kept;
    encoder.getConfig(kept);
    EXPECT_EQ(text(kept, s_uiConfigStr), "AAC-ELD 1ch 44100Hz 64kb/s");
}

// The frame size asked for is only a request: setConfig may replace it in the caller's map. The
// first case asks for 512 with 64000 b/s over two channels, or 32000 each, and gets 1024; the last
// asks for 1024 and gets 512.
TEST(AacEldEncoder, ShapesOfConfigurations)
{
    const struct {
        uint32_t frameSize, channels, rate, bitrate;
        uint32_t effectiveFrameSize;
        const char* text;
    } cases[] = {
        {512, 2, 44100, 64000, 1024, "AAC-ELD 2ch 44100Hz 64kb/s"},  // 32000 per channel: dual-rate SBR
        {512, 1, 22050, 32000, 512, "AAC-ELD 1ch 22050Hz 32kb/s"},   // SBR, single rate
        {512, 1, 24000, 48000, 512, "AAC-ELD 1ch 24000Hz 48kb/s"},   // no SBR
        {480, 1, 44100, 64000, 480, "AAC-ELD 1ch 44100Hz 64kb/s"},
        {960, 2, 44100, 64000, 960, "AAC-ELD 2ch 44100Hz 64kb/s"},   // 480 granule doubled
        {1024, 2, 48000, 128000, 512, "AAC-ELD 2ch 48000Hz 128kb/s"}, // no SBR: the granule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CCoreAudioAacEnc encoder;
        CDataMap config = configFor(c.frameSize, c.channels, c.rate, c.bitrate);
        ASSERT_TRUE(encoder.setConfig(config));
        EXPECT_EQ(u32(config, s_frameSize), c.effectiveFrameSize);
        EXPECT_EQ(text(config, s_uiConfigStr), c.text);
        // The input format must follow the effective frame size, since encode refuses a buffer of
        // another length. A caller therefore has to read the size after setConfig and not reuse
        // the one it asked for.
        EXPECT_EQ(encoder.getInputFormat(), SAudioFormat(c.effectiveFrameSize, c.channels, c.rate, 0, 16));
    }
    // A bitrate of 0 gives a text without the rate part; the converter refuses the bitrate.
    EXPECT_EQ(codecConfigText("AAC-ELD", 1, 44100, 0), "AAC-ELD 1ch 44100Hz");
}

// Each case first applies a good configuration and then a bad one to the same encoder, so that it
// can be seen what a refusal leaves behind.
TEST(AacEldEncoder, SetConfigRefusals)
{
    struct SCase {
        const char* name;
        CDataMap config;
        const char* log; // empty: no log line
    };
    std::vector<SCase> cases;
    cases.push_back({"frame size 1920", configFor(1920, 1, 44100, 64000), "invalid property: frameSize=1920"});
    cases.push_back({"no channels", configFor(512, 0, 44100, 64000), "invalid property: inputChannels=0"});
    cases.push_back({"three channels", configFor(512, 3, 44100, 64000), "invalid property: inputChannels=3"});
    cases.push_back({"rate 0", configFor(512, 1, 0, 64000), "invalid property: inputSampleRate=0"});
    // A required key that is absent is refused silently, while one that is present with a bad
    // value is named in the log.
    CDataMap noType = configFor(512, 1, 44100, 64000);
    noType.remove(s_mpeg4AudioObjectType);
    cases.push_back({"no object type", noType, ""});
    CDataMap noAnc = configFor(512, 1, 44100, 64000);
    noAnc.remove(s_nAncBytesPerFrame);
    cases.push_back({"no ancillary bytes", noAnc, ""});
    CDataMap lc = configFor(512, 1, 44100, 64000);
    lc.set(s_mpeg4AudioObjectType, CAudioObjectType(CAudioObjectType::AacLc));
    cases.push_back({"AAC-LC", lc, "Failed to set encoder parameter: 256 = 2"});
    // Unlike a rate of 0, a rate of 1000 is not reported as an invalid property; the expected
    // message comes from the encode call.
    cases.push_back({"unsupported rate", configFor(512, 1, 1000, 64000), "error in aacEncEncode(): 0x40"});

    // The loop takes the case by non-const reference because setConfig may write into the map it
    // is given.
    for (SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLogCapture log({"encoder"}, 1);
        CCoreAudioAacEnc encoder;
        CDataMap voice = configFor(512, 1, 44100, 64000);
        ASSERT_TRUE(encoder.setConfig(voice));
        EXPECT_FALSE(encoder.setConfig(c.config));
        if (*c.log) {
            EXPECT_TRUE(log.has(c.log)) << log.debug();
        } else {
            // Here silence is asserted. The capture was opened before the good configuration was
            // applied, so that step must not log either.
            EXPECT_EQ(log.debug(), "");
        }
        // The previous configuration map stays.
        CDataMap kept;
        // Only the map is known to survive. The encoder itself may no longer work:
        // EncodeRefusesOtherFormatsAndUnconfiguredUse expects encode to fail after the refusal of
        // rate 1000.
        encoder.getConfig(kept);
        EXPECT_EQ(text(kept, s_uiConfigStr), "AAC-ELD 1ch 44100Hz 64kb/s");
    }
}

// Keeps the order of the proposals, so comparing with the expected list checks their order and
// number as well as their content.
std::vector<std::string> proposalTexts(const std::list<CSharedDataMap>& proposals)
{
    std::vector<std::string> texts;
    for (const CSharedDataMap& p : proposals)
        texts.push_back(text(*p, s_uiConfigStr));
    return texts;
}

// In each row the proposals go from the highest bitrate to the lowest within a channel count, and
// stereo comes before mono. A base of three channels is brought down to two. The 32 kb/s proposal
// is at 22050 Hz for a base of 44100 and at 24000 Hz for 48000 or 24000; a base of 32000 has none.
TEST(AacEldEncoder, ProposeConfigsTable)
{
    const struct {
        uint32_t frameSize, channels, rate;
        std::vector<std::string> texts;
    } cases[] = {
        {512, 1, 44100, {"AAC-ELD 1ch 44100Hz 64kb/s", "AAC-ELD 1ch 24000Hz 48kb/s", "AAC-ELD 1ch 22050Hz 32kb/s"}},
        {512, 3, 44100,
         {"AAC-ELD 2ch 44100Hz 128kb/s", "AAC-ELD 2ch 44100Hz 64kb/s", "AAC-ELD 1ch 44100Hz 64kb/s",
          "AAC-ELD 1ch 24000Hz 48kb/s", "AAC-ELD 1ch 22050Hz 32kb/s"}},
        {512, 1, 48000, {"AAC-ELD 1ch 48000Hz 64kb/s", "AAC-ELD 1ch 24000Hz 48kb/s", "AAC-ELD 1ch 24000Hz 32kb/s"}},
        {512, 1, 24000, {"AAC-ELD 1ch 24000Hz 64kb/s", "AAC-ELD 1ch 24000Hz 48kb/s", "AAC-ELD 1ch 24000Hz 32kb/s"}},
        {512, 1, 32000, {"AAC-ELD 1ch 32000Hz 64kb/s", "AAC-ELD 1ch 24000Hz 48kb/s"}},
    };
    // One const encoder serves all rows, so a proposal run that left state behind would show up in
    // later rows or in the empty text checked after the loop.
    const CCoreAudioAacEnc prototype;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + "ch " + std::to_string(c.rate));
        CDataMap base = configFor(c.frameSize, c.channels, c.rate, 64000);
        std::list<CSharedDataMap> proposals;
        EXPECT_TRUE(prototype.proposeConfigs(base, proposals));
        EXPECT_EQ(proposalTexts(proposals), c.texts);
        for (const CSharedDataMap& p : proposals) {
            EXPECT_LE(u32(*p, s_inputChannels), 2u);
            // A proposal is already a finished configuration with its media part, not just a set
            // of wishes still to be worked out.
            EXPECT_TRUE(p->contains(s_mediaConfig));
        }
    }
    // The prototype itself is left as it was.
    std::string ui;
    prototype.getUiConfigStr(ui);
    EXPECT_EQ(ui, "");

    // Frame size 1920 in the base: candidates of 480 or 960.
    std::list<CSharedDataMap> proposals;
    // A frame size of 1920 is refused by setConfig but is valid as a base for proposals.
    CDataMap base = configFor(1920, 1, 44100, 64000);
    EXPECT_TRUE(prototype.proposeConfigs(base, proposals));
    ASSERT_EQ(proposals.size(), 3u);
    for (const CSharedDataMap& p : proposals) {
        const uint32_t frameSize = u32(*p, s_frameSize);
        EXPECT_TRUE(frameSize == 480 || frameSize == 960) << frameSize;
    }

    // A base without a usable value proposes nothing.
    for (const CId* key : {&s_frameSize, &s_inputChannels, &s_inputSampleRate}) {
        CLogCapture log({"encoder"}, 1);
        CDataMap broken = configFor(512, 1, 44100, 64000);
        broken.set(*key, uint32_t(0));
        // The list still holds the three proposals from above on the first pass; without clearing
        // it the emptiness check would fail whatever the call did.
        proposals.clear();
        EXPECT_FALSE(prototype.proposeConfigs(broken, proposals));
        EXPECT_TRUE(proposals.empty());
        EXPECT_TRUE(log.has("invalid property: " + key->name() + "=0")) << log.debug();
    }
}

TEST(AacEldEncoder, EncodeKeepsTheUnitAndAddsTheStreamKeys)
{
    CCoreAudioAacEnc encoder;
    CDataMap config = configFor(512, 1, 44100, 64000);
    ASSERT_TRUE(encoder.setConfig(config));
    CSharedDataMap media;
    // The map is fetched after setConfig, which put it there; the pointer comparison below needs
    // this very instance.
    config.value(s_mediaConfig, media);

    CAudioDataUnit audio;
    audio.setAudioBuffer(CAudioBuffer(SAudioFormat(512, 1, 44100, 0, 16)));
    // Set on the audio unit before encoding, this number must be readable from the encoded unit,
    // which works because both are handles to one data unit.
    audio->set(s_rtpSeqNo, uint32_t(7));
    std::list<CEncodedDataUnit> encoded;
    ASSERT_TRUE(encoder.encode(audio, encoded));
    ASSERT_EQ(encoded.size(), 1u);
    CEncodedDataUnit& unit = encoded.front();
    EXPECT_EQ(unit.dataUnit().get(), audio.dataUnit().get());
    CByteBuffer au;
    ASSERT_TRUE(unit.accessUnitBuffer(au));
    EXPECT_GT(au.size(), 0u);
    // The unit refers to the same media map that setConfig handed out, so units of one
    // configuration can be matched by pointer.
    EXPECT_EQ(unit.mediaConfig().get(), media.get());
    EXPECT_EQ(unit.rtpClockRate(), 44100u);
    EXPECT_EQ(unit.rtpDuration(), 512u);
    EXPECT_EQ(unit.rtpSeqNo(), 7u);
    // The PCM stays in the unit beside the new access unit; encoding adds keys and does not take
    // the input away.
    EXPECT_TRUE(unit->contains(s_audioBuffer));
}

TEST(AacEldEncoder, EncodeRefusesOtherFormatsAndUnconfiguredUse)
{
    CCoreAudioAacEnc encoder;
    CDataMap config = configFor(512, 1, 44100, 64000);
    ASSERT_TRUE(encoder.setConfig(config));
    // Each format differs from the configured one in a single field: 511 samples, two channels,
    // 48000 Hz, or 32 as the last value. So every field must be compared, and a short frame is
    // refused, not padded.
    for (const SAudioFormat& format : {SAudioFormat(511, 1, 44100, 0, 16), SAudioFormat(512, 2, 44100, 0, 16),
                                       SAudioFormat(512, 1, 48000, 0, 16), SAudioFormat(512, 1, 44100, 0, 32)}) {
        CLogCapture log({"encoder"}, 1);
        CAudioDataUnit audio;
        audio.setAudioBuffer(CAudioBuffer(format));
        std::list<CEncodedDataUnit> encoded;
        EXPECT_FALSE(encoder.encode(audio, encoded));
        EXPECT_TRUE(encoded.empty());
        EXPECT_TRUE(log.has("audio input has wrong configuration!"));
    }
    // A unit without an audio buffer is refused like one with the wrong format.
    CAudioDataUnit empty;
    std::list<CEncodedDataUnit> encoded;
    EXPECT_FALSE(encoder.encode(empty, encoded));

    // Never configured, or after a failed setConfig: no layer encoder, no access unit.
    CCoreAudioAacEnc fresh;
    CAudioDataUnit audio;
    audio.setAudioBuffer(CAudioBuffer(SAudioFormat(512, 1, 44100, 0, 16)));
    EXPECT_FALSE(fresh.encode(audio, encoded));
    CDataMap bad = configFor(512, 1, 1000, 64000);
    // The encoder worked until this point. The refused configuration must take its codec away, so
    // the next encode fails instead of running on with the old settings.
    EXPECT_FALSE(encoder.setConfig(bad));
    EXPECT_FALSE(encoder.encode(audio, encoded));
    // The same list went through the three refused calls, so this shows that none of them added a
    // unit.
    EXPECT_TRUE(encoded.empty());
}

} // namespace
