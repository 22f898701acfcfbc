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

struct SKeyCase {
    const CId* key;
    const char* name;
    const std::type_info* type;
    const char* functions; // E equality, W writer, R reader; '-' for none
};

// The whole table in its order.
const SKeyCase kKeys[] = {
    {&s_rtpClockRate, "rtpClockRate", &typeid(uint32_t), "EWR"},
    {&s_rtpTimeStamp, "rtpTimeStamp", &typeid(uint32_t), "EWR"},
    {&s_rtpDuration, "rtpDuration", &typeid(uint32_t), "EWR"},
    {&s_rtpSeqNo, "rtpSeqNo", &typeid(uint32_t), "EWR"},
    {&s_mediaConfig, "mediaConfig", &typeid(CSharedDataMap), "EW-"},
    {&s_mediaSubtype, "mediaSubtype", &typeid(std::string), "EWR"},
    {&s_payloadTypeId, "payloadTypeId", &typeid(uint8_t), "EWR"},
    {&s_channels, "channels", &typeid(uint32_t), "EWR"},
    {&s_sampleRate, "sampleRate", &typeid(uint32_t), "EWR"},
    {&s_ssrc, "ssrc", &typeid(uint32_t), "EWR"},
    {&s_profileLevelId, "profileLevelId", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_streamType, "rfc3640_streamType", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_mode, "rfc3640_mode", &typeid(std::string), "EWR"},
    {&s_rfc3640_config, "rfc3640_config", &typeid(CByteBuffer), "EWR"},
    {&s_rfc3640_constantSize, "rfc3640_constantSize", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_constantDuration, "rfc3640_constantDuration", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_maxDisplacement, "rfc3640_maxDisplacement", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_sizeLength, "rfc3640_sizeLength", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_indexLength, "rfc3640_indexLength", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_indexDeltaLength, "rfc3640_indexDeltaLength", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_CTSDeltaLength, "rfc3640_CTSDeltaLength", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_DTSDeltaLength, "rfc3640_DTSDeltaLength", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_RAP, "rfc3640_RAP", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_streamState, "rfc3640_streamState", &typeid(uint32_t), "EWR"},
    {&s_rfc3640_auxDataSizeLength, "rfc3640_auxDataSizeLength", &typeid(uint32_t), "EWR"},
    {&s_frameSize, "frameSize", &typeid(uint32_t), "EWR"},
    {&s_nMics, "nMics", &typeid(uint32_t), "EWR"},
    {&s_nSpks, "nSpks", &typeid(uint32_t), "EWR"},
    {&s_inputChannels, "inputChannels", &typeid(uint32_t), "EWR"},
    {&s_inputSampleRate, "inputSampleRate", &typeid(uint32_t), "EWR"},
    {&s_outputChannels, "outputChannels", &typeid(uint32_t), "EWR"},
    {&s_outputSampleRate, "outputSampleRate", &typeid(uint32_t), "EWR"},
    {&s_codecName, "codecName", &typeid(std::string), "EWR"},
    {&s_uiConfigStr, "uiConfigStr", &typeid(std::string), "EWR"},
    {&s_mpeg4AudioObjectType, "mpeg4AudioObjectType", &typeid(CAudioObjectType), "EWR"},
    {&s_mpeg4AudioSpecificConfig, "mpeg4AudioSpecificConfig", &typeid(CByteBuffer), "EWR"},
    {&s_avgAudioBitrate, "avgAudioBitrate", &typeid(uint32_t), "EWR"},
    {&s_nAncBytesPerFrame, "nAncBytesPerFrame", &typeid(uint32_t), "EWR"},
    {&s_preset, "preset", &typeid(std::string), "EWR"},
    {&s_dtxEnabled, "dtxEnabled", &typeid(bool), "EWR"},
    {&s_plcEnabled, "plcEnabled", &typeid(bool), "EWR"},
    {&s_agcEnabled, "agcEnabled", &typeid(bool), "EWR"},
    {&s_handsetModeEnabled, "handsetModeEnabled", &typeid(bool), "EWR"},
    {&s_minSignalDelay, "minSignalDelay", &typeid(uint32_t), "EWR"},
    {&s_maxSignalDelay, "maxSignalDelay", &typeid(uint32_t), "EWR"},
    {&s_noisesupressionEnabled, "noisesupressionEnabled", &typeid(bool), "EWR"},
    {&s_comfortnoiseEnabled, "comfortnoiseEnabled", &typeid(bool), "EWR"},
    {&s_afeInfo_agcGain, "afeInfo_agcGain", &typeid(float), "EWR"},
    {&s_afeInfo_estimatedDelay, "afeInfo_estimatedDelay", &typeid(uint32_t), "EWR"},
    {&s_afeUnderrunCompensation, "afeUnderrunCompensation", &typeid(bool), "EWR"},
    {&s_afeUnderrunThresholdNofFrames, "afeUnderrunThresholdNofFrames", &typeid(uint32_t), "EWR"},
    {&s_audioContentType, "audioContentType", &typeid(CAudioContentType), "EWR"},
    {&s_jbTargetDelayMin, "jbTargetDelayMin", &typeid(uint32_t), "EWR"},
    {&s_jbTargetDelayMax, "jbTargetDelayMax", &typeid(uint32_t), "EWR"},
    {&s_jbMaxTimeToBuffer, "jbMaxTimeToBuffer", &typeid(uint32_t), "EWR"},
    {&s_jbDropGapMin, "jbDropGapMin", &typeid(uint32_t), "EWR"},
    {&s_jbDropRateMin, "jbDropRateMin", &typeid(uint32_t), "EWR"},
    {&s_jbDropGapMax, "jbDropGapMax", &typeid(uint32_t), "EWR"},
    {&s_jbDropRateMax, "jbDropRateMax", &typeid(uint32_t), "EWR"},
    {&s_jbStretchRateMinX, "jbStretchRateMinX", &typeid(uint32_t), "EWR"},
    {&s_jbStretchRateMinY, "jbStretchRateMinY", &typeid(uint32_t), "EWR"},
    {&s_jbStretchRateMaxX, "jbStretchRateMaxX", &typeid(uint32_t), "EWR"},
    {&s_jbStretchRateMaxY, "jbStretchRateMaxY", &typeid(uint32_t), "EWR"},
    {&s_jbMaxBytesToBuffer, "jbMaxBytesToBuffer", &typeid(uint32_t), "EWR"},
    {&s_jbPreBufferTime, "jbPreBufferTime", &typeid(uint32_t), "EWR"},
    {&s_jbJitterWindowSize, "jbJitterWindowSize", &typeid(uint32_t), "EWR"},
    {&s_jbAcceptedLateLossRate, "jbAcceptedLateLossRate", &typeid(uint32_t), "EWR"},
    {&s_jbSafetyMargin, "jbSafetyMargin", &typeid(uint32_t), "EWR"},
    {&s_monitoringMasterEntry, "monitoringMasterEntry", &typeid(mmt::niti::CSharedPtr<CMonitorRTMasterEntry>), "---"},
    {&s_monitorBuffer, "monitorBuffer", &typeid(CSharedMonitorBuffer), "---"},
    {&s_audioBuffer, "audioBuffer", &typeid(CAudioBuffer), "---"},
    {&s_byteBuffer, "byteBuffer", &typeid(CByteBuffer), "EWR"},
    {&s_ancDataBuffer, "ancDataBuffer", &typeid(CByteBuffer), "EWR"},
    {&s_accessUnitBuffer, "accessUnitBuffer", &typeid(CByteBuffer), "EWR"},
    {&s_receivedTime, "receivedTime", &typeid(CTime), "E--"},
    {&s_capturedTime, "capturedTime", &typeid(CTime), "E--"},
    {&s_rtpPacket, "rtpPacket", &typeid(mmt::flui::CSmartRtpPacket), "E--"},
    {&s_sidFlag, "sidFlag", &typeid(bool), "EWR"},
    {&s_partialCopyFlag, "partialCopyFlag", &typeid(bool), "EWR"},
    {&s_partialCopyOffset, "partialCopyOffset", &typeid(uint32_t), "EWR"},
    {&s_mp4mixerData, "mp4mixerData", &typeid(void*), "EWR"},
    {&s_javaVM, "javaVM", &typeid(void*), "EWR"},
    {&s_testing, "testing", &typeid(bool), "EWR"},
};

} // namespace

TEST(KeyTable, NamesTypesAndFunctionsInTableOrder)
{
    ASSERT_EQ(std::size(kKeys), static_cast<size_t>(kKeyCount));
    std::set<std::string> names;
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        const SKeyCase& c = kKeys[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.key, &g_keyTable[i]);
        EXPECT_EQ(c.key->name(), c.name);
        EXPECT_FALSE(c.key->defaultValue().empty());
        EXPECT_EQ(c.key->type(), *c.type) << typeName(c.key->type());
        EXPECT_EQ(c.key->areEqualFunction() != nullptr, c.functions[0] == 'E');
        EXPECT_EQ(c.key->toStringFunction() != nullptr, c.functions[1] == 'W');
        EXPECT_EQ(c.key->fromStringFunction() != nullptr, c.functions[2] == 'R');
        EXPECT_FALSE(c.key->description().empty());
        if (i > 0) {
            EXPECT_LT(kKeys[i - 1].key, c.key); // maps order by address
        }
        names.insert(c.name);
    }
    EXPECT_EQ(names.size(), std::size(kKeys));
}

TEST(KeyTable, EveryKeyAcceptsItsDefault)
{
    CDataMap map;
    for (const SKeyCase& c : kKeys) {
        SCOPED_TRACE(c.name);
        map.set(*c.key, c.key->defaultValue());
        EXPECT_TRUE(map.contains(*c.key));
        CAny stored;
        ASSERT_TRUE(map.findAny(*c.key, stored));
        EXPECT_EQ(stored.type(), c.key->type());
        if (CId::AreEqualFunction eq = c.key->areEqualFunction()) {
            EXPECT_TRUE(eq(stored, c.key->defaultValue()));
        }
    }
    EXPECT_EQ(map.size(), static_cast<size_t>(kKeyCount));
    // The full map prints every key in table order.
    const std::string text = map.serializeJsonSimplified(false);
    size_t pos = 0;
    for (const SKeyCase& c : kKeys) {
        const size_t found = text.find(c.name, pos);
        ASSERT_NE(found, std::string::npos) << c.name;
        pos = found + std::string(c.name).size();
    }
    CDataMap copy(map);
    EXPECT_EQ(copy.serializeJsonSimplified(true), map.serializeJsonSimplified(true));
}

TEST(KeyTable, DefaultValues)
{
    EXPECT_EQ(*anyCast<uint32_t>(&s_sampleRate.defaultValue()), 0u);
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
    EXPECT_EQ(audio->bitsPerSample(), 32);
    EXPECT_EQ(anyCast<CAudioObjectType>(&s_mpeg4AudioObjectType.defaultValue())->m_type, -1);
    EXPECT_EQ(anyCast<CAudioContentType>(&s_audioContentType.defaultValue())->m_type, 0);
    EXPECT_TRUE(anyCast<CSharedDataMap>(&s_mediaConfig.defaultValue())->isNull());
    EXPECT_TRUE(anyCast<mmt::flui::CSmartRtpPacket>(&s_rtpPacket.defaultValue())->isNull());
    EXPECT_TRUE(anyCast<CSharedMonitorBuffer>(&s_monitorBuffer.defaultValue())->isNull());
}

TEST(KeyTable, Descriptions)
{
    EXPECT_EQ(s_rtpClockRate.description(), "RTP clock rate in Hz, might equal s_sampleRate (uint32_t)");
    EXPECT_EQ(s_mediaConfig.description(), "media configuration properties (mmt::ace::CSharedDataMap)");
    EXPECT_EQ(s_jbDropGapMax.description(),
              "max gap between buffered and allowed packets [ms] (>=m_dropGapMin) (uint32_t)");
    EXPECT_EQ(s_audioBuffer.description(), "mmt::niti::CAudioBuffer");
    EXPECT_EQ(s_rtpPacket.description(), "mmt::flui::CSmartRtpPacket");
    EXPECT_EQ(s_testing.description(),
              "flag set in unit tests to halt on non-fatal failures that would usually be ignored (bool)");
}

TEST(KeyTable, TextRoundTripThroughTheKeysFunctions)
{
    const struct {
        const CId* key;
        CAny value;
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
        ASSERT_TRUE(c.key->fromStringFunction()(os.str(), back));
        EXPECT_TRUE(c.key->areEqualFunction()(back, c.value));
    }
}

TEST(KeyTable, UiConfigText)
{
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
        std::string out = "previous text";
        formatUiConfigStr(out, c.name, c.channels, c.rate, c.bitRate);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(codecConfigText(c.name, c.channels, c.rate, c.bitRate), c.text);
    }
    EXPECT_EQ(codecConfigText(CAudioObjectType(39).toString(), 1, 44100, 64000), "AAC-ELD 1ch 44100Hz 64kb/s");
}
