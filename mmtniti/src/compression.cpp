/*
 * Packs a byte buffer into a zlib stream behind an 8-byte header that holds the original length,
 * and unpacks such blocks again. Both directions first copy the source if it shares storage with
 * the destination, because resizing or writing the destination would destroy the input. Both
 * report failure by returning false, and the destination may already have been changed by then.
 */
#include <mmtniti/compression.h>

#include <cstring>
#include <zlib.h>

#include <mmtniti/log.h>

namespace mmt::niti {

namespace {
constexpr const char* kTag = "CByteBufferCompress";
constexpr uint32_t kHeaderSize = 8;
} // namespace

namespace {
// True when the source's bytes lie in the destination's storage (the same buffer, or a view of
// it): writing the destination would change or free them.
bool sharesBytes(const CByteBuffer& source, const CByteBuffer& destination)
{
    const uint8_t* s = source.constData();
    const uint8_t* d = destination.constData();
    if (&source == &destination)
        return true;
    // Two half-open ranges overlap when each starts before the other ends. The destination counts
    // with its capacity, since writing can reach its spare bytes.
    return s && d && source.size() != 0 && s < d + destination.capacity() && d < s + source.size();
}
} // namespace

bool CByteBufferCompress::compress_z(const CByteBuffer& source, CByteBuffer& destination, int level)
{
    if (sharesBytes(source, destination)) {
        const CByteBuffer copy(source);
        return copy.errorState() == 0 && compress_z(copy, destination, level);
    }
    const uint32_t n = source.size();
    // Worst-case room for the stream: 1000 bytes give 1022, plus 8 for the header. Working in
    // double lets the 32-bit limit be tested before the cast.
    const double boundValue = double(n) * 1.01 + 12.0;
    if (boundValue + kHeaderSize > double(0xFFFFFFFFu))
        return false;
    const uint32_t bound = uint32_t(boundValue);
    if (!destination.reserve(bound + kHeaderSize))
        return false;

    z_stream zs;
    // Zeroed allocator fields make zlib use its default allocation functions.
    std::memset(&zs, 0, sizeof(zs));
    // 15 selects a 32 KB window with the zlib wrapper, and 9 is the highest memory level.
    int rc = deflateInit2(&zs, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    uint32_t produced = 0;
    if (rc == Z_OK) {
        // An empty source may have no storage, so zlib gets a valid pointer to read zero bytes
        // from.
        static uint8_t s_empty = 0;
        zs.next_in = const_cast<Bytef*>(n ? source.data() : &s_empty);
        zs.avail_in = n;
        zs.next_out = destination.data(kHeaderSize);
        zs.avail_out = bound;
        // The whole input goes in with one call, so only Z_STREAM_END means that the stream is
        // complete.
        rc = deflate(&zs, Z_FINISH);
        produced = uint32_t(zs.total_out);
        deflateEnd(&zs);
        if (rc == Z_OK)
            rc = Z_BUF_ERROR; // returned without finishing: the room did not suffice
    }

    if (rc == Z_STREAM_END) {
        // The size is set only now, though the stream is already in the reserved room. It fits the
        // capacity, so nothing is reallocated; a reallocation would copy only the bytes within the
        // old size.
        destination.resize(kHeaderSize + produced);
        uint8_t* h = destination.data();
        // The length is stored big-endian in eight bytes with the upper four zero: 1000 ends in 03
        // E8.
        h[0] = h[1] = h[2] = h[3] = 0;
        h[4] = uint8_t(n >> 24);
        h[5] = uint8_t(n >> 16);
        h[6] = uint8_t(n >> 8);
        h[7] = uint8_t(n);
        return true;
    }
    destination.resize(bound + kHeaderSize);
    if (rc == Z_MEM_ERROR)
        MMT_DLOG_RAW(kTag, 1) << "Error - zlib out-of-memory error.\n";
    else if (rc == Z_BUF_ERROR)
        MMT_DLOG_RAW(kTag, 1) << "Error - zlib dest buffer must be larger than orig to begin with.\n";
    return false;
}

bool CByteBufferCompress::decompress_z(const CByteBuffer& source, CByteBuffer& destination, uint32_t maxSize)
{
    if (sharesBytes(source, destination)) {
        const CByteBuffer copy(source);
        return copy.errorState() == 0 && decompress_z(copy, destination, maxSize);
    }
    if (source.size() < kHeaderSize)
        return false;
    const uint8_t* h = source.data();
    // Refuses lengths of 2 GiB and more: the upper half must be zero and so must the top bit of
    // the lower half.
    if (h[0] || h[1] || h[2] || h[3] || (h[4] & 0x80)) {
        MMT_DLOG_RAW(kTag, 1) << "Error - cannot decompress large buffer due to uLongF not being defined as 64-bit.\n";
        return false;
    }
    const uint32_t length = (uint32_t(h[4]) << 24) | (uint32_t(h[5]) << 16) | (uint32_t(h[6]) << 8) | h[7];
    // Callers can lower the limit but not raise it above the class maximum.
    if (maxSize > s_maxDecompressedSize)
        maxSize = s_maxDecompressedSize;
    if (length > maxSize) {
        // The length comes from outside: never allocate what a header merely claims.
        MMT_DLOG(kTag, 1) << "Error - compressed block claims " << length << " bytes, limit is " << maxSize;
        return false;
    }
    if (!destination.resize(length))
        return false;

    static uint8_t s_sink = 0;
    // On entry produced is the room available; on return it is the number of bytes written.
    uLongf produced = length;
    int rc = uncompress(length ? destination.data() : &s_sink, &produced, source.data(kHeaderSize),
                        uLong(source.size() - kHeaderSize));
    // A stream that ends before the promised length is not the block it claims to be.
    if (rc == Z_OK && produced != length)
        rc = Z_BUF_ERROR;
    if (rc == Z_OK)
        return true;
    if (rc == Z_MEM_ERROR)
        MMT_DLOG_RAW(kTag, 1) << "Error - zlib out-of-memory error.\n";
    else if (rc == Z_BUF_ERROR)
        MMT_DLOG_RAW(kTag, 1) << "Error - zlib dest buffer not large enough.\n";
    return false;
}

} // namespace mmt::niti
