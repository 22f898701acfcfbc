#pragma once
// MPEG-4 AudioSpecificConfig (ISO/IEC 14496-3): the few numbers a decoder needs.
//
// The bytes come from the network with every voice packet, so the parser never reads past the
// bytes it is given and only reports success when the rate, channel count and frame length are
// within the limits below (callers may divide by them and size buffers with them).
#include <cstddef>
#include <cstdint>

#include <mmtniti/mpeg4descriptor.h>

namespace mmt::niti {
class CByteBuffer;
}

namespace mmt::ace {

// The fields (aot, sampleRate, channels, frameSize, ldSacPresent, saocPresent, sbrPresent) are
// those of SAudioSpecificConfig.
class CAudioSpecificConfig : public mmt::niti::SAudioSpecificConfig {
public:
    // Accepted output ranges for a successful parse.
    static constexpr int32_t s_minSampleRate = 7350;
    static constexpr int32_t s_maxSampleRate = 192000;
    static constexpr int32_t s_maxChannels = 15;
    static constexpr int32_t s_maxFrameSize = 4096;

    CAudioSpecificConfig() = default;

    // Parses the ASC held in the buffer (its size is the ASC length). True when understood and
    // within the limits; the fields are filled as far as parsing got in either case.
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& asc);
    [[nodiscard]] bool parse(const uint8_t* data, size_t size);
};

} // namespace mmt::ace
