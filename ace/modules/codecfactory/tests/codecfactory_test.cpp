// The codec factory with the modules registered in this system (AAC-ELD encoder and decoder,
// ACE packer and depacker), reached through the module registry.
#include "ace_codecfactory.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_types.h>
#include <hfxtest/logcapture.h>

using namespace mmt::ace;
using hfx::test::CLogCapture;
using mmt::niti::CSharedPtr;

namespace {

// Goes through the registry as an application would, then casts down to CCodecFactory, because
// setClock and contentDescription are declared there without override. The result is not checked
// here; configuredFactory uses it straight away, and only ModuleInfoAndDefaults asserts it first.
CSharedPtr<CCodecFactory> newFactory()
{
    CSharedPtr<ICodecFactory> created = CModuleManager::instance().createModule<ICodecFactory>("orvane.ace.codecfactory");
    return dynamicPointerCast<CCodecFactory>(created);
}

// Starts from the defaults that getConfig gives and overwrites just the three audio values, so
// further keys of the config go back into setConfig unchanged. A refused config is reported with
// EXPECT_TRUE rather than ASSERT_TRUE, since the ASSERT macros need a function that returns void;
// the factory is returned either way.
CSharedPtr<CCodecFactory> configuredFactory(uint32_t frameSize, uint32_t channels, uint32_t rate)
{
    CSharedPtr<CCodecFactory> factory = newFactory();
    CDataMap config;
    factory->getConfig(config);
    config.set(s_frameSize, frameSize);
    config.set(s_channels, channels);
    config.set(s_sampleRate, rate);
    EXPECT_TRUE(factory->setConfig(config));
    // Every call a second later: these tests make many decoders from one factory.
    factory->setClock([t = int64_t(0)]() mutable { return t += 1000; });
    return factory;
}

// Keeps the order of the factory's list, so comparing the result with a literal vector checks the
// preference order as well as which configurations exist.
std::vector<std::string> encoderTexts(const ICodecFactory& factory)
{
    CSenderMediaConfigList list;
    factory.getSenderMediaConfigs(list);
    std::vector<std::string> texts;
    for (const auto& entry : list)
        texts.push_back(entry->audioEncoderUiConfigStr());
    return texts;
}

// Leaves the format parameters empty; a test about "mpeg4-generic" parameters has to fill them in
// itself, as the lambda in PayloadTypeMatchingTable does.
SPayloadType payloadType(uint8_t id, const std::string& name, uint32_t clockRate, uint32_t channels)
{
    SPayloadType type;
    type.payloadTypeId = id;
    type.mediaSubtype = name;
    type.rtpClockRate = clockRate;
    type.channels = channels;
    return type;
}

// Builds a peer description whose media type and transport the factory accepts, so a test of a
// refusal changes a single field. The name "peer" differs from the "test" of the factory's own
// description, which lets the negotiation tests tell whose name was kept.
SContent audioContent(std::vector<SPayloadType> types)
{
    SContent content;
    content.name = "peer";
    content.mediaType = SContent::kMediaAudio;
    content.transportProtocol = "RTP/AVP";
    content.payloadTypes = std::move(types);
    return content;
}

// Uses newFactory and not configuredFactory because it looks at the state before any setConfig:
// the defaults can already be read, but the list of sender configurations is still empty.
TEST(CodecFactory, ModuleInfoAndDefaults)
{
    CSharedPtr<CCodecFactory> factory = newFactory();
    ASSERT_TRUE(factory);
    SModuleInfo info;
    ASSERT_TRUE(factory->getModuleInfo(info));
    EXPECT_EQ(info.id, "orvane.ace.codecfactory");
    EXPECT_EQ(info.description, "ACE Codec Factory");
    EXPECT_EQ(info.version, "0.1");
    EXPECT_EQ(info.apiVersion, 1u);
    CDataMap config;
    factory->getConfig(config);
    uint32_t value = 0;
    // The left side of the && fails for an absent key, so a number left in the variable by an
    // earlier read cannot pass for a stored default.
    EXPECT_TRUE(config.value(s_frameSize, value) && value == 512);
    EXPECT_TRUE(config.value(s_channels, value) && value == 2);
    EXPECT_TRUE(config.value(s_sampleRate, value) && value == 44100);
    CSenderMediaConfigList list;
    factory->getSenderMediaConfigs(list);
    EXPECT_TRUE(list.empty());
}

// The voice configuration: three AAC-ELD proposals over one shared ACE packer configuration,
// described by the single payload type 122.
TEST(CodecFactory, VoiceConfigurationList)
{
    CSharedPtr<CCodecFactory> factory = configuredFactory(512, 1, 44100);
    CSenderMediaConfigList list;
    factory->getSenderMediaConfigs(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(encoderTexts(*factory),
              (std::vector<std::string>{"AAC-ELD 1ch 44100Hz 64kb/s", "AAC-ELD 1ch 24000Hz 48kb/s",
                                        "AAC-ELD 1ch 22050Hz 32kb/s"}));
    // The preference of an entry equals its place in the list, 0 being the most wanted. The packer
    // configurations are compared by address, because the proposals must share one object and not
    // just hold equal values.
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->m_preference, int32_t(i));
        EXPECT_EQ(list[i]->m_state, CSenderMediaConfig::kStateNotNegotiated);
        EXPECT_EQ(list[i]->m_rtpPackerConfig.get(), list[0]->m_rtpPackerConfig.get());
        EXPECT_EQ(list[i]->payloadTypeId(), 122);
        EXPECT_EQ(list[i]->rtpPackerUiConfigStr(), "X-QWB-ACE");
        SModuleInfo info;
        list[i]->m_audioEncoderPrototype->getModuleInfo(info);
        EXPECT_EQ(info.id, "orvane.coreaudio.aaceldenc");
    }
    // Starts at 99 so that the 0 expected for the clock rate must have been read from the map; a
    // variable starting at 0 would hide a read that wrote nothing.
    uint32_t value = 99;
    EXPECT_TRUE(list[0]->m_rtpPackerConfig->value(s_rtpClockRate, value) && value == 0);
    EXPECT_TRUE(list[0]->m_rtpPackerConfig->value(s_channels, value) && value == 1);

    const SContent& content = factory->contentDescription();
    EXPECT_EQ(content.name, "test");
    EXPECT_EQ(content.mediaType, SContent::kMediaAudio);
    EXPECT_EQ(content.transportProtocol, "RTP/AVP");
    ASSERT_EQ(content.payloadTypes.size(), 1u);
    EXPECT_EQ(content.payloadTypes[0].payloadTypeId, 122);
    EXPECT_EQ(content.payloadTypes[0].mediaSubtype, "X-QWB-ACE");
    EXPECT_EQ(content.payloadTypes[0].rtpClockRate, 0u);
    EXPECT_EQ(content.payloadTypes[0].channels, 1u);
}

// With two input channels the stereo proposals come first and the mono ones follow. The last three
// texts are the same as the whole list of the one-channel test, so a change to the mono candidates
// has to be made in both tests.
TEST(CodecFactory, StereoInputProposesStereoFirst)
{
    CSharedPtr<CCodecFactory> factory = configuredFactory(512, 2, 44100);
    EXPECT_EQ(encoderTexts(*factory),
              (std::vector<std::string>{"AAC-ELD 2ch 44100Hz 128kb/s", "AAC-ELD 2ch 44100Hz 64kb/s",
                                        "AAC-ELD 1ch 44100Hz 64kb/s", "AAC-ELD 1ch 24000Hz 48kb/s",
                                        "AAC-ELD 1ch 22050Hz 32kb/s"}));
}

// Every configuration the factory proposes sets up a working encoder and packer.
TEST(CodecFactory, EveryProposedConfigurationInitialises)
{
    // Runs 2 x 4 x 2 = 16 factory configurations, and for each entry of each list goes from
    // encoder to encoded data to decoder. SCOPED_TRACE names the combination in a failure message.
    for (uint32_t channels : {1u, 2u}) {
        for (uint32_t rate : {22050u, 24000u, 44100u, 48000u}) {
            for (uint32_t frameSize : {480u, 512u}) {
                SCOPED_TRACE(std::to_string(channels) + "ch " + std::to_string(rate) + "Hz " + std::to_string(frameSize));
                CSharedPtr<CCodecFactory> factory = configuredFactory(frameSize, channels, rate);
                CSenderMediaConfigList list;
                factory->getSenderMediaConfigs(list);
                // Just a lower bound, because the number of proposals depends on the input:
                // RefusedCandidateLeavesTheOthers shows candidates dropping out at a low rate. The
                // exact lists are checked in the tests above.
                EXPECT_GE(list.size(), 2u);
                for (const auto& entry : list) {
                    CSharedPtr<IAudioEncoder> encoder;
                    EXPECT_TRUE(factory->createAudioEncoder(*entry, encoder)) << entry->audioEncoderUiConfigStr();
                    CSharedPtr<IRtpPacker> packer;
                    EXPECT_TRUE(factory->createRtpPacker(*entry, packer));
                    // The missing encoder has already been reported by the EXPECT_TRUE above;
                    // skipping the rest avoids using a null pointer and lets the remaining entries
                    // still run.
                    if (!encoder)
                        continue;
                    // Reconfiguring the same encoder with the configuration works as well.
                    EXPECT_TRUE(factory->createAudioEncoder(*entry, encoder));
                    // The buffer takes the format the encoder itself asks for, so the test needs
                    // no rule of its own for how a proposal's rate and channels relate to those of
                    // the factory.
                    const mmt::niti::SAudioFormat format = encoder->getInputFormat();
                    CAudioDataUnit audio;
                    audio.setAudioBuffer(mmt::niti::CAudioBuffer(format));
                    std::list<CEncodedDataUnit> encoded;
                    EXPECT_TRUE(encoder->encode(audio, encoded));
                    // Has to be an ASSERT, since calling front() on an empty list in the next line
                    // is undefined behaviour.
                    ASSERT_EQ(encoded.size(), 1u);
                    CSharedDataMap media = encoded.front().mediaConfig();
                    ASSERT_TRUE(media);
                    CSharedPtr<IAudioDecoder> decoder;
                    // Works on a copy because the map is shared with the encoded unit. The
                    // encoder's map skips the packer and depacker here, so the media subtype is
                    // set by hand before the decoder is requested.
                    CDataMap codecConfig(*media);
                    codecConfig.set(s_mediaSubtype, std::string("X-QWB-ACE"));
                    EXPECT_TRUE(factory->createAudioDecoder(codecConfig, decoder));
                }
            }
        }
    }
}

// Begins with a factory that already works, so that each refused setConfig can also be shown to
// leave the earlier state untouched: stored config, list and content description.
TEST(CodecFactory, SetConfigRefusesMissingOrZeroValues)
{
    CSharedPtr<CCodecFactory> factory = configuredFactory(512, 1, 44100);
    // A zero value and an absent key are refused with the same kind of message: the frameSize case
    // removes the key, yet the expected text reads "frameSize=0".
    const struct {
        const CId* key;
        bool remove;
        const char* text;
    } cases[] = {
        {&s_sampleRate, false, "invalid property: sampleRate=0"},
        {&s_channels, false, "invalid property: channels=0"},
        {&s_frameSize, true, "invalid property: frameSize=0"},
    };
    for (const auto& c : cases) {
        // Created anew for each case, so a message logged by an earlier case cannot satisfy the
        // check of a later one.
        CLogCapture log({"codecfactory"}, 1);
        CDataMap config;
        factory->getConfig(config);
        if (c.remove)
            config.remove(*c.key);
        else
            config.set(*c.key, uint32_t(0));
        EXPECT_FALSE(factory->setConfig(config));
        EXPECT_TRUE(log.has(c.text)) << log.debug();
        // The values are read back from the factory and not from the local map, which holds the
        // refused input. The 44100, the three encoders and the single payload type all stem from
        // configuredFactory.
        CDataMap after;
        factory->getConfig(after);
        uint32_t value = 0;
        EXPECT_TRUE(after.value(s_sampleRate, value) && value == 44100);
        EXPECT_EQ(encoderTexts(*factory).size(), 3u);
        EXPECT_EQ(factory->contentDescription().payloadTypes.size(), 1u);
    }
}

// At 1000 Hz only the 24000 Hz candidate can be set up: it is kept. With "testing" the
// refused candidate fails the whole list and the previous configuration stays.
TEST(CodecFactory, RefusedCandidateLeavesTheOthers)
{
    CSharedPtr<CCodecFactory> factory = configuredFactory(512, 1, 44100);
    CDataMap config;
    factory->getConfig(config);
    config.set(s_sampleRate, uint32_t(1000));
    ASSERT_TRUE(factory->setConfig(config));
    EXPECT_EQ(encoderTexts(*factory), (std::vector<std::string>{"AAC-ELD 1ch 24000Hz 48kb/s"}));
    CSenderMediaConfigList list;
    factory->getSenderMediaConfigs(list);
    // Stops the test before list[0] is used if the list came out empty.
    ASSERT_EQ(list.size(), 1u);
    CSharedPtr<IAudioEncoder> encoder;
    EXPECT_TRUE(factory->createAudioEncoder(*list[0], encoder));

    CLogCapture log({"codecfactory"}, 1);
    // The map still carries the 1000 Hz that was accepted a moment ago, so the flag is the one
    // difference between the call that succeeds and the one that fails.
    config.set(s_testing, true);
    EXPECT_FALSE(factory->setConfig(config));
    EXPECT_TRUE(log.has("error in creating sender media configs!")) << log.debug();
    CDataMap after;
    factory->getConfig(after);
    uint32_t rate = 0;
    EXPECT_TRUE(after.value(s_sampleRate, rate));
    EXPECT_EQ(rate, 1000u);
    // Starts as true, so the false expected below must come from the stored config and not from
    // the variable's initial value.
    bool testing = true;
    EXPECT_TRUE(after.value(s_testing, testing)); // read once, so stored as false
    EXPECT_FALSE(testing);
}

// Looks ids up in the factory's own description, which after configuredFactory holds just 122. Any
// other id, such as 96, is refused even though it lies in the range RTP leaves for dynamic types.
TEST(CodecFactory, CreateRtpDepackerTable)
{
    CSharedPtr<CCodecFactory> factory = configuredFactory(512, 1, 44100);
    CSharedPtr<IRtpDepacker> depacker;
    ASSERT_TRUE(factory->createRtpDepacker(122, depacker));
    ASSERT_TRUE(depacker);
    SModuleInfo info;
    depacker->getModuleInfo(info);
    EXPECT_EQ(info.id, "orvane.ace.acertpdepacker");

    CLogCapture log({"codecfactory"}, 1);
    // Passes in the pointer that still holds the depacker made above: a failed call has to clear
    // it, so a caller cannot go on with the old one by mistake.
    EXPECT_FALSE(factory->createRtpDepacker(96, depacker));
    EXPECT_FALSE(depacker);
    EXPECT_TRUE(log.has("content description doesn't contain payload type id: 96"));
}

TEST(CodecFactory, DepackerRulesOnOffers)
{
    // Offers are tested through createAnswerFromOffer, which runs the depacker steps on the
    // peer's description.
    CSharedPtr<CCodecFactory> factory = configuredFactory(512, 1, 44100);
    // Each offer holds a single payload type, so refusing it leaves nothing in common and the
    // closing "no successful common modules" message must follow. Where the refusal falls differs:
    // "opus" under id 97 is turned down as an unknown name, while the unknown name "whatever"
    // under id 0 gets as far as the module creation.
    const struct {
        SContent offer;
        const char* text;
    } cases[] = {
        {audioContent({payloadType(10, "X-QWB-ACE", 0, 1)}), "failed to create RTP depacker module"},
        {audioContent({payloadType(96, "PCMU", 8000, 1)}), "failed to create RTP depacker module"},
        {audioContent({payloadType(0, "whatever", 8000, 1)}), "failed to create RTP depacker module"},
        {audioContent({payloadType(97, "opus", 48000, 2)}), "unknown mediaSubtype=opus with payloadId=97"},
    };
    for (const auto& c : cases) {
        CLogCapture log({"codecfactory"}, 3);
        SContent answer;
        EXPECT_FALSE(factory->createAnswerFromOffer(c.offer, answer));
        EXPECT_TRUE(log.has(c.text)) << log.debug();
        EXPECT_TRUE(log.has("create answer from offer failed - no successful common modules"));
        // A failed negotiation must leave no payload type in the answer, so a caller that
        // overlooks the return value still has nothing to send back.
        EXPECT_TRUE(answer.payloadTypes.empty());
    }
    // Both offers contain the ACE payload type that would otherwise be accepted, so the refusal
    // can come only from the one field changed: the media type in the first, the transport
    // protocol in the second.
    SContent video = audioContent({payloadType(122, "X-QWB-ACE", 0, 1)});
    video.mediaType = SContent::kMediaVideo;
    SContent udp = audioContent({payloadType(122, "X-QWB-ACE", 0, 1)});
    udp.transportProtocol = "UDP/TLS/RTP/SAVPF";
    CLogCapture log({"codecfactory"}, 1);
    SContent answer;
    EXPECT_FALSE(factory->createAnswerFromOffer(video, answer));
    EXPECT_TRUE(log.has("unsupported media type in content description: 5"));
    EXPECT_FALSE(factory->createAnswerFromOffer(udp, answer));
    EXPECT_TRUE(log.has("unsupported transport protocol in content description: UDP/TLS/RTP/SAVPF"));
}

// Each row gives the factory a codec configuration as a depacker would and states how far it gets:
// subtype lookup, required keys, choice of a decoder module, or configuring that module. The
// expected text tells these stages apart, so a row that fails for the wrong reason is noticed.
TEST(CodecFactory, CreateAudioDecoderTable)
{
    CSharedPtr<CCodecFactory> factory = configuredFactory(512, 1, 44100);
    // The length is passed explicitly because the bytes end in a zero; built from the bare
    // literal, the string would stop there and lose its last byte.
    const mmt::niti::CByteBuffer eld(std::string("\xF8\xE8\x20\x00", 4));
    const mmt::niti::CByteBuffer usac(std::string("\xF8\xC8\x20\x00", 4)); // object type 42
    const mmt::niti::CByteBuffer lc(std::string("\x12\x10", 2));
    // A null pointer in subtype or asc means that the key is left out of the map, which is a
    // different case from an empty value. An empty text means that no log message is checked.
    struct SCase {
        const char* name;
        const char* subtype; // null: key absent
        const mmt::niti::CByteBuffer* asc;
        bool ok;
        const char* text;
    };
    // Some rows differ in one input on purpose. The same AudioSpecificConfig is accepted without a
    // subtype but refused under "speex", so a given subtype has to be known. "usac" fails when a
    // decoder module is chosen, whereas "aac-lc" gets a module that then refuses the
    // configuration.
    const SCase cases[] = {
        {"ace eld", "X-QWB-ACE", &eld, true, ""},
        {"no subtype, eld", nullptr, &eld, true, ""},
        {"ace without asc", "X-QWB-ACE", nullptr, false, "mpeg4AudioSpecificConfig missing from codec config: {"},
        {"nothing", nullptr, nullptr, false, "failed to create audio decoder module for mediaSubtype=''"},
        {"usac", "X-QWB-ACE", &usac, false, "failed to create audio decoder module for mediaSubtype='X-QWB-ACE'"},
        {"aac-lc", "X-QWB-ACE", &lc, false, "failed to configure audio decoder"},
        {"mpeg4-generic without profile", "mpeg4-generic", &eld, false, "profileLevelId missing from codec config: "},
        {"unknown", "speex", &eld, false, "unknown mediaSubtype=speex"},
        {"amr", "AMR", nullptr, false, "failed to create audio decoder module for mediaSubtype='AMR'"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLogCapture log({"codecfactory", "decoder"}, 3);
        CDataMap codecConfig;
        codecConfig.set(s_payloadTypeId, uint8_t(122));
        if (c.subtype)
            codecConfig.set(s_mediaSubtype, std::string(c.subtype));
        if (c.asc)
            codecConfig.set(s_mpeg4AudioSpecificConfig, *c.asc);
        CSharedPtr<IAudioDecoder> decoder;
        EXPECT_EQ(factory->createAudioDecoder(codecConfig, decoder), c.ok);
        if (*c.text) {
            EXPECT_TRUE(log.has(c.text)) << log.debug();
        }
        if (c.ok) {
            ASSERT_TRUE(decoder);
            std::string text;
            decoder->getUiConfigStr(text);
            // Both accepted rows carry the same AudioSpecificConfig, so the decoder must describe
            // itself identically whether or not a subtype was named.
            EXPECT_EQ(text, "AAC-ELD 1ch 44100Hz");
        }
    }
}

TEST(CodecFactory, PayloadTypeMatchingTable)
{
    // Id, clock rate and channels are fixed here, so two types built by this lambda can differ in
    // nothing but their format parameters.
    auto generic = [](std::map<std::string, std::string> parameters) {
        SPayloadType type = payloadType(96, "mpeg4-generic", 44100, 1);
        type.parameters = std::move(parameters);
        return type;
    };
    // The baseline of the comparison; each map derived from it changes one thing, so a wrong
    // result points to a single rule.
    const std::map<std::string, std::string> full = {{"config", "F8E82000"}, {"constantDuration", "512"},
                                                     {"indexDeltaLength", "3"},  {"indexLength", "0"},
                                                     {"mode", "AAC-hbr"},        {"randomAccessIndication", "0"},
                                                     {"streamType", "5"}};
    std::map<std::string, std::string> noIndexLength = full;
    noIndexLength.erase("indexLength");
    std::map<std::string, std::string> lowerMode = full;
    lowerMode["mode"] = "aac-HBR";
    std::map<std::string, std::string> noConfig = full;
    noConfig.erase("config");
    // Built entry by entry because the keys of a std::map cannot be changed in place. Only the
    // name "mode" becomes upper case; the values stay as they are.
    std::map<std::string, std::string> upperNames;
    for (const auto& p : full)
        upperNames[p.first == "mode" ? "MODE" : p.first] = p.second;
    // A missing parameter is not a mismatch by itself: "indexLength" reads as 0 when absent and so
    // equals the "0" of the full set, but an absent "config" does not match. Case is ignored in
    // parameter names and in the mode value, yet it counts in the subtype, where "MPEG4-generic"
    // and "mpeg4-generic" differ.
    const struct {
        const char* name;
        SPayloadType a, b;
        bool match;
    } cases[] = {
        {"same ace, other id", payloadType(122, "X-QWB-ACE", 0, 1), payloadType(96, "X-QWB-ACE", 0, 1), true},
        {"clock rate differs", payloadType(122, "X-QWB-ACE", 0, 1), payloadType(122, "X-QWB-ACE", 44100, 1), false},
        {"channels differ", payloadType(122, "X-QWB-ACE", 0, 1), payloadType(122, "X-QWB-ACE", 0, 2), false},
        {"name case", payloadType(96, "MPEG4-generic", 44100, 1), payloadType(96, "mpeg4-generic", 44100, 1), false},
        {"missing indexLength reads 0", generic(full), generic(noIndexLength), true},
        {"mode case", generic(full), generic(lowerMode), true},
        {"parameter name case", generic(full), generic(upperNames), true},
        {"config missing", generic(full), generic(noConfig), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCodecFactory::s_payloadTypesMatch(c.a, c.b), c.match) << c.name;
}

// Takes one factory through an accepted offer, a refused one, a reset and an offer of its own. The
// steps build on each other: the description name and the entry states checked later are those the
// earlier calls left behind.
TEST(CodecFactory, NegotiationAcceptsTheAcePayloadType)
{
    CSharedPtr<CCodecFactory> factory = configuredFactory(512, 1, 44100);
    CSenderMediaConfigList before;
    // Holds the shared pointers from before the negotiation, so the loop below can compare
    // addresses and show that the entries were updated in place.
    factory->getSenderMediaConfigs(before);

    // The type without a counterpart stands first, so the test also shows that the factory passes
    // over it and goes on to 122 instead of giving up or answering with both.
    SContent offer = audioContent({payloadType(96, "mpeg4-generic", 44100, 1), payloadType(122, "X-QWB-ACE", 0, 1)});
    SContent answer;
    ASSERT_TRUE(factory->createAnswerFromOffer(offer, answer));
    ASSERT_EQ(answer.payloadTypes.size(), 1u);
    EXPECT_EQ(answer.payloadTypes[0].payloadTypeId, 122);
    EXPECT_EQ(answer.name, "peer");
    CSenderMediaConfigList list;
    factory->getSenderMediaConfigs(list);
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->m_state, CSenderMediaConfig::kStateAccepted);
        EXPECT_EQ(list[i]->m_preference, int32_t(i));
        EXPECT_EQ(list[i].get(), before[i].get()); // same id: not replaced
    }

    // A clock rate the factory does not describe: every configuration is rejected.
    SContent wrongRate = audioContent({payloadType(122, "X-QWB-ACE", 44100, 1)});
    CLogCapture log({"codecfactory"}, 1);
    // The answer object still holds the payload type of the successful call, so the check after
    // this line shows that a failure empties it.
    EXPECT_FALSE(factory->createAnswerFromOffer(wrongRate, answer));
    EXPECT_TRUE(answer.payloadTypes.empty());
    factory->getSenderMediaConfigs(list);
    for (const auto& entry : list) {
        EXPECT_EQ(entry->m_state, CSenderMediaConfig::kStateRejected);
        // A rejected entry stays in the list and is marked by the state together with preference
        // -1, so code that walks the list must look at the state and not rely on presence.
        EXPECT_EQ(entry->m_preference, -1);
    }
    EXPECT_TRUE(log.has("could not create a single payload type!"));

    // Reset keeps preferences; an offer renumbers in list order.
    factory->resetSenderMediaConfigStates();
    factory->getSenderMediaConfigs(list);
    for (const auto& entry : list)
        EXPECT_EQ(entry->m_state, CSenderMediaConfig::kStateNotNegotiated);
    SContent own;
    ASSERT_TRUE(factory->createOffer(own));
    // After the reset the three configurations yield one payload type again, although the
    // negotiation before it ended with none.
    ASSERT_EQ(own.payloadTypes.size(), 1u);
    EXPECT_EQ(own.name, "peer"); // the description the last answer left
    // The list has been filled several times by now. Preference equal to index holds only if the
    // call replaces the contents: if it appended, index 3 would carry preference 0.
    factory->getSenderMediaConfigs(list);
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i]->m_preference, int32_t(i));
}

// Formats are matched without regard to the id, so the peer's 100 is accepted for the factory's
// 122. From then on the peer's id applies, both in the entries and in the factory's description.
TEST(CodecFactory, AnswerWithAnotherIdReplacesConfigurations)
{
    CSharedPtr<CCodecFactory> factory = configuredFactory(512, 1, 44100);
    CSenderMediaConfigList before;
    factory->getSenderMediaConfigs(before);
    // The peer answers with its own id for the ACE format.
    SContent peerAnswer = audioContent({payloadType(100, "X-QWB-ACE", 0, 1)});
    ASSERT_TRUE(factory->updateFromAnswer(peerAnswer));
    CSenderMediaConfigList list;
    factory->getSenderMediaConfigs(list);
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < list.size(); ++i) {
        // The id change must produce new objects and not alter the existing ones, because the list
        // hands out shared pointers and a holder of the old list would otherwise see its id
        // change.
        EXPECT_NE(list[i].get(), before[i].get());
        EXPECT_EQ(list[i]->payloadTypeId(), 100);
        EXPECT_EQ(list[i]->m_state, CSenderMediaConfig::kStateAccepted);
        EXPECT_EQ(before[i]->payloadTypeId(), 122); // an earlier copy keeps the old objects
    }
    ASSERT_EQ(factory->contentDescription().payloadTypes.size(), 1u);
    EXPECT_EQ(factory->contentDescription().payloadTypes[0].payloadTypeId, 100);
    // An answer changes the payload types but not the name of the description, unlike
    // createAnswerFromOffer, which takes over the name of the offer.
    EXPECT_EQ(factory->contentDescription().name, "test");

    // An answer that matches nothing leaves no payload type.
    CLogCapture log({"codecfactory"}, 1);
    // Unlike a refused setConfig, a failed answer does not bring back the earlier state: the
    // payload type 100 accepted above is gone as well.
    EXPECT_FALSE(factory->updateFromAnswer(audioContent({payloadType(0, "PCMU", 8000, 1)})));
    EXPECT_TRUE(factory->contentDescription().payloadTypes.empty());
}

} // namespace

namespace {

// A peer that changes its AudioSpecificConfig with every packet gets a handful of decoders,
// then one per interval.
TEST(CodecFactory, DecodersAreMadeAtALimitedRate)
{
    CSharedPtr<CCodecFactory> factory = configuredFactory(512, 1, 44100);
    int64_t now = 1000;
    // Replaces the self-advancing clock that configuredFactory installed, with which the limit
    // would not be reached. The lambda refers to the local variable, so the test moves time by
    // changing it.
    factory->setClock([&now] { return now; });
    CDataMap codecConfig;
    codecConfig.set(s_mediaSubtype, std::string("X-QWB-ACE"));
    codecConfig.set(s_mpeg4AudioSpecificConfig, mmt::niti::CByteBuffer(std::string("\xF8\xE8\x20\x00", 4)));
    // Makes the given number of requests at one clock reading and returns how many succeeded. A
    // refused request must also leave the pointer empty.
    auto made = [&](int calls) {
        int count = 0;
        for (int i = 0; i < calls; ++i) {
            CSharedPtr<IAudioDecoder> decoder;
            if (factory->createAudioDecoder(codecConfig, decoder)) {
                EXPECT_TRUE(decoder);
                ++count;
            } else {
                EXPECT_FALSE(decoder);
            }
        }
        return count;
    };
    CLogCapture log({"codecfactory"}, 1);
    // The clock stands still, so of 86 requests the first 4 succeed and the other 82 are refused.
    EXPECT_EQ(made(86), CCodecFactory::s_decoderBurst);
    EXPECT_TRUE(log.has("audio decoders requested too often"));
    now += CCodecFactory::s_decoderIntervalMs - 1;
    // At 499 ms the next decoder is still 1 ms away. These ten refused requests must not push the
    // interval back, as the following step expects one decoder at exactly 500 ms.
    EXPECT_EQ(made(10), 0);
    now += 1;
    EXPECT_EQ(made(10), 1);
    // Ten intervals, or 5000 ms, would be worth ten decoders, but only 4 are granted.
    now += 10 * CCodecFactory::s_decoderIntervalMs; // the bucket holds no more than a burst
    EXPECT_EQ(made(86), CCodecFactory::s_decoderBurst);
}

} // namespace
