#pragma once
// IAudioDecoder: module interface of audio decoders (access units in, PCM out).
#include <cstdint>
#include <string>

#include <ace/ace_dataunit.h>
#include <ace/ace_imodule.h>
#include <ace/ace_monitorpoint.h>

namespace mmt::ace {

class CAny;

class IAudioDecoder : public IModule {
public:
    IAudioDecoder() = default;
    ~IAudioDecoder() override = default;

    // Kept in the module and handed to the five monitor points (1 decode, 2 conceal, 3 flush,
    // 4 drop, 5 processLate).
    void setStreamId(const CSharedStreamId& streamId) override;
    void setMonitorCore(const CSharedMonitorCore& monitorCore) override;
    void setMonitorNodeId(uint32_t nodeId) override;

    // Display text of the configured stream, e.g. "AAC-ELD 1ch 44100Hz".
    virtual void getUiConfigStr(std::string& text) const = 0;
    // False while not configured; otherwise codec name, frame size, channels, rate, bitrate.
    virtual bool getCodecInfo(std::string& name, uint32_t& frameSize, uint32_t& channels,
                              uint32_t& sampleRate, uint32_t& bitrate) const = 0;
    // Nothing answers options here: false.
    virtual bool queryOption(const CAny& option) const;
    // Decodes the unit's "accessUnitBuffer"; `audio` is made to refer to the same unit, which
    // receives "audioBuffer" and keeps its other keys.
    [[nodiscard]] virtual bool decode(const CEncodedDataUnit& encoded, CAudioDataUnit& audio) = 0;
    // Makes `audio` a new unit holding one concealed frame.
    [[nodiscard]] virtual bool conceal(CAudioDataUnit& audio) = 0;
    [[nodiscard]] virtual bool flush(CAudioDataUnit& audio) = 0;
    virtual bool drop(const CEncodedDataUnit& encoded) = 0;
    virtual bool processLate(const CEncodedDataUnit& encoded) = 0;

protected:
    CMonitorPoint m_decodePoint;
    CMonitorPoint m_concealPoint;
    CMonitorPoint m_flushPoint;
    CMonitorPoint m_dropPoint;
    CMonitorPoint m_processLatePoint;
};

using CSharedAudioDecoder = mmt::niti::CSharedPtr<IAudioDecoder>;

} // namespace mmt::ace
