// Compressed byte blocks (8-byte length header + zlib stream) from outside.
#include <cstddef>
#include <cstdint>

#include <mmtniti/compression.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 20)
        return 0;
    mmt::niti::CByteBuffer source(data, data + size);
    mmt::niti::CByteBuffer out;
    if (mmt::niti::CByteBufferCompress::decompress_z(source, out, 1u << 20)) {
        // A block that unpacks must pack and unpack to the same bytes.
        mmt::niti::CByteBuffer again, back;
        if (!mmt::niti::CByteBufferCompress::compress_z(out, again, 6) ||
            !mmt::niti::CByteBufferCompress::decompress_z(again, back) || back != out)
            __builtin_trap();
    }
    return 0;
}
