#pragma once
// MPEG-4 AudioSpecificConfig (ISO/IEC 14496-3): the few numbers a decoder needs.
//
// The bytes come from the network with every voice packet, so the parser never reads past the
// bytes it is given and only reports success when the rate, channel count and frame length are
// within the limits below (callers may divide by them and size buffers with them).
#include <cstddef>
#include <cstdint>

namespace mmt::niti {
class CByteBuffer;
}

namespace mmt::ace {

class CAudioSpecificConfig {
public:
    // Accepted output ranges for a successful parse.
    static constexpr int32_t s_minSampleRate = 7350;
    static constexpr int32_t s_maxSampleRate = 192000;
    static constexpr int32_t s_maxChannels = 15;
    static constexpr int32_t s_maxFrameSize = 4096;

    CAudioSpecificConfig() = default;

    // Parses the ASC held in the buffer (its size is the ASC length). True when understood and
    // within the limits; the fields are filled as far as parsing got in either case.
    bool parse(const mmt::niti::CByteBuffer& asc);
    bool parse(const uint8_t* data, size_t size);

    int32_t aot = 0;        // audio object type number as read
    int32_t sampleRate = 0; // output sampling rate in Hz
    int32_t channels = 0;   // output channel count
    int32_t frameSize = 0;  // output samples per channel and access unit
    uint8_t ldSacPresent = 0;
    uint8_t saocPresent = 0;
    uint8_t sbrPresent = 0;

private:
    void clear();
};

} // namespace mmt::ace
