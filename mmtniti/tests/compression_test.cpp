/*
 * Packs buffers with compress_z, unpacks them with decompress_z and checks that damaged or
 * misleading blocks are refused. A block is an 8-byte big-endian length of the unpacked data
 * followed by a zlib stream. Valid blocks come mostly from compress_z itself, while blocks whose
 * header disagrees with the stream are built directly with zlib. The fixture captures the log,
 * because some failures must leave a message and others must stay silent.
 */
#include <mmtniti/compression.h>
#include <mmtniti/log.h>

#include <gtest/gtest.h>
#include <hfxtest/logcapture.h>

#include <random>
#include <string>
#include <zlib.h>

using mmt::niti::CByteBuffer;
using mmt::niti::CByteBufferCompress;

namespace {

// The phrase is 20 characters long, so i % 20 repeats it without its terminating zero, giving
// input that compresses well.
CByteBuffer makeText(uint32_t n)
{
    CByteBuffer b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = uint8_t("session-description "[i % 20]);
    return b;
}

// The fixed seed yields the same bytes on each run, and they have almost no repetition, so the
// packed form stays about as large as the input.
CByteBuffer makeNoise(uint32_t n)
{
    std::mt19937 gen(1234);
    CByteBuffer b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = uint8_t(gen());
    return b;
}

// A block with the given header length and a zlib stream of payload.
CByteBuffer block(uint32_t headerLength, const std::string& payload)
{
    // size goes in as the room available and comes back as the bytes written, which is why the
    // buffer is cut to 8 + size afterwards. headerLength is written as given and never compared
    // with the payload, so a test can promise more or fewer bytes than the stream holds.
    uLongf size = compressBound(payload.size());
    CByteBuffer out(8 + uint32_t(size));
    compress(out.data(8), &size, reinterpret_cast<const Bytef*>(payload.data()), payload.size());
    out.resize(8 + uint32_t(size));
    out[0] = out[1] = out[2] = out[3] = 0;
    out[4] = uint8_t(headerLength >> 24);
    out[5] = uint8_t(headerLength >> 16);
    out[6] = uint8_t(headerLength >> 8);
    out[7] = uint8_t(headerLength);
    return out;
}

// A new fixture object is made for each test, so captured text does not carry over from one test
// to the next.
class CompressionTest : public ::testing::Test {
protected:
    hfx::test::CLogCapture m_log{{"CByteBufferCompress"}, 1};
};

} // namespace

TEST_F(CompressionTest, RoundTripsKeepEveryByte)
{
    // The sizes cover the empty buffer, which still gets a header, and lengths that need one, two
    // and three header bytes: 200000 is 00 03 0D 40. Level 0 stores without compressing, so its
    // output is larger than the source.
    const CByteBuffer sources[] = {CByteBuffer(), makeText(1), makeText(1000), makeText(200000), makeNoise(5000)};
    for (const CByteBuffer& src : sources) {
        for (int level : {0, 1, 6, 9}) {
            CByteBuffer packed, unpacked;
            ASSERT_TRUE(CByteBufferCompress::compress_z(src, packed, level)) << src.size() << " level " << level;
            ASSERT_GE(packed.size(), 8u);
            const uint32_t n = src.size();
            const uint8_t header[8] = {0, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
            // The explicit length of 8 matters: the header begins with zero bytes, at which a C
            // string would end.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(packed.data()), 8),
                      std::string(reinterpret_cast<const char*>(header), 8));
            ASSERT_TRUE(CByteBufferCompress::decompress_z(packed, unpacked)) << src.size();
            EXPECT_TRUE(unpacked == src);
            // The same buffer as source and destination, both ways.
            CByteBuffer inPlace(src);
            // With one buffer in both roles, the source bytes must not be lost before they are
            // read; the result must match the separate-buffer one byte for byte.
            ASSERT_TRUE(CByteBufferCompress::compress_z(inPlace, inPlace, level)) << src.size();
            EXPECT_TRUE(inPlace == packed) << src.size() << " level " << level;
            ASSERT_TRUE(CByteBufferCompress::decompress_z(inPlace, inPlace)) << src.size();
            EXPECT_TRUE(inPlace == src) << src.size() << " level " << level;
        }
    }
    EXPECT_EQ(m_log.debug(), "");
}

TEST_F(CompressionTest, ReservesTheDocumentedBound)
{
    CByteBuffer packed;
    ASSERT_TRUE(CByteBufferCompress::compress_z(makeText(1000), packed, 6));
    // Space is reserved for the worst case plus the header before compressing. Cutting the size to
    // the real result leaves the capacity at 1030.
    EXPECT_EQ(packed.capacity(), 1022u + 8u);
    EXPECT_LT(packed.size(), 1000u); // text compresses
}

TEST_F(CompressionTest, ExternalDestinations)
{
    uint8_t small[16];
    // External memory cannot grow, so 16 bytes cannot take the reservation and the call fails. The
    // 1030-byte array below meets it exactly, and the unchanged data pointer shows that no other
    // storage was swapped in.
    CByteBuffer tooSmall(small, sizeof(small));
    EXPECT_FALSE(CByteBufferCompress::compress_z(makeText(1000), tooSmall, 6));
    // Room for the whole bound: the block is written into the external memory.
    uint8_t large[1022 + 8];
    CByteBuffer roomy(large, sizeof(large));
    ASSERT_TRUE(CByteBufferCompress::compress_z(makeText(1000), roomy, 6));
    EXPECT_EQ(roomy.data(), large);
    CByteBuffer unpacked;
    ASSERT_TRUE(CByteBufferCompress::decompress_z(roomy, unpacked));
    EXPECT_TRUE(unpacked == makeText(1000));
}

TEST_F(CompressionTest, LevelsOutsideTheLibraryRangeAreRefused)
{
    CByteBuffer packed;
    // Levels 10 and -2 lie just outside zlib's 0 to 9 and its default, -1; the refusal is reported
    // through the return value alone.
    EXPECT_FALSE(CByteBufferCompress::compress_z(makeText(100), packed, 10));
    EXPECT_FALSE(CByteBufferCompress::compress_z(makeText(100), packed, -2));
    EXPECT_EQ(m_log.debug(), "");
    EXPECT_TRUE(CByteBufferCompress::compress_z(makeText(100), packed, -1)); // the library default
}

TEST_F(CompressionTest, HeaderLengthsBeyond31BitsAreRefused)
{
    CByteBuffer b = block(4, "abcd");
    // The length becomes 2^32 + 4. Its low half is still the correct 4, so code reading only that
    // half would wrongly accept the block.
    b[3] = 1; // 00 00 00 01 00 00 00 04
    CByteBuffer out;
    EXPECT_FALSE(CByteBufferCompress::decompress_z(b, out));
    // The text carries its own line feed; no further line end.
    const std::string message =
        "CByteBufferCompress:: 1:: Error - cannot decompress large buffer due to uLongF not being defined as 64-bit.\n";
    EXPECT_EQ(m_log.debug(), message);
    // The high half is cleared first, so that the second refusal comes from bit 31 alone: the
    // length is now 0x80000004. The capture accumulates, hence the doubled message.
    b[3] = 0;
    b[4] = 0x80;
    EXPECT_FALSE(CByteBufferCompress::decompress_z(b, out));
    EXPECT_EQ(m_log.debug(), message + message);
}

TEST_F(CompressionTest, HostileLengthsAreCapped)
{
    CByteBuffer out;
    // 2^31 - 1 claimed for a tiny stream: refused before any allocation.
    CByteBuffer huge = block(0x7FFFFFFF, "x");
    EXPECT_FALSE(CByteBufferCompress::decompress_z(huge, out));
    EXPECT_LT(out.capacity(), 1024u);
    // The default cap, and a smaller one the caller passes.
    EXPECT_FALSE(CByteBufferCompress::decompress_z(block(CByteBufferCompress::s_maxDecompressedSize + 1, "x"), out));
    const std::string text(4096, 'q');
    // The cap is inclusive: 4096 bytes pass a limit of 4096 and fail one of 4095.
    EXPECT_TRUE(CByteBufferCompress::decompress_z(block(4096, text), out, 4096));
    EXPECT_FALSE(CByteBufferCompress::decompress_z(block(4096, text), out, 4095));
}

TEST_F(CompressionTest, StreamShorterThanItsHeaderFails)
{
    CByteBuffer out;
    // The stream is complete but holds fewer bytes than the header promises.
    EXPECT_FALSE(CByteBufferCompress::decompress_z(block(100, std::string(60, 'z')), out));
    EXPECT_EQ(m_log.debug(), "CByteBufferCompress:: 1:: Error - zlib dest buffer not large enough.\n");
    // More bytes than promised.
    EXPECT_FALSE(CByteBufferCompress::decompress_z(block(10, std::string(60, 'z')), out));
}

TEST_F(CompressionTest, TruncatedAndDamagedInputFails)
{
    CByteBuffer packed, out;
    ASSERT_TRUE(CByteBufferCompress::compress_z(makeNoise(3000), packed, 6));
    // The cuts fall inside the header (0 and 7), right after it with no stream (8), within the
    // stream, and just before the last checksum byte.
    for (uint32_t keep : {0u, 7u, 8u, 9u, 20u, packed.size() / 2, packed.size() - 1}) {
        CByteBuffer cut(packed, packed.data(), keep);
        EXPECT_FALSE(CByteBufferCompress::decompress_z(cut, out)) << "kept " << keep;
    }
    // The truncated blocks may have logged, so the capture is emptied before the check that
    // corrupt data stays silent.
    m_log.clear();
    CByteBuffer damaged(packed);
    damaged[8] ^= 0xFF; // the zlib header
    EXPECT_FALSE(CByteBufferCompress::decompress_z(damaged, out));
    EXPECT_EQ(m_log.debug(), ""); // corrupt data fails without a message
    // A fresh copy keeps the stream's start intact, so the data itself inflates fully and only the
    // final checksum comparison can reject it.
    CByteBuffer trailer(packed);
    trailer[trailer.size() - 1] ^= 0x01; // the Adler-32 checksum
    EXPECT_FALSE(CByteBufferCompress::decompress_z(trailer, out));
}
