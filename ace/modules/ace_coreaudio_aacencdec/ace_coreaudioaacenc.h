#pragma once
// CCoreAudioAacEnc ("orvane.coreaudio.aaceldenc"): the AAC-ELD encoder module over the codec
// layer. One frame of 16-bit PCM in, one access unit out, with the media configuration of the
// stream (rate, channels, AudioSpecificConfig, RTP clock rate and duration, bitrate).
#include <cstdint>
#include <list>
#include <string>

#include <ace/ace_iaudioencoder.h>

namespace mmt::ace {

class CCoreAudioAacEnc : public IAudioEncoder {
public:
    CCoreAudioAacEnc();
    ~CCoreAudioAacEnc() override;

    bool getModuleInfo(SModuleInfo& info) const override;
    IModule* newInstance() const override;
    void getConfig(CDataMap& config) const override;
    // Checks the configuration, opens the layer encoder and writes the effective values
    // ("frameSize", "outputSampleRate", "mediaConfig", "uiConfigStr", "codecName") back.
    [[nodiscard]] bool setConfig(CDataMap& config) override;
    [[nodiscard]] bool proposeConfigs(const CDataMap& base, std::list<CSharedDataMap>& proposals) const override;
    void getUiConfigStr(std::string& text) const override;
    mmt::niti::SAudioFormat getInputFormat() const override;
    // Without a successful setConfig there is no layer encoder: false.
    [[nodiscard]] bool encode(const CAudioDataUnit& audio, std::list<CEncodedDataUnit>& encoded) override;

    // One layer parameter; false (logged) when refused or without a layer encoder.
    [[nodiscard]] bool setParam(uint32_t param, uint32_t value);

private:
    class CPrivate;
    CPrivate* d;
};

} // namespace mmt::ace
