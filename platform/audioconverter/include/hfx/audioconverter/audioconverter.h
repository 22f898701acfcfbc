#pragma once
// The platform audio converter: PCM <-> AAC-ELD (MPEG-4 audio object type 39) over libfdk-aac,
// with the pull-style contract the codec layer relies on:
//  - a converter is made from a PCM and a compressed stream description (either direction);
//  - properties: encode bitrate, maximum output packet size, compression magic cookie (the
//    encoder's AudioSpecificConfig inside an ISO/IEC 14496-1 ES descriptor) and decompression
//    magic cookie (the same form, handed to a decoder);
//  - fillComplexBuffer converts one frame per call, pulling its input through a callback that
//    answers 0 (data given) or a non-zero value (no more input for now);
//  - reset drops the coding history.
// Access units are raw (no transport framing): one AAC-ELD frame each. A compressed packet
// the decoder cannot parse is concealed, and so is a packet of zero bytes (the codec layer's
// stand-in for a lost frame), so a lost or damaged frame still yields a frame.
// Everything stays in this namespace so nothing clashes with libfdk-aac's C symbols.
#include <cstdint>

namespace hfx::audioconverter {

using OSStatus = int32_t;

// Four-character codes.
constexpr uint32_t fourCc(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// Formats.
inline constexpr uint32_t kFormatLinearPcm = fourCc('l', 'p', 'c', 'm');
inline constexpr uint32_t kFormatAacEld = fourCc('a', 'a', 'c', 'e');
inline constexpr uint32_t kFormatAacEldSbr = fourCc('a', 'a', 'c', 'f');
// Linear PCM flags: signed integer (4) | packed (8).
inline constexpr uint32_t kPcmFlagSignedInteger = 4;
inline constexpr uint32_t kPcmFlagPacked = 8;

// Properties.
inline constexpr uint32_t kPropertyFormatInfo = fourCc('f', 'm', 't', 'i');
inline constexpr uint32_t kPropertyDecompressionMagicCookie = fourCc('d', 'm', 'g', 'c');
inline constexpr uint32_t kPropertyCompressionMagicCookie = fourCc('c', 'm', 'g', 'c');
inline constexpr uint32_t kPropertyEncodeBitRate = fourCc('b', 'r', 'a', 't');
inline constexpr uint32_t kPropertyMaximumOutputPacketSize = fourCc('x', 'o', 'p', 's');

// Result codes (0 is success).
inline constexpr OSStatus kNoError = 0;
inline constexpr OSStatus kErrorParameter = -50;
inline constexpr OSStatus kErrorFormatNotSupported = fourCc('f', 'm', 't', '?');
inline constexpr OSStatus kErrorUnknownProperty = fourCc('p', 'r', 'o', 'p');
inline constexpr OSStatus kErrorBadPropertySize = fourCc('!', 's', 'i', 'z');
inline constexpr OSStatus kErrorPropertyNotSupported = fourCc('p', 'r', 'o', '?');
inline constexpr OSStatus kErrorInvalidInputSize = fourCc('i', 'n', 's', 'z');
inline constexpr OSStatus kErrorUnspecified = fourCc('w', 'h', 'a', 't');
inline constexpr OSStatus kErrorNotConfigured = fourCc('!', 'c', 'f', 'g');

// Stream description, 40 bytes.
struct SStreamDescription {
    double sampleRate = 0;
    uint32_t formatId = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0; // 0: variable (compressed)
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;
};
static_assert(sizeof(SStreamDescription) == 40, "stream description is 40 bytes");

struct SBuffer {
    uint32_t numberChannels = 0;
    uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// A list of buffers; only lists of exactly one buffer are used here.
struct SBufferList {
    uint32_t numberBuffers = 0;
    SBuffer buffers[1];
};

struct SPacketDescription {
    int64_t startOffset = 0;
    uint32_t variableFramesInPacket = 0;
    uint32_t dataByteSize = 0;
};

struct SConverter;
using ConverterRef = SConverter*;

// Input callback: on entry *packets is how many packets the converter wants; the callback sets
// it to what it hands over in `data` (and, when asked, a packet description). Answers 0 when
// it handed data, a non-zero value when it has nothing more now.
using FInputDataProc = OSStatus (*)(ConverterRef converter, uint32_t* packets, SBufferList* data,
                                    SPacketDescription** packetDescription, void* userData);

// Completes a description of which sample rate, format, frames per packet and channels are
// set (property kPropertyFormatInfo; `size` = sizeof(SStreamDescription)).
OSStatus AudioFormatGetProperty(uint32_t property, uint32_t specifierSize, const void* specifier,
                                uint32_t* size, void* data);

// Converter between a PCM and an AAC-ELD description (either way round).
OSStatus AudioConverterNew(const SStreamDescription* input, const SStreamDescription* output,
                           ConverterRef* converter);
OSStatus AudioConverterDispose(ConverterRef converter);
OSStatus AudioConverterReset(ConverterRef converter);
OSStatus AudioConverterGetPropertyInfo(ConverterRef converter, uint32_t property, uint32_t* size,
                                       bool* writable);
OSStatus AudioConverterGetProperty(ConverterRef converter, uint32_t property, uint32_t* size, void* data);
OSStatus AudioConverterSetProperty(ConverterRef converter, uint32_t property, uint32_t size, const void* data);
// Converts into `output`; on entry *packets is the number of output packets wanted, on return
// the number written (with their descriptions in `packetDescriptions` when given).
OSStatus AudioConverterFillComplexBuffer(ConverterRef converter, FInputDataProc inputProc, void* userData,
                                         uint32_t* packets, SBufferList* output,
                                         SPacketDescription* packetDescriptions);

} // namespace hfx::audioconverter
