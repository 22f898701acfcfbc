/*
 * Checks the conversion of engine time, which counts seconds and microseconds from 1970, to NTP
 * time, which counts from 1900 with a 32-bit binary fraction. The other tests cover reading the
 * clock, the middle 32 bits, subtraction and order.
 */
#include <flui/ntptime.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

using mmt::flui::CNtpTime;
using mmt::niti::CTime;

namespace {

// The seconds move by 2208988800 modulo 2^32. The fraction is microseconds x 2^32 / 1000000
// rounded to nearest: 1 gives 4294.97 and so 4295, while 999999 gives 4294963001.03 and so
// 4294963001.
TEST(NtpTime, ConvertsEngineTime)
{
    struct SCase {
        uint32_t unixSeconds, microseconds, ntpSeconds, fraction;
    };
    const std::vector<SCase> cases = {
        {0, 0, 2208988800u, 0},
        {0, 500000, 2208988800u, 0x80000000u},
        {0, 1, 2208988800u, 4295},
        {0, 999999, 2208988800u, 4294963001u},
        {2085978496u, 0, 0, 0},          // wraps around 2^32
        {2085978495u, 250000, 0xFFFFFFFFu, 0x40000000u},
        {1798761600u, 0, 4007750400u, 0}, // 2027-01-01
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unixSeconds);
        SCOPED_TRACE(c.microseconds);
        const CNtpTime t(CTime(c.unixSeconds, c.microseconds));
        EXPECT_EQ(t.seconds(), c.ntpSeconds);
        EXPECT_EQ(t.fraction(), c.fraction);
    }
    EXPECT_EQ(CNtpTime().seconds(), 0u);
    EXPECT_EQ(CNtpTime().fraction(), 0u);
}

TEST(NtpTime, NowIsTheSystemTimeConverted)
{
    const CTime before = CTime::s_systemTime();
    const CNtpTime now = CNtpTime::s_now();
    const CTime after = CTime::s_systemTime();
    // Negated comparisons, because equal times are fine when the clock has not moved between two
    // readings.
    EXPECT_FALSE(CNtpTime(before) > now);
    EXPECT_FALSE(now > CNtpTime(after));
}

TEST(NtpTime, MiddleDifferenceAndOrder)
{
    CNtpTime t;
    t.setSeconds(1);
    t.setFraction(0x80000000u);
    // The low 16 bits of the seconds followed by the high 16 bits of the fraction.
    EXPECT_EQ(t.middle32(), 0x00018000u);
    EXPECT_EQ(CNtpTime(0x12345678u, 0x9ABCDEF0u).middle32(), 0x56789ABCu);

    struct SDiff {
        CNtpTime a, b, expected;
    };
    // The first case borrows from the seconds because its fraction is the smaller one.
    const std::vector<SDiff> diffs = {
        {{5, 0x10000000u}, {3, 0x20000000u}, {1, 0xF0000000u}},
        {{5, 0x20000000u}, {3, 0x10000000u}, {2, 0x10000000u}},
        {{0, 0}, {0, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu}}, // modulo 2^64
    };
    for (const auto& d : diffs) {
        const CNtpTime r = d.a - d.b;
        EXPECT_EQ(r.seconds(), d.expected.seconds());
        EXPECT_EQ(r.fraction(), d.expected.fraction());
    }

    EXPECT_TRUE(CNtpTime(7, 2) > CNtpTime(7, 1));
    EXPECT_FALSE(CNtpTime(7, 1) > CNtpTime(7, 2));
    EXPECT_FALSE(CNtpTime(7, 1) > CNtpTime(7, 1));
    // The order is plain unsigned, with no allowance for a wrap of the seconds.
    EXPECT_TRUE(CNtpTime(0x80000000u, 0) > CNtpTime(0x7FFFFFFFu, 0xFFFFFFFFu));
    EXPECT_TRUE(CNtpTime(1, 0) > CNtpTime(0, 0xFFFFFFFFu));
}

} // namespace
