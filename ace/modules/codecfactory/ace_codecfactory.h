#pragma once
// CCodecFactory ("orvane.ace.codecfactory"): builds the list of sender media configurations
// (every usable pairing of a registered encoder's proposals with a registered RTP packer) for a
// frame size, channel count and sample rate, describes them as payload types of a content
// description, makes the depacker and decoder of a received stream, and negotiates its list
// against a peer's content description.
//
// Use: take a new instance of the registered prototype, getConfig, set "frameSize", "channels"
// and "sampleRate", setConfig; then getSenderMediaConfigs (sender) or createRtpDepacker /
// createAudioDecoder (receiver). One instance must not be called from two threads at once.
#include <cstdint>
#include <functional>

#include <ace/ace_icodecfactory.h>

namespace mmt::ace {

class CCodecFactory : public ICodecFactory {
public:
    CCodecFactory();
    ~CCodecFactory() override;

    bool getModuleInfo(SModuleInfo& info) const override;
    IModule* newInstance() const override;
    void getConfig(CDataMap& config) const override;
    // Needs "frameSize", "channels" and "sampleRate" (not 0); rebuilds list and description.
    [[nodiscard]] bool setConfig(CDataMap& config) override;

    // Depacker for a payload type of the own content description.
    [[nodiscard]] bool createRtpDepacker(uint8_t payloadTypeId, mmt::niti::CSharedPtr<IRtpDepacker>& depacker) override;
    // Decoder for a stream's codec configuration (a depacker's "mediaConfig"). A peer decides
    // how often the codec configuration changes, so decoders are made at a limited rate: a
    // burst of s_decoderBurst, then one per s_decoderIntervalMs; a call beyond that fails
    // (logged) without making a decoder.
    [[nodiscard]] bool createAudioDecoder(const CDataMap& codecConfig, mmt::niti::CSharedPtr<IAudioDecoder>& decoder) override;
    void getSenderMediaConfigs(CSenderMediaConfigList& list) const override;
    void resetSenderMediaConfigStates() override;
    [[nodiscard]] bool createOffer(SContent& content) override;
    [[nodiscard]] bool createAnswerFromOffer(const SContent& offer, SContent& answer) override;
    [[nodiscard]] bool updateFromAnswer(const SContent& content) override;

    static constexpr int32_t s_decoderBurst = 4;
    static constexpr int64_t s_decoderIntervalMs = 500;
    // Milliseconds of a monotonic clock; the steady clock unless a test sets another.
    using FClock = std::function<int64_t()>;
    void setClock(const FClock& clock);

    // The own content description (what setConfig or a negotiation left).
    const SContent& contentDescription() const;

    // Payload type matching (ids take no part): equal name, clock rate and channels; two
    // "mpeg4-generic" types compare their format parameters instead of the name.
    static bool s_payloadTypesMatch(const SPayloadType& a, const SPayloadType& b);

private:
    class CPrivate;
    CPrivate* d;
};

} // namespace mmt::ace
