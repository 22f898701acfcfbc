/*
 * Works out which audio codec and RTP payload format pairs this system can send, and negotiates
 * them with a peer through offer and answer descriptions. setConfig has to succeed first: it asks
 * the registered encoders for proposals, has a packer try each packer configuration, and fills a
 * list of sender entries. The offer and answer methods then change the state and preference of
 * those entries, and updateContentDesc turns the list into the payload types of the current
 * description. Depackers are created from that description and decoders from a codec
 * configuration, the latter at a limited rate when requested through the public method.
 */
#include "ace_codecfactory.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <mmtniti/log.h>

#include <ace/ace_asc.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_types.h>

namespace mmt::ace {

using mmt::niti::CSharedPtr;

namespace {

constexpr const char* kTag = "codecfactory";

// Module ids the factory knows. Only the AAC-ELD codecs and the ACE payload format are
// registered in this system; the others are skipped when not registered.
constexpr const char* kAceRtpPacker = "orvane.ace.acertppacker";
constexpr const char* kAceRtpDepacker = "orvane.ace.acertpdepacker";
constexpr const char* kRfc3640RtpPacker = "orvane.ace.rfc3640rtppacker";
constexpr const char* kRfc3640RtpDepacker = "orvane.ace.rfc3640rtpdepacker";
constexpr const char* kRfc4867RtpPacker = "orvane.ace.rfc4867rtppacker";
constexpr const char* kRfc4867RtpDepacker = "orvane.ace.rfc4867rtpdepacker";
constexpr const char* kRfc3551RtpPacker = "orvane.ace.rfc3551rtppacker";
constexpr const char* kRfc3551RtpDepacker = "orvane.ace.rfc3551rtpdepacker";
constexpr const char* kAmrEncoder = "orvane.ace.ocamrencoder";
constexpr const char* kAmrDecoder = "orvane.ace.ocamrdecoder";
constexpr const char* kTevraEncoder = "orvane.tevraenc";
constexpr const char* kTevraDecoder = "orvane.tevradec";
constexpr const char* kTevraRtpPacker = "orvane.tevrartppacker";
constexpr const char* kTevraRtpDepacker = "orvane.tevrartpdepacker";
constexpr const char* kEvsBasopEncoder = "orvane.evs_basop_encoder";
constexpr const char* kEvsFloatEncoder = "orvane.evs_float_encoder";
constexpr const char* kEvsBasopDecoder = "orvane.evs_basop_decoder";
constexpr const char* kEvsFloatDecoder = "orvane.evs_float_decoder";
constexpr const char* kEvsRtpPacker = "orvane.evs_rtppacker";
constexpr const char* kEvsRtpDepacker = "orvane.evs_rtpdepacker";
constexpr const char* kG711Encoder = "orvane.ace.g711encoder";
constexpr const char* kG711Decoder = "orvane.ace.g711decoder";
constexpr const char* kL16Encoder = "orvane.ace.l16encoder";
constexpr const char* kL16Decoder = "orvane.ace.l16decoder";
constexpr const char* kMp4AudioDecoder = "orvane.mp4audiodec";
constexpr const char* kOtherAacDecoder = "orvane.ace.fdkaacdecoder";
constexpr const char* kAacEldDecoder = "orvane.coreaudio.aacelddec";
constexpr const char* kAndroidAacEldDecoder = "orvane.android.aacelddec";
// AAC encoders in the order they are asked.
constexpr const char* kAacEncoders[] = {
    "orvane.ace.fdkaacldencoder", // low-delay AAC of another codec library
    "orvane.xheaacenc",
    "orvane.ace.fdkaacencoder", // AAC of another codec library
    "orvane.coreaudio.aaceldenc",
    "orvane.android.aaceldenc",
};

// Lies inside the dynamic range below, so CDynamicIds has to step over it. createRtpDepacker
// recognises the ACE format by this number alone, not by a subtype name.
constexpr uint8_t kAcePayloadType = 122;
constexpr uint32_t kFirstDynamicPayloadType = 96;
constexpr uint32_t kLastDynamicPayloadType = 127;

using CConstEncoder = CSharedPtr<const IAudioEncoder>;
using CConstPacker = CSharedPtr<const IRtpPacker>;

// One encoder with one of its proposals. Each pair can end up in two list entries, one over ACE
// and one over RFC 3640, and both entries then point to the same encoder configuration.
struct SAacPair {
    CConstEncoder encoder;
    CSharedDataMap config;
};

// Writes a value only where the map already has the key.
template <typename T>
void replaceIfPresent(CDataMap& map, const CId& key, const T& value)
{
    // Callers first fill the map from the module's own getConfig, so a key the module does not
    // list is left out instead of being added to its configuration.
    if (map.contains(key))
        map.set(key, value);
}

// Changes only the letters A to Z and leaves other bytes alone, whatever the locale.
// s_payloadTypesMatch uses it so that hex text such as "F8" and "f8" compares equal.
std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// Dynamic payload type ids: 96, 97, ... skipping the ACE payload type.
class CDynamicIds {
public:
    // Turns false once 127 has been handed out and m_next is 128. With 122 left out, one run has
    // 31 ids to give. Check this before calling current().
    bool available() const { return m_next <= kLastDynamicPayloadType; }
    uint8_t current() const { return uint8_t(m_next); }
    void advance()
    {
        ++m_next;
        // From 121 the counter goes to 122 and at once on to 123, so current() cannot return the
        // ACE id.
        if (m_next == kAcePayloadType)
            ++m_next;
    }

private:
    uint32_t m_next = kFirstDynamicPayloadType;
};

// A throw-away packer instance proves a packer configuration (and may write effective values
// back into it).
bool packerTrial(const IRtpPacker& prototype, CDataMap& config)
{
    // newInstance hands over a raw pointer that must be deleted on both paths. A null object also
    // ends in the failure branch, because the cast of null is null and deleting null does nothing.
    IModule* object = prototype.newInstance();
    IRtpPacker* packer = dynamic_cast<IRtpPacker*>(object);
    if (!packer) {
        delete object;
        return false;
    }
    const bool ok = packer->setConfig(config);
    delete packer;
    return ok;
}

} // namespace

// Holds the factory's state: the accepted configuration, the sender entries, the current content
// description and the token bucket for decoders. The public methods are mostly thin steps around
// it.
class CCodecFactory::CPrivate {
public:
    CPrivate()
    {
        // These defaults are what getConfig returns before any setConfig. They do not build sender
        // entries; the list stays empty until setConfig runs.
        config.set(s_frameSize, uint32_t(512));
        config.set(s_channels, uint32_t(2));
        config.set(s_sampleRate, uint32_t(44100));
        config.set(s_javaVM, static_cast<void*>(nullptr));
    }

    // Strict mode. When set, an AAC encoder or a G.711 or L16 proposal that cannot be used makes
    // the whole setup fail, where it would otherwise be passed over.
    bool testing() { return config.value<bool>(s_testing); }
    // Copies the factory's Java VM pointer into a module configuration, but only if that module
    // already lists the key, so modules without a need for it are not affected.
    void passJavaVm(CDataMap& target) const
    {
        void* vm = nullptr;
        if (config.value(s_javaVM, vm))
            replaceIfPresent(target, s_javaVM, vm);
    }
    void append(const CConstEncoder& encoder, const CSharedDataMap& encoderConfig, const CConstPacker& packer,
                const CSharedDataMap& packerConfig)
    {
        CSharedSenderMediaConfig entry(new CSenderMediaConfig(encoder, encoderConfig, packer, packerConfig));
        // Entries are numbered from 0 in the order they are created, so the order of the family
        // blocks in createSenderMediaConfigs sets the starting preference.
        entry->m_preference = preferenceCounter++;
        entry->m_state = CSenderMediaConfig::kStateNotNegotiated;
        list.push_back(entry);
    }

    bool createSenderMediaConfigs(uint32_t frameSize, uint32_t channels, uint32_t sampleRate);
    bool createSenderMediaConfigRfc3640(const CConstEncoder& encoder, const CSharedDataMap& encoderConfig,
                                        const CConstPacker& packer, uint8_t payloadTypeId);
    bool runSingleConfigFamily(const CDataMap& request, const CConstEncoder& encoder, const CConstPacker& packer,
                               bool isAmr, CDynamicIds& ids);
    bool runPerProposalFamily(const CDataMap& request, const CConstEncoder& encoder, const CConstPacker& packer,
                              bool isG711, CDynamicIds& ids);
    bool updateContentDesc();
    bool createRtpDepacker(const SContent& content, uint8_t payloadTypeId, CSharedPtr<IRtpDepacker>& depacker) const;
    bool createAudioDecoder(const CDataMap& codecConfig, CSharedPtr<IAudioDecoder>& decoder) const;
    CSharedPtr<IAudioDecoder> createMpeg4AudioDecoder(const mmt::niti::CByteBuffer& asc) const;
    bool removeUnreceivablePayloadTypes(SContent& content) const;
    void matchSenderMediaConfigs(const SContent& content);
    void sortList() { std::sort(list.begin(), list.end(), SSortByPreferenceAndState()); }

    // Takes one decoder creation from the bucket; false when it is empty.
    bool takeDecoderToken()
    {
        // An injected clock has to count milliseconds, since its value is divided by
        // s_decoderIntervalMs. Without one the steady clock is used, which does not jump when the
        // wall time is changed.
        const int64_t now = clock ? clock() : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count();
        // The first request starts with a full bucket, so a burst of s_decoderBurst decoders is
        // possible straight away.
        if (!bucketStarted) {
            bucketStarted = true;
            tokens = CCodecFactory::s_decoderBurst;
            lastRefill = now;
        }
        // If the clock stands still or reads lower than before, nothing is refilled and the
        // difference below cannot become negative.
        if (now > lastRefill) {
            const int64_t refills = (now - lastRefill) / CCodecFactory::s_decoderIntervalMs;
            if (refills > 0) {
                tokens = int32_t(std::min<int64_t>(CCodecFactory::s_decoderBurst, tokens + refills));
                // Moves on by whole intervals only, so the remainder counts towards the next
                // token. After 2.5 intervals, 2 tokens are added and the half interval is kept.
                // Setting it to now instead would lose that half and slow the refill for frequent
                // callers.
                lastRefill += refills * CCodecFactory::s_decoderIntervalMs;
            }
        }
        if (tokens <= 0)
            return false;
        --tokens;
        return true;
    }

    CDataMap config;
    CSenderMediaConfigList list;
    // The current description. createRtpDepacker looks up payload type ids here, so it must follow
    // each change of the list through updateContentDesc.
    SContent content;
    int32_t preferenceCounter = 0;
    CCodecFactory::FClock clock;
    bool bucketStarted = false;
    int32_t tokens = 0;
    int64_t lastRefill = 0;
};

// Rebuilds the list and the description from the registered modules. A payload format is set up
// only when its depacker is registered, so that what is sent can also be received in the same
// format. Returns false when no payload type results, when AMR has no proposals, or in testing
// mode when a required step fails. The blocks share one CDynamicIds, so their order also decides
// who gets the lower ids.
bool CCodecFactory::CPrivate::createSenderMediaConfigs(uint32_t frameSize, uint32_t channels, uint32_t sampleRate)
{
    // Numbering restarts together with the list; append would otherwise continue from the numbers
    // of the previous setup.
    list.clear();
    preferenceCounter = 0;
    const CModuleManager& modules = CModuleManager::instance();

    // The request uses the input keys for channels and sample rate, not the s_channels and
    // s_sampleRate keys of the factory's own configuration. It is merged into each encoder's
    // configuration before proposals are asked for.
    CDataMap request;
    request.set(s_frameSize, frameSize);
    request.set(s_inputChannels, channels);
    request.set(s_inputSampleRate, sampleRate);

    // AAC encoders and their proposals.
    std::vector<SAacPair> aacPairs;
    for (const char* id : kAacEncoders) {
        if (!modules.isRegistered(id))
            continue;
        CConstEncoder encoder = modules.findModule<IAudioEncoder>(id);
        bool failed = !encoder;
        if (encoder) {
            CDataMap encoderConfig;
            encoder->getConfig(encoderConfig);
            encoderConfig.merge(request);
            passJavaVm(encoderConfig);
            // A candidate the encoder could not set up makes proposeConfigs answer false; the
            // proposals that did work are kept all the same, so one refused candidate does not
            // leave the system without voice.
            std::list<CSharedDataMap> proposals;
            failed = !encoder->proposeConfigs(encoderConfig, proposals);
            if (!failed || !testing()) {
                for (const CSharedDataMap& proposal : proposals) {
                    // The proposal is a map of its own, so the VM pointer is written again here
                    // and not only into the configuration that was passed in.
                    passJavaVm(*proposal);
                    aacPairs.push_back({encoder, proposal});
                }
            }
        }
        if (failed && testing())
            return false;
    }

    CDynamicIds ids;

    // AAC-ELD over the ACE payload format.
    if (!aacPairs.empty() && modules.isRegistered(kAceRtpDepacker)) {
        if (CConstPacker packer = modules.findModule<IRtpPacker>(kAceRtpPacker)) {
            CSharedDataMap packerConfig(new CDataMap);
            packer->getConfig(*packerConfig);
            // A single mono configuration serves all AAC pairs, so one trial is enough for the
            // lot. No dynamic id is taken for this format.
            replaceIfPresent(*packerConfig, s_channels, uint32_t(1));
            if (packerTrial(*packer, *packerConfig)) {
                for (const SAacPair& pair : aacPairs)
                    append(pair.encoder, pair.config, packer, packerConfig);
            }
        }
    }

    // AAC over RFC 3640.
    if (!aacPairs.empty() && modules.isRegistered(kRfc3640RtpDepacker)) {
        if (CConstPacker packer = modules.findModule<IRtpPacker>(kRfc3640RtpPacker)) {
            for (const SAacPair& pair : aacPairs) {
                if (!ids.available())
                    break;
                // The id is used up only on success. If the first pair is refused with 96, the
                // second pair tries 96 again, and no gap appears in the numbering.
                if (createSenderMediaConfigRfc3640(pair.encoder, pair.config, packer, ids.current()))
                    ids.advance();
                else if (testing())
                    return false;
            }
        }
    }

    // AMR, Tevra, EVS: one shared packer configuration each.
    if (modules.isRegistered(kAmrDecoder) && modules.isRegistered(kRfc4867RtpDepacker)) {
        CConstEncoder encoder = modules.findModule<IAudioEncoder>(kAmrEncoder);
        CConstPacker packer = modules.findModule<IRtpPacker>(kRfc4867RtpPacker);
        // Only the AMR result is looked at. The same method returns true for Tevra and EVS in all
        // cases, so those calls below ignore it.
        if (encoder && packer && !runSingleConfigFamily(request, encoder, packer, true, ids))
            return false;
    }
    if (modules.isRegistered(kTevraRtpDepacker) && modules.isRegistered(kTevraDecoder)) {
        CConstEncoder encoder = modules.findModule<IAudioEncoder>(kTevraEncoder);
        CConstPacker packer = modules.findModule<IRtpPacker>(kTevraRtpPacker);
        if (encoder && packer)
            runSingleConfigFamily(request, encoder, packer, false, ids);
    }
    if (modules.isRegistered(kEvsRtpDepacker) &&
        (modules.isRegistered(kEvsBasopDecoder) || modules.isRegistered(kEvsFloatDecoder))) {
        // The basop encoder is preferred and the float encoder is taken only if the first cannot
        // be found. createAudioDecoder follows the same order for the decoders.
        CConstEncoder encoder = modules.findModule<IAudioEncoder>(kEvsBasopEncoder);
        if (!encoder)
            encoder = modules.findModule<IAudioEncoder>(kEvsFloatEncoder);
        CConstPacker packer = modules.findModule<IRtpPacker>(kEvsRtpPacker);
        if (encoder && packer)
            runSingleConfigFamily(request, encoder, packer, false, ids);
    }

    // G.711 and L16: one packer configuration per proposal.
    for (bool isG711 : {true, false}) {
        if (!modules.isRegistered(kRfc3551RtpDepacker) || !modules.isRegistered(isG711 ? kG711Decoder : kL16Decoder))
            continue;
        CConstEncoder encoder = modules.findModule<IAudioEncoder>(isG711 ? kG711Encoder : kL16Encoder);
        CConstPacker packer = modules.findModule<IRtpPacker>(kRfc3551RtpPacker);
        if (encoder && packer && !runPerProposalFamily(request, encoder, packer, isG711, ids))
            return false;
    }

    // Starts from an empty description, so nothing from an earlier negotiation remains. The audio
    // media type and "RTP/AVP" are the values createRtpDepacker insists on when it later reads
    // this description.
    SContent fresh;
    fresh.name = "test";
    fresh.mediaType = SContent::kMediaAudio;
    fresh.transportProtocol = "RTP/AVP";
    content = std::move(fresh);
    return updateContentDesc();
}

// Builds a packer configuration for one AAC proposal from the encoder's media description and
// appends an entry if a packer accepts it. A false result leaves the list unchanged, and the
// caller can then reuse the payload type id.
bool CCodecFactory::CPrivate::createSenderMediaConfigRfc3640(const CConstEncoder& encoder,
                                                              const CSharedDataMap& encoderConfig,
                                                              const CConstPacker& packer, uint8_t payloadTypeId)
{
    CSharedDataMap media;
    if (!encoderConfig->value(s_mediaConfig, media) || !media) {
        MMT_DLOG(kTag, 1) << "failed to get media configuration from audio encoder";
        return false;
    }
    // These stay 0 when the media map lacks the key, since the results of the reads below are not
    // checked. Only the audio object type is mandatory.
    uint32_t channels = 0;
    uint32_t clockRate = 0;
    uint32_t bitrate = 0;
    uint32_t frameSize = 0;
    mmt::niti::CByteBuffer asc;
    media->value(s_channels, channels);
    media->value(s_rtpClockRate, clockRate);
    media->value(s_mpeg4AudioSpecificConfig, asc);
    media->value(s_avgAudioBitrate, bitrate);
    encoderConfig->value(s_frameSize, frameSize);
    CAudioObjectType objectType;
    if (!encoderConfig->value(s_mpeg4AudioObjectType, objectType)) {
        MMT_DLOG(kTag, 1) << "failed to get audio object type from encoder configuration";
        return false;
    }
    uint32_t profileLevelId = 0;
    switch (objectType.value()) {
    case 2:
        profileLevelId = 0x29;
        break;
    case 5:
        profileLevelId = 0x2D;
        break;
    case 29:
        profileLevelId = 0x31;
        break;
    case 23:
        profileLevelId = 0x34;
        break;
    case 39:
        // The only case that depends on channels: 1 gives 0x4C, 2 gives 0x4D, and another count,
        // or a missing one read as 0, gives 0 and is refused below.
        profileLevelId = channels == 1 ? 0x4C : channels == 2 ? 0x4D : 0;
        break;
    case 42:
        profileLevelId = 0x48;
        break;
    default:
        break;
    }
    // 0 serves as "no match", so a new object type needs its own case above before it can be sent
    // over RFC 3640.
    if (profileLevelId == 0) {
        MMT_DLOG(kTag, 1) << "failed to select profile-level-id";
        return false;
    }
    CSharedDataMap packerConfig(new CDataMap);
    packer->getConfig(*packerConfig);
    replaceIfPresent(*packerConfig, s_payloadTypeId, payloadTypeId);
    replaceIfPresent(*packerConfig, s_rtpClockRate, clockRate);
    replaceIfPresent(*packerConfig, s_channels, channels);
    replaceIfPresent(*packerConfig, s_rfc3640_streamType, uint32_t(5));
    replaceIfPresent(*packerConfig, s_profileLevelId, profileLevelId);
    replaceIfPresent(*packerConfig, s_rfc3640_mode, std::string("AAC-hbr"));
    replaceIfPresent(*packerConfig, s_rfc3640_config, asc);
    replaceIfPresent(*packerConfig, s_rfc3640_constantDuration, frameSize);
    replaceIfPresent(*packerConfig, s_avgAudioBitrate, bitrate);
    // The trial comes before append because the packer may write effective values back; the entry
    // then stores the configuration as the packer accepted it.
    if (!packerTrial(*packer, *packerConfig)) {
        MMT_DLOG(kTag, 1) << "failed to configure RTP packet";
        return false;
    }
    append(encoder, encoderConfig, packer, packerConfig);
    return true;
}

// Gives all proposals of one encoder the same packer configuration, and so the same payload type
// id. AMR additionally copies subtype and channels from the media description of its first
// proposal, which then stands for all of them.
bool CCodecFactory::CPrivate::runSingleConfigFamily(const CDataMap& request, const CConstEncoder& encoder,
                                                    const CConstPacker& packer, bool isAmr, CDynamicIds& ids)
{
    CDataMap encoderConfig;
    encoder->getConfig(encoderConfig);
    encoderConfig.merge(request);
    std::list<CSharedDataMap> proposals;
    encoder->proposeConfigs(encoderConfig, proposals); // only the proposals count
    // No proposals is a failure only for AMR, where it ends the whole setup. Tevra and EVS simply
    // add nothing.
    if (proposals.empty())
        return !isAmr;
    if (!ids.available())
        return true;
    CSharedDataMap packerConfig(new CDataMap);
    packer->getConfig(*packerConfig);
    if (isAmr) {
        CSharedDataMap media;
        if (!proposals.front()->value(s_mediaConfig, media) || !media)
            return true; // nothing to describe the payload with: the family adds nothing
        std::string subtype;
        uint32_t channels = 0;
        if (media->value(s_mediaSubtype, subtype))
            replaceIfPresent(*packerConfig, s_mediaSubtype, subtype);
        if (media->value(s_channels, channels))
            replaceIfPresent(*packerConfig, s_channels, channels);
        replaceIfPresent(*packerConfig, s_rtpClockRate, uint32_t(1000));
    }
    replaceIfPresent(*packerConfig, s_payloadTypeId, ids.current());
    // Taken before the trial, so an id stays used even if the packer then refuses the
    // configuration, unlike in the RFC 3640 block.
    ids.advance();
    if (!packerTrial(*packer, *packerConfig))
        return true;
    for (const CSharedDataMap& proposal : proposals)
        append(encoder, proposal, packer, packerConfig);
    return true;
}

// Gives each proposal its own packer configuration, with a fixed payload type id where one exists
// for the format and a dynamic one otherwise. A proposal that fails is skipped, except in testing
// mode, where it ends the setup.
bool CCodecFactory::CPrivate::runPerProposalFamily(const CDataMap& request, const CConstEncoder& encoder,
                                                   const CConstPacker& packer, bool isG711, CDynamicIds& ids)
{
    CDataMap encoderConfig;
    encoder->getConfig(encoderConfig);
    encoderConfig.merge(request);
    std::list<CSharedDataMap> proposals;
    encoder->proposeConfigs(encoderConfig, proposals);
    for (const CSharedDataMap& proposal : proposals) {
        bool ok = false;
        CSharedDataMap media;
        if (proposal->value(s_mediaConfig, media) && media) {
            std::string subtype;
            uint32_t channels = 0;
            uint32_t clockRate = 0;
            media->value(s_mediaSubtype, subtype);
            media->value(s_channels, channels);
            media->value(s_rtpClockRate, clockRate);
            // -1 means that no fixed id applies. Mono 8000 Hz PCMA gets 8 and PCMU 0; L16 at 44100
            // Hz gets 10 for stereo and 11 for mono. L16 at 48000 Hz stays at -1 and takes the
            // next dynamic id.
            int32_t staticId = -1;
            if (isG711 && channels == 1 && clockRate == 8000)
                staticId = subtype == "PCMA" ? 8 : subtype == "PCMU" ? 0 : -1;
            if (!isG711 && clockRate == 44100)
                staticId = channels == 2 ? 10 : channels == 1 ? 11 : -1;
            uint8_t id = 0;
            bool haveId = true;
            // The test has to include 0, because that is the valid id of PCMU. Fixed ids leave the
            // dynamic counter alone, so such proposals still work after the dynamic ids have run
            // out.
            if (staticId >= 0) {
                id = uint8_t(staticId);
            } else if (ids.available()) {
                id = ids.current();
                ids.advance();
            } else {
                haveId = false;
            }
            if (haveId) {
                CSharedDataMap packerConfig(new CDataMap);
                packer->getConfig(*packerConfig);
                replaceIfPresent(*packerConfig, s_mediaSubtype, subtype);
                replaceIfPresent(*packerConfig, s_payloadTypeId, id);
                const bool staticG711 = isG711 && staticId >= 0;
                replaceIfPresent(*packerConfig, s_rtpClockRate, staticG711 ? uint32_t(8000) : clockRate);
                replaceIfPresent(*packerConfig, s_channels, staticG711 ? uint32_t(1) : channels);
                if (packerTrial(*packer, *packerConfig)) {
                    append(encoder, proposal, packer, packerConfig);
                    ok = true;
                }
            }
        }
        if (!ok && testing())
            return false;
    }
    return true;
}

// Recreates the payload types from the sorted list and leaves the name, media type and transport
// as they are. Call it after changing states, preferences or entries. Returns false when no
// payload type is left.
bool CCodecFactory::CPrivate::updateContentDesc()
{
    content.payloadTypes.clear();
    sortList();
    for (const CSharedSenderMediaConfig& entry : list) {
        if (entry->isWithdrawn() || !entry->m_rtpPackerPrototype || !entry->m_rtpPackerConfig)
            continue;
        SPayloadType type;
        entry->m_rtpPackerPrototype->getPayloadType(*entry->m_rtpPackerConfig, type);
        content.payloadTypes.push_back(type);
    }
    std::vector<SPayloadType>& types = content.payloadTypes;
    // Keeps the first of each group of matching types, which is the one sorted earliest. Ids are
    // not compared, so matching types with different ids also collapse. For example, three AAC
    // entries over ACE share one packer configuration and appear as a single payload type.
    for (size_t i = 0; i < types.size(); ++i) {
        for (size_t j = i + 1; j < types.size();) {
            if (CCodecFactory::s_payloadTypesMatch(types[i], types[j]))
                types.erase(types.begin() + std::ptrdiff_t(j));
            else
                ++j;
        }
    }
    if (types.empty()) {
        MMT_DLOG(kTag, 1) << "could not create a single payload type!";
        return false;
    }
    return true;
}

// Chooses a depacker module for one payload type of the description and configures it from that
// type. If the configuration step fails, depacker still holds the new instance, so callers must go
// by the return value and not by the pointer.
bool CCodecFactory::CPrivate::createRtpDepacker(const SContent& desc, uint8_t payloadTypeId,
                                                CSharedPtr<IRtpDepacker>& depacker) const
{
    depacker.dispose();
    const SPayloadType* type = desc.findPayloadType(payloadTypeId);
    if (!type) {
        MMT_DLOG(kTag, 1) << "content description doesn't contain payload type id: " << uint32_t(payloadTypeId);
        return false;
    }
    if (desc.mediaType != SContent::kMediaAudio) {
        MMT_DLOG(kTag, 1) << "unsupported media type in content description: " << desc.mediaType;
        return false;
    }
    if (desc.transportProtocol != "RTP/AVP") {
        MMT_DLOG(kTag, 1) << "unsupported transport protocol in content description: " << desc.transportProtocol;
        return false;
    }
    // Names are tested before the ACE id, so a type with id 122 and subtype "EVS" gets the EVS
    // depacker. L16 and G.711 also match by fixed id, so id 0 resolves even when the description
    // carries no subtype.
    const std::string& name = type->mediaSubtype;
    const uint8_t id = type->payloadTypeId;
    const char* moduleId = nullptr;
    if (name == "AMR")
        moduleId = kRfc4867RtpDepacker;
    else if (name == "L16" || id == 10 || id == 11 || name == "PCMA" || id == 8 || name == "PCMU" || id == 0)
        moduleId = kRfc3551RtpDepacker;
    else if (name == "mpeg4-generic")
        moduleId = kRfc3640RtpDepacker;
    else if (name == "X-QWB-Tevra")
        moduleId = kTevraRtpDepacker;
    else if (name == "EVS")
        moduleId = kEvsRtpDepacker;
    else if (id == kAcePayloadType)
        moduleId = kAceRtpDepacker;
    if (!moduleId) {
        MMT_DLOG(kTag, 1) << "unknown mediaSubtype=" << name << " with payloadId=" << uint32_t(id);
        return false;
    }
    depacker = CModuleManager::instance().createModule<IRtpDepacker>(moduleId);
    if (!depacker) {
        MMT_DLOG(kTag, 1) << "failed to create RTP depacker module";
        return false;
    }
    CDataMap depackerConfig;
    if (!depacker->createConfigFromPayloadType(*type, depackerConfig)) {
        MMT_DLOG(kTag, 1) << "failed to create RTP depacker configuration from payload type";
        return false;
    }
    if (!depacker->setConfig(depackerConfig)) {
        MMT_DLOG(kTag, 1) << "failed to configure RTP depacker";
        return false;
    }
    return true;
}

// Picks a decoder by the audio object type found in the audio specific config. Returns an empty
// pointer if the config cannot be parsed, the type is not handled or no module is available;
// createAudioDecoder turns that into a failure.
CSharedPtr<IAudioDecoder> CCodecFactory::CPrivate::createMpeg4AudioDecoder(const mmt::niti::CByteBuffer& asc) const
{
    CAudioSpecificConfig parsed;
    if (!parsed.parse(asc))
        return CSharedPtr<IAudioDecoder>();
    const CModuleManager& modules = CModuleManager::instance();
    switch (parsed.aot) {
    case 2:
    case 5:
    case 23:
    case 29:
    case 39:
        // The order is the preference: the first module that can be created wins, and the later
        // ones are not tried.
        for (const char* id : {kMp4AudioDecoder, kOtherAacDecoder, kAacEldDecoder, kAndroidAacEldDecoder}) {
            if (CSharedPtr<IAudioDecoder> decoder = modules.createModule<IAudioDecoder>(id))
                return decoder;
        }
        return CSharedPtr<IAudioDecoder>();
    case 42:
        return modules.createModule<IAudioDecoder>(kOtherAacDecoder);
    default:
        MMT_DLOG(kTag, 3) << "failed to create decoder for unknown aot: " << parsed.aot;
        return CSharedPtr<IAudioDecoder>();
    }
}

// Creates and configures a decoder without touching the token bucket, so probing in
// removeUnreceivablePayloadTypes does not use up the tokens of the public method. With a subtype
// the name decides; without one an audio specific config alone is enough.
bool CCodecFactory::CPrivate::createAudioDecoder(const CDataMap& codecConfig, CSharedPtr<IAudioDecoder>& decoder) const
{
    decoder.dispose();
    const CModuleManager& modules = CModuleManager::instance();
    std::string subtype;
    const bool hasSubtype = codecConfig.value(s_mediaSubtype, subtype);
    mmt::niti::CByteBuffer asc;
    if (hasSubtype) {
        if (subtype == "AMR") {
            decoder = modules.createModule<IAudioDecoder>(kAmrDecoder);
        } else if (subtype == "L16") {
            decoder = modules.createModule<IAudioDecoder>(kL16Decoder);
        } else if (subtype == "PCMA" || subtype == "PCMU") {
            decoder = modules.createModule<IAudioDecoder>(kG711Decoder);
        } else if (subtype == "X-QWB-ACE" || subtype == "mpeg4-generic") {
            uint32_t profileLevelId = 0;
            // For "mpeg4-generic" the profile level id must be present, but its value plays no
            // part in choosing the decoder. "X-QWB-ACE" does not need it.
            if (subtype == "mpeg4-generic" && !codecConfig.value(s_profileLevelId, profileLevelId)) {
                MMT_DLOG(kTag, 1) << "profileLevelId missing from codec config: " << codecConfig;
                return false;
            }
            if (!codecConfig.value(s_mpeg4AudioSpecificConfig, asc)) {
                MMT_DLOG(kTag, 1) << "mpeg4AudioSpecificConfig missing from codec config: " << codecConfig;
                return false;
            }
            decoder = createMpeg4AudioDecoder(asc);
        } else if (subtype == "X-QWB-Tevra") {
            decoder = modules.createModule<IAudioDecoder>(kTevraDecoder);
        } else if (subtype == "EVS") {
            decoder = modules.createModule<IAudioDecoder>(kEvsBasopDecoder);
            if (!decoder)
                decoder = modules.createModule<IAudioDecoder>(kEvsFloatDecoder);
        } else {
            MMT_DLOG(kTag, 1) << "unknown mediaSubtype=" << subtype;
            return false;
        }
    } else if (codecConfig.value(s_mpeg4AudioSpecificConfig, asc)) {
        decoder = createMpeg4AudioDecoder(asc);
    }
    if (!decoder) {
        MMT_DLOG(kTag, 1) << "failed to create audio decoder module for mediaSubtype='" << subtype << "'";
        return false;
    }
    CDataMap decoderConfig;
    // Starts from the decoder's own configuration and merges the codec's values into it. The Java
    // VM is written last, so where the key exists the factory's pointer is the one used.
    decoder->getConfig(decoderConfig);
    decoderConfig.merge(codecConfig);
    passJavaVm(decoderConfig);
    if (!decoder->setConfig(decoderConfig)) {
        MMT_DLOG(kTag, 1) << "failed to configure audio decoder";
        return false;
    }
    return true;
}

// Tests each payload type by really building its depacker and then a decoder for the media that
// depacker reports. The instances are dropped at the end of each round. Returns false when no type
// survives.
bool CCodecFactory::CPrivate::removeUnreceivablePayloadTypes(SContent& desc) const
{
    std::vector<SPayloadType>& types = desc.payloadTypes;
    for (size_t i = 0; i < types.size();) {
        bool keep = false;
        CSharedPtr<IRtpDepacker> depacker;
        if (createRtpDepacker(desc, types[i].payloadTypeId, depacker)) {
            SModuleInfo info;
            depacker->getModuleInfo(info);
            // For ACE a configured depacker is enough, and no decoder is tried. The other formats
            // must also lead to a decoder.
            if (info.id == kAceRtpDepacker) {
                keep = true;
            } else {
                CDataMap depackerConfig;
                depacker->getConfig(depackerConfig);
                CSharedDataMap media;
                if (depackerConfig.value(s_mediaConfig, media) && media) {
                    CSharedPtr<IAudioDecoder> decoder;
                    keep = createAudioDecoder(*media, decoder);
                }
            }
        }
        if (keep)
            ++i;
        else
            types.erase(types.begin() + std::ptrdiff_t(i));
    }
    return !types.empty();
}

// Marks the entries that fit the peer's payload types as accepted and numbers them in the peer's
// order. If the first type fits entries A and B and the second fits C, they get 0, 1 and 2. The
// list is not sorted here; updateContentDesc does that afterwards.
void CCodecFactory::CPrivate::matchSenderMediaConfigs(const SContent& desc)
{
    // Everything not disabled starts as rejected with preference -1, so an entry that no offered
    // type matches keeps that result.
    for (const CSharedSenderMediaConfig& entry : list) {
        entry->m_preference = -1;
        if (!entry->m_disabled)
            entry->m_state = CSenderMediaConfig::kStateRejected;
    }
    int32_t counter = 0;
    for (const SPayloadType& offered : desc.payloadTypes) {
        for (CSharedSenderMediaConfig& entry : list) {
            if (entry->m_disabled || !entry->m_rtpPackerPrototype || !entry->m_rtpPackerConfig)
                continue;
            SPayloadType own;
            entry->m_rtpPackerPrototype->getPayloadType(*entry->m_rtpPackerConfig, own);
            if (!CCodecFactory::s_payloadTypesMatch(own, offered))
                continue;
            if (entry->payloadTypeId() != offered.payloadTypeId) {
                // The peer uses another id for the same format, for example 104 where the entry
                // has 96. The maps are copied because several entries can share one packer
                // configuration, and writing into it would change the id of the others too.
                CSharedDataMap encoderConfig(entry->m_audioEncoderConfig ? new CDataMap(*entry->m_audioEncoderConfig)
                                                                          : new CDataMap);
                CSharedDataMap packerConfig(new CDataMap(*entry->m_rtpPackerConfig));
                replaceIfPresent(*packerConfig, s_payloadTypeId, offered.payloadTypeId);
                // The reference puts the new entry into the same slot of the list. Pointers to the
                // old entry that were handed out earlier keep the old id and do not see the state
                // set below.
                entry = CSharedSenderMediaConfig(new CSenderMediaConfig(
                    entry->m_audioEncoderPrototype, encoderConfig, entry->m_rtpPackerPrototype, packerConfig));
            }
            entry->m_state = CSenderMediaConfig::kStateAccepted;
            entry->m_preference = counter++;
        }
    }
}

// ---- CCodecFactory ----

CCodecFactory::CCodecFactory() : d(new CPrivate) {}

CCodecFactory::~CCodecFactory()
{
    delete d;
}

bool CCodecFactory::getModuleInfo(SModuleInfo& info) const
{
    info.id = "orvane.ace.codecfactory";
    info.description = "ACE Codec Factory";
    info.version = "0.1";
    info.apiVersion = 1;
    return true;
}

IModule* CCodecFactory::newInstance() const
{
    // The new factory starts with the default configuration and an empty list; nothing is taken
    // over from this one. The caller owns it.
    return new CCodecFactory;
}

void CCodecFactory::getConfig(CDataMap& config) const
{
    config = d->config;
}

// Requires frame size, channels and sample rate, each present and not 0, and checks them before
// anything is changed. The configuration is then used to build the sender entries.
bool CCodecFactory::setConfig(CDataMap& config)
{
    const CId* const keys[] = {&s_frameSize, &s_channels, &s_sampleRate};
    uint32_t values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (!config.value(*keys[i], values[i]) || values[i] == 0) {
            MMT_DLOG(kTag, 1) << "invalid property: " << keys[i]->name() << "=" << values[i];
            return false;
        }
    }
    CDataMap previous(d->config);
    // Must be set before the entries are built, because testing() and passJavaVm read it during
    // that work. The copy above allows the old values to be put back if building fails.
    d->config = config;
    if (d->createSenderMediaConfigs(values[0], values[1], values[2]))
        return true;
    d->config = previous;
    MMT_DLOG(kTag, 1) << "error in creating sender media configs!";
    return false;
}

// Works on the current description, so after a negotiation the id must be one of the negotiated
// payload types.
bool CCodecFactory::createRtpDepacker(uint8_t payloadTypeId, CSharedPtr<IRtpDepacker>& depacker)
{
    return d->createRtpDepacker(d->content, payloadTypeId, depacker);
}

bool CCodecFactory::createAudioDecoder(const CDataMap& codecConfig, CSharedPtr<IAudioDecoder>& decoder)
{
    // The token is spent before the decoder is tried, so a request that then fails counts as well.
    if (!d->takeDecoderToken()) {
        decoder.dispose();
        MMT_DLOG(kTag, 1) << "audio decoders requested too often, not creating one for: " << codecConfig;
        return false;
    }
    return d->createAudioDecoder(codecConfig, decoder);
}

// Best set before the first decoder is requested, because the last refill time is kept. If the new
// clock reads lower than that time, no tokens come back until it has passed it.
void CCodecFactory::setClock(const FClock& clock)
{
    d->clock = clock;
}

void CCodecFactory::getSenderMediaConfigs(CSenderMediaConfigList& list) const
{
    // The entries are shared pointers, so later changes to their state and preference show up in
    // the caller's list too, unless matchSenderMediaConfigs has replaced the entry.
    list = d->list;
}

// Resets only the state, for disabled entries as well. Preferences and the current description
// stay as they are.
void CCodecFactory::resetSenderMediaConfigStates()
{
    for (const CSharedSenderMediaConfig& entry : d->list)
        entry->m_state = CSenderMediaConfig::kStateNotNegotiated;
}

bool CCodecFactory::createOffer(SContent& content)
{
    // Sorted first so that the new numbers follow the order in effect until now. Entries rejected
    // in an earlier negotiation return to the not negotiated state and can be offered again;
    // disabled ones keep their state and number.
    d->sortList();
    int32_t number = 0;
    for (const CSharedSenderMediaConfig& entry : d->list) {
        if (entry->m_disabled)
            continue;
        entry->m_state = CSenderMediaConfig::kStateNotNegotiated;
        entry->m_preference = number++;
    }
    d->updateContentDesc();
    content = d->content;
    return !content.payloadTypes.empty();
}

// Narrows the offer to what can be received, matches the rest against the sender entries, and
// answers with the payload types rebuilt from the list. If nothing can be received, the answer has
// no payload types, and the list and current description are not touched.
bool CCodecFactory::createAnswerFromOffer(const SContent& offer, SContent& answer)
{
    SContent candidate = offer;
    if (!d->removeUnreceivablePayloadTypes(candidate)) {
        MMT_DLOG(kTag, 3) << "create answer from offer failed - no successful common modules";
        answer = candidate;
        return false;
    }
    d->matchSenderMediaConfigs(candidate);
    // Takes over the name, media type and transport of the offer. Its payload types are only
    // temporary, as updateContentDesc clears them and fills in those of the matched entries.
    d->content = candidate;
    d->updateContentDesc();
    answer = d->content;
    return !answer.payloadTypes.empty();
}

// Applies the peer's answer to the list and rebuilds the payload types. The answer's other fields
// are not taken over, and it is not tested for depackers or decoders as an offer is.
bool CCodecFactory::updateFromAnswer(const SContent& content)
{
    d->matchSenderMediaConfigs(content);
    d->updateContentDesc();
    return !d->content.payloadTypes.empty();
}

const SContent& CCodecFactory::contentDescription() const
{
    // A reference to live state: its contents change with the next setConfig, offer or answer, and
    // it must not be used after the factory is gone.
    return d->content;
}

// Decides whether two payload types mean the same format. Ids are ignored, since each side may
// number a format differently. For "mpeg4-generic" the listed format parameters must agree too;
// for the rest, subtype, clock rate and channels are enough.
bool CCodecFactory::s_payloadTypesMatch(const SPayloadType& a, const SPayloadType& b)
{
    if (a.mediaSubtype != "mpeg4-generic" || b.mediaSubtype != "mpeg4-generic")
        return a.mediaSubtype == b.mediaSubtype && a.rtpClockRate == b.rtpClockRate && a.channels == b.channels;
    if (a.rtpClockRate != b.rtpClockRate || a.channels != b.channels)
        return false;
    // Works on copies and fills in "0" for three parameters that may be left out, so a type
    // without indexLength matches one that says "0".
    auto withDefaults = [](SPayloadType type) {
        for (const char* name : {"indexLength", "indexDeltaLength", "randomAccessIndication"}) {
            std::string value;
            if (!type.getParameter(name, value))
                type.parameters[name] = "0";
        }
        return type;
    };
    const SPayloadType x = withDefaults(a);
    const SPayloadType y = withDefaults(b);
    for (const char* name : {"config", "constantDuration", "indexDeltaLength", "indexLength", "mode",
                             "randomAccessIndication", "streamType"}) {
        std::string u;
        std::string v;
        // The remaining parameters have no default: if config, constantDuration, mode or
        // streamType is absent on either side, even on both, the types do not match. Values are
        // compared as text without regard to case, so "AAC-hbr" equals "aac-HBR" but "0" does not
        // equal "00".
        if (!x.getParameter(name, u) || !y.getParameter(name, v) || lowerAscii(u) != lowerAscii(v))
            return false;
    }
    return true;
}

} // namespace mmt::ace

ACE_REGISTER_STATIC_MODULE(mmt::ace::CCodecFactory, mmt::ace::kOrderCodecFactory)
