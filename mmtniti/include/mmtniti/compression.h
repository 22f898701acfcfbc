// Compressed byte blocks: an 8-byte big-endian uncompressed length (upper 4 bytes 0) followed
// by one zlib stream.
#pragma once

#include <cstdint>

#include <mmtniti/bytebuffer.h>

namespace mmt::niti {

class CByteBufferCompress {
public:
    // Largest length a block header may claim unless the caller passes a smaller cap.
    static constexpr uint32_t s_maxDecompressedSize = 16u * 1024u * 1024u;

    // Packs source into destination (zlib level 0..9, -1 the library default); true on success.
    [[nodiscard]] static bool compress_z(const CByteBuffer& source, CByteBuffer& destination, int level = 6);
    // Unpacks a block; true only when destination holds exactly the length from the header.
    // A header claiming more than maxSize bytes is refused.
    [[nodiscard]] static bool decompress_z(const CByteBuffer& source, CByteBuffer& destination,
                             uint32_t maxSize = s_maxDecompressedSize);
};

} // namespace mmt::niti
