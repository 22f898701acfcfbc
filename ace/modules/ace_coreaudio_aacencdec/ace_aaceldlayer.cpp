/*
 * Drives the platform's AudioConverter behind two handle-based interfaces: a decoder from AAC-ELD
 * access units to 16-bit PCM, and an encoder for the other direction. A decoder is opened,
 * configured with aacDecoder_ConfigRaw, then given one Fill and one DecodeFrame per access unit.
 * An encoder is opened, given its parameters, built by an aacEncEncode call with all arguments
 * null, then called once per frame. The converter pulls its input, so both halves park a buffer in
 * the handle and a callback passes it on once. Handles have no lock: the caller serialises the
 * calls on each.
 */
#include "ace_aaceldlayer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

#include <mmtniti/mpeg4descriptor.h>

#include <hfx/audioconverter/audioconverter.h>

namespace mmt::ace::aaceldlayer {

namespace conv = hfx::audioconverter;

namespace {

constexpr uint32_t kMinAscBytes = 4;
// Room that buildDecoderCookie demands beyond the config itself. The largest config gives 223 + 37
// = 260 bytes, exactly the 255 + 5 byte buffer in aacDecoder_ConfigRaw, so change these numbers
// together.
constexpr uint32_t kCookieOverhead = 37;
constexpr uint32_t kMaxAscBytesInCookie = 255 - 32; // the ES_Descriptor length is one byte
// Goes into every decoder cookie whatever the stream's real bitrate, because aacDecoder_ConfigRaw
// is not told one.
constexpr uint32_t kCookieBitrate = 64000;

// A peer's stream chooses the configurations that reach the decoder: each of these error lines
// is written at most once per interval, later ones only counted and the count added to the next.
class CErrorLine {
public:
    static constexpr std::chrono::seconds kInterval {5};

    // Example: a line at 0 s is printed, those at 1 s and 2 s are counted, and one at 6 s is
    // printed with "(2 more like it before)". Lines skipped at the end of a burst stay unreported
    // until a later one is printed.
    void write(const std::string& text)
    {
        const auto now = std::chrono::steady_clock::now();
        uint64_t skipped = 0;
        {
            // Covers only the bookkeeping: the output happens after the release, so a slow stderr
            // does not hold other threads at this mutex.
            std::lock_guard lock(m_mutex);
            if (m_written && now - m_last < kInterval) {
                ++m_skipped;
                return;
            }
            m_written = true;
            m_last = now;
            skipped = std::exchange(m_skipped, 0);
        }
        if (skipped > 0)
            std::cerr << text << " (" << skipped << " more like it before)" << std::endl;
        else
            std::cerr << text << std::endl;
    }

private:
    std::mutex m_mutex;
    // Needed because m_last starts at the clock's epoch: with a steady_clock that began less than
    // 5 s ago, the first line would be swallowed.
    bool m_written = false;
    std::chrono::steady_clock::time_point m_last;
    uint64_t m_skipped = 0;
};

// One limiter per cause, shared by all decoders, so a flood of one kind cannot hide the first line
// of another, even where two print the same text.
CErrorLine s_shortAsc, s_otherObjectType, s_ascTooSmall, s_descriptorTooLarge;

// Interleaved 16-bit PCM: a stereo frame takes 4 bytes. One packet is one frame here, so packet
// counts on the PCM side of the converter are frame counts.
conv::SStreamDescription pcmDescription(double rate, uint32_t channels)
{
    conv::SStreamDescription d;
    d.sampleRate = rate;
    d.formatId = conv::kFormatLinearPcm;
    d.formatFlags = conv::kPcmFlagSignedInteger | conv::kPcmFlagPacked;
    d.bytesPerPacket = channels * 2;
    d.framesPerPacket = 1;
    d.bytesPerFrame = channels * 2;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = 16;
    return d;
}

// Lets the system fill in the remaining fields of a compressed format, so the caller sets format
// id, rate, channels and frames per packet first.
void completeDescription(conv::SStreamDescription& d)
{
    uint32_t size = sizeof(d);
    conv::AudioFormatGetProperty(conv::kPropertyFormatInfo, 0, nullptr, &size, &d); // result not needed
}

} // namespace

// ---- decoder half ----

struct SDecoder {
    conv::SStreamDescription inputDescription;
    conv::SStreamDescription outputDescription;
    conv::ConverterRef converter = nullptr;
    // Bytes decoderInput has still to hand over; 0 once they are delivered.
    uint32_t feedLength = 0;
    const uint8_t* feedPointer = nullptr;
    // Kept in the handle and not on the callback's stack, because the converter reads it after
    // decoderInput has returned.
    conv::SPacketDescription feedPacketDescription;
    uint32_t channels = 0;
    uint32_t pcmChannels = 0;
    uint32_t coreFrameLength = 0;
    uint32_t frameLength = 0;
    uint32_t bytesPerOutputFrame = 0;
    bool sbr = false;
    uint32_t sbrRatio = 1;
    uint32_t bufferSize = 0;
    // Bytes stored by aacDecoder_Fill and not yet decoded; while nonzero, another Fill is refused.
    uint32_t pendingLength = 0;
    uint8_t* buffer = nullptr;
    SStreamInfo streamInfo;
};

namespace {

// Fed to the converter in place of a lost access unit when the caller asks for concealment.
const uint8_t s_concealmentAccessUnit[105] = {};

// Input callback of the decoding converter. With nothing left it returns 1, a code of this layer
// for "no data now"; returning no error with zero packets would tell the converter that the stream
// has ended.
conv::OSStatus decoderInput(conv::ConverterRef, uint32_t* packets, conv::SBufferList* data,
                            conv::SPacketDescription** packetDescription, void* user)
{
    SDecoder& d = *static_cast<SDecoder*>(user);
    if (d.bytesPerOutputFrame > 0 && d.feedLength / d.bytesPerOutputFrame < *packets)
        *packets = d.feedLength / d.bytesPerOutputFrame;
    if (d.feedLength == 0 || !d.feedPointer) {
        *packets = 0;
        data->buffers[0] = conv::SBuffer{d.channels, 0, nullptr};
        return 1;
    }
    data->buffers[0] = conv::SBuffer{d.channels, d.feedLength, const_cast<uint8_t*>(d.feedPointer)};
    if (packetDescription) {
        d.feedPacketDescription = conv::SPacketDescription{0, 0, d.feedLength};
        *packetDescription = &d.feedPacketDescription;
    }
    // Marks the unit as delivered. If the converter asks again within the same call it gets "no
    // data" and not the same unit twice.
    d.feedLength = 0;
    d.feedPointer = nullptr;
    return 0;
}

} // namespace

// Null when memory runs out. The handle cannot decode until aacDecoder_ConfigRaw has created its
// converter.
HDecoder aacDecoder_Open()
{
    return new (std::nothrow) SDecoder();
}

int32_t aacDecoder_Destroy(HDecoder* decoder)
{
    if (!decoder || !*decoder)
        return kDecOk;
    if ((*decoder)->converter)
        conv::AudioConverterDispose((*decoder)->converter);
    // The buffer comes from calloc, so it must go back through free, not delete[].
    std::free((*decoder)->buffer);
    delete *decoder;
    *decoder = nullptr;
    return kDecOk;
}

// Wraps the config in an ES descriptor and returns the bytes written, or 0 when the size is out of
// range or the output too small.
int32_t buildDecoderCookie(const uint8_t* asc, uint32_t size, uint8_t* out, uint32_t capacity)
{
    // The upper limit on size is tested before the sum, so size + kCookieOverhead cannot wrap
    // around.
    if (!asc || size < kMinAscBytes || size > kMaxAscBytesInCookie || capacity < size + kCookieOverhead)
        return 0;
    const std::vector<uint8_t> cookie = mmt::niti::writeEsDescriptor(asc, size, kCookieBitrate);
    std::memcpy(out, cookie.data(), cookie.size());
    return int32_t(cookie.size());
}

// Can be called again on a configured decoder. Everything up to the object type check leaves the
// handle untouched, so a config refused there keeps the previous one working; later failures have
// already replaced it.
int32_t aacDecoder_ConfigRaw(HDecoder d, const uint8_t* asc, uint32_t size)
{
    if (!d)
        return kDecFailed;
    if (!asc || size < 2) {
        s_shortAsc.write("ERROR PARSE ASC");
        return kDecFailed;
    }
    const mmt::niti::SEldConfigHead head = mmt::niti::readEldConfigHead(asc, size);
    // In an AudioSpecificConfig, object type 31 is an escape: the real type is 32 plus the
    // extension, so 31 and 7 give 39, AAC-ELD.
    if (head.objectType != 31 || head.extension != 7) {
        s_otherObjectType.write("ERROR PARSE ASC");
        return kDecUnsupportedAot;
    }
    uint32_t sampleRate = mmt::niti::samplingFrequency(head.rateIndex);
    const uint32_t channels = head.channels;
    const bool frameLengthFlag = head.frameLength480;
    const bool sbr = head.sbr;
    const bool dualRate = head.dualRateSbr;

    d->channels = channels;
    d->pcmChannels = channels;
    d->coreFrameLength = frameLengthFlag ? 480 : 512;
    d->frameLength = d->coreFrameLength;
    d->sbr = sbr;
    d->sbrRatio = dualRate ? 2 : 1;
    // The config carries the core rate. With dual-rate SBR a 512-frame core at 24000 Hz comes out
    // as 1024 frames at 48000 Hz; with ratio 1 both numbers stay as they are.
    if (sbr) {
        d->frameLength *= d->sbrRatio;
        sampleRate *= d->sbrRatio;
    }
    d->streamInfo = SStreamInfo{sampleRate, d->frameLength, channels};

    // The converter goes before the buffer is replaced and is created only after the new one
    // exists, so a non-null converter implies a valid buffer. aacDecoder_DecodeFrame relies on
    // that.
    if (d->converter) {
        conv::AudioConverterDispose(d->converter);
        d->converter = nullptr;
    }
    std::free(d->buffer);
    d->pendingLength = 0;
    d->bufferSize = channels * d->frameLength * 2;
    // Asks for at least one byte, since calloc may return null for zero bytes and that would look
    // like a failed allocation.
    d->buffer = static_cast<uint8_t*>(std::calloc(d->bufferSize ? d->bufferSize : 1, 1));
    if (!d->buffer) {
        d->bufferSize = 0;
        return kDecFailed;
    }

    d->outputDescription = pcmDescription(sampleRate, channels);
    d->inputDescription = conv::SStreamDescription();
    // The output rate after SBR, not the core rate, matching framesPerPacket below.
    d->inputDescription.sampleRate = sampleRate;
    d->inputDescription.formatId = sbr ? conv::kFormatAacEldSbr : conv::kFormatAacEld;
    d->inputDescription.framesPerPacket = d->frameLength;
    d->inputDescription.channelsPerFrame = channels;
    completeDescription(d->inputDescription);

    if (conv::AudioConverterNew(&d->inputDescription, &d->outputDescription, &d->converter) != conv::kNoError ||
        !d->converter) {
        d->converter = nullptr;
        return kDecFailed;
    }
    d->bytesPerOutputFrame = d->outputDescription.bytesPerPacket;
    if (d->bytesPerOutputFrame == 0) {
        uint32_t value = 0;
        uint32_t valueSize = 4;
        conv::AudioConverterGetProperty(d->converter, conv::kPropertyMaximumOutputPacketSize, &valueSize, &value);
        d->bytesPerOutputFrame = value;
    }

    // The stream is only decodable as described with its cookie: without one (or with one
    // that cannot be built or is refused) the configuration fails.
    if (size < kMinAscBytes) {
        std::ostringstream text;
        text << "Error - ASC size to small (expected 4 bytes at least, got " << size << "). Not setting Cookie.";
        s_ascTooSmall.write(text.str());
        return kDecFailed;
    }
    // Keeps size at 223 or less, the same limit as kMaxAscBytesInCookie, so that an oversized
    // config gets its own error line before the cookie is built.
    if (size + 32 > 255 || size + 18 >= 256) {
        std::ostringstream text;
        text << "Error - ES_Descriptor size increase too large. Not setting Cookie. (" << size + 32 << "," << size + 18 << ")";
        s_descriptorTooLarge.write(text.str());
        return kDecFailed;
    }
    uint8_t cookie[255 + 5];
    const int32_t cookieSize = buildDecoderCookie(asc, size, cookie, sizeof(cookie));
    if (cookieSize <= 0 ||
        conv::AudioConverterSetProperty(d->converter, conv::kPropertyDecompressionMagicCookie, uint32_t(cookieSize),
                                        cookie) != conv::kNoError)
        return kDecFailed;
    return kDecOk;
}

// Takes a whole access unit or nothing; *bytesValid = 0 tells the caller that no bytes are left
// over. The size must stay below bufferSize, one frame of PCM: for stereo with 512 frames that is
// 2048, so at most 2047 bytes.
int32_t aacDecoder_Fill(HDecoder d, const uint8_t* data, uint32_t size, uint32_t* bytesValid)
{
    if (!d || !bytesValid || d->pendingLength != 0 || size >= d->bufferSize || !d->buffer || (size && !data))
        return kDecFailed;
    if (size)
        std::memcpy(d->buffer, data, size);
    d->pendingLength = size;
    *bytesValid = 0;
    return kDecOk;
}

// Decodes the unit stored by aacDecoder_Fill into pcm. The capacity is in bytes, not samples: it
// goes into the same buffer field as the callback's feedLength.
int32_t aacDecoder_DecodeFrame(HDecoder d, int16_t* pcm, uint32_t capacity, int32_t flag)
{
    if (!d)
        return kDecFailed;
    // Only concealment works without a stored unit; flush and reset pass through this check too.
    if (d->pendingLength == 0 && flag != kDecodeFlagConceal)
        return kDecFailed;
    if (!d->converter)
        return kDecFailed;
    switch (flag) {
    case kDecodeFlagNone:
        d->feedPointer = d->buffer;
        d->feedLength = d->pendingLength;
        break;
    case kDecodeFlagConceal:
        std::memset(d->buffer, 0, d->bufferSize);
        d->pendingLength = 0;
        d->feedPointer = s_concealmentAccessUnit;
        d->feedLength = sizeof(s_concealmentAccessUnit);
        break;
    case kDecodeFlagFlush:
        std::memset(d->buffer, 0, d->bufferSize);
        d->pendingLength = 0;
        conv::AudioConverterReset(d->converter);
        return kDecOk;
    // Unlike flush, reset keeps the stored unit, so a following call with kDecodeFlagNone can
    // still decode it.
    case kDecodeFlagReset:
        conv::AudioConverterReset(d->converter);
        return kDecOk;
    default:
        return kDecFailed;
    }

    // One frame's worth of PCM packets: stereo with 512 frames gives 2 * 512 * 2 / 4 = 512.
    uint32_t packets = d->bytesPerOutputFrame ? (d->channels * d->frameLength * 2) / d->bytesPerOutputFrame : 0;
    conv::SBufferList output;
    output.numberBuffers = 1;
    output.buffers[0] = conv::SBuffer{d->channels, capacity, pcm};
    const conv::OSStatus status =
        pcm ? conv::AudioConverterFillComplexBuffer(d->converter, decoderInput, d, &packets, &output, nullptr)
            : conv::kErrorParameter;
    // The unit is dropped on failure as well, otherwise aacDecoder_Fill would refuse the next one.
    d->pendingLength = 0;
    d->feedLength = 0;
    d->feedPointer = nullptr;
    // Status 1 is decoderInput's own "no data now" coming back through the converter, which is
    // normal once the single unit is used up.
    return (status == 0 || status == 1) ? kDecOk : kDecFailed;
}

// Points into the handle: valid until aacDecoder_Destroy, and rewritten by the next accepted
// aacDecoder_ConfigRaw.
const SStreamInfo* aacDecoder_StreamInfo(HDecoder d)
{
    return d ? &d->streamInfo : nullptr;
}

const char* aacDecoder_Version()
{
    return "0.1 (iOS AudioConverter Decoder Abstraction Layer)";
}

// ---- encoder half ----

struct SEncoder {
    conv::ConverterRef converter = nullptr;
    conv::SStreamDescription inputDescription;
    conv::SStreamDescription outputDescription;
    uint32_t feedChannels = 0;
    uint32_t feedBytes = 0;
    const void* feedPointer = nullptr;
    uint32_t feedRemaining = 0;
    void* outputPointer = nullptr;
    uint8_t* magicCookie = nullptr;
    uint32_t magicCookieSize = 0;
    uint32_t objectType = 39;
    double sampleRate = 44100.0;
    uint32_t channels = 0;
    uint32_t channelMode = 0;
    uint32_t granuleLength = 512;
    uint32_t bitrate = 0;
    // Tells "never set" apart from a bitrate of 0; initialise fails without it.
    bool bitrateSet = false;
    uint32_t sbrMode = 0;
    uint32_t sbrRatio = 2;
    uint32_t maxOutputPacketSize = 0;
};

namespace {

// Input callback of the encoding converter, with the same "return 1 when empty" rule as
// decoderInput. Packets are PCM frames here: 2048 bytes of stereo are 2048 / 4 = 512.
conv::OSStatus encoderInput(conv::ConverterRef, uint32_t* packets, conv::SBufferList* data,
                            conv::SPacketDescription** packetDescription, void* user)
{
    SEncoder& e = *static_cast<SEncoder*>(user);
    const uint32_t frameBytes = e.feedChannels * 2;
    if (frameBytes > 0 && e.feedRemaining / frameBytes < *packets)
        *packets = e.feedRemaining / frameBytes;
    if (data->numberBuffers != 1)
        return 1;
    if (packetDescription)
        *packetDescription = nullptr;
    if (e.feedRemaining == 0) {
        *packets = 0;
        data->buffers[0] = conv::SBuffer{e.feedChannels, 0, nullptr};
        return 1;
    }
    data->buffers[0] = conv::SBuffer{e.feedChannels, e.feedBytes, const_cast<void*>(e.feedPointer)};
    e.feedRemaining = 0;
    return 0;
}

// Frees converter and cookie together, so a non-null magicCookie means that initialise succeeded;
// aacEncInfo tests exactly that.
void releaseConverter(SEncoder& e)
{
    if (e.converter) {
        conv::AudioConverterDispose(e.converter);
        e.converter = nullptr;
    }
    std::free(e.magicCookie);
    e.magicCookie = nullptr;
    e.magicCookieSize = 0;
}

// Builds a converter from the stored parameters, replacing an earlier one. Each failure leaves the
// handle without converter and cookie, but with its parameters, so the caller can correct them and
// try again.
int32_t initialise(SEncoder& e)
{
    releaseConverter(e);
    e.inputDescription = pcmDescription(e.sampleRate, e.channels);
    e.outputDescription = conv::SStreamDescription();
    e.outputDescription.sampleRate = e.sampleRate;
    e.outputDescription.formatId = e.sbrMode ? conv::kFormatAacEldSbr : conv::kFormatAacEld;
    e.outputDescription.channelsPerFrame = e.channelMode;
    // A granule of 512 with SBR at ratio 2 makes packets of 1024 frames. The sample rate is not
    // multiplied, since it already is that of the PCM input.
    e.outputDescription.framesPerPacket = e.granuleLength * (e.sbrMode ? e.sbrRatio : 1);
    completeDescription(e.outputDescription);

    if (conv::AudioConverterNew(&e.inputDescription, &e.outputDescription, &e.converter) != conv::kNoError ||
        !e.converter) {
        e.converter = nullptr;
        return kEncInitError;
    }
    // The layer has no default bitrate: one must have been set.
    if (!e.bitrateSet || conv::AudioConverterSetProperty(e.converter, conv::kPropertyEncodeBitRate, 4, &e.bitrate) !=
                             conv::kNoError) {
        releaseConverter(e);
        return kEncInitError;
    }
    e.maxOutputPacketSize = e.outputDescription.bytesPerPacket;
    // Zero means that the format has no fixed packet size, as is usual for compressed audio, so
    // the converter is asked for its upper limit.
    if (e.maxOutputPacketSize == 0) {
        uint32_t size = 4;
        conv::AudioConverterGetProperty(e.converter, conv::kPropertyMaximumOutputPacketSize, &size,
                                        &e.maxOutputPacketSize);
    }
    uint32_t cookieSize = 0;
    if (conv::AudioConverterGetPropertyInfo(e.converter, conv::kPropertyCompressionMagicCookie, &cookieSize,
                                            nullptr) != conv::kNoError ||
        cookieSize == 0) {
        releaseConverter(e);
        return kEncInitError;
    }
    e.magicCookie = static_cast<uint8_t*>(std::malloc(cookieSize));
    if (!e.magicCookie ||
        conv::AudioConverterGetProperty(e.converter, conv::kPropertyCompressionMagicCookie, &cookieSize,
                                        e.magicCookie) != conv::kNoError) {
        releaseConverter(e);
        return kEncInitError;
    }
    e.magicCookieSize = cookieSize;
    return kEncOk;
}

// The AudioSpecificConfig inside the ES descriptor cookie; size 0 when there is none.
void ascFromCookie(const uint8_t* cookie, uint32_t size, const uint8_t*& asc, uint32_t& ascSize)
{
    asc = nullptr;
    ascSize = 0;
    // 3 is the tag that opens an MPEG-4 ES descriptor.
    if (size == 0 || !cookie || cookie[0] != 3) {
        std::cerr << "DescId wrong during parse (should be 0x03) is " << std::hex << uint32_t(size && cookie ? cookie[0] : 0)
                  << std::dec << std::endl;
        return;
    }
    size_t found = 0;
    if (mmt::niti::findAscInEsDescriptor(cookie, size, asc, found))
        ascSize = uint32_t(found);
    else
        asc = nullptr;
}

} // namespace

// Accepts 0 to 2 channels. The handle only holds parameters at first; the converter comes with the
// all-null aacEncEncode call.
int32_t aacEncOpen(HEncoder* encoder, uint32_t maxChannels)
{
    if (!encoder)
        return kEncInvalidConfig;
    if (maxChannels > 2) {
        *encoder = nullptr;
        return kEncInvalidConfig;
    }
    SEncoder* e = new (std::nothrow) SEncoder();
    if (!e) {
        *encoder = nullptr;
        return kEncInitError;
    }
    e->channels = maxChannels;
    e->channelMode = maxChannels;
    *encoder = e;
    return kEncOk;
}

int32_t aacEncDestroy(HEncoder* encoder)
{
    if (!encoder || !*encoder)
        return kEncOk;
    releaseConverter(**encoder);
    delete *encoder;
    *encoder = nullptr;
    return kEncOk;
}

// Only stores the value. A change reaches the converter with the next all-null aacEncEncode call,
// so make that call after the last parameter.
int32_t aacEncSetParam(HEncoder e, uint32_t param, uint32_t value)
{
    if (!e)
        return kEncUnsupportedParameter;
    switch (param) {
    case kParamAot:
        if (value != 39)
            return kEncInvalidConfig;
        e->objectType = value;
        return kEncOk;
    case kParamBitrate:
        e->bitrate = value;
        e->bitrateSet = true;
        return kEncOk;
    case kParamSampleRate:
        e->sampleRate = value;
        return kEncOk;
    case kParamSbrMode:
        e->sbrMode = value ? 1 : 0;
        return kEncOk;
    case kParamGranuleLength:
        e->granuleLength = value;
        return kEncOk;
    case kParamChannelMode:
        if (value > 2)
            return kEncInvalidConfig;
        e->channels = value;
        e->channelMode = value;
        return kEncOk;
    // Has an effect only while kParamSbrMode is on.
    case kParamSbrRatio:
        if (value != 1 && value != 2)
            return kEncInvalidConfig;
        e->sbrRatio = value;
        return kEncOk;
    default:
        return kEncUnsupportedParameter;
    }
}

// Encodes one input buffer into at most one packet. Success with numOutBytes 0 means that the
// converter produced no packet from this input.
int32_t aacEncEncode(HEncoder e, const SBufDesc* inDesc, const SBufDesc* outDesc, const SInArgs* inArgs,
                     SOutArgs* outArgs)
{
    if (!e)
        return kEncEncodeError;
    // All four arguments null is the request to build the converter; a mix of null and non-null
    // ones is refused below.
    if (!inDesc && !outDesc && !inArgs && !outArgs)
        return initialise(*e);
    if (!inDesc || !outDesc || !inArgs || !outArgs || !e->converter)
        return kEncEncodeError;
    if (inDesc->numBufs != 1 || outDesc->numBufs != 1 || !inDesc->bufs || !inDesc->bufSizes || !outDesc->bufs ||
        !outDesc->bufSizes || inDesc->bufSizes[0] < 0 || outDesc->bufSizes[0] < 0)
        return kEncEncodeError;

    e->feedChannels = e->channels;
    e->feedBytes = uint32_t(inDesc->bufSizes[0]);
    e->feedPointer = inDesc->bufs[0];
    e->feedRemaining = e->feedBytes;
    e->outputPointer = outDesc->bufs[0];

    // The converter writes at most the maximum packet size, never past the caller's buffer.
    const uint32_t room = std::min<uint32_t>(e->maxOutputPacketSize, uint32_t(outDesc->bufSizes[0]));
    uint32_t packets = 1;
    conv::SBufferList output;
    output.numberBuffers = 1;
    output.buffers[0] = conv::SBuffer{e->channelMode, room, e->outputPointer};
    conv::SPacketDescription description;
    const conv::OSStatus status =
        conv::AudioConverterFillComplexBuffer(e->converter, encoderInput, e, &packets, &output, &description);
    e->feedPointer = nullptr;
    e->feedRemaining = 0;
    // 1 is encoderInput reporting that its input is used up, not an error.
    if (status > 1 || status < 0)
        return kEncEncodeError;
    const uint32_t bytes = packets ? description.dataByteSize : 0;
    // Overwrites the capacity the caller passed in, so the caller must set bufSizes[0] again
    // before the next call, or the room shrinks to the size of this packet.
    outDesc->bufSizes[0] = int32_t(bytes);
    outArgs->numOutBytes = int32_t(bytes);
    outArgs->numInSamples = inArgs->numInSamples;
    outArgs->numAncBytes = 0;
    return kEncOk;
}

// Needs a successful initialisation. Hands out the AudioSpecificConfig taken from the converter's
// cookie, which a decoder needs for aacDecoder_ConfigRaw.
int32_t aacEncInfo(HEncoder e, SInfoStruct* info)
{
    if (!info)
        return kEncUnsupportedParameter;
    if (!e || !e->magicCookie)
        return kEncInitError;
    const uint8_t* asc = nullptr;
    uint32_t ascSize = 0;
    ascFromCookie(e->magicCookie, e->magicCookieSize, asc, ascSize);
    if (ascSize > sizeof(info->confBuf)) {
        // A cut configuration would describe another stream: refused.
        std::cerr << "Error - ASC Longer than expected, copying maxbytes (64)..." << std::endl;
        return kEncInitError;
    }
    if (ascSize == 0)
        return kEncInitError; // a stream nobody could decode
    info->maxOutBufBytes = e->maxOutputPacketSize;
    info->maxAncBytes = 0;
    info->inBufFillLevel = 0;
    info->inputChannels = e->channels;
    // PCM frames per channel that one packet covers, by the same formula as framesPerPacket in
    // initialise.
    info->frameLength = e->granuleLength * (e->sbrMode ? e->sbrRatio : 1);
    info->encoderDelay = 0;
    // Clears the tail, so no old bytes remain after the confSize valid ones.
    std::memset(info->confBuf, 0, sizeof(info->confBuf));
    std::memcpy(info->confBuf, asc, ascSize);
    info->confSize = ascSize;
    return kEncOk;
}

const char* aacEncVersion()
{
    return "0.1 (iOS AudioConverter Encoder Abstraction Layer)";
}

} // namespace mmt::ace::aaceldlayer
