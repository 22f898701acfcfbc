/*
 * Converts one frame per call between 16-bit PCM and raw AAC-ELD packets through libfdk-aac.
 * AudioConverterNew picks the direction from the two descriptions and opens one codec handle; the
 * codec is configured later, by a property call or the first fill, through ensureEncoder or
 * ensureDecoder. AudioConverterFillComplexBuffer runs fillEncoder or fillDecoder, which pull input
 * through the caller's callback. All state sits in SConverter: the encoder side gathers PCM across
 * calls until a frame is full, while the decoder side turns one packet into one frame. There is no
 * locking, so calls on one converter must not overlap.
 */
#include <hfx/audioconverter/audioconverter.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>

#include <mmtniti/mpeg4descriptor.h>

namespace hfx::audioconverter {

namespace {

constexpr uint32_t kMaxChannels = 2;
constexpr uint32_t kMaxAscBytes = 64;

bool isAacEld(uint32_t format)
{
    return format == kFormatAacEld || format == kFormatAacEldSbr;
}

// Neither the packed flag nor the byte counts are looked at, so a description whose bytesPerFrame
// was left at 0 still passes.
bool isPcm16(const SStreamDescription& d)
{
    return d.formatId == kFormatLinearPcm && d.bitsPerChannel == 16 && (d.formatFlags & kPcmFlagSignedInteger) &&
           d.channelsPerFrame >= 1 && d.channelsPerFrame <= kMaxChannels && d.sampleRate > 0;
}

// Core frame length and SBR ratio from a compressed description; false when not usable.
bool frameShape(const SStreamDescription& d, uint32_t& granule, uint32_t& sbrRatio)
{
    const bool sbr = d.formatId == kFormatAacEldSbr;
    switch (d.framesPerPacket) {
    // At 480 or 512 frames the core runs at the PCM rate, whether SBR is on or not.
    case 480:
    case 512:
        granule = d.framesPerPacket;
        sbrRatio = 1;
        return true;
    case 960:
    case 1024:
        // A doubled length is possible only with dual-rate SBR: 1024 then gives a core frame of
        // 512 and a ratio of 2, while plain ELD is refused.
        if (!sbr)
            return false;
        granule = d.framesPerPacket / 2;
        sbrRatio = 2;
        return true;
    default:
        return false;
    }
}

// Core sampling rates the AAC-ELD coder takes (with dual-rate SBR the PCM side runs at twice
// the core rate). Other rates are refused up front: the coder does not reject all of them itself.
bool isSupportedRate(double rate, uint32_t sbrRatio)
{
    static const uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (uint32_t r : rates) {
        // The match is exact. For example, 44100 at ratio 2 is accepted through the 22050 entry,
        // and 8000 at ratio 2 is refused because the core would need 4000.
        if (rate == double(r) * sbrRatio)
            return true;
    }
    return false;
}

} // namespace

// ---- converter objects ----

struct SConverter {
    enum class EKind { Encoder, Decoder };

    explicit SConverter(EKind k) : kind(k) {}
    // Just one of the two handles is ever opened, and it may still be null when AudioConverterNew
    // gives up half-way, hence the checks.
    ~SConverter()
    {
        if (encoder)
            aacEncClose(&encoder);
        if (decoder)
            aacDecoder_Close(decoder);
    }

    // Set once at construction; it decides which of the two groups of fields below is in use.
    EKind kind;
    SStreamDescription pcm;
    SStreamDescription compressed;
    // Core frame length, which is half of frameLength when sbrRatio is 2.
    uint32_t granule = 512;
    uint32_t sbrRatio = 1;
    uint32_t frameLength = 512; // PCM frames per compressed packet

    // Encoder side.
    HANDLE_AACENCODER encoder = nullptr;
    // 0 means that no bitrate has been chosen yet; ensureEncoder then picks a default.
    uint32_t bitrate = 0;
    // The fields asc, maxOutputBytes and staged match the current settings only while this is
    // true.
    bool encoderReady = false;
    uint32_t maxOutputBytes = 0;
    std::vector<uint8_t> asc;
    std::vector<int16_t> staged; // PCM of the frame being gathered
    // Counts single samples over all channels, not frames: 256 stereo frames make 512.
    size_t stagedSamples = 0;

    // Decoder side.
    HANDLE_AACDECODER decoder = nullptr;
    // Set by a usable cookie or by ensureDecoder, and cleared when a new configuration is refused.
    bool decoderConfigured = false;
};

namespace {

// Sets everything except the bitrate, which initEncoder adds. The values take effect when
// initEncoder makes the library initialise, so this has to run first.
void setEncoderParams(SConverter& c)
{
    HANDLE_AACENCODER e = c.encoder;
    aacEncoder_SetParam(e, AACENC_AOT, AOT_ER_AAC_ELD);
    aacEncoder_SetParam(e, AACENC_SAMPLERATE, uint32_t(c.pcm.sampleRate));
    aacEncoder_SetParam(e, AACENC_CHANNELMODE, c.pcm.channelsPerFrame == 2 ? MODE_2 : MODE_1);
    aacEncoder_SetParam(e, AACENC_GRANULE_LENGTH, c.granule);
    const bool sbr = c.compressed.formatId == kFormatAacEldSbr;
    aacEncoder_SetParam(e, AACENC_SBR_MODE, sbr ? 1 : 0);
    if (sbr)
        aacEncoder_SetParam(e, AACENC_SBR_RATIO, c.sbrRatio);
    aacEncoder_SetParam(e, AACENC_TRANSMUX, TT_MP4_RAW);
    // The afterburner doubles the encoding time for a few dB on a tone; voice goes without it.
    aacEncoder_SetParam(e, AACENC_AFTERBURNER, 0);
}

// (Re)initialises the encoder with the current bitrate.
OSStatus initEncoder(SConverter& c)
{
    // Cleared first, so that a failure at any later step leaves the converter not ready and the
    // next use tries again through ensureEncoder.
    c.encoderReady = false;
    if (aacEncoder_SetParam(c.encoder, AACENC_BITRATE, c.bitrate) != AACENC_OK)
        return kErrorParameter;
    // With null arguments the call encodes nothing; it makes the library apply the parameters set
    // so far.
    if (aacEncEncode(c.encoder, nullptr, nullptr, nullptr, nullptr) != AACENC_OK)
        return kErrorFormatNotSupported;
    AACENC_InfoStruct info;
    std::memset(&info, 0, sizeof(info));
    // The frame length has to agree with the description, because staged is sized from it and each
    // encode hands over exactly that much. With dual-rate SBR it is the PCM length, 1024, and not
    // the core's 512.
    if (aacEncInfo(c.encoder, &info) != AACENC_OK || info.confSize == 0 || info.confSize > kMaxAscBytes ||
        info.frameLength != c.frameLength)
        return kErrorFormatNotSupported;
    c.asc.assign(info.confBuf, info.confBuf + info.confSize);
    c.maxOutputBytes = info.maxOutBufBytes;
    // PCM gathered for an unfinished frame is dropped here, so changing the bitrate in mid-frame
    // loses it. The size is in samples: 512 stereo frames need 1024.
    c.staged.assign(size_t(c.frameLength) * c.pcm.channelsPerFrame, 0);
    c.stagedSamples = 0;
    c.encoderReady = true;
    return kNoError;
}

OSStatus ensureEncoder(SConverter& c)
{
    if (c.encoderReady)
        return kNoError;
    // The default is 64000 bit/s per channel, so stereo gets 128000. It is stored, and a later
    // read of the bitrate property returns it.
    if (c.bitrate == 0)
        c.bitrate = 64000 * c.pcm.channelsPerFrame;
    return initEncoder(c);
}

// The flag drops before the library is asked, so a refused configuration also ends the use of an
// earlier one. After that, a plain ELD decoder falls back to its description in ensureDecoder,
// while an SBR decoder needs another cookie.
OSStatus configureDecoder(SConverter& c, const uint8_t* asc, uint32_t size)
{
    UCHAR* conf[1] = {const_cast<UCHAR*>(asc)};
    UINT length[1] = {size};
    c.decoderConfigured = false;
    if (aacDecoder_ConfigRaw(c.decoder, conf, length) != AAC_DEC_OK)
        return kErrorFormatNotSupported;
    c.decoderConfigured = true;
    return kNoError;
}

OSStatus ensureDecoder(SConverter& c)
{
    if (c.decoderConfigured)
        return kNoError;
    if (c.compressed.formatId == kFormatAacEldSbr)
        return kErrorNotConfigured; // the SBR header comes only with a cookie
    // Plain ELD can be described fully by rate, channel count and the choice between 480 and 512,
    // so the configuration is built from the description.
    const std::vector<uint8_t> asc = mmt::niti::writeEldAudioSpecificConfig(
        uint32_t(c.compressed.sampleRate), c.compressed.channelsPerFrame, c.granule == 480);
    return configureDecoder(c, asc.data(), uint32_t(asc.size()));
}

// Gathers exactly one frame in c.staged, calling the callback as often as needed, and then encodes
// it into one packet. When input runs out early, the part gathered stays in c.staged and the next
// call goes on from there. On entry the output buffer's dataByteSize is its capacity; on return it
// is the number of bytes written, so the caller has to set it again before each call.
OSStatus fillEncoder(SConverter& c, FInputDataProc proc, void* user, uint32_t* packets, SBufferList* output,
                     SPacketDescription* descriptions)
{
    const OSStatus ready = ensureEncoder(c);
    if (ready != kNoError)
        return ready;
    const uint32_t channels = c.pcm.channelsPerFrame;
    const size_t needed = c.staged.size();
    OSStatus inputStatus = kNoError;
    while (c.stagedSamples < needed) {
        // The request is in PCM frames. With 512 of 1024 stereo samples staged, 512 / 2 asks for
        // 256.
        uint32_t wanted = uint32_t((needed - c.stagedSamples) / channels);
        SBufferList input;
        input.numberBuffers = 1;
        input.buffers[0] = SBuffer{channels, 0, nullptr};
        inputStatus = proc(&c, &wanted, &input, nullptr, user);
        const SBuffer& given = input.buffers[0];
        // Both a non-zero status and an empty answer end the gathering; without the second test, a
        // callback answering 0 with no data would keep this loop running forever.
        if (inputStatus != kNoError || wanted == 0 || !given.data || given.dataByteSize == 0)
            break;
        // The cap keeps the copy inside c.staged when the callback hands over more than it was
        // asked for.
        const size_t samples = std::min<size_t>(given.dataByteSize / sizeof(int16_t), needed - c.stagedSamples);
        std::memcpy(c.staged.data() + c.stagedSamples, given.data, samples * sizeof(int16_t));
        c.stagedSamples += samples;
    }
    if (c.stagedSamples < needed) {
        *packets = 0;
        output->buffers[0].dataByteSize = 0;
        // A callback that answered 0 but gave nothing is reported as 1, so the caller does not
        // take zero packets for success.
        return inputStatus == kNoError ? 1 : inputStatus;
    }

    void* inPtr[1] = {c.staged.data()};
    INT inId[1] = {IN_AUDIO_DATA};
    // This size is in bytes while inArgs counts samples over all channels: a mono frame of 512
    // gives 1024 here and 512 there.
    INT inSize[1] = {INT(needed * sizeof(int16_t))};
    INT inElSize[1] = {sizeof(int16_t)};
    AACENC_BufDesc in = {1, inPtr, inId, inSize, inElSize};
    void* outPtr[1] = {output->buffers[0].data};
    INT outId[1] = {OUT_BITSTREAM_DATA};
    INT outSize[1] = {INT(output->buffers[0].dataByteSize)};
    INT outElSize[1] = {1};
    AACENC_BufDesc out = {1, outPtr, outId, outSize, outElSize};
    AACENC_InArgs inArgs = {INT(needed), 0};
    AACENC_OutArgs outArgs;
    std::memset(&outArgs, 0, sizeof(outArgs));
    const AACENC_ERROR err = aacEncEncode(c.encoder, &in, &out, &inArgs, &outArgs);
    // The frame counts as used even when encoding failed, so the next call starts on fresh input
    // instead of repeating the same PCM.
    c.stagedSamples = 0;
    if (err != AACENC_OK) {
        *packets = 0;
        return kErrorUnspecified;
    }
    output->buffers[0].dataByteSize = uint32_t(outArgs.numOutBytes);
    output->buffers[0].numberChannels = channels;
    if (descriptions)
        descriptions[0] = SPacketDescription{0, 0, uint32_t(outArgs.numOutBytes)};
    *packets = 1;
    return kNoError;
}

// Pulls one packet and writes one whole PCM frame, set in *packets as a number of frames. Damaged
// or lost packets go through concealment and, failing that, silence, so they still return kNoError
// and the output keeps its timing. Errors are left for a missing configuration, a small buffer, no
// input, or a stream whose shape differs from the description.
OSStatus fillDecoder(SConverter& c, FInputDataProc proc, void* user, uint32_t* packets, SBufferList* output)
{
    const OSStatus ready = ensureDecoder(c);
    if (ready != kNoError)
        return ready;
    const uint32_t channels = c.pcm.channelsPerFrame;
    const uint32_t frameBytes = c.frameLength * channels * sizeof(int16_t);
    // Checked before the callback runs, so a refused call does not use up a packet. Mono at 512
    // frames needs 1024 bytes.
    if (!output->buffers[0].data || output->buffers[0].dataByteSize < frameBytes)
        return kErrorParameter;

    uint32_t wanted = 1;
    SBufferList input;
    input.numberBuffers = 1;
    input.buffers[0] = SBuffer{channels, 0, nullptr};
    SPacketDescription* description = nullptr;
    const OSStatus inputStatus = proc(&c, &wanted, &input, &description, user);
    const SBuffer& given = input.buffers[0];
    if (inputStatus != kNoError || !given.data || given.dataByteSize == 0) {
        *packets = 0;
        output->buffers[0].dataByteSize = 0;
        return inputStatus == kNoError ? 1 : inputStatus;
    }

    UCHAR* data[1] = {static_cast<UCHAR*>(given.data)};
    UINT size[1] = {given.dataByteSize};
    UINT valid = given.dataByteSize;
    INT_PCM* pcm = static_cast<INT_PCM*>(output->buffers[0].data);
    const INT capacity = INT(output->buffers[0].dataByteSize / sizeof(INT_PCM));
    // A packet of zero bytes stands for a lost frame: it is concealed, not decoded (decoded,
    // it would be a silent frame).
    const uint8_t* bytes = static_cast<const uint8_t*>(given.data);
    const bool lostFrame = std::all_of(bytes, bytes + given.dataByteSize, [](uint8_t b) { return b == 0; });
    // AAC_DEC_UNKNOWN does not count as valid output, which steers a lost frame into the
    // concealment branch below without handing its bytes to the decoder.
    AAC_DECODER_ERROR err = lostFrame ? AAC_DEC_UNKNOWN : aacDecoder_Fill(c.decoder, data, size, &valid);
    if (err == AAC_DEC_OK)
        err = aacDecoder_DecodeFrame(c.decoder, pcm, capacity, 0);
    // A frame the decoder cannot use (damaged, or the layer's stand-in for a lost one) is
    // concealed from the history.
    if (!IS_OUTPUT_VALID(err) || err != AAC_DEC_OK) {
        // Two cases meet here. Without valid output, a second call asks for a concealed frame;
        // with an error but valid output, the library has already filled pcm, so that frame is
        // kept.
        if (!IS_OUTPUT_VALID(err))
            err = aacDecoder_DecodeFrame(c.decoder, pcm, capacity, AACDEC_CONCEAL);
        else
            err = AAC_DEC_OK;
    }
    if (!IS_OUTPUT_VALID(err)) {
        // Nothing decoded yet to conceal from: a silent frame of the configured shape.
        std::memset(pcm, 0, frameBytes);
        output->buffers[0].dataByteSize = frameBytes;
        output->buffers[0].numberChannels = channels;
        *packets = c.frameLength;
        return kNoError;
    }
    const CStreamInfo* info = aacDecoder_GetStreamInfo(c.decoder);
    // The caller was promised frameLength frames of the described channel count. A cookie can
    // configure another shape, and its output is refused here instead of being reported with the
    // wrong size.
    if (!info || info->frameSize <= 0 || info->numChannels != INT(channels) || uint32_t(info->frameSize) != c.frameLength) {
        *packets = 0;
        return kErrorUnspecified;
    }
    output->buffers[0].dataByteSize = frameBytes;
    output->buffers[0].numberChannels = channels;
    *packets = c.frameLength;
    return kNoError;
}

} // namespace

OSStatus AudioFormatGetProperty(uint32_t property, uint32_t, const void*, uint32_t* size, void* data)
{
    if (property != kPropertyFormatInfo)
        return kErrorUnknownProperty;
    // The size must match exactly, since the description is completed in place.
    if (!size || *size != sizeof(SStreamDescription) || !data)
        return kErrorBadPropertySize;
    SStreamDescription& d = *static_cast<SStreamDescription*>(data);
    if (d.formatId == kFormatLinearPcm) {
        if (d.framesPerPacket == 0)
            d.framesPerPacket = 1;
        // For 16-bit stereo this gives 2 * (16 / 8) = 4 bytes per frame, and the same per packet
        // when a packet holds one frame.
        d.bytesPerFrame = d.channelsPerFrame * (d.bitsPerChannel / 8);
        d.bytesPerPacket = d.bytesPerFrame * d.framesPerPacket;
        return kNoError;
    }
    if (isAacEld(d.formatId)) {
        // Compressed packets vary in size, so the fields that describe fixed sizes are zeroed
        // whatever the caller had put there.
        d.formatFlags = 0;
        d.bytesPerPacket = 0;
        d.bytesPerFrame = 0;
        d.bitsPerChannel = 0;
        if (d.framesPerPacket == 0)
            d.framesPerPacket = 512;
        return kNoError;
    }
    return kErrorFormatNotSupported;
}

// Checks the pair of descriptions, opens the codec and hands the new converter to the caller, who
// releases it with AudioConverterDispose. Once the arguments are known to be non-null, *converter
// is null on every failure. An encoder is not initialised yet, which leaves the caller time to set
// a bitrate.
OSStatus AudioConverterNew(const SStreamDescription* input, const SStreamDescription* output, ConverterRef* converter)
{
    if (!input || !output || !converter)
        return kErrorParameter;
    *converter = nullptr;
    // Exactly one side has to be PCM and the other ELD; PCM to PCM or ELD to ELD satisfies neither
    // test.
    const bool encode = isPcm16(*input) && isAacEld(output->formatId);
    const bool decode = isAacEld(input->formatId) && isPcm16(*output);
    if (!encode && !decode)
        return kErrorFormatNotSupported;
    const SStreamDescription& pcm = encode ? *input : *output;
    const SStreamDescription& compressed = encode ? *output : *input;
    uint32_t granule = 0;
    uint32_t ratio = 1;
    // Nothing here resamples or mixes channels, so both sides must agree. The order matters too:
    // frameShape fills in the ratio that isSupportedRate uses.
    if (compressed.channelsPerFrame != pcm.channelsPerFrame || compressed.sampleRate != pcm.sampleRate ||
        !frameShape(compressed, granule, ratio) || !isSupportedRate(compressed.sampleRate, ratio))
        return kErrorFormatNotSupported;

    SConverter* c = new (std::nothrow) SConverter(encode ? SConverter::EKind::Encoder : SConverter::EKind::Decoder);
    if (!c)
        return kErrorUnspecified;
    c->pcm = pcm;
    c->compressed = compressed;
    c->granule = granule;
    c->sbrRatio = ratio;
    c->frameLength = compressed.framesPerPacket;
    if (encode) {
        if (aacEncOpen(&c->encoder, 0, pcm.channelsPerFrame) != AACENC_OK) {
            delete c;
            return kErrorUnspecified;
        }
        setEncoderParams(*c);
    } else {
        c->decoder = aacDecoder_Open(TT_MP4_RAW, 1);
        if (!c->decoder) {
            delete c;
            return kErrorUnspecified;
        }
        // No extra delay from concealment or limiting: noise substitution, limiter off.
        aacDecoder_SetParam(c->decoder, AAC_CONCEAL_METHOD, 1);
        aacDecoder_SetParam(c->decoder, AAC_PCM_LIMITER_ENABLE, 0);
    }
    *converter = c;
    return kNoError;
}

OSStatus AudioConverterDispose(ConverterRef converter)
{
    if (!converter)
        return kErrorParameter;
    delete converter;
    return kNoError;
}

// An encoder drops its partly gathered frame and, if it was ready, is initialised again at the
// same bitrate. A decoder keeps its configuration, so no new cookie is needed afterwards.
OSStatus AudioConverterReset(ConverterRef converter)
{
    if (!converter)
        return kErrorParameter;
    if (converter->kind == SConverter::EKind::Encoder) {
        converter->stagedSamples = 0;
        if (converter->encoderReady)
            return initEncoder(*converter);
        return kNoError;
    }
    if (converter->decoderConfigured) {
        // The flush call needs somewhere to write PCM; the contents are thrown away. The room is
        // for 2048 frames of two channels, twice the longest frame accepted by frameShape.
        INT_PCM scratch[2048 * kMaxChannels];
        aacDecoder_DecodeFrame(converter->decoder, scratch, INT(sizeof(scratch) / sizeof(INT_PCM)),
                               AACDEC_FLUSH | AACDEC_INTR | AACDEC_CLRHIST);
    }
    return kNoError;
}

OSStatus AudioConverterGetPropertyInfo(ConverterRef converter, uint32_t property, uint32_t* size, bool* writable)
{
    if (!converter)
        return kErrorParameter;
    uint32_t bytes = 0;
    bool canWrite = false;
    switch (property) {
    case kPropertyEncodeBitRate:
        bytes = 4;
        canWrite = converter->kind == SConverter::EKind::Encoder;
        break;
    case kPropertyMaximumOutputPacketSize:
        bytes = 4;
        break;
    case kPropertyCompressionMagicCookie: {
        if (converter->kind != SConverter::EKind::Encoder)
            return kErrorPropertyNotSupported;
        // The cookie's length depends on the encoder's configuration, so even asking for the size
        // initialises the encoder, with the default bitrate if none was set.
        const OSStatus ready = ensureEncoder(*converter);
        if (ready != kNoError)
            return ready;
        // The descriptor adds 37 bytes around the configuration, so a 4-byte one is announced as
        // 41.
        bytes = uint32_t(converter->asc.size()) + 37;
        break;
    }
    case kPropertyDecompressionMagicCookie:
        if (converter->kind != SConverter::EKind::Decoder)
            return kErrorPropertyNotSupported;
        canWrite = true;
        break;
    default:
        return kErrorUnknownProperty;
    }
    if (size)
        *size = bytes;
    if (writable)
        *writable = canWrite;
    return kNoError;
}

OSStatus AudioConverterGetProperty(ConverterRef converter, uint32_t property, uint32_t* size, void* data)
{
    if (!converter || !size || !data)
        return kErrorParameter;
    SConverter& c = *converter;
    switch (property) {
    case kPropertyEncodeBitRate: {
        if (*size < 4)
            return kErrorBadPropertySize;
        // A decoder answers 0, and so does an encoder whose bitrate has been neither set nor
        // defaulted.
        const uint32_t value = c.kind == SConverter::EKind::Encoder ? c.bitrate : 0;
        std::memcpy(data, &value, 4);
        *size = 4;
        return kNoError;
    }
    case kPropertyMaximumOutputPacketSize: {
        if (*size < 4)
            return kErrorBadPropertySize;
        uint32_t value = 0;
        if (c.kind == SConverter::EKind::Encoder) {
            const OSStatus ready = ensureEncoder(c);
            if (ready != kNoError)
                return ready;
            value = c.maxOutputBytes;
        } else {
            // For a decoder this is one full PCM frame in bytes: 512 stereo frames give 512 * 2 *
            // 2 = 2048.
            value = c.frameLength * c.pcm.channelsPerFrame * sizeof(int16_t);
        }
        std::memcpy(data, &value, 4);
        *size = 4;
        return kNoError;
    }
    case kPropertyCompressionMagicCookie: {
        if (c.kind != SConverter::EKind::Encoder)
            return kErrorPropertyNotSupported;
        const OSStatus ready = ensureEncoder(c);
        if (ready != kNoError)
            return ready;
        const std::vector<uint8_t> cookie = mmt::niti::writeEsDescriptor(c.asc.data(), c.asc.size(), c.bitrate);
        // A buffer that is too small gets nothing written and *size stays as it was;
        // AudioConverterGetPropertyInfo gives the length to allocate.
        if (*size < cookie.size())
            return kErrorBadPropertySize;
        std::memcpy(data, cookie.data(), cookie.size());
        *size = uint32_t(cookie.size());
        return kNoError;
    }
    case kPropertyDecompressionMagicCookie:
        return kErrorPropertyNotSupported;
    default:
        return kErrorUnknownProperty;
    }
}

OSStatus AudioConverterSetProperty(ConverterRef converter, uint32_t property, uint32_t size, const void* data)
{
    if (!converter || !data)
        return kErrorParameter;
    SConverter& c = *converter;
    switch (property) {
    case kPropertyEncodeBitRate: {
        if (c.kind != SConverter::EKind::Encoder)
            return kErrorPropertyNotSupported;
        if (size != 4)
            return kErrorBadPropertySize;
        uint32_t value = 0;
        std::memcpy(&value, data, 4);
        if (value == 0)
            return kErrorParameter;
        const uint32_t previous = c.bitrate;
        c.bitrate = value;
        // The encoder is initialised at once, so an unusable bitrate is reported here and not at
        // the next fill. On failure the earlier bitrate is put back and applied again, but the
        // caller still gets the first error. If there was no earlier one, the encoder stays not
        // ready and ensureEncoder uses its default later.
        const OSStatus status = initEncoder(c);
        if (status != kNoError) {
            c.bitrate = previous;
            if (previous != 0)
                initEncoder(c);
        }
        return status;
    }
    case kPropertyDecompressionMagicCookie: {
        if (c.kind != SConverter::EKind::Decoder)
            return kErrorPropertyNotSupported;
        const uint8_t* asc = nullptr;
        size_t ascSize = 0;
        // A cookie refused at this point leaves an earlier configuration in force; only one that
        // reaches configureDecoder replaces or clears it.
        if (!mmt::niti::findAscInEsDescriptor(static_cast<const uint8_t*>(data), size, asc, ascSize) || ascSize == 0 ||
            ascSize > kMaxAscBytes)
            return kErrorParameter;
        return configureDecoder(c, asc, uint32_t(ascSize));
    }
    default:
        return kErrorUnknownProperty;
    }
}

// One call yields at most one packet when encoding, or one frame's worth of PCM when decoding,
// however much *packets asks for. Asking for 0 returns at once without calling inputProc.
OSStatus AudioConverterFillComplexBuffer(ConverterRef converter, FInputDataProc inputProc, void* userData,
                                         uint32_t* packets, SBufferList* output, SPacketDescription* packetDescriptions)
{
    if (!converter || !inputProc || !packets || !output || output->numberBuffers != 1 || !output->buffers[0].data)
        return kErrorParameter;
    if (*packets == 0)
        return kNoError;
    if (converter->kind == SConverter::EKind::Encoder)
        return fillEncoder(*converter, inputProc, userData, packets, output, packetDescriptions);
    return fillDecoder(*converter, inputProc, userData, packets, output);
}

} // namespace hfx::audioconverter
