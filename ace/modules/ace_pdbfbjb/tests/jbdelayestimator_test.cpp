/*
 * Feeds the delay estimator a synthetic stream with known timing and checks the delays and jitters
 * it derives. The tests share one order of calls: configure, then applyFraming with the frame
 * length and clock rate, then pairs of notePacket and notePlayout, then the queries. The queries
 * return false until enough has been measured, so the tests check the return value as well as the
 * result. All times derive from one fixed start, so no real clock is involved.
 */
#include "ace_jbdelayestimator.h"

#include <cstdint>

#include <gtest/gtest.h>

using mmt::ace::CJbDelayEstimator;
using mmt::ace::SJbSettings;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace {

constexpr int64_t kStart = 1000000000; // us

CTime at(int64_t us)
{
    return CTime::fromMicroseconds(uint64_t(us));
}

// A target bound of 0 means no bound, so with the defaults allowedDelay yields the bare measured
// jitter.
SJbSettings settings(uint32_t targetMin = 0, uint32_t targetMax = 0, bool lowDelay = false)
{
    SJbSettings s;
    s.targetDelayMin = targetMin;
    s.targetDelayMax = targetMax;
    s.jitterWindowSize = 10000;
    s.lowDelay = lowDelay;
    return s;
}

// Units of 10 ms at 48 kHz, unit i arriving 5 ms after its time plus extraUs for odd i; one
// request every 10 ms beside each.
void feed(CJbDelayEstimator& e, int first, int count, int64_t extraUs = 0)
{
    for (int i = first; i < first + count; ++i) {
        const int64_t t = kStart + i * 10000;
        // Arrival minus media time is kStart + 5000 us for even i and extraUs more for odd i, so
        // extraUs is exactly the spread of the transit times.
        e.notePacket(at(t + 5000 + (i % 2 ? extraUs : 0)), CRationalTime(uint32_t(i) * 480u, 48000));
        e.notePlayout(at(t));
    }
}

TEST(JbDelayEstimator, AllowedDelayIsTheMeasuredJitterWithinTheTargetBounds)
{
    // With 20 ms of jitter, a minimum of 40 raises the result to 40 ms and a maximum of 15 cuts it
    // to 15 ms.
    struct SCase {
        uint32_t targetMin, targetMax;
        int64_t extraUs;
        CRationalTime allowed;
    } const cases[] = {
        {0, 0, 0, CRationalTime(0, 100000)},
        {0, 0, 20000, CRationalTime(2000, 100000)},
        {40, 0, 20000, CRationalTime(40, 1000)},
        {0, 15, 20000, CRationalTime(15, 1000)},
    };
    for (const SCase& c : cases) {
        const SJbSettings s = settings(c.targetMin, c.targetMax);
        CJbDelayEstimator e;
        e.configure();
        e.applyFraming(480, 48000, s);
        CRationalTime a;
        feed(e, 0, int(CJbDelayEstimator::kMinMeasured) - 1, c.extraUs);
        EXPECT_FALSE(e.allowedDelay(s, a)) << "not yet measured";
        // Continues at the next index, so the stream has no gap when the count passes
        // kMinMeasured.
        feed(e, int(CJbDelayEstimator::kMinMeasured) - 1, 11, c.extraUs);
        ASSERT_TRUE(e.allowedDelay(s, a));
        EXPECT_EQ(a, c.allowed) << c.targetMin << "/" << c.targetMax << " extra " << c.extraUs;
    }
}

TEST(JbDelayEstimator, UnitDelayCountsFromTheFastestTransit)
{
    const SJbSettings s = settings();
    CJbDelayEstimator e;
    CRationalTime d;
    EXPECT_FALSE(e.unitDelay(at(kStart), CRationalTime(0, 48000), d));
    e.configure();
    e.applyFraming(480, 48000, s);
    EXPECT_EQ(e.frame(), CRationalTime(480, 48000));
    EXPECT_EQ(e.frameMicroseconds(), 10000);
    feed(e, 0, 20, 3000);
    int64_t m = 0;
    ASSERT_TRUE(e.minTransit(m));
    EXPECT_EQ(m, kStart + 5000);
    // Unit 0 has media time 0, so its transit is kStart + 35000; less the minimum of kStart +
    // 5000, that leaves 30000 us.
    ASSERT_TRUE(e.unitDelay(at(kStart + 35000), CRationalTime(0, 48000), d));
    EXPECT_EQ(d, CRationalTime(30000, 1000000));
}

TEST(JbDelayEstimator, NewFramingRestartsThePlayoutMeasureAndForLowDelayTheNetworkOne)
{
    for (bool lowDelay : {false, true}) {
        const SJbSettings s = settings(0, 0, lowDelay);
        CJbDelayEstimator e;
        e.configure();
        e.applyFraming(480, 48000, s);
        feed(e, 0, 20);
        CRationalTime j;
        e.applyFraming(480, 48000, s); // the same framing changes nothing
        EXPECT_TRUE(e.playoutJitter(j));
        EXPECT_TRUE(e.networkJitter(j));
        // Doubles the frame from 10 to 20 ms at the same clock rate.
        e.applyFraming(960, 48000, s);
        EXPECT_EQ(e.frameDuration(), 960u);
        EXPECT_FALSE(e.playoutJitter(j)) << "low delay " << lowDelay;
        EXPECT_EQ(e.networkJitter(j), !lowDelay) << "low delay " << lowDelay;
    }
}

TEST(JbDelayEstimator, ResetForgetsTheMeasuresAndTheFraming)
{
    const SJbSettings s = settings();
    CJbDelayEstimator e;
    e.configure();
    e.applyFraming(480, 48000, s);
    feed(e, 0, 20);
    CRationalTime j;
    int64_t m = 0;

    // A stopped playout clock measures no requests until a framing starts it.
    e.reset(CRationalTime(0, 0));
    EXPECT_FALSE(e.networkJitter(j));
    EXPECT_FALSE(e.minTransit(m));
    EXPECT_EQ(e.frameDuration(), 0u);
    EXPECT_EQ(e.clockRate(), 0u);
    for (int i = 0; i < 20; ++i)
        e.notePlayout(at(kStart + i * 10000));
    EXPECT_FALSE(e.playoutJitter(j));

    // A running one measures them at once.
    e.reset(CRationalTime(0, 1000));
    // No applyFraming comes before these requests: the nonzero clock rate given to reset is
    // enough.
    for (int i = 0; i < 20; ++i)
        e.notePlayout(at(kStart + i * 10000));
    EXPECT_TRUE(e.playoutJitter(j));
}

} // namespace
