/*
 * Exercises the parts of the codec factory base that turn a chosen sender configuration into a
 * working encoder and packer, along with the value types around them. Fake modules stand in for
 * real codecs: they remember the configuration they accepted, refuse one marked frame size, and
 * count creations and destructions in shared counters. A test builds a configuration from
 * prototypes and data maps, asks the factory for a module, and then inspects the module, the
 * counters and the captured log. The encoder and packer paths differ on purpose in the assertions:
 * a failed encoder request keeps the caller's encoder, whereas a packer request empties the
 * caller's pointer first. Sorting of configurations and lookup of payload types are tested without
 * the factory.
 */
#include <ace/ace_icodecfactory.h>

#include <algorithm>
#include <list>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ace/ace_keys.h>
#include <ace/ace_monitorcore.h>
#include <ace/ace_streamid.h>
#include <hfxtest/logcapture.h>

using namespace mmt::ace;
using mmt::niti::CSharedPtr;

namespace {

using hfx::test::CLogCapture;

constexpr uint32_t kRefusedFrameSize = 999; // test modules refuse configurations with this frame size

// Both counters run on across all tests in the process, so a test must compare with a value taken
// beforehand and not with an absolute number.
std::atomic<int> g_newInstances{0};
std::atomic<int> g_destroyed{0};

// A module that keeps its configuration and refuses the marked one.
template <typename Interface>
class CTestModule : public Interface {
public:
    // With nullInstances set, newInstance() of CTestEncoder and CTestPacker yields null, which
    // simulates a prototype that cannot produce a module.
    explicit CTestModule(bool nullInstances = false) : m_nullInstances(nullInstances) {}
    ~CTestModule() override { ++g_destroyed; }

    bool getModuleInfo(SModuleInfo& info) const override
    {
        info.id = "test.module";
        info.apiVersion = 1;
        return true;
    }
    void getConfig(CDataMap& config) const override { config = m_config; }
    // The refusal comes before any change, so a refused module keeps its earlier configuration and
    // count. On success it writes a codec name into the caller's map before copying it, which lets
    // a test see whether the factory passed its own copy or the shared map.
    bool setConfig(CDataMap& config) override
    {
        uint32_t frameSize = 0;
        // A map without a frame size is accepted, since only a value that was found is compared.
        if (config.value(s_frameSize, frameSize) && frameSize == kRefusedFrameSize)
            return false;
        config.set(s_codecName, std::string("written back"));
        m_config = config;
        ++m_configured;
        return true;
    }
    void setStreamId(const CSharedStreamId& streamId) override { this->m_streamId = streamId; }
    void setMonitorCore(const CSharedMonitorCore& core) override { this->m_monitorCore = core; }
    void setMonitorNodeId(uint32_t nodeId) override { this->m_monitorNodeId = nodeId; }

    const bool m_nullInstances;
    CDataMap m_config;
    // Counts accepted configurations only; 2 on one object therefore proves that it was reused and
    // not replaced.
    int m_configured = 0;
};

// The encoder's media operations are not used here.
class CTestEncoderModule : public CTestModule<IAudioEncoder> {
public:
    using CTestModule::CTestModule;
    bool proposeConfigs(const CDataMap&, std::list<CSharedDataMap>&) const override { return false; }
    void getUiConfigStr(std::string& text) const override { text.clear(); }
    mmt::niti::SAudioFormat getInputFormat() const override { return {}; }
    bool encode(const CAudioDataUnit&, std::list<CEncodedDataUnit>&) override { return false; }
};

// The class the test prototypes have. The counter rises even when null is returned, and a new
// instance does not inherit the null setting.
class CTestEncoder : public CTestEncoderModule {
public:
    using CTestEncoderModule::CTestEncoderModule;
    IModule* newInstance() const override
    {
        ++g_newInstances;
        return m_nullInstances ? nullptr : new CTestEncoder;
    }
};

// Derives from the common base and not from CTestEncoder, so a dynamic_cast to CTestEncoder fails
// and the factory sees an encoder of a different class.
class COtherEncoder : public CTestEncoderModule {
public:
    IModule* newInstance() const override
    {
        ++g_newInstances;
        return new COtherEncoder;
    }
};

// Packer counterpart of CTestEncoder, with the same counting and null behaviour; its media
// operations just report failure.
class CTestPacker : public CTestModule<IRtpPacker> {
public:
    using CTestModule::CTestModule;
    IModule* newInstance() const override
    {
        ++g_newInstances;
        return m_nullInstances ? nullptr : new CTestPacker;
    }
    bool createConfigFromPayloadType(const SPayloadType&, CDataMap&) const override { return false; }
    bool getPayloadType(const CDataMap&, SPayloadType&) const override { return false; }
    bool pushEncoded(const CEncodedDataUnit&) override { return false; }
    bool popPacket(CRtpPacketDataUnit&) override { return false; }
};

// The negotiation side is the concrete factory's; here it only has to exist.
class CTestFactory : public ICodecFactory {
public:
    bool getModuleInfo(SModuleInfo&) const override { return true; }
    IModule* newInstance() const override { return new CTestFactory; }
    void getConfig(CDataMap&) const override {}
    bool setConfig(CDataMap&) override { return true; }
    bool createRtpDepacker(uint8_t, CSharedPtr<IRtpDepacker>&) override { return false; }
    bool createAudioDecoder(const CDataMap&, CSharedPtr<IAudioDecoder>&) override { return false; }
    void getSenderMediaConfigs(CSenderMediaConfigList& list) const override { list.clear(); }
    void resetSenderMediaConfigStates() override {}
    bool createOffer(SContent&) override { return false; }
    bool createAnswerFromOffer(const SContent&, SContent&) override { return false; }
    bool updateFromAnswer(const SContent&) override { return false; }

    // These readers expose what the setters inherited from the base stored, since this class does
    // not override those setters.
    const CSharedStreamId& streamId() const { return m_streamId; }
    const CSharedMonitorCore& monitorCore() const { return m_monitorCore; }
    uint32_t nodeId() const { return m_monitorNodeId; }
};

// The frame size serves as a label: reading it back from a module tells which map reached it.
CSharedDataMap mapWithFrameSize(uint32_t frameSize)
{
    CSharedDataMap map(new CDataMap);
    map->set(s_frameSize, frameSize);
    return map;
}

// Prototypes and maps stay null, because ordering depends on state, preference and the disabled
// flag alone.
CSharedSenderMediaConfig makeConfig(int32_t state, int32_t preference, bool disabled = false)
{
    CSharedSenderMediaConfig config(new CSenderMediaConfig(CSharedPtr<const IAudioEncoder>(), CSharedDataMap(),
                                                           CSharedPtr<const IRtpPacker>(), CSharedDataMap()));
    config->m_state = state;
    config->m_preference = preference;
    config->m_disabled = disabled;
    return config;
}

std::vector<std::pair<int32_t, int32_t>> statesAndPreferences(const CSenderMediaConfigList& list)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& c : list)
        out.emplace_back(c->m_state, c->m_preference);
    return out;
}

// State 1 counts as withdrawn, while states 0 and 2 form one active group ordered by rising
// preference. Hence {1, -1} ends last despite having the lowest preference, and {0, 5} follows {2,
// 1}.
TEST(SenderMediaConfigOrder, WithdrawnLastEachGroupByPreference)
{
    CSenderMediaConfigList list{makeConfig(2, 1), makeConfig(1, -1), makeConfig(2, 0), makeConfig(0, 5)};
    std::sort(list.begin(), list.end(), SSortByPreferenceAndState());
    EXPECT_EQ(statesAndPreferences(list),
              (std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {2, 1}, {0, 5}, {1, -1}}));

    // A disabled configuration sorts after every active one, whatever its preference.
    CSenderMediaConfigList withDisabled{makeConfig(0, 7), makeConfig(0, -100, true), makeConfig(2, 3),
                                        makeConfig(1, -5)};
    // The active ones come first with 3 and 7, then the withdrawn ones with -100 and -5; the
    // disabled entry is withdrawn although its state is 0.
    std::sort(withDisabled.begin(), withDisabled.end(), SSortByPreferenceAndState());
    EXPECT_EQ(withDisabled[0]->m_preference, 3);
    EXPECT_EQ(withDisabled[1]->m_preference, 7);
    EXPECT_TRUE(withDisabled[2]->isWithdrawn());
    EXPECT_TRUE(withDisabled[3]->isWithdrawn());
    // Among the withdrawn ones the preference still orders.
    EXPECT_EQ(withDisabled[2]->m_preference, -100);
}

// std::sort has undefined behaviour with a comparison that is not a strict weak ordering. Every
// pair is tried, including each element with itself, for irreflexivity and asymmetry.
TEST(SenderMediaConfigOrder, IsAStrictOrder)
{
    const CSenderMediaConfigList all{makeConfig(0, 0), makeConfig(2, 0), makeConfig(1, 0), makeConfig(0, 1, true),
                                     makeConfig(2, -1), makeConfig(1, -1)};
    SSortByPreferenceAndState less;
    for (const auto& a : all) {
        EXPECT_FALSE(less(a, a));
        for (const auto& b : all) {
            EXPECT_FALSE(less(a, b) && less(b, a));
            // A withdrawn entry may not precede an active one, whatever the two preferences are.
            if (a->isWithdrawn() && !b->isWithdrawn()) {
                EXPECT_FALSE(less(a, b));
            }
        }
    }
}

// Also covers ownership: the configuration shares its prototypes and maps, so the use count is 2
// while it lives and drops back to 1 after the inner block.
TEST(SenderMediaConfig, ConstructionAndReaders)
{
    CSharedPtr<const IAudioEncoder> encoder(new CTestEncoder);
    CSharedPtr<const IRtpPacker> packer(new CTestPacker);
    CSharedDataMap encoderConfig(new CDataMap);
    encoderConfig->set(s_uiConfigStr, std::string("AAC-ELD 1ch 44100Hz 64kb/s"));
    CSharedDataMap packerConfig(new CDataMap);
    packerConfig->set(s_payloadTypeId, uint8_t(122));
    packerConfig->set(s_uiConfigStr, std::string("ACE"));
    {
        CSenderMediaConfig config(encoder, encoderConfig, packer, packerConfig);
        EXPECT_FALSE(config.m_disabled);
        EXPECT_EQ(config.m_state, 0);
        EXPECT_EQ(config.m_preference, 0);
        EXPECT_EQ(config.audioEncoderPrototype().get(), encoder.get());
        EXPECT_EQ(config.rtpPackerPrototype().get(), packer.get());
        EXPECT_EQ(encoder.useCount(), 2u);
        EXPECT_EQ(config.audioEncoderUiConfigStr(), "AAC-ELD 1ch 44100Hz 64kb/s");
        EXPECT_EQ(config.rtpPackerUiConfigStr(), "ACE");
        EXPECT_EQ(config.payloadTypeId(), 122);
    }
    EXPECT_EQ(encoder.useCount(), 1u);
    EXPECT_EQ(packerConfig.useCount(), 1u);

    // Null maps must read like empty ones, giving an empty string and payload type 0, so the
    // readers may be called without checking the maps first.
    CSenderMediaConfig bare(encoder, CSharedDataMap(), packer, CSharedDataMap());
    EXPECT_EQ(bare.audioEncoderUiConfigStr(), "");
    EXPECT_EQ(bare.rtpPackerUiConfigStr(), "");
    EXPECT_EQ(bare.payloadTypeId(), 0);

    CSenderMediaConfig empty(encoder, CSharedDataMap(new CDataMap), packer, CSharedDataMap(new CDataMap));
    EXPECT_EQ(empty.audioEncoderUiConfigStr(), "");
    EXPECT_EQ(empty.payloadTypeId(), 0);
}

// Stored types must match exactly. The number 122 would fit into a uint8_t, but stored as uint32_t
// it reads as 0 and leaves a log line.
TEST(SenderMediaConfig, WrongTypedValuesReadAsEmpty)
{
    CSharedDataMap encoderConfig(new CDataMap);
    encoderConfig->valueAny(s_uiConfigStr) = CAny(uint32_t(7));
    CSharedDataMap packerConfig(new CDataMap);
    packerConfig->valueAny(s_payloadTypeId) = CAny(uint32_t(122));
    CSenderMediaConfig config(CSharedPtr<const IAudioEncoder>(), encoderConfig, CSharedPtr<const IRtpPacker>(),
                              packerConfig);
    // The capture has to exist before the readers run, because they are what writes the messages.
    CLogCapture capture;
    EXPECT_EQ(config.audioEncoderUiConfigStr(), "");
    EXPECT_EQ(config.payloadTypeId(), 0);
    EXPECT_TRUE(capture.has("value for key uiConfigStr had wrong type:")) << capture.debug();
    EXPECT_TRUE(capture.has("value for key payloadTypeId had wrong type:")) << capture.debug();
}

class CodecFactoryBase : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so prototypes and factory start unused,
    // unlike the global counters.
    CSharedPtr<const IAudioEncoder> m_encoderPrototype{new CTestEncoder};
    CSharedPtr<const IRtpPacker> m_packerPrototype{new CTestPacker};
    CTestFactory m_factory;

    // Separate frame sizes for the two maps let a test notice if the encoder were given the
    // packer's map or the other way round.
    CSenderMediaConfig config(uint32_t encoderFrameSize, uint32_t packerFrameSize)
    {
        return CSenderMediaConfig(m_encoderPrototype, mapWithFrameSize(encoderFrameSize), m_packerPrototype,
                                  mapWithFrameSize(packerFrameSize));
    }
};

TEST_F(CodecFactoryBase, EncoderMissingPartsAreRefused)
{
    CSharedPtr<IAudioEncoder> encoder(new CTestEncoder);
    // Remembered to show that a refused request leaves the caller's encoder in place, not merely
    // some encoder.
    IAudioEncoder* held = encoder.get();
    {
        CLogCapture capture;
        CSenderMediaConfig noPrototype(CSharedPtr<const IAudioEncoder>(), mapWithFrameSize(512), m_packerPrototype,
                                       mapWithFrameSize(512));
        EXPECT_FALSE(m_factory.createAudioEncoder(noPrototype, encoder));
        EXPECT_TRUE(capture.has("icodecfactory:: 1:: CSenderMediaConfig::m_audioEncoderPrototype must not be NULL!"))
            << capture.debug();
    }
    {
        CLogCapture capture;
        CSenderMediaConfig noConfig(m_encoderPrototype, CSharedDataMap(), m_packerPrototype, mapWithFrameSize(512));
        EXPECT_FALSE(m_factory.createAudioEncoder(noConfig, encoder));
        EXPECT_TRUE(capture.has("CSenderMediaConfig::m_audioEncoderConfig must not be NULL!")) << capture.debug();
    }
    EXPECT_EQ(encoder.get(), held);
}

TEST_F(CodecFactoryBase, EncoderIsMadeAndConfigured)
{
    CSharedPtr<IAudioEncoder> encoder;
    // Taken after the fixture exists; the difference of one afterwards shows that a single
    // instance was requested from the prototype.
    const int before = g_newInstances.load();
    const CSenderMediaConfig media = config(480, 512);
    ASSERT_TRUE(m_factory.createAudioEncoder(media, encoder));
    ASSERT_TRUE(encoder);
    EXPECT_EQ(g_newInstances.load(), before + 1);
    EXPECT_NE(encoder.get(), m_encoderPrototype.get());
    CDataMap applied;
    encoder->getConfig(applied);
    uint32_t frameSize = 0;
    EXPECT_TRUE(applied.value(s_frameSize, frameSize));
    EXPECT_EQ(frameSize, 480u);
    // The encoder wrote into a copy, not into the configuration's own map.
    EXPECT_TRUE(applied.contains(s_codecName));
    // The map is shared through the configuration, so a module writing into it directly would
    // alter later uses of the same entry.
    EXPECT_FALSE(media.m_audioEncoderConfig->contains(s_codecName));
}

// When the caller's encoder has the prototype's class, the factory only calls setConfig on it, so
// the object and pointers to it stay valid.
TEST_F(CodecFactoryBase, EncoderOfThePrototypesClassIsReconfiguredInPlace)
{
    CSharedPtr<IAudioEncoder> encoder;
    ASSERT_TRUE(m_factory.createAudioEncoder(config(480, 512), encoder));
    IAudioEncoder* first = encoder.get();
    const int before = g_newInstances.load();

    ASSERT_TRUE(m_factory.createAudioEncoder(config(512, 512), encoder));
    EXPECT_EQ(encoder.get(), first);
    EXPECT_EQ(g_newInstances.load(), before); // no newInstance
    // Once when it was created with 480 and once when it was changed to 512.
    EXPECT_EQ(static_cast<CTestEncoder*>(first)->m_configured, 2);

    CLogCapture capture;
    // A refused reconfiguration returns false but keeps the encoder, which still holds the
    // configuration with 512, since setConfig refuses before storing.
    EXPECT_FALSE(m_factory.createAudioEncoder(config(kRefusedFrameSize, 512), encoder));
    EXPECT_EQ(encoder.get(), first);
    EXPECT_TRUE(capture.has("icodecfactory:: 1:: failed to reconfigure audio encoder: {frameSize:999"))
        << capture.debug();
}

TEST_F(CodecFactoryBase, EncoderOfAnotherClassIsReplaced)
{
    // Matching the interface is not enough for reuse; the concrete class has to match the
    // prototype's.
    CSharedPtr<IAudioEncoder> encoder(new COtherEncoder);
    ASSERT_TRUE(m_factory.createAudioEncoder(config(480, 512), encoder));
    EXPECT_NE(dynamic_cast<CTestEncoder*>(encoder.get()), nullptr);
}

// The new encoder is configured before it replaces the old one, so a refusal costs the caller
// nothing.
TEST_F(CodecFactoryBase, RefusedNewEncoderLeavesThePreviousOne)
{
    CSharedPtr<IAudioEncoder> previous(new COtherEncoder);
    CSharedPtr<IAudioEncoder> encoder = previous;
    // Read once the previous encoder exists. The prototypes belong to the fixture and outlive the
    // temporary configuration, so the rise by one can only come from the rejected instance.
    const int destroyedBefore = g_destroyed.load();
    CLogCapture capture;
    EXPECT_FALSE(m_factory.createAudioEncoder(config(kRefusedFrameSize, 512), encoder));
    EXPECT_EQ(encoder.get(), previous.get());
    EXPECT_EQ(g_destroyed.load(), destroyedBefore + 1); // the refused new encoder
    EXPECT_TRUE(capture.has("failed to configure audio encoder: {frameSize:999")) << capture.debug();
}

TEST_F(CodecFactoryBase, EncoderPrototypeWithoutInstances)
{
    // The true argument makes newInstance() return null, which the factory must report without
    // touching the empty pointer.
    CSenderMediaConfig broken(CSharedPtr<const IAudioEncoder>(new CTestEncoder(true)), mapWithFrameSize(512),
                              m_packerPrototype, mapWithFrameSize(512));
    CSharedPtr<IAudioEncoder> encoder;
    CLogCapture capture;
    EXPECT_FALSE(m_factory.createAudioEncoder(broken, encoder));
    EXPECT_FALSE(encoder);
    EXPECT_TRUE(capture.has("failed to create new audio encoder module!")) << capture.debug();
}

// Unlike an encoder, a packer of the same class with the same configuration is not reused.
TEST_F(CodecFactoryBase, PackerIsAlwaysMadeAnew)
{
    CSharedPtr<IRtpPacker> packer;
    ASSERT_TRUE(m_factory.createRtpPacker(config(512, 480), packer));
    IRtpPacker* first = packer.get();
    ASSERT_TRUE(first);
    CDataMap applied;
    packer->getConfig(applied);
    uint32_t frameSize = 0;
    EXPECT_TRUE(applied.value(s_frameSize, frameSize));
    EXPECT_EQ(frameSize, 480u);

    // Keeps the first packer alive. Were it freed, the second could be allocated at the same
    // address and the comparison of pointers would fail by chance.
    CSharedPtr<IRtpPacker> keep = packer;
    ASSERT_TRUE(m_factory.createRtpPacker(config(512, 480), packer));
    EXPECT_NE(packer.get(), first);
}

// The failures leave different results: a missing part or a null instance gives an empty pointer,
// whereas a refused configuration leaves a new packer behind. A caller must therefore check the
// return value, not the pointer.
TEST_F(CodecFactoryBase, PackerFailures)
{
    CSharedPtr<IRtpPacker> packer(new CTestPacker);
    {
        CLogCapture capture;
        CSenderMediaConfig noConfig(m_encoderPrototype, mapWithFrameSize(512), m_packerPrototype, CSharedDataMap());
        EXPECT_FALSE(m_factory.createRtpPacker(noConfig, packer));
        EXPECT_FALSE(packer); // emptied even though it held one
        EXPECT_TRUE(capture.has("CSenderMediaConfig::m_rtpPackerConfig must not be NULL!")) << capture.debug();
    }
    {
        CLogCapture capture;
        CSenderMediaConfig noPrototype(m_encoderPrototype, mapWithFrameSize(512), CSharedPtr<const IRtpPacker>(),
                                       mapWithFrameSize(512));
        // Refilled because the previous block emptied it; otherwise the check below could not tell
        // clearing from leaving it alone.
        packer = CSharedPtr<IRtpPacker>(new CTestPacker);
        EXPECT_FALSE(m_factory.createRtpPacker(noPrototype, packer));
        EXPECT_FALSE(packer);
        EXPECT_TRUE(capture.has("CSenderMediaConfig::m_rtpPackerPrototype must not be NULL!")) << capture.debug();
    }
    {
        CLogCapture capture;
        CSenderMediaConfig broken(m_encoderPrototype, mapWithFrameSize(512),
                                  CSharedPtr<const IRtpPacker>(new CTestPacker(true)), mapWithFrameSize(512));
        EXPECT_FALSE(m_factory.createRtpPacker(broken, packer));
        EXPECT_FALSE(packer);
        EXPECT_TRUE(capture.has("failed to create new RTP packer module!")) << capture.debug();
    }
    {
        CLogCapture capture;
        EXPECT_FALSE(m_factory.createRtpPacker(config(512, kRefusedFrameSize), packer));
        ASSERT_TRUE(packer); // the new, unconfigured packer stays
        // Zero shows that this is an instance which accepted no configuration; the static_cast is
        // valid because the prototype creates CTestPacker objects.
        EXPECT_EQ(static_cast<CTestPacker*>(packer.get())->m_configured, 0);
        EXPECT_TRUE(capture.has("failed to configure RTP packer: {frameSize:999")) << capture.debug();
    }
}

TEST_F(CodecFactoryBase, KeepsStreamIdMonitorCoreAndNodeId)
{
    CSharedStreamId first = CStreamId::createInbound("", "", "");
    m_factory.setStreamId(first);
    EXPECT_EQ(m_factory.streamId().get(), first.get());
    // The factory holds a reference of its own beside the local one.
    EXPECT_EQ(first.useCount(), 2u);
    m_factory.setStreamId(first); // same count: nothing changes
    EXPECT_EQ(first.useCount(), 2u);
    CSharedStreamId second = CStreamId::createOutbound("me", 7, "", "");
    m_factory.setStreamId(second);
    // Replacing the stream id releases the old one, so just the local pointer is left.
    EXPECT_EQ(first.useCount(), 1u);
    EXPECT_EQ(m_factory.streamId()->ssrc(), 7u);

    CSharedMonitorCore core(new CMonitorCore);
    m_factory.setMonitorCore(core);
    EXPECT_EQ(m_factory.monitorCore().get(), core.get());
    // A null core is accepted and is the way to make the factory let go of the current one.
    m_factory.setMonitorCore(CSharedMonitorCore());
    EXPECT_EQ(core.useCount(), 1u);

    m_factory.setMonitorNodeId(4097);
    EXPECT_EQ(m_factory.nodeId(), 4097u);
}

TEST(PayloadType, ParametersAreFoundIgnoringCase)
{
    SPayloadType type;
    EXPECT_EQ(type.channels, 1u);
    // The keys differ in case and so are separate entries, although a lookup treats the last two
    // as equal. Uppercase S (0x53) sorts before lowercase s (0x73), so 99 wins over 13.
    type.parameters = {{"mode", "AAC-hbr"}, {"sizelength", "13"}, {"SizeLength", "99"}};
    std::string value = "untouched";
    EXPECT_TRUE(type.getParameter("MODE", value));
    EXPECT_EQ(value, "AAC-hbr");
    // First in map order: "SizeLength" sorts before "sizelength".
    EXPECT_TRUE(type.getParameter("sizeLength", value));
    EXPECT_EQ(value, "99");
    // Reset to a marker value, since a failed lookup must leave the output as it was.
    value = "untouched";
    EXPECT_FALSE(type.getParameter("indexLength", value));
    EXPECT_EQ(value, "untouched");
}

TEST(Content, FindsTheFirstPayloadTypeWithAnId)
{
    SContent content;
    EXPECT_EQ(content.mediaType, SContent::kMediaUnknown);
    EXPECT_EQ(content.findPayloadType(122), nullptr);
    SPayloadType a;
    a.payloadTypeId = 122;
    a.mediaSubtype = "X-QWB-ACE";
    SPayloadType b = a;
    b.mediaSubtype = "second";
    SPayloadType c;
    c.payloadTypeId = 96;
    // The entry with 96 comes first and has to be skipped; of the two with 122 the earlier one is
    // returned, recognised by its subtype.
    content.payloadTypes = {c, a, b};
    ASSERT_NE(content.findPayloadType(122), nullptr);
    EXPECT_EQ(content.findPayloadType(122)->mediaSubtype, "X-QWB-ACE");
    EXPECT_EQ(content.findPayloadType(97), nullptr);

    EXPECT_EQ(SContent::mediaTypeName(SContent::kMediaAudio), "audio");
    // A number outside the known media types maps to a name instead of failing.
    EXPECT_EQ(SContent::mediaTypeName(9), "unknown");
    EXPECT_EQ(STransportCandidate::typeName(STransportCandidate::kServerReflexive), "srflx");
}

} // namespace
