/*
 * Turns the access units of one AAC-ELD stream into PCM through a codec layer handle. setConfig
 * parses the AudioSpecificConfig and opens a handle for it, and until that has worked decode,
 * conceal and flush return false. decode first stores the access unit in the layer and then asks
 * for the frame, while conceal and flush ask for a frame with another flag. The three share one
 * routine that sizes the PCM buffer, runs the layer and trims the buffer to the real frame.
 */
#include "ace_coreaudioaacdec.h"

#include <mmtniti/log.h>

#include <ace/ace_asc.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_types.h>

#include "ace_aaceldlayer.h"

namespace mmt::ace {

namespace layer = aaceldlayer;

namespace {

constexpr const char* kTag = "decoder";
// The largest frame: 2048 samples by 2 channels.
constexpr uint32_t kMaxFrameSamples = 2048;
constexpr uint32_t kMaxChannels = 2;

} // namespace

class CCoreAudioAacDec::CPrivate {
public:
    // The key is present from the start with an empty buffer, so getConfig shows what has to be
    // filled in; setConfig refuses it while it is empty.
    CPrivate() { config.set(s_mpeg4AudioSpecificConfig, mmt::niti::CByteBuffer()); }
    ~CPrivate() { destroyLayer(); }

    void destroyLayer()
    {
        if (decoder)
            layer::aacDecoder_Destroy(&decoder);
        decoder = nullptr;
    }
    bool create(const mmt::niti::CByteBuffer& asc);
    bool getAudioFromDecoder(int32_t flag, CAudioDataUnit& audio);

    CDataMap config;
    std::string uiText;
    layer::HDecoder decoder = nullptr;
    CAudioObjectType objectType;
    uint32_t frameSize = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
};

// The old handle goes first, so an AudioSpecificConfig that does not parse leaves no decoder
// behind, and later decode calls fail instead of running with the previous stream's setup. The
// parsed values serve getCodecInfo and the UI text; the layer gets the raw bytes.
bool CCoreAudioAacDec::CPrivate::create(const mmt::niti::CByteBuffer& asc)
{
    destroyLayer();
    CAudioSpecificConfig parsed;
    if (!parsed.parse(asc))
        return false;
    objectType = CAudioObjectType(parsed.aot);
    frameSize = uint32_t(parsed.frameSize);
    sampleRate = uint32_t(parsed.sampleRate);
    channels = uint32_t(parsed.channels);
    decoder = layer::aacDecoder_Open();
    if (!decoder) {
        MMT_DLOG(kTag, 1) << "error in aacDecoder_Open()";
        return false;
    }
    const int32_t result = layer::aacDecoder_ConfigRaw(decoder, asc.constData(), asc.size());
    if (result != layer::kDecOk) {
        MMT_DLOG(kTag, 1) << "error in aacDecoder_ConfigRaw(): " << result;
        return false;
    }
    return true;
}

// Asks for the largest frame before decoding, because the real size is read from the layer only
// afterwards. When it returns false the buffer may still have that largest size and holds no
// usable frame, so callers must go by the result.
bool CCoreAudioAacDec::CPrivate::getAudioFromDecoder(int32_t flag, CAudioDataUnit& audio)
{
    mmt::niti::CAudioBuffer& buffer = audio.audioBuffer();
    buffer.clear();
    buffer.setBitsPerSample(16);
    buffer.setMode(0);
    buffer.setNofSamplesAndChannels(kMaxFrameSamples, kMaxChannels);
    // The sample count is how a failed allocation shows: anything but 2048 * 2 = 4096 means the
    // layer must not write into the buffer.
    if (buffer.totalSamples() != kMaxFrameSamples * kMaxChannels) {
        MMT_DLOG(kTag, 1) << "error in aacDecoder_DecodeFrame(" << flag << "): no memory for the frame";
        return false;
    }
    // Starts as a failure, so a missing handle takes the same error path as a refused frame.
    int32_t result = layer::kDecFailed;
    if (decoder)
        result = layer::aacDecoder_DecodeFrame(decoder, reinterpret_cast<int16_t*>(buffer.data()),
                                               buffer.totalSamples(), flag);
    if (result != layer::kDecOk) {
        MMT_DLOG(kTag, 1) << "error in aacDecoder_DecodeFrame(" << flag << "): " << result;
        return false;
    }
    const layer::SStreamInfo* info = layer::aacDecoder_StreamInfo(decoder);
    // A zero would give an empty or rateless buffer, and a product above 4096 would grow the
    // buffer past what was decoded into.
    if (!info || info->frameSize == 0 || info->numChannels == 0 || info->sampleRate == 0 ||
        info->frameSize * info->numChannels > kMaxFrameSamples * kMaxChannels) {
        MMT_DLOG(kTag, 1) << "stream info has invalid configuration";
        return false;
    }
    // Trims the buffer to the decoded frame, for example from 2048 by 2 to 512 by 1 for a mono
    // stream with 512-sample frames.
    buffer.setNofSamplesAndChannels(info->frameSize, info->numChannels);
    buffer.setSampleRate(info->sampleRate);
    return true;
}

CCoreAudioAacDec::CCoreAudioAacDec() : d(new CPrivate) {}

CCoreAudioAacDec::~CCoreAudioAacDec()
{
    delete d;
}

bool CCoreAudioAacDec::getModuleInfo(SModuleInfo& info) const
{
    info.id = "orvane.coreaudio.aacelddec";
    info.description = "NVL CoreAudio iOS AAC-ELD AudioConverter (Decoder)";
    info.version = layer::aacDecoder_Version();
    info.apiVersion = 1;
    return true;
}

// The new instance starts with the default configuration and no handle; nothing is copied from
// this one.
IModule* CCoreAudioAacDec::newInstance() const
{
    return new CCoreAudioAacDec;
}

void CCoreAudioAacDec::getConfig(CDataMap& config) const
{
    config = d->config;
}

bool CCoreAudioAacDec::setConfig(CDataMap& config)
{
    mmt::niti::CByteBuffer asc;
    if (!config.value(s_mpeg4AudioSpecificConfig, asc) || asc.isEmpty()) {
        MMT_DLOG(kTag, 1) << s_mpeg4AudioSpecificConfig.name() << " must not be empty!";
        return false;
    }
    if (!d->create(asc))
        return false;
    // Reached only once the layer has accepted the stream, so a refused configuration does not
    // replace the stored one.
    d->config = config;
    d->uiText = codecConfigText(d->objectType.toString(), d->channels, d->sampleRate, 0);
    return true;
}

void CCoreAudioAacDec::getUiConfigStr(std::string& text) const
{
    text = d->uiText;
}

bool CCoreAudioAacDec::getCodecInfo(std::string& name, uint32_t& frameSize, uint32_t& channels,
                                    uint32_t& sampleRate, uint32_t& bitrate) const
{
    // Both are zero until an AudioSpecificConfig has been parsed, so an unconfigured instance
    // reports nothing.
    if (d->channels == 0 || d->sampleRate == 0)
        return false;
    name = d->objectType.toString();
    frameSize = d->frameSize;
    channels = d->channels;
    sampleRate = d->sampleRate;
    bitrate = 0;
    return true;
}

bool CCoreAudioAacDec::decode(const CEncodedDataUnit& encoded, CAudioDataUnit& audio)
{
    // Read in place: the access unit may be a view into the received datagram.
    const mmt::niti::CByteBuffer* accessUnit = nullptr;
    if (CDataUnit* unit = encoded.get(); unit && unit->contains(s_accessUnitBuffer))
        accessUnit = unit->valuePtr<mmt::niti::CByteBuffer>(s_accessUnitBuffer);
    const uint8_t* bytes = accessUnit ? accessUnit->constData() : nullptr;
    const uint32_t size = accessUnit ? accessUnit->size() : 0;
    audio.setDataUnit(encoded);
    uint32_t bytesValid = size;
    if (d->decoder)
        layer::aacDecoder_Fill(d->decoder, bytes, size, &bytesValid);
    // The remaining byte count decides, not the return code: 0 means the layer took the whole
    // unit. Without a handle it keeps the full size and fails here; if the unit is empty as well,
    // the missing handle is caught in getAudioFromDecoder.
    if (bytesValid != 0) {
        MMT_DLOG(kTag, 1) << "error in aacDecoder_Fill(): bytesValid=" << bytesValid;
        return false;
    }
    return d->getAudioFromDecoder(layer::kDecodeFlagNone, audio);
}

bool CCoreAudioAacDec::conceal(CAudioDataUnit& audio)
{
    // No encoded unit exists for a lost frame, so the audio gets a data unit of its own, where
    // decode attaches the received one.
    audio.createDataUnit();
    return d->getAudioFromDecoder(layer::kDecodeFlagConceal, audio);
}

bool CCoreAudioAacDec::flush(CAudioDataUnit& audio)
{
    audio.createDataUnit();
    return d->getAudioFromDecoder(layer::kDecodeFlagFlush, audio);
}

bool CCoreAudioAacDec::drop(const CEncodedDataUnit&)
{
    return true;
}

bool CCoreAudioAacDec::processLate(const CEncodedDataUnit&)
{
    return true;
}

} // namespace mmt::ace

ACE_REGISTER_STATIC_MODULE(mmt::ace::CCoreAudioAacDec, mmt::ace::kOrderCoreAudioAacDec)
