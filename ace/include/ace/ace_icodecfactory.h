#pragma once
// ICodecFactory: the module that knows which codecs and RTP payload formats the engine sends and
// receives, negotiates them with a peer and creates the encoder, packer, depacker and decoder of
// a stream. This header holds the interface with the parts it implements itself, the sender
// media configuration (one way of sending: encoder + packer prototypes with their
// configurations, negotiation state and preference) with its ranking order, and the payload
// type and content records the factory describes its offers in.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <mmtniti/sharedptr.h>

#include <ace/ace_datamap.h>
#include <ace/ace_iaudiodecoder.h>
#include <ace/ace_iaudioencoder.h>
#include <ace/ace_imodule.h>
#include <ace/ace_irtpdepacker.h>
#include <ace/ace_irtppacker.h>

namespace mmt::ace {

class CSenderMediaConfig {
public:
    // Negotiation states.
    enum : int32_t {
        kStateNotNegotiated = 0,
        kStateRejected = 1, // not accepted by the peer's last offer
        kStateAccepted = 2,
    };

    CSenderMediaConfig(const mmt::niti::CSharedPtr<const IAudioEncoder>& audioEncoderPrototype,
                       const CSharedDataMap& audioEncoderConfig,
                       const mmt::niti::CSharedPtr<const IRtpPacker>& rtpPackerPrototype,
                       const CSharedDataMap& rtpPackerConfig);
    ~CSenderMediaConfig();
    CSenderMediaConfig(const CSenderMediaConfig&) = delete;
    CSenderMediaConfig& operator=(const CSenderMediaConfig&) = delete;

    mmt::niti::CSharedPtr<const IAudioEncoder> audioEncoderPrototype() const { return m_audioEncoderPrototype; }
    mmt::niti::CSharedPtr<const IRtpPacker> rtpPackerPrototype() const { return m_rtpPackerPrototype; }
    // "uiConfigStr" of the encoder / packer configuration; empty when missing.
    std::string audioEncoderUiConfigStr() const;
    std::string rtpPackerUiConfigStr() const;
    // "payloadTypeId" of the packer configuration; 0 when missing.
    uint8_t payloadTypeId() const;

    // Withdrawn configurations take no part in offers and rank last.
    bool isWithdrawn() const { return m_disabled || m_state == kStateRejected; }

    // Strict order for sorting shared pointers to configurations: configurations that are not
    // withdrawn first, each group by ascending preference (not stable for equal preferences).
    struct SSortByPreferenceAndState {
        bool operator()(const CSenderMediaConfig& a, const CSenderMediaConfig& b) const;
        bool operator()(const mmt::niti::CSharedPtr<CSenderMediaConfig>& a,
                        const mmt::niti::CSharedPtr<CSenderMediaConfig>& b) const
        {
            return (*this)(*a, *b);
        }
    };

    mmt::niti::CSharedPtr<const IAudioEncoder> m_audioEncoderPrototype;
    CSharedDataMap m_audioEncoderConfig;
    mmt::niti::CSharedPtr<const IRtpPacker> m_rtpPackerPrototype;
    CSharedDataMap m_rtpPackerConfig;
    bool m_disabled = false;
    int32_t m_state = kStateNotNegotiated;
    int32_t m_preference = 0;
};

using CSharedSenderMediaConfig = mmt::niti::CSharedPtr<CSenderMediaConfig>;
using CSenderMediaConfigList = std::vector<CSharedSenderMediaConfig>;
using SSortByPreferenceAndState = CSenderMediaConfig::SSortByPreferenceAndState;

// One RTP payload type the factory can send or receive.
struct SPayloadType {
    uint8_t payloadTypeId = 0;
    std::string mediaSubtype; // encoding name, e.g. "X-QWB-ACE"
    uint32_t rtpClockRate = 0;
    uint32_t channels = 1;
    std::map<std::string, std::string> parameters; // format parameters

    // The first parameter (in map order) whose name equals `name` ignoring ASCII case; `value`
    // is left alone when there is none.
    bool getParameter(const std::string& name, std::string& value) const;
};

// One transport address a side can be reached at.
struct STransportCandidate {
    enum EType : int32_t { kHost = 0, kServerReflexive = 1, kPeerReflexive = 2, kRelay = 3 };

    std::string foundation;
    uint32_t componentId = 0;
    std::string transport; // e.g. "UDP"
    uint32_t priority = 0;
    std::string address;
    uint16_t port = 0;
    int32_t type = kHost;
    std::string relatedAddress;
    uint16_t relatedPort = 0;

    // "host", "srflx", "prflx", "relay"; empty for another value.
    static std::string typeName(int32_t type);
};

// The factory's description of one side of a session (what it offers or what a peer offered).
struct SContent {
    enum EMediaType : int32_t {
        kMediaUnknown = 0,
        kMediaApplication = 1,
        kMediaAudio = 2,
        kMediaMessage = 3,
        kMediaText = 4,
        kMediaVideo = 5,
    };

    std::string name;
    int32_t mediaType = kMediaUnknown;
    std::vector<SPayloadType> payloadTypes;
    std::string transportProtocol; // e.g. "RTP/AVP"
    std::vector<STransportCandidate> localCandidates;
    std::vector<STransportCandidate> remoteCandidates;
    // Carried along by the factory without being read.
    std::string direction;
    std::string iceUfrag;
    std::string icePwd;
    uint32_t bandwidth = 0;
    uint16_t rtpPort = 0;
    uint16_t rtcpPort = 0;
    std::map<std::string, std::string> attributes;

    // The first payload type with this id, or null.
    const SPayloadType* findPayloadType(uint8_t payloadTypeId) const;
    SPayloadType* findPayloadType(uint8_t payloadTypeId);

    // "unknown", "application", "audio", "message", "text", "video"; "unknown" otherwise.
    static std::string mediaTypeName(int32_t mediaType);
};

class ICodecFactory : public IModule {
public:
    ~ICodecFactory() override;

    // Kept in the IModule members.
    void setStreamId(const CSharedStreamId& streamId) override;
    void setMonitorCore(const CSharedMonitorCore& monitorCore) override;
    void setMonitorNodeId(uint32_t nodeId) override;

    // Makes (or, when `encoder` already holds one of the prototype's class, reconfigures) the
    // encoder of a configuration. After false, `encoder` holds what it held before.
    [[nodiscard]] virtual bool createAudioEncoder(const CSenderMediaConfig& config, mmt::niti::CSharedPtr<IAudioEncoder>& encoder);
    // Always makes a new packer. After false, `packer` is empty, or holds the new packer when
    // it refused its configuration.
    [[nodiscard]] virtual bool createRtpPacker(const CSenderMediaConfig& config, mmt::niti::CSharedPtr<IRtpPacker>& packer);

    [[nodiscard]] virtual bool createRtpDepacker(uint8_t payloadTypeId, mmt::niti::CSharedPtr<IRtpDepacker>& depacker) = 0;
    [[nodiscard]] virtual bool createAudioDecoder(const CDataMap& codecConfig, mmt::niti::CSharedPtr<IAudioDecoder>& decoder) = 0;
    // Replaces `list` with a copy of the configuration list (the configurations are shared).
    virtual void getSenderMediaConfigs(CSenderMediaConfigList& list) const = 0;
    // Every configuration's state back to 0.
    virtual void resetSenderMediaConfigStates() = 0;
    // Offer/answer negotiation (these three): not run by the app, which never calls them.
    // Ranks the configurations and describes them in `content`; true when it holds a payload type.
    [[nodiscard]] virtual bool createOffer(SContent& content) = 0;
    [[nodiscard]] virtual bool createAnswerFromOffer(const SContent& offer, SContent& answer) = 0;
    // Ranks the configurations by a peer's description; true when the own description holds a
    // payload type afterwards.
    [[nodiscard]] virtual bool updateFromAnswer(const SContent& content) = 0;
};

} // namespace mmt::ace
