/*
 * Holds a hand-written copy of the key table and compares it with g_keyTable row by row: position,
 * name, value type, helper functions and, where one is given, the description. A key added, moved
 * or retyped in g_keyTable therefore needs the same change in kKeys. Further tests store the
 * default of each listed key in a CDataMap, look into selected defaults, and send sample values
 * through a key's own writer, reader and equality functions. The last test checks the one-line
 * text built from codec name, channels, sample rate and bit rate.
 */
#include <ace/ace_keys.h>
#include <ace/ace_datamap.h>
#include <ace/ace_monitorbuffer.h>
#include <ace/ace_monitortypes.h>
#include <ace/ace_types.h>

#include <gtest/gtest.h>

#include <set>
#include <typeinfo>

#include <flui/rtppacket.h>
#include <mmtniti/audiobuffer.h>
#include <mmtniti/bytebuffer.h>
#include <mmtniti/timevalue.h>

using namespace mmt::ace;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::CTime;

namespace {

// One expected row. The rows stand in the order of g_keyTable, because the first test pairs row i
// with g_keyTable[i].
struct SKeyCase {
    // Address of the key object itself, not a copy: identity and address order are both part of
    // what is tested.
    const CId* key;
    const char* name;
    // A pointer because std::type_info cannot be copied. The object that typeid refers to lives
    // until the program ends, so the pointer stays valid.
    const std::type_info* type;
    // Read by position, so the string must have three characters. "EW-" for mediaConfig means it
    // can be compared and written but has no reader; "E--" for receivedTime means it can only be
    // compared.
    const char* functions;   // E equality, W writer, R reader; '-' for none
    const char* description; // the fixed text of the keys the engine uses; null for free texts
};

// The whole table in its order.
const SKeyCase kKeys[] = {
    {&s_rtpClockRate, "rtpClockRate", &typeid(uint32_t), "EWR",
     "RTP clock rate in Hz, might equal s_sampleRate (uint32_t)"},
    {&s_rtpTimeStamp, "rtpTimeStamp", &typeid(uint32_t), "EWR",
     "RTP time stamp in RTP clock rate units (uint32_t)"},
    {&s_rtpDuration, "rtpDuration", &typeid(uint32_t), "EWR",
     "duration in RTP clock rate units (uint32_t)"},
    {&s_rtpSeqNo, "rtpSeqNo", &typeid(uint32_t), "EWR",
     "RTP sequence number (uint32_t)"},
    {&s_mediaConfig, "mediaConfig", &typeid(CSharedDataMap), "EW-",
     "media configuration properties (mmt::ace::CSharedDataMap)"},
    {&s_mediaSubtype, "mediaSubtype", &typeid(std::string), "EWR",
     "media subtype as given in the payload type (std::string)"},
    {&s_payloadTypeId, "payloadTypeId", &typeid(uint8_t), "EWR",
     "payload type identifier (uint8_t)"},
    {&s_channels, "channels", &typeid(uint32_t), "EWR",
     "number of audio channels (uint32_t)"},
    {&s_sampleRate, "sampleRate", &typeid(uint32_t), "EWR",
     "audio sample rate [Hz] (uint32_t)"},
    {&s_ssrc, "ssrc", &typeid(uint32_t), "EWR", nullptr},
    {&s_profileLevelId, "profileLevelId", &typeid(uint32_t), "EWR",
     "MPEG4 Profile and level (uint32_t)"},
    {&s_rfc3640_streamType, "rfc3640_streamType", &typeid(uint32_t), "EWR",
     "RFC 3640 stream type (uint32_t)"},
    {&s_rfc3640_mode, "rfc3640_mode", &typeid(std::string), "EWR",
     "RFC 3640 mode (std::string)"},
    {&s_rfc3640_config, "rfc3640_config", &typeid(CByteBuffer), "EWR",
     "RFC 3640 config (mmt::niti::CByteBuffer)"},
    {&s_rfc3640_constantSize, "rfc3640_constantSize", &typeid(uint32_t), "EWR", nullptr},
    {&s_rfc3640_constantDuration, "rfc3640_constantDuration", &typeid(uint32_t), "EWR",
     "RFC 3640 constantDuration (uint32_t)"},
    {&s_rfc3640_maxDisplacement, "rfc3640_maxDisplacement", &typeid(uint32_t), "EWR", nullptr},
    {&s_rfc3640_sizeLength, "rfc3640_sizeLength", &typeid(uint32_t), "EWR", nullptr},
    {&s_rfc3640_indexLength, "rfc3640_indexLength", &typeid(uint32_t), "EWR", nullptr},
    {&s_rfc3640_indexDeltaLength, "rfc3640_indexDeltaLength", &typeid(uint32_t), "EWR", nullptr},
    {&s_rfc3640_CTSDeltaLength, "rfc3640_CTSDeltaLength", &typeid(uint32_t), "EWR", nullptr},
    {&s_rfc3640_DTSDeltaLength, "rfc3640_DTSDeltaLength", &typeid(uint32_t), "EWR", nullptr},
    {&s_rfc3640_RAP, "rfc3640_RAP", &typeid(uint32_t), "EWR", nullptr},
    {&s_rfc3640_streamState, "rfc3640_streamState", &typeid(uint32_t), "EWR", nullptr},
    {&s_rfc3640_auxDataSizeLength, "rfc3640_auxDataSizeLength", &typeid(uint32_t), "EWR", nullptr},
    {&s_frameSize, "frameSize", &typeid(uint32_t), "EWR",
     "frame size in samples per channel (uint32_t)"},
    {&s_nMics, "nMics", &typeid(uint32_t), "EWR", nullptr},
    {&s_nSpks, "nSpks", &typeid(uint32_t), "EWR", nullptr},
    {&s_inputChannels, "inputChannels", &typeid(uint32_t), "EWR",
     "number of input audio channels (uint32_t)"},
    {&s_inputSampleRate, "inputSampleRate", &typeid(uint32_t), "EWR",
     "input audio sample rate [Hz] (uint32_t)"},
    {&s_outputChannels, "outputChannels", &typeid(uint32_t), "EWR", nullptr},
    {&s_outputSampleRate, "outputSampleRate", &typeid(uint32_t), "EWR",
     "output audio sample rate [Hz] (uint32_t)"},
    {&s_codecName, "codecName", &typeid(std::string), "EWR",
     "a string containing the codec name (std::string)"},
    {&s_uiConfigStr, "uiConfigStr", &typeid(std::string), "EWR",
     "a string describing the configuration of a module - for user interface (std::string)"},
    {&s_mpeg4AudioObjectType, "mpeg4AudioObjectType", &typeid(CAudioObjectType), "EWR",
     "MPEG4 Audio Object Type (CAudioObjectType)"},
    {&s_mpeg4AudioSpecificConfig, "mpeg4AudioSpecificConfig", &typeid(CByteBuffer), "EWR",
     "MPEG4 Audio Specific Config (mmt::niti::CByteBuffer)"},
    {&s_avgAudioBitrate, "avgAudioBitrate", &typeid(uint32_t), "EWR",
     "average bitrate of the encoded audio data [bps] (uint32_t)"},
    {&s_nAncBytesPerFrame, "nAncBytesPerFrame", &typeid(uint32_t), "EWR",
     "number of ancillary data bytes per frame (uint32_t)"},
    {&s_preset, "preset", &typeid(std::string), "EWR", nullptr},
    {&s_dtxEnabled, "dtxEnabled", &typeid(bool), "EWR", nullptr},
    {&s_plcEnabled, "plcEnabled", &typeid(bool), "EWR",
     "flag to enable PLC (bool)"},
    {&s_agcEnabled, "agcEnabled", &typeid(bool), "EWR", nullptr},
    {&s_handsetModeEnabled, "handsetModeEnabled", &typeid(bool), "EWR", nullptr},
    {&s_minSignalDelay, "minSignalDelay", &typeid(uint32_t), "EWR", nullptr},
    {&s_maxSignalDelay, "maxSignalDelay", &typeid(uint32_t), "EWR", nullptr},
    {&s_noisesupressionEnabled, "noisesupressionEnabled", &typeid(bool), "EWR", nullptr},
    {&s_comfortnoiseEnabled, "comfortnoiseEnabled", &typeid(bool), "EWR", nullptr},
    {&s_afeInfo_agcGain, "afeInfo_agcGain", &typeid(float), "EWR", nullptr},
    {&s_afeInfo_estimatedDelay, "afeInfo_estimatedDelay", &typeid(uint32_t), "EWR", nullptr},
    {&s_afeUnderrunCompensation, "afeUnderrunCompensation", &typeid(bool), "EWR", nullptr},
    {&s_afeUnderrunThresholdNofFrames, "afeUnderrunThresholdNofFrames", &typeid(uint32_t), "EWR", nullptr},
    {&s_audioContentType, "audioContentType", &typeid(CAudioContentType), "EWR",
     "audio content type to differentiate between music and speech (CAudioContentType)"},
    {&s_jbTargetDelayMin, "jbTargetDelayMin", &typeid(uint32_t), "EWR",
     "lower soft limit of the target playout delay [ms] (uint32_t)"},
    {&s_jbTargetDelayMax, "jbTargetDelayMax", &typeid(uint32_t), "EWR",
     "upper soft limit of the target playout delay [ms] (uint32_t)"},
    {&s_jbMaxTimeToBuffer, "jbMaxTimeToBuffer", &typeid(uint32_t), "EWR",
     "upper limit of the buffer size [ms] (uint32_t)"},
    {&s_jbDropGapMin, "jbDropGapMin", &typeid(uint32_t), "EWR",
     "min gap between buffered and allowed packets [ms] (uint32_t)"},
    {&s_jbDropRateMin, "jbDropRateMin", &typeid(uint32_t), "EWR",
     "min drop rate in 1/1000 units (uint32_t)"},
    {&s_jbDropGapMax, "jbDropGapMax", &typeid(uint32_t), "EWR",
     "max gap between buffered and allowed packets [ms] (>=m_dropGapMin) (uint32_t)"},
    {&s_jbDropRateMax, "jbDropRateMax", &typeid(uint32_t), "EWR",
     "max drop rate in 1/1000 units (>=m_dropRateMin) (uint32_t)"},
    {&s_jbStretchRateMinX, "jbStretchRateMinX", &typeid(uint32_t), "EWR",
     "upper limit of missing headroom in 1/1000 units for time stretching (uint32_t)"},
    {&s_jbStretchRateMinY, "jbStretchRateMinY", &typeid(uint32_t), "EWR",
     "min time stretching rate in 1/1000 units (uint32_t)"},
    {&s_jbStretchRateMaxX, "jbStretchRateMaxX", &typeid(uint32_t), "EWR",
     "lower limit of missing headroom in 1/1000 units for time stretching (>m_stretchRateMinX) (uint32_t)"},
    {&s_jbStretchRateMaxY, "jbStretchRateMaxY", &typeid(uint32_t), "EWR",
     "max time stretching rate in 1/1000 units (>=m_stretchRateMinY) (uint32_t)"},
    {&s_jbMaxBytesToBuffer, "jbMaxBytesToBuffer", &typeid(uint32_t), "EWR",
     "upper limit of the buffer size in bytes or 0 for unlimited buffer size (uint32_t)"},
    {&s_jbPreBufferTime, "jbPreBufferTime", &typeid(uint32_t), "EWR",
     "time to suspend playing and buffer packets after a burst [ms] (uint32_t)"},
    {&s_jbJitterWindowSize, "jbJitterWindowSize", &typeid(uint32_t), "EWR",
     "window size of the network jitter measure fifo [ms] (uint32_t)"},
    {&s_jbAcceptedLateLossRate, "jbAcceptedLateLossRate", &typeid(uint32_t), "EWR",
     "accepted late-loss rate in 1/1000 units (uint32_t)"},
    {&s_jbSafetyMargin, "jbSafetyMargin", &typeid(uint32_t), "EWR",
     "allowed delay reserve in addition to network jitter to reduce late-loss [milliseconds] (uint32_t)"},
    {&s_monitoringMasterEntry, "monitoringMasterEntry", &typeid(mmt::niti::CSharedPtr<CMonitorRTMasterEntry>), "---",
     "store a CMonitorRTMasterEntry inside a CDataUnit"},
    {&s_monitorBuffer, "monitorBuffer", &typeid(CSharedMonitorBuffer), "---",
     "store a CSharedMonitorBuffer inside a CDataUnit"},
    {&s_audioBuffer, "audioBuffer", &typeid(CAudioBuffer), "---",
     "mmt::niti::CAudioBuffer"},
    {&s_byteBuffer, "byteBuffer", &typeid(CByteBuffer), "EWR",
     "mmt::niti::CByteBuffer"},
    {&s_ancDataBuffer, "ancDataBuffer", &typeid(CByteBuffer), "EWR",
     "mmt::niti::CByteBuffer"},
    {&s_accessUnitBuffer, "accessUnitBuffer", &typeid(CByteBuffer), "EWR",
     "mmt::niti::CByteBuffer"},
    {&s_receivedTime, "receivedTime", &typeid(CTime), "E--",
     "received time of the data unit (mmt::niti::CTime)"},
    {&s_capturedTime, "capturedTime", &typeid(CTime), "E--",
     "captured time of a pushed mic data unit (mmt::niti::CTime)"},
    {&s_rtpPacket, "rtpPacket", &typeid(mmt::flui::CSmartRtpPacket), "E--",
     "mmt::flui::CSmartRtpPacket"},
    {&s_sidFlag, "sidFlag", &typeid(bool), "EWR", nullptr},
    {&s_partialCopyFlag, "partialCopyFlag", &typeid(bool), "EWR", nullptr},
    {&s_partialCopyOffset, "partialCopyOffset", &typeid(uint32_t), "EWR", nullptr},
    {&s_mp4mixerData, "mp4mixerData", &typeid(void*), "EWR", nullptr},
    {&s_javaVM, "javaVM", &typeid(void*), "EWR",
     "Java VM pointer for JNI (void*)"},
    {&s_testing, "testing", &typeid(bool), "EWR",
     "flag set in unit tests to halt on non-fatal failures that would usually be ignored (bool)"},
};

} // namespace

// Walks both tables in step and adds the key's name to any failure. Most checks are EXPECT, so one
// run reports the differences of all rows and does not stop at the first.
TEST(KeyTable, NamesTypesAndFunctionsInTableOrder)
{
    // Fatal, because the loop uses one index for both tables; with different lengths the pairing
    // by position would mean nothing.
    ASSERT_EQ(std::size(kKeys), static_cast<size_t>(kKeyCount));
    std::set<std::string> names;
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        const SKeyCase& c = kKeys[i];
        SCOPED_TRACE(c.name);
        // Compares addresses, so an equal-looking key at another position still fails. It also
        // proves that the pointer lies inside g_keyTable, which the order check further down
        // builds on.
        EXPECT_EQ(c.key, &g_keyTable[i]);
        EXPECT_EQ(c.key->name(), c.name);
        // A default must hold a value even where that value is itself null or zero, as with the
        // void* of javaVM. An empty CAny would have no type to compare on the next line.
        EXPECT_FALSE(c.key->defaultValue().empty());
        EXPECT_EQ(c.key->type(), *c.type) << typeName(c.key->type());
        // Both sides are bool, so the three checks work in both directions: a missing function
        // fails where a letter stands, and an unexpected one fails where '-' stands.
        EXPECT_EQ(c.key->areEqualFunction() != nullptr, c.functions[0] == 'E');
        EXPECT_EQ(c.key->toStringFunction() != nullptr, c.functions[1] == 'W');
        EXPECT_EQ(c.key->fromStringFunction() != nullptr, c.functions[2] == 'R');
        EXPECT_FALSE(c.key->description().empty());
        // A null description only means that the wording is left open; the check before it still
        // demands some text.
        if (c.description) {
            EXPECT_EQ(c.key->description(), c.description);
        }
        // The first row has no predecessor, and i - 1 would wrap around for i = 0 because size_t
        // is unsigned.
        if (i > 0) {
            EXPECT_LT(kKeys[i - 1].key, c.key); // maps order by address
        }
        names.insert(c.name);
    }
    // The set drops duplicates, so two rows sharing a name would leave it one short of the table.
    // Names have to be unique for a key to be recognised by its text.
    EXPECT_EQ(names.size(), std::size(kKeys));
}

// Fills a single map with the default of each row, reads each one back right after storing it, and
// then examines the complete map as text and as a copy.
TEST(KeyTable, EveryKeyAcceptsItsDefault)
{
    CDataMap map;
    for (const SKeyCase& c : kKeys) {
        SCOPED_TRACE(c.name);
        map.set(*c.key, c.key->defaultValue());
        EXPECT_TRUE(map.contains(*c.key));
        CAny stored;
        // Fatal, since the checks that follow read stored and would otherwise look at an empty
        // CAny.
        ASSERT_TRUE(map.findAny(*c.key, stored));
        // The value must come back with the type declared by the key, so storing may not convert
        // it.
        EXPECT_EQ(stored.type(), c.key->type());
        // The keys marked "---" (monitoringMasterEntry, monitorBuffer and audioBuffer) return null
        // here. For them the type check above is all that can be compared.
        if (CId::AreEqualFunction eq = c.key->areEqualFunction()) {
            EXPECT_TRUE(eq(stored, c.key->defaultValue()));
        }
    }
    // Equal counts show that no key replaced the entry of another one.
    EXPECT_EQ(map.size(), static_cast<size_t>(kKeyCount));
    // The full map prints every key in table order.
    const std::string text = map.serializeJsonSimplified(false);
    // End of the previous match. Searching onwards from here is what turns a test for presence
    // into a test for order: a name printed before its predecessor is no longer found.
    size_t pos = 0;
    for (const SKeyCase& c : kKeys) {
        const size_t found = text.find(c.name, pos);
        // Fatal, because npos plus the name's length would wrap to a small offset. For the four
        // letters of "ssrc" it would become 3, and the search would start near the beginning
        // again.
        ASSERT_NE(found, std::string::npos) << c.name;
        // Steps over the whole name. If "rtpClockRate", 12 characters long, is found at offset 2,
        // the search for "rtpTimeStamp" begins at 14.
        pos = found + std::string(c.name).size();
    }
    CDataMap copy(map);
    // Comparing the printed text needs no equality function, which some of the stored types do not
    // have.
    EXPECT_EQ(copy.serializeJsonSimplified(true), map.serializeJsonSimplified(true));
}

// Pins the contents of selected defaults, at least one for most value types. anyCast takes a
// pointer and returns one, which is dereferenced at once, so the template argument must be exactly
// the type listed for that key in kKeys.
TEST(KeyTable, DefaultValues)
{
    EXPECT_EQ(*anyCast<uint32_t>(&s_sampleRate.defaultValue()), 0u);
    // The stored type is uint8_t, not uint32_t as for most numeric keys; asking for the wider type
    // would not match.
    EXPECT_EQ(*anyCast<uint8_t>(&s_payloadTypeId.defaultValue()), 0u);
    EXPECT_EQ(*anyCast<bool>(&s_testing.defaultValue()), false);
    EXPECT_EQ(*anyCast<float>(&s_afeInfo_agcGain.defaultValue()), 0.0f);
    EXPECT_EQ(*anyCast<void*>(&s_javaVM.defaultValue()), nullptr);
    EXPECT_EQ(*anyCast<std::string>(&s_codecName.defaultValue()), "");
    EXPECT_EQ(anyCast<CByteBuffer>(&s_byteBuffer.defaultValue())->size(), 0u);
    EXPECT_TRUE(anyCast<CTime>(&s_receivedTime.defaultValue())->isZero());
    const CAudioBuffer* audio = anyCast<CAudioBuffer>(&s_audioBuffer.defaultValue());
    EXPECT_EQ(audio->nofSamples(), 0u);
    EXPECT_EQ(audio->channels(), 0u);
    EXPECT_EQ(audio->sampleRate(), 0u);
    EXPECT_EQ(audio->mode(), 0);
    // The sample width is 32 although the buffer has no samples, channels or rate, so an empty
    // buffer cannot be recognised by a zero width.
    EXPECT_EQ(audio->bitsPerSample(), 32);
    // The two enumerated types start differently: -1 marks an invalid object type because 0 is a
    // real one that prints "Null", while content type 0 already means unknown.
    EXPECT_EQ(anyCast<CAudioObjectType>(&s_mpeg4AudioObjectType.defaultValue())->m_type, -1);
    EXPECT_EQ(anyCast<CAudioContentType>(&s_audioContentType.defaultValue())->m_type, 0);
    // For the handle types the CAny is filled but the handle inside is null. A caller that falls
    // back to such a default has to test isNull() before using it.
    EXPECT_TRUE(anyCast<CSharedDataMap>(&s_mediaConfig.defaultValue())->isNull());
    EXPECT_TRUE(anyCast<mmt::flui::CSmartRtpPacket>(&s_rtpPacket.defaultValue())->isNull());
    EXPECT_TRUE(anyCast<CSharedMonitorBuffer>(&s_monitorBuffer.defaultValue())->isNull());
}

// Writes a value with the key's writer, compares the text, reads it back with the key's reader and
// compares the values with the key's equality function. A key can only be listed here if kKeys
// marks it "EWR", since the three functions are called without a null check.
TEST(KeyTable, TextRoundTripThroughTheKeysFunctions)
{
    const struct {
        const CId* key;
        // Has to hold exactly the key's type, hence the casts in the rows: a bare 44100 or 96
        // would be an int.
        CAny value;
        // The expected text also shows the format: a uint8_t of 96 prints as digits and not as a
        // character, true prints as 1, and a byte buffer prints as upper-case hex without
        // separators, so F8 F0 20 becomes "F8F020".
        const char* text;
    } cases[] = {
        {&s_sampleRate, CAny(uint32_t(44100)), "44100"},
        {&s_payloadTypeId, CAny(uint8_t(96)), "96"},
        {&s_plcEnabled, CAny(true), "1"},
        {&s_afeInfo_agcGain, CAny(1.5f), "1.5"},
        {&s_codecName, CAny(std::string("AAC-ELD")), "AAC-ELD"},
        {&s_rfc3640_config, CAny(CByteBuffer(std::string("\xF8\xF0\x20", 3))), "F8F020"},
        {&s_mpeg4AudioObjectType, CAny(CAudioObjectType(39)), "AAC-ELD"},
        {&s_audioContentType, CAny(CAudioContentType(2)), "lowDelayMusic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key->name());
        std::ostringstream os;
        c.key->toStringFunction()(c.value, os);
        EXPECT_EQ(os.str(), c.text);
        CAny back;
        // Reads the text just produced, not c.text, so the loop closes over the writer's real
        // output. It is fatal because back is used next.
        ASSERT_TRUE(c.key->fromStringFunction()(os.str(), back));
        // Exact equality works for the float row because 1.5 has an exact binary form. An object
        // type only passes if its display text can also be parsed: 39 does, whereas 17 prints
        // "ER-AAC-LC", which fromString refuses.
        EXPECT_TRUE(c.key->areEqualFunction()(back, c.value));
    }
}

TEST(KeyTable, UiConfigText)
{
    // Bit rates are given in bit/s and cut down to whole kb/s: 64999 / 1000 gives 64, and 999
    // gives 0. The suffix is left out only for a bit rate of exactly 0, so 999 still prints
    // "0kb/s".
    const struct {
        const char* name;
        uint32_t channels;
        uint32_t rate;
        uint32_t bitRate;
        const char* text;
    } cases[] = {
        {"AAC-ELD", 1, 44100, 64000, "AAC-ELD 1ch 44100Hz 64kb/s"},
        {"AAC-ELD", 1, 44100, 64999, "AAC-ELD 1ch 44100Hz 64kb/s"},
        {"AAC-ELD", 2, 48000, 999, "AAC-ELD 2ch 48000Hz 0kb/s"},
        {"AAC-ELD", 1, 44100, 0, "AAC-ELD 1ch 44100Hz"},
        {"", 0, 0, 1000, " 0ch 0Hz 1kb/s"},
    };
    for (const auto& c : cases) {
        // Starts with old content to show that the function replaces the string and does not
        // append to it.
        std::string out = "previous text";
        formatUiConfigStr(out, c.name, c.channels, c.rate, c.bitRate);
        EXPECT_EQ(out, c.text);
        // The variant that returns the text must agree with the one that fills a string.
        EXPECT_EQ(codecConfigText(c.name, c.channels, c.rate, c.bitRate), c.text);
    }
    // Joins the two parts: the display name of object type 39 serves as the codec name, so
    // changing that name changes this text too.
    EXPECT_EQ(codecConfigText(CAudioObjectType(39).toString(), 1, 44100, 64000), "AAC-ELD 1ch 44100Hz 64kb/s");
}
