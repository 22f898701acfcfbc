/*
 * Builds audio encoders and RTP packers from a sender's media config: the factory asks the
 * config's prototype for a new instance and configures it with its own copy of the matching map.
 * The remaining code is small helpers on the config, payload type, candidate and content types.
 * These are lookups with a fixed answer for a miss, and the order in which sender configs are
 * sorted.
 */
#include <ace/ace_icodecfactory.h>

#include <ostream>
#include <typeinfo>

#include <ace/ace_keys.h>
#include <mmtniti/log.h>

namespace mmt::ace {

namespace {

constexpr const char* kModule = "icodecfactory";

// Changes only A to Z and ignores the locale, so the bytes of non-ASCII UTF-8 characters pass
// through as they are.
std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

// ---- CSenderMediaConfig ----

CSenderMediaConfig::CSenderMediaConfig(const mmt::niti::CSharedPtr<const IAudioEncoder>& audioEncoderPrototype,
                                       const CSharedDataMap& audioEncoderConfig,
                                       const mmt::niti::CSharedPtr<const IRtpPacker>& rtpPackerPrototype,
                                       const CSharedDataMap& rtpPackerConfig)
    : m_audioEncoderPrototype(audioEncoderPrototype),
      m_audioEncoderConfig(audioEncoderConfig),
      m_rtpPackerPrototype(rtpPackerPrototype),
      m_rtpPackerConfig(rtpPackerConfig)
{
}

// Releases the packer side before the encoder side, and each config before its prototype.
CSenderMediaConfig::~CSenderMediaConfig()
{
    m_rtpPackerConfig.dispose();
    m_rtpPackerPrototype.dispose();
    m_audioEncoderConfig.dispose();
    m_audioEncoderPrototype.dispose();
}

// The text is empty both without a config and when the config has no such entry.
std::string CSenderMediaConfig::audioEncoderUiConfigStr() const
{
    std::string text;
    if (m_audioEncoderConfig)
        m_audioEncoderConfig->value(s_uiConfigStr, text);
    return text;
}

std::string CSenderMediaConfig::rtpPackerUiConfigStr() const
{
    std::string text;
    if (m_rtpPackerConfig)
        m_rtpPackerConfig->value(s_uiConfigStr, text);
    return text;
}

// 0 also means that the config or its entry is missing, so it cannot be told from a stored 0.
uint8_t CSenderMediaConfig::payloadTypeId() const
{
    uint8_t id = 0;
    if (m_rtpPackerConfig)
        m_rtpPackerConfig->value(s_payloadTypeId, id);
    return id;
}

// Configs that are not withdrawn come first, and within each group the smaller m_preference leads:
// active 5, active 9, withdrawn 1. Two configs equal in both must compare false either way, as
// sorting requires, so < must not become <=.
bool CSenderMediaConfig::SSortByPreferenceAndState::operator()(const CSenderMediaConfig& a,
                                                               const CSenderMediaConfig& b) const
{
    const bool aWithdrawn = a.isWithdrawn();
    const bool bWithdrawn = b.isWithdrawn();
    if (aWithdrawn != bWithdrawn)
        return bWithdrawn;
    return a.m_preference < b.m_preference;
}

// ---- SPayloadType, STransportCandidate, SContent ----

bool SPayloadType::getParameter(const std::string& name, std::string& value) const
{
    // Names match regardless of ASCII case, so "Ptime" finds "ptime". The first match wins, and
    // value stays untouched when there is none.
    const std::string wanted = lowerAscii(name);
    for (const auto& parameter : parameters) {
        if (lowerAscii(parameter.first) == wanted) {
            value = parameter.second;
            return true;
        }
    }
    return false;
}

std::string STransportCandidate::typeName(int32_t type)
{
    switch (type) {
    case kHost:
        return "host";
    case kServerReflexive:
        return "srflx";
    case kPeerReflexive:
        return "prflx";
    case kRelay:
        return "relay";
    default:
        return std::string();
    }
}

// The result points into payloadTypes, so it can go stale when that container changes.
const SPayloadType* SContent::findPayloadType(uint8_t payloadTypeId) const
{
    for (const SPayloadType& type : payloadTypes) {
        if (type.payloadTypeId == payloadTypeId)
            return &type;
    }
    return nullptr;
}

SPayloadType* SContent::findPayloadType(uint8_t payloadTypeId)
{
    return const_cast<SPayloadType*>(static_cast<const SContent*>(this)->findPayloadType(payloadTypeId));
}

std::string SContent::mediaTypeName(int32_t mediaType)
{
    // Indexed by the media type value, so it needs one name for each value from 0 to kMediaVideo,
    // in that order.
    static const char* const names[] = {"unknown", "application", "audio", "message", "text", "video"};
    if (mediaType < 0 || mediaType > kMediaVideo)
        return names[0];
    return names[mediaType];
}

// ---- ICodecFactory ----

ICodecFactory::~ICodecFactory() = default;

void ICodecFactory::setStreamId(const CSharedStreamId& streamId)
{
    m_streamId = streamId; // no-op when both share one count
}

void ICodecFactory::setMonitorCore(const CSharedMonitorCore& monitorCore)
{
    m_monitorCore = monitorCore;
}

void ICodecFactory::setMonitorNodeId(uint32_t nodeId)
{
    m_monitorNodeId = nodeId;
}

// On success encoder holds either the old object with the new config or a new object. When a
// replacement cannot be made or configured, the old encoder stays in place, because the new one is
// kept in a local pointer until setConfig() accepts it. Stream id and monitor settings are not
// passed on here.
bool ICodecFactory::createAudioEncoder(const CSenderMediaConfig& config, mmt::niti::CSharedPtr<IAudioEncoder>& encoder)
{
    if (!config.m_audioEncoderPrototype) {
        MMT_DLOG(kModule, 1) << "CSenderMediaConfig::m_audioEncoderPrototype must not be NULL!";
        return false;
    }
    if (!config.m_audioEncoderConfig) {
        MMT_DLOG(kModule, 1) << "CSenderMediaConfig::m_audioEncoderConfig must not be NULL!";
        return false;
    }
    // setConfig() is given this copy, so the shared config map is not exposed to changes.
    CDataMap encoderConfig(*config.m_audioEncoderConfig);

    // An encoder of the prototype's own class is reconfigured in place.
    const IAudioEncoder* held = encoder.get();
    const IAudioEncoder* prototype = config.m_audioEncoderPrototype.get();
    // typeid compares the exact dynamic class, so an encoder of a class derived from the
    // prototype's is not reused.
    if (held && typeid(*held) == typeid(*prototype)) {
        if (encoder->setConfig(encoderConfig))
            return true;
        MMT_DLOG(kModule, 1) << "failed to reconfigure audio encoder: " << encoderConfig;
        return false;
    }

    IModule* object = config.m_audioEncoderPrototype->newInstance();
    IAudioEncoder* typed = dynamic_cast<IAudioEncoder*>(object);
    if (!typed) {
        // No smart pointer owns the object yet. Deleting null does nothing, which covers a
        // newInstance() that returned none.
        delete object;
        MMT_DLOG(kModule, 1) << "failed to create new audio encoder module!";
        return false;
    }
    mmt::niti::CSharedPtr<IAudioEncoder> created(typed);
    if (!created->setConfig(encoderConfig)) {
        MMT_DLOG(kModule, 1) << "failed to configure audio encoder: " << encoderConfig;
        return false;
    }
    encoder = created;
    return true;
}

bool ICodecFactory::createRtpPacker(const CSenderMediaConfig& config, mmt::niti::CSharedPtr<IRtpPacker>& packer)
{
    // Unlike an encoder, a packer is not reconfigured in place: the old one is released up front,
    // even if the call then fails. Only a true result means a configured packer.
    packer.dispose();
    if (!config.m_rtpPackerPrototype) {
        MMT_DLOG(kModule, 1) << "CSenderMediaConfig::m_rtpPackerPrototype must not be NULL!";
        return false;
    }
    if (!config.m_rtpPackerConfig) {
        MMT_DLOG(kModule, 1) << "CSenderMediaConfig::m_rtpPackerConfig must not be NULL!";
        return false;
    }

    IModule* object = config.m_rtpPackerPrototype->newInstance();
    IRtpPacker* typed = dynamic_cast<IRtpPacker*>(object);
    if (!typed) {
        delete object;
        MMT_DLOG(kModule, 1) << "failed to create new RTP packer module!";
        return false;
    }
    packer = mmt::niti::CSharedPtr<IRtpPacker>(typed);

    CDataMap packerConfig(*config.m_rtpPackerConfig);
    if (!packer->setConfig(packerConfig)) {
        MMT_DLOG(kModule, 1) << "failed to configure RTP packer: " << packerConfig;
        return false;
    }
    return true;
}

} // namespace mmt::ace
