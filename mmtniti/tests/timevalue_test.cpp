/*
 * Checks two time types by value: CTime, unsigned seconds plus microseconds, and CRationalTime, a
 * signed count over a scale. The expected results are worked out by hand and cover carrying,
 * conversion, sums at a common scale, ordering and the exact printed text. Each ordering case runs
 * as a < b and again as b > a, so the two operators must agree.
 */
#include <mmtniti/timevalue.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

using mmt::niti::CRationalTime;
using mmt::niti::CTime;

TEST(TimeTest, ArithmeticCarriesAndBorrows)
{
    // 999999 + 1 microseconds make a full second, so the carry takes the seconds from 1 to 2 and
    // leaves 0.
    const CTime sum = CTime(1, 999999) + CTime(0, 1);
    EXPECT_EQ(sum, CTime(2, 0));
    const CTime diff = CTime(2, 0) - CTime(1, 999999);
    EXPECT_EQ(diff, CTime(0, 1));
    CTime t(5, 500000);
    t += CTime(0, 600000);
    EXPECT_EQ(t, CTime(6, 100000));
    // The result is one microsecond below zero: the borrow leaves 999999 microseconds and takes
    // the seconds from 0 to 0xFFFFFFFF.
    t -= CTime(6, 100001);
    EXPECT_EQ(t.seconds(), 0xFFFFFFFFu); // earlier minus later wraps
    EXPECT_EQ(t.microseconds(), 999999u);
}

TEST(TimeTest, Conversions)
{
    EXPECT_EQ(CTime::fromMilliseconds(1500), CTime(1, 500000));
    EXPECT_EQ(CTime::fromMicroseconds(2000001), CTime(2, 1));
    // Truncated, not rounded: 1999.999 ms gives 1999.
    EXPECT_EQ(CTime(1, 999999).toMilliseconds(), 1999u);
    EXPECT_EQ(CTime(4000, 5).toMicroseconds(), 4000000005u);
    EXPECT_DOUBLE_EQ(CTime(1, 250000).toDouble(), 1.25);
    EXPECT_TRUE(CTime().isZero());
    EXPECT_FALSE(CTime(0, 1).isZero());
    CTime t;
    t.setFromMilliseconds(61001);
    EXPECT_EQ(t, CTime(61, 1000));
}

TEST(TimeTest, OrderingBySecondsThenMicroseconds)
{
    EXPECT_TRUE(CTime(1, 999999) < CTime(2, 0));
    EXPECT_TRUE(CTime(2, 1) > CTime(2, 0));
    EXPECT_TRUE(CTime(2, 0) >= CTime(2, 0));
    EXPECT_FALSE(CTime(2, 0) < CTime(2, 0));
    EXPECT_TRUE(CTime(3, 0) != CTime(3, 1));
    EXPECT_TRUE(CTime(0xFFFFFFFFu, 0) > CTime(1, 0)); // unsigned seconds
}

TEST(TimeTest, SystemTimeIsRecentAndAdvances)
{
    const CTime a = CTime::s_systemTime();
    // A clock that counts from boot, or one that returns zero, would stay far below this bound.
    EXPECT_GT(a.seconds(), 1600000000u);
    EXPECT_LT(a.microseconds(), 1000000u);
    const CTime b = CTime::s_systemTime();
    // Two reads may fall into the same microsecond, so equal times are accepted.
    EXPECT_TRUE(b >= a);
}

TEST(TimeTest, PrintsUtcCalendarIgnoringStreamWidth)
{
    std::ostringstream os;
    // The text has 26 characters, fewer than the width of 40, so padding would show up as stars.
    // The microseconds are filled with zeros to six digits: 4213 prints as 004213.
    os << std::setw(40) << std::setfill('*') << CTime(1797775357, 4213); // 2026-12-20 14:02:37 UTC
    EXPECT_EQ(os.str(), "2026.12.20 14:02:37.004213");
}

TEST(RationalTimeTest, SumsAndDifferencesAtCommonScale)
{
    // The result takes the least common multiple of both scales: 1/10 - 1/15 becomes 3/30 - 2/30 =
    // 1/30. For 44100 and 48000 it is 7056000, with factors 160 and 147, so 3/44100 + 1/48000
    // gives 627/7056000. Results are not reduced: 1/1000 + 1/1000 stays 2/1000.
    struct Case {
        CRationalTime a, b;
        bool add;
        int64_t count, scale;
    } cases[] = {
        {{1, 1000}, {1, 1000}, true, 2, 1000},
        {{1, 1000}, {1, 48000}, true, 49, 48000},
        {{1, 10}, {1, 15}, false, 1, 30},
        {{5, 1000}, {7, 1000}, false, -2, 1000},
        {{3, 44100}, {1, 48000}, true, 3 * 160 + 147, 7056000},
    };
    for (const Case& c : cases) {
        const CRationalTime r = c.add ? c.a + c.b : c.a - c.b;
        EXPECT_EQ(r.value(), c.count) << c.a << (c.add ? " + " : " - ") << c.b;
        EXPECT_EQ(r.scale(), c.scale) << c.a << (c.add ? " + " : " - ") << c.b;
        // The compound forms work on a copy and must end with the same count and scale, not just
        // an equal value.
        CRationalTime inPlace = c.a;
        if (c.add)
            inPlace += c.b;
        else
            inPlace -= c.b;
        EXPECT_EQ(inPlace.value(), c.count);
        EXPECT_EQ(inPlace.scale(), c.scale);
    }
}

TEST(RationalTimeTest, Ordering)
{
    // The large pairs are as close as they can be: with n = 4294967293, comparing n/(n+1) with
    // (n-1)/n means comparing n * n with n * n - 1. A comparison through double would see them as
    // equal.
    struct Case {
        CRationalTime a, b;
        bool less;
    } cases[] = {
        {{0, 1000}, {0, 48000}, false},
        {{0, 48000}, {0, 1000}, false},
        {{1, 1000}, {1, 10}, true},   // equal counts: larger scale is smaller
        {{-1, 1000}, {-1, 10}, false}, // ... but for negative counts the larger scale is larger
        {{-1, 10}, {-1, 1000}, true},
        {{-7, 3}, {-7, 2}, false},
        {{3, 2}, {4, 3}, false},      // whole parts equal, cross products 9 and 8
        {{4, 3}, {3, 2}, true},
        {{2999, 1000}, {3, 1}, true}, // whole parts differ
        {{-1, 1000}, {1, 48000}, true},
        {{44099, 44100}, {47999, 48000}, true}, // 1 - 1/44100 < 1 - 1/48000
        // Near 2^32: 64-bit cross products would overflow; the order stays exact.
        {{4294967293LL, 4294967294LL}, {4294967292LL, 4294967293LL}, false},
        {{4294967292LL, 4294967293LL}, {4294967293LL, 4294967294LL}, true},
        // Beyond the narrow range, still exact for positive scales.
        {{(1LL << 40) - 1, 1LL << 40}, {(1LL << 40) - 2, (1LL << 40) - 1}, false},
        {{(1LL << 40) - 2, (1LL << 40) - 1}, {(1LL << 40) - 1, 1LL << 40}, true},
        // Equal values, neither is smaller: at one scale, at two, negative, beyond 2^32.
        {{5, 44100}, {5, 44100}, false},
        {{1, 1000}, {48, 48000}, false},
        {{48, 48000}, {1, 1000}, false},
        {{-3, 4}, {-6, 8}, false},
        {{-6, 8}, {-3, 4}, false},
        {{3LL << 33, 1LL << 33}, {3, 1}, false},
        {{3, 1}, {3LL << 33, 1LL << 33}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less) << c.a << " < " << c.b;
        EXPECT_EQ(c.b > c.a, c.less) << c.b << " > " << c.a;
    }
    // Equality goes by value, not by fields: zero is the same at both scales, and 48/48000 equals
    // 1/1000.
    const CRationalTime z1(0, 1000), z2(0, 48000);
    EXPECT_TRUE(z1 <= z2);
    EXPECT_TRUE(z1 >= z2);
    EXPECT_TRUE(z1 == z2);
    EXPECT_TRUE(CRationalTime(1, 1000) == CRationalTime(48, 48000));
}

TEST(RationalTimeTest, AccessorsConstructionAndPrinting)
{
    CRationalTime def;
    EXPECT_EQ(def.value(), 0);
    EXPECT_EQ(def.scale(), 1000);
    // The default 0/1000 is a valid zero; it is 0/0 that counts as null.
    EXPECT_FALSE(def.isNull());
    EXPECT_TRUE(CRationalTime(0, 0).isNull());

    // A CTime converts at microsecond scale: 2 * 1000000 + 5 = 2000005.
    const CRationalTime fromTime(CTime(2, 5));
    EXPECT_EQ(fromTime.value(), 2000005);
    EXPECT_EQ(fromTime.scale(), 1000000);

    CRationalTime t(1500, 1000);
    // The amount is in units of the current scale, so 1500 - 500 leaves 1000/1000, one second.
    t.addCount(-500);
    EXPECT_EQ(t.value(), 1000);
    t.setValue(1500);
    EXPECT_DOUBLE_EQ(t.toDouble(), 1.5);
    EXPECT_FLOAT_EQ(t.toFloat(), 1.5f);
    std::ostringstream os;
    os << t;
    EXPECT_EQ(os.str(), "1500/1000(1.5)");
    t.setScale(48000);
    EXPECT_EQ(t.scale(), 48000);
}
