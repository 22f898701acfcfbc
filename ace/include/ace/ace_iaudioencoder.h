#pragma once
// IAudioEncoder: module interface of audio encoders (PCM frames in, access units out).
#include <cstdint>
#include <list>
#include <string>

#include <mmtniti/audiobuffer.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_datamap.h>
#include <ace/ace_imodule.h>
#include <ace/ace_monitorpoint.h>

namespace mmt::ace {

class CAny;

class IAudioEncoder : public IModule {
public:
    IAudioEncoder() = default;
    ~IAudioEncoder() override = default;

    // Kept in the module and handed to the monitor point (point 1, used by encode).
    void setStreamId(const CSharedStreamId& streamId) override;
    void setMonitorCore(const CSharedMonitorCore& monitorCore) override;
    void setMonitorNodeId(uint32_t nodeId) override;

    // Appends every candidate configuration derived from `base` ("frameSize", "inputChannels",
    // "inputSampleRate") that the encoder can set up, each complete with its effective values,
    // "mediaConfig" and "uiConfigStr". True only when every candidate could be set up.
    // Works on a scratch instance: the (shared) object itself is left unchanged.
    [[nodiscard]] virtual bool proposeConfigs(const CDataMap& base, std::list<CSharedDataMap>& proposals) const = 0;
    // Display text of the current configuration, e.g. "AAC-ELD 1ch 44100Hz 64kb/s".
    virtual void getUiConfigStr(std::string& text) const = 0;
    // Nothing answers options here: false.
    virtual bool queryOption(const CAny& option) const;
    // The PCM format encode() takes (samples per channel, channels, rate, mode 0, 16 bits).
    virtual mmt::niti::SAudioFormat getInputFormat() const = 0;
    // Encodes the unit's "audioBuffer" (one frame); on success the same unit, now also carrying
    // "accessUnitBuffer", "mediaConfig", "rtpClockRate" and "rtpDuration", is appended to
    // `encoded`.
    [[nodiscard]] virtual bool encode(const CAudioDataUnit& audio, std::list<CEncodedDataUnit>& encoded) = 0;

protected:
    CMonitorPoint m_encodePoint;
};

using CSharedAudioEncoder = mmt::niti::CSharedPtr<IAudioEncoder>;

} // namespace mmt::ace
