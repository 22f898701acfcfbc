#pragma once
// The AAC-ELD codec layer the encoder and decoder modules are written against: a small
// procedural interface (open, configure, feed, encode or decode one frame, stream information,
// close) over the platform audio converter. Failures are numeric codes; the few diagnostic
// lines go to the standard error stream. One handle is used by one module instance at a time.
//
// The names are those of the functions the modules log; they live in this namespace and never
// meet libfdk-aac's C functions of the same names.
#include <cstdint>

namespace mmt::ace::aaceldlayer {

// ---- decoder half ----

inline constexpr int32_t kDecOk = 0;
inline constexpr int32_t kDecFailed = 5;
inline constexpr int32_t kDecUnsupportedAot = 0x2002;

// Flags of aacDecoder_DecodeFrame.
inline constexpr int32_t kDecodeFlagNone = 0;
inline constexpr int32_t kDecodeFlagConceal = 1;
inline constexpr int32_t kDecodeFlagFlush = 2;
inline constexpr int32_t kDecodeFlagReset = 8;

struct SStreamInfo {
    uint32_t sampleRate = 0;
    uint32_t frameSize = 0;
    uint32_t numChannels = 0;
};

struct SDecoder;
using HDecoder = SDecoder*;

// A new handle, or null when memory runs out.
HDecoder aacDecoder_Open();
// Disposes the converter, frees the handle and sets *decoder to null; 0.
int32_t aacDecoder_Destroy(HDecoder* decoder);
// Configures the handle for the stream of an AudioSpecificConfig (4 to 223 bytes).
int32_t aacDecoder_ConfigRaw(HDecoder decoder, const uint8_t* asc, uint32_t size);
// Stores one access unit (smaller than the frame buffer); *bytesValid becomes 0 on success.
int32_t aacDecoder_Fill(HDecoder decoder, const uint8_t* data, uint32_t size, uint32_t* bytesValid);
// Decodes the pending access unit (flag 0), conceals a lost frame (1), flushes (2) or resets
// (8) into 16-bit interleaved PCM; `capacity` is the PCM buffer's size in bytes.
int32_t aacDecoder_DecodeFrame(HDecoder decoder, int16_t* pcm, uint32_t capacity, int32_t flag);
// Output sample rate, frame length and channels of the configured stream.
const SStreamInfo* aacDecoder_StreamInfo(HDecoder decoder);
const char* aacDecoder_Version();

// ---- encoder half ----

inline constexpr int32_t kEncOk = 0;
inline constexpr int32_t kEncUnsupportedParameter = 0x22;
inline constexpr int32_t kEncInvalidConfig = 0x23;
inline constexpr int32_t kEncInitError = 0x40;
inline constexpr int32_t kEncEncodeError = 0x60;

// Parameter ids of aacEncSetParam.
inline constexpr uint32_t kParamAot = 0x100;
inline constexpr uint32_t kParamBitrate = 0x101;
inline constexpr uint32_t kParamSampleRate = 0x103;
inline constexpr uint32_t kParamSbrMode = 0x104;
inline constexpr uint32_t kParamGranuleLength = 0x105;
inline constexpr uint32_t kParamChannelMode = 0x106;
inline constexpr uint32_t kParamSbrRatio = 0x108;

// Buffer identifiers.
inline constexpr int32_t kInAudioData = 0;
inline constexpr int32_t kOutBitstreamData = 3;

struct SBufDesc {
    int32_t numBufs = 0;
    void** bufs = nullptr;
    int32_t* bufferIdentifiers = nullptr;
    int32_t* bufSizes = nullptr; // bytes
    int32_t* bufElSizes = nullptr;
};

struct SInArgs {
    int32_t numInSamples = 0; // all channels
    int32_t numAncBytes = 0;
};

struct SOutArgs {
    int32_t numOutBytes = 0;
    int32_t numInSamples = 0;
    int32_t numAncBytes = 0;
};

struct SInfoStruct {
    uint32_t maxOutBufBytes = 0;
    uint32_t maxAncBytes = 0;
    uint32_t inBufFillLevel = 0;
    uint32_t inputChannels = 0;
    uint32_t frameLength = 0;
    uint32_t encoderDelay = 0;
    uint8_t confBuf[64] = {};
    uint32_t confSize = 0;
};

struct SEncoder;
using HEncoder = SEncoder*;

// More than 2 channels: *encoder = null and 0x23; else a new handle with the defaults and 0.
int32_t aacEncOpen(HEncoder* encoder, uint32_t maxChannels);
int32_t aacEncDestroy(HEncoder* encoder);
int32_t aacEncSetParam(HEncoder encoder, uint32_t param, uint32_t value);
// All four null: initialises the converter from the parameters; else encodes one frame.
int32_t aacEncEncode(HEncoder encoder, const SBufDesc* inDesc, const SBufDesc* outDesc, const SInArgs* inArgs,
                     SOutArgs* outArgs);
// Valid after initialisation; the AudioSpecificConfig comes from the converter's cookie.
int32_t aacEncInfo(HEncoder encoder, SInfoStruct* info);
const char* aacEncVersion();

// The ES descriptor cookie the decoder half builds for an AudioSpecificConfig (size + 37
// bytes); empty when the size is outside 4..223.
int32_t buildDecoderCookie(const uint8_t* asc, uint32_t size, uint8_t* out, uint32_t capacity);

} // namespace mmt::ace::aaceldlayer
