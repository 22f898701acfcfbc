/*
 * Compresses PCM frames into AAC access units through a codec layer handle and describes the
 * resulting stream for its receiver. setConfig validates the request, has the private part open
 * and initialise the handle, and writes the effective values back. encode then accepts buffers in
 * exactly the format that step fixed and attaches the shared media configuration to each unit it
 * produces. proposeConfigs runs the same setConfig on temporary instances to find out which
 * variants of a base configuration work here.
 */
#include "ace_coreaudioaacenc.h"

#include <ios>

#include <mmtniti/log.h>

#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_types.h>

#include "ace_aaceldlayer.h"

namespace mmt::ace {

namespace layer = aaceldlayer;

namespace {

constexpr const char* kTag = "encoder";

// The sizes a caller may request. create reduces them to a granule, so 960 and 1024 are valid for
// AAC-ELD too, where they are two granules of 480 or 512.
bool isFrameSize(uint32_t frameSize)
{
    return frameSize == 480 || frameSize == 512 || frameSize == 960 || frameSize == 1024;
}

// Tells the 480 family (480 times 1, 2 or 4) from the 512 family; sizes outside the list count as
// 512. create and proposeConfigs both use it, so a proposal keeps the family of its base.
bool isShortFrame(uint32_t frameSize)
{
    return frameSize == 480 || frameSize == 960 || frameSize == 1920;
}

} // namespace

class CCoreAudioAacEnc::CPrivate {
public:
    // These defaults agree with the initial inputFormat below: 512 samples, one channel, 44100 Hz.
    // They open no handle, so encode still fails until setConfig has succeeded.
    CPrivate()
    {
        config.set(s_frameSize, uint32_t(512));
        config.set(s_inputChannels, uint32_t(1));
        config.set(s_inputSampleRate, uint32_t(44100));
        config.set(s_outputSampleRate, uint32_t(44100));
        config.set(s_mpeg4AudioObjectType, CAudioObjectType(CAudioObjectType::AacEld));
        config.set(s_avgAudioBitrate, uint32_t(64000));
        config.set(s_nAncBytesPerFrame, uint32_t(0));
    }
    ~CPrivate() { destroyLayer(); }

    // Can be called with no handle open, as create does on first use.
    void destroyLayer()
    {
        if (encoder)
            layer::aacEncDestroy(&encoder);
        encoder = nullptr;
    }

    bool create(uint32_t& frameSize, uint32_t channels, uint32_t inputRate, uint32_t& outputRate,
                const CAudioObjectType& objectType, uint32_t bitrate, mmt::niti::CByteBuffer& asc);
    bool setParam(uint32_t param, uint32_t value);

    CDataMap config;
    std::string uiText;
    CSharedDataMap mediaConfig;
    // The format encode compares its input with; create replaces it once the layer has reported
    // its frame length.
    mmt::niti::SAudioFormat inputFormat{512, 1, 44100, 0, 16};
    layer::HEncoder encoder = nullptr;
    // Filled by create. encode takes the size of its output buffer from maxOutBufBytes.
    layer::SInfoStruct info;
    // Reused descriptors of every encode call.
    void* inBuffer[1] = {nullptr};
    int32_t inId[1] = {layer::kInAudioData};
    int32_t inSize[1] = {0};
    // Two bytes per 16-bit PCM sample; the bitstream element further down is a single byte.
    int32_t inElSize[1] = {2};
    void* outBuffer[1] = {nullptr};
    int32_t outId[1] = {layer::kOutBitstreamData};
    int32_t outSize[1] = {0};
    int32_t outElSize[1] = {1};
};

// Without a handle this fails like a refused value, so create can chain its calls and stop at the
// first failure.
bool CCoreAudioAacEnc::CPrivate::setParam(uint32_t param, uint32_t value)
{
    if (encoder && layer::aacEncSetParam(encoder, param, value) == layer::kEncOk)
        return true;
    MMT_DLOG(kTag, 1) << "Failed to set encoder parameter: " << param << " = " << value;
    return false;
}

// Picks granule and SBR mode, then opens, parameterises and initialises the handle in that order.
// frameSize comes in as a request and leaves as the layer's real frame length. channels must not
// be zero because the bitrate is divided by it; setConfig checks that beforehand.
bool CCoreAudioAacEnc::CPrivate::create(uint32_t& frameSize, uint32_t channels, uint32_t inputRate,
                                        uint32_t& outputRate, const CAudioObjectType& objectType, uint32_t bitrate,
                                        mmt::niti::CByteBuffer& asc)
{
    destroyLayer();
    bool sbr = false;
    uint32_t granule = 0;
    if (objectType.value() == CAudioObjectType::AacEld) {
        // SBR is chosen by the bitrate per channel: 64000 b/s gives 64000 for mono, so no SBR, but
        // 32000 for stereo, so SBR. Exactly 48000 per channel stays without it.
        sbr = bitrate / channels < 48000;
        granule = isShortFrame(frameSize) ? 480 : 512;
        // With SBR above 24000 Hz one frame spans two granules: stereo at 44100 Hz and 64000 b/s
        // with a requested 480 becomes 960. At 24000 Hz or below it stays 480. The SBR ratio set
        // below uses the same limit, and the two must change together.
        frameSize = granule * ((sbr && inputRate > 24000) ? 2 : 1);
    } else {
        granule = isShortFrame(frameSize) ? 960 : 1024;
        frameSize = granule;
    }
    // The encoder does not resample, so a requested output rate is replaced by the input rate.
    outputRate = inputRate;
    MMT_DLOG(kTag, 4) << "setup encoder: AOT=" << objectType.toString() << " frameSize=" << frameSize
                      << (sbr ? " with SBR" : " no SBR") << ", " << channels << " channels, " << bitrate << "b/s, "
                      << inputRate << "Hz input and " << outputRate << "Hz output";

    const int32_t opened = layer::aacEncOpen(&encoder, channels);
    if (opened != layer::kEncOk) {
        MMT_DLOG(kTag, 1) << "error in aacEncOpen(): 0x" << std::hex << opened << std::dec;
        encoder = nullptr;
        return false;
    }
    // All parameters go in before the initialising call below, which builds the converter from
    // them. The first refusal ends the chain.
    if (!setParam(layer::kParamAot, uint32_t(objectType.value())) || !setParam(layer::kParamBitrate, bitrate) ||
        !setParam(layer::kParamSampleRate, inputRate) || !setParam(layer::kParamSbrMode, sbr ? 1 : 0) ||
        !setParam(layer::kParamSbrRatio, inputRate <= 24000 ? 1 : 2) ||
        !setParam(layer::kParamGranuleLength, granule) || !setParam(layer::kParamChannelMode, channels))
        return false;
    // Has to come before aacEncInfo, which reports an error for a handle that is not initialised.
    const int32_t initialised = layer::aacEncEncode(encoder, nullptr, nullptr, nullptr, nullptr);
    if (initialised != layer::kEncOk) {
        MMT_DLOG(kTag, 1) << "error in aacEncEncode(): 0x" << std::hex << initialised << std::dec;
        return false;
    }
    info = layer::SInfoStruct();
    const int32_t informed = layer::aacEncInfo(encoder, &info);
    if (informed != layer::kEncOk) {
        MMT_DLOG(kTag, 1) << "error in aacEncInfo(): 0x" << std::hex << informed << std::dec;
        return false;
    }
    asc = mmt::niti::CByteBuffer(info.confBuf, info.confBuf + info.confSize);
    // From here on the layer's own frame length counts. It sets the input format that encode
    // insists on and, through setConfig, the RTP duration.
    frameSize = info.frameLength;
    inputFormat = mmt::niti::SAudioFormat(frameSize, channels, inputRate, 0, 16);
    return true;
}

CCoreAudioAacEnc::CCoreAudioAacEnc() : d(new CPrivate) {}

CCoreAudioAacEnc::~CCoreAudioAacEnc()
{
    delete d;
}

bool CCoreAudioAacEnc::getModuleInfo(SModuleInfo& info) const
{
    info.id = "orvane.coreaudio.aaceldenc";
    info.description = "NVL CoreAudio iOS AAC-ELD AudioConverter (Encoder)";
    info.version = layer::aacEncVersion();
    info.apiVersion = 1;
    return true;
}

// Gives an unconfigured instance with the default values, not a copy of this one.
IModule* CCoreAudioAacEnc::newInstance() const
{
    return new CCoreAudioAacEnc;
}

void CCoreAudioAacEnc::getConfig(CDataMap& config) const
{
    config = d->config;
}

bool CCoreAudioAacEnc::setConfig(CDataMap& config)
{
    uint32_t frameSize = 0;
    const bool hasFrameSize = config.value(s_frameSize, frameSize);
    if (!hasFrameSize || !isFrameSize(frameSize)) {
        MMT_DLOG(kTag, 1) << "invalid property: " << s_frameSize.name() << "=" << frameSize;
        return false;
    }
    uint32_t channels = 0;
    if (!config.value(s_inputChannels, channels) || channels == 0 || channels > 2) {
        MMT_DLOG(kTag, 1) << "invalid property: " << s_inputChannels.name() << "=" << channels;
        return false;
    }
    uint32_t inputRate = 0;
    if (!config.value(s_inputSampleRate, inputRate) || inputRate == 0) {
        MMT_DLOG(kTag, 1) << "invalid property: " << s_inputSampleRate.name() << "=" << inputRate;
        return false;
    }
    uint32_t outputRate = 0;
    // The result is ignored on purpose of the flow: the output rate may be absent, since create
    // overwrites it with the input rate.
    config.value(s_outputSampleRate, outputRate);
    CAudioObjectType objectType;
    uint32_t bitrate = 0;
    uint32_t ancBytes = 0;
    if (!config.value(s_mpeg4AudioObjectType, objectType) || !config.value(s_avgAudioBitrate, bitrate) ||
        !config.value(s_nAncBytesPerFrame, ancBytes))
        return false;

    mmt::niti::CByteBuffer asc;
    if (!d->create(frameSize, channels, inputRate, outputRate, objectType, bitrate, asc))
        return false;

    // Writing starts only after create has succeeded, so a refused configuration returns to the
    // caller unchanged.
    config.set(s_frameSize, frameSize);
    config.set(s_inputChannels, channels);
    config.set(s_inputSampleRate, inputRate);
    config.set(s_outputSampleRate, outputRate);
    config.set(s_mpeg4AudioObjectType, objectType);
    config.set(s_avgAudioBitrate, bitrate);
    config.set(s_nAncBytesPerFrame, ancBytes);
    // One map is shared by the configuration and the units encode puts out. Its RTP clock runs at
    // the sample rate, so a frame's duration equals its length in samples, for example 512 ticks
    // for 512 samples.
    CSharedDataMap media(new CDataMap);
    media->set(s_channels, channels);
    media->set(s_sampleRate, outputRate);
    media->set(s_mpeg4AudioSpecificConfig, asc);
    media->set(s_rtpClockRate, outputRate);
    media->set(s_rtpDuration, frameSize);
    media->set(s_avgAudioBitrate, bitrate);
    config.set(s_mediaConfig, media);
    d->uiText = codecConfigText(objectType.toString(), channels, outputRate, bitrate);
    config.set(s_uiConfigStr, d->uiText);
    config.set(s_codecName, objectType.toString());

    // Stored after the write-back, so getConfig returns the effective values and not the requested
    // ones.
    d->config = config;
    d->mediaConfig = media;
    return true;
}

// Appends the variants that setConfig accepts to the list. It returns false as soon as one was
// refused, although the accepted ones are in the list by then, so false does not mean an empty
// list.
bool CCoreAudioAacEnc::proposeConfigs(const CDataMap& base, std::list<CSharedDataMap>& proposals) const
{
    const CId* const required[] = {&s_frameSize, &s_inputChannels, &s_inputSampleRate};
    uint32_t values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (!base.value(*required[i], values[i]) || values[i] == 0) {
            MMT_DLOG(kTag, 1) << "invalid property: " << required[i]->name() << "=" << values[i];
            return false;
        }
    }
    const uint32_t baseFrameSize = values[0];
    const uint32_t baseChannels = values[1];
    const uint32_t f = values[2];

    struct SCandidate {
        uint32_t channels;
        uint32_t rate;
        uint32_t bitrate;
    };
    // A stereo base at 48000 Hz gives, in this order, stereo 48000 Hz at 128000 and 64000 b/s,
    // then mono 48000 Hz at 64000, mono 24000 Hz at 48000 and mono 24000 Hz at 32000. A mono base
    // skips the first two, and other rates such as 32000 Hz get no 32000 b/s entry.
    std::list<SCandidate> candidates;
    if (baseChannels >= 2) {
        candidates.push_back({2, f, 128000});
        candidates.push_back({2, f, 64000});
    }
    candidates.push_back({1, f, 64000});
    candidates.push_back({1, 24000, 48000});
    if (f == 22050 || f == 24000)
        candidates.push_back({1, f, 32000});
    else if (f == 44100)
        candidates.push_back({1, 22050, 32000});
    else if (f == 48000)
        candidates.push_back({1, 24000, 32000});

    // The candidates are tried on a scratch instance, so the shared prototype stays as it is.
    bool allWorked = true;
    for (const SCandidate& c : candidates) {
        // Starts from a copy of the base, so keys not set here, such as the ancillary byte count,
        // must already be in the base for setConfig to accept the proposal.
        CSharedDataMap proposal(new CDataMap(base));
        proposal->set(s_inputChannels, c.channels);
        proposal->set(s_inputSampleRate, c.rate);
        proposal->set(s_avgAudioBitrate, c.bitrate);
        proposal->set(s_outputSampleRate, c.rate);
        proposal->set(s_mpeg4AudioObjectType, CAudioObjectType(CAudioObjectType::AacEld));
        // Follows the rule in create: stereo 48000 Hz at 64000 b/s from a base of 512 has 32000
        // b/s per channel and becomes 1024, while mono 24000 Hz at 32000 b/s stays at 512.
        uint32_t frameSize = isShortFrame(baseFrameSize) ? 480 : 512;
        if (c.bitrate / c.channels < 48000 && c.rate > 24000)
            frameSize *= 2;
        proposal->set(s_frameSize, frameSize);
        // Each candidate gets a fresh instance, closed at the end of the round. setConfig writes
        // into the proposal itself, so an accepted one already carries its effective values and
        // media configuration.
        CCoreAudioAacEnc scratch;
        if (scratch.setConfig(*proposal))
            proposals.push_back(proposal);
        else
            allWorked = false;
    }
    return allWorked;
}

void CCoreAudioAacEnc::getUiConfigStr(std::string& text) const
{
    text = d->uiText;
}

mmt::niti::SAudioFormat CCoreAudioAacEnc::getInputFormat() const
{
    return d->inputFormat;
}

bool CCoreAudioAacEnc::setParam(uint32_t param, uint32_t value)
{
    return d->setParam(param, value);
}

bool CCoreAudioAacEnc::encode(const CAudioDataUnit& audio, std::list<CEncodedDataUnit>& encoded)
{
    CDataUnit* unit = audio.get();
    mmt::niti::CAudioBuffer* buffer = nullptr;
    if (unit && unit->contains(s_audioBuffer))
        buffer = unit->valuePtr<mmt::niti::CAudioBuffer>(s_audioBuffer);
    // The layer takes whole frames only, so a buffer with another length, channel count or rate is
    // refused before it gets there.
    if (!buffer || !buffer->hasFormat(d->inputFormat)) {
        MMT_DLOG(kTag, 1) << "audio input has wrong configuration!";
        return false;
    }
    if (!d->encoder) {
        MMT_DLOG(kTag, 1) << "encoder not configured!";
        return false;
    }
    CEncodedDataUnit out(audio);
    mmt::niti::CByteBuffer& accessUnit = out.accessUnitBuffer();
    accessUnit.clear();
    // Reserves the largest output the layer announced; the real size is known only after encoding
    // and is cut back below.
    if (!accessUnit.resize(d->info.maxOutBufBytes)) {
        MMT_DLOG(kTag, 1) << "error in aacEncEncode(): no memory for the access unit";
        return false;
    }

    // The descriptors point into buffers of this call, so pointers and sizes are set anew each
    // time. The output size in particular must be, because the layer overwrites it with the number
    // of bytes it produced.
    d->inBuffer[0] = buffer->data();
    d->inSize[0] = int32_t(buffer->byteSize());
    d->outBuffer[0] = accessUnit.data();
    d->outSize[0] = int32_t(accessUnit.size());
    layer::SBufDesc in{1, d->inBuffer, d->inId, d->inSize, d->inElSize};
    layer::SBufDesc outDesc{1, d->outBuffer, d->outId, d->outSize, d->outElSize};
    layer::SInArgs inArgs{int32_t(buffer->totalSamples()), 0};
    layer::SOutArgs outArgs;
    const int32_t result = layer::aacEncEncode(d->encoder, &in, &outDesc, &inArgs, &outArgs);
    if (result != layer::kEncOk) {
        accessUnit.clear();
        MMT_DLOG(kTag, 1) << "error in aacEncEncode(): 0x" << std::hex << result << std::dec;
        return false;
    }
    // A partly consumed frame would leave samples behind and shift the RTP timing, so its output
    // is discarded.
    if (outArgs.numInSamples != inArgs.numInSamples) {
        accessUnit.clear();
        MMT_DLOG(kTag, 1) << "error in aacEncEncode(): didn't consume all samples";
        return false;
    }
    // Cuts the buffer from its reserved size to the bytes actually written, so no padding is sent
    // along.
    accessUnit.resize(uint32_t(outArgs.numOutBytes));
    out.setMediaConfig(d->mediaConfig);
    // Clock rate and duration come from the buffer, which the format check has already matched to
    // the configuration.
    out.setRtpClockRate(buffer->sampleRate());
    out.setRtpDuration(buffer->nofSamples());
    encoded.push_back(out);
    return true;
}

} // namespace mmt::ace

ACE_REGISTER_STATIC_MODULE(mmt::ace::CCoreAudioAacEnc, mmt::ace::kOrderCoreAudioAacEnc)
