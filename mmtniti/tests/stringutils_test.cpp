/*
 * Checks the conversion between hex text and bytes in both directions: good and bad pairs, odd
 * length, and a round trip over all 256 byte values. Output arguments start with junk, so a
 * conversion that appends or leaves old content is caught.
 */
#include <mmtniti/log.h>
#include <mmtniti/stringutils.h>

#include <gtest/gtest.h>
#include <hfxtest/logcapture.h>

using mmt::niti::bin2hex;
using mmt::niti::CByteBuffer;
using mmt::niti::hex2bin;

TEST(StringUtilsTest, HexToBytes)
{
    struct Case {
        const char* text;
        // Entries with a zero byte need the explicit length, since a string built from a bare
        // literal ends at its first zero.
        std::string bytes;
        bool whole;
    } cases[] = {
        {"0aFf", std::string("\x0a\xff", 2), true},
        {"0aZf", std::string("\x0a", 1), false}, // stops at the first bad pair
        {"", "", true},
        {"00", std::string("\0", 1), true},
        {"DEADbeef", "\xde\xad\xbe\xef", true},
        {"g0", "", false},
    };
    for (const Case& c : cases) {
        CByteBuffer out(std::string("stale"));
        EXPECT_EQ(hex2bin(c.text, out), c.whole) << c.text;
        EXPECT_EQ(out.toString(), c.bytes) << c.text;
    }
}

TEST(StringUtilsTest, OddLengthGivesNothingAndLogs)
{
    hfx::test::CLogCapture log({"stringutils"}, 1, true);
    CByteBuffer out(std::string("stale"));
    EXPECT_FALSE(hex2bin("abc", out));
    EXPECT_EQ(out.size(), 0u);
    EXPECT_NE(log.debug().find("stringutils:: 1:: stringutils.cpp:"), std::string::npos) << log.debug();
    EXPECT_NE(log.debug().find("hex2bin: Error in hex2bin, input string not multiple of 2!!\n"), std::string::npos)
        << log.debug();
}

TEST(StringUtilsTest, BytesToHexRoundTrip)
{
    std::string text = "junk";
    bin2hex(CByteBuffer(std::string("\x00\x9f", 2)), text);
    EXPECT_EQ(text, "009F");
    bin2hex(CByteBuffer(), text);
    EXPECT_EQ(text, "");

    CByteBuffer all(256);
    // The counter is an int because a uint8_t could never reach 256 and end the loop.
    for (int i = 0; i < 256; ++i)
        all[uint32_t(i)] = uint8_t(i);
    std::string hex;
    bin2hex(all, hex);
    EXPECT_EQ(hex.size(), 512u);
    CByteBuffer back;
    ASSERT_TRUE(hex2bin(hex, back));
    EXPECT_TRUE(back == all);
}
