#pragma once
// CCoreAudioAacDec ("orvane.coreaudio.aacelddec"): the AAC-ELD decoder module over the codec
// layer, configured from the AudioSpecificConfig a stream carries ("mpeg4AudioSpecificConfig").
// Decodes one access unit at a time into 16-bit interleaved PCM, or conceals a lost frame.
#include <cstdint>
#include <string>

#include <ace/ace_iaudiodecoder.h>

namespace mmt::ace {

class CCoreAudioAacDec : public IAudioDecoder {
public:
    CCoreAudioAacDec();
    ~CCoreAudioAacDec() override;

    bool getModuleInfo(SModuleInfo& info) const override;
    IModule* newInstance() const override;
    void getConfig(CDataMap& config) const override;
    [[nodiscard]] bool setConfig(CDataMap& config) override;
    void getUiConfigStr(std::string& text) const override;
    bool getCodecInfo(std::string& name, uint32_t& frameSize, uint32_t& channels, uint32_t& sampleRate,
                      uint32_t& bitrate) const override;
    [[nodiscard]] bool decode(const CEncodedDataUnit& encoded, CAudioDataUnit& audio) override;
    [[nodiscard]] bool conceal(CAudioDataUnit& audio) override;
    [[nodiscard]] bool flush(CAudioDataUnit& audio) override;
    bool drop(const CEncodedDataUnit& encoded) override;
    bool processLate(const CEncodedDataUnit& encoded) override;

private:
    class CPrivate;
    CPrivate* d;
};

} // namespace mmt::ace
