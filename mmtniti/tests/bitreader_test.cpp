/*
 * Feeds short byte arrays to CBitReader and checks the value, the count returned and the error
 * flag after reads of varying widths. Reads on one reader follow each other, so an expected value
 * depends on the bits taken before it. A bad count takes no bits, while a read past the end hands
 * over what remains and raises the flag.
 */
#include <mmtniti/bitreader.h>

#include <gtest/gtest.h>

using mmt::niti::CBitReader;

// The 16 bits A5 0F split as A, 50 and F: the 8-bit read joins the low half of the first byte to
// the high half of the second.
TEST(BitReaderTest, ReadsFieldsMostSignificantFirst)
{
    const uint8_t data[] = {0xA5, 0x0F};
    CBitReader r(data, 2);
    uint8_t b = 0;
    uint16_t w = 0;
    EXPECT_EQ(r.read8(b, 4), 4);
    EXPECT_EQ(b, 0xA);
    EXPECT_EQ(r.read8(b, 8), 8); // crosses into the second byte
    EXPECT_EQ(b, 0x50);
    EXPECT_EQ(r.read16(w, 4), 4);
    EXPECT_EQ(w, 0xF);
    EXPECT_EQ(r.errorState(), 0);
    EXPECT_EQ(r.read8(b, 1), 0);
    EXPECT_EQ(r.errorState(), 1);
}

// The outputs start at 9 so that a zero afterwards proves a failed read still writes its output.
TEST(BitReaderTest, BadCountsFailWithoutMoving)
{
    const uint8_t data[] = {0xFF, 0x00};
    CBitReader r(data, 2);
    uint8_t b = 9;
    uint16_t w = 9;
    uint32_t d = 9;
    for (int count : {0, 9, -1}) {
        EXPECT_EQ(r.read8(b, count), 0);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(r.errorState(), 1);
    }
    EXPECT_EQ(r.read16(w, 17), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(r.read32(d, 33), 0);
    EXPECT_EQ(r.bitOffset(), 0);
    EXPECT_EQ(r.read8(b, 3), 3); // a good read clears the flag
    EXPECT_EQ(b, 7);
    EXPECT_EQ(r.errorState(), 0);
}

TEST(BitReaderTest, WideReads)
{
    const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    CBitReader r(data, 5);
    uint32_t d = 0;
    EXPECT_EQ(r.read32(d, 32), 32);
    EXPECT_EQ(d, 0x12345678u);
    // A whole-byte count starts with a zero-length lead read, which flags an error that the
    // following byte reads clear.
    EXPECT_EQ(r.errorState(), 0);
    uint16_t w = 0;
    EXPECT_EQ(r.read16(w, 8), 8);
    EXPECT_EQ(w, 0x9A);

    // Twelve-bit reads start and end inside a byte: 12 34 56 gives 0x123, then 0x456.
    CBitReader odd(data, 5);
    EXPECT_EQ(odd.read32(d, 12), 12);
    EXPECT_EQ(d, 0x123u);
    EXPECT_EQ(odd.read16(w, 12), 12);
    EXPECT_EQ(w, 0x456u);
    EXPECT_EQ(odd.read32(d, 0), 0);
    EXPECT_EQ(odd.errorState(), 1);
}

TEST(BitReaderTest, ShortTailReturnsWhatRemains)
{
    const uint8_t data[] = {0xFF, 0xAB};
    CBitReader r(data, 2, 12); // 12 readable bits
    uint8_t b = 0;
    EXPECT_EQ(r.read8(b, 8), 8);
    EXPECT_EQ(r.bitsLeft(), 4);
    EXPECT_EQ(r.read8(b, 8), 4);
    EXPECT_EQ(r.errorState(), 1);
    EXPECT_EQ(r.bitsLeft(), 0);
    uint32_t d = 5;
    EXPECT_EQ(r.read32(d, 20), 0);
    EXPECT_EQ(d, 0u);
}

TEST(BitReaderTest, NeverReadsBeyondTheBytes)
{
    const uint8_t data[] = {0xC3};
    // A bit count larger than the bytes hold is cut to them.
    CBitReader r(data, 1, 4000);
    EXPECT_EQ(r.bitsLeft(), 8);
    uint16_t w = 0;
    EXPECT_EQ(r.read16(w, 16), 8);
    // The eight bits obtained are right-aligned as 0xC3, not shifted up to fill the 16 requested.
    EXPECT_EQ(w, 0xC3);
    EXPECT_EQ(r.errorState(), 1);
    CBitReader none(nullptr, 10);
    uint8_t b = 1;
    EXPECT_EQ(none.read8(b, 1), 0);
    EXPECT_EQ(none.bitsLeft(), 0);
}
