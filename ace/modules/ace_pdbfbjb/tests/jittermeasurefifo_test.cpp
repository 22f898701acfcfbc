#include "ace_jittermeasurefifo.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <hfxtest/countallocations.h>
#include <hfxtest/logcapture.h>

using mmt::ace::CJitterMeasureFifo;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;
using hfx::test::CLogCapture;

namespace {

// One measure per stream: the FIFO is not copied.
static_assert(!std::is_copy_constructible_v<CJitterMeasureFifo>);
static_assert(!std::is_copy_assignable_v<CJitterMeasureFifo>);

constexpr int64_t kStart = 1000000000; // arrival of the first packet, us

CTime at(int64_t us)
{
    return CTime::fromMicroseconds(uint64_t(us));
}

// Packet i of a 10 ms stream at 48 kHz, arriving extraUs later than its timestamp predicts.
void pushFrame(CJitterMeasureFifo& fifo, int64_t i, int64_t extraUs, uint32_t base = 0)
{
    fifo.pushPacket(at(kStart + i * 10000 + extraUs), CRationalTime(uint32_t(base + uint32_t(i) * 480u), 48000));
}

// The naive model: every delay kept, the window and quantile recomputed from scratch.
struct SModel {
    std::vector<int32_t> delays;
    uint32_t window = 0;
    uint32_t fraction = 1000;
    std::vector<int64_t> transits;

    void trim()
    {
        if (window != 0 && delays.size() > window)
            delays.erase(delays.begin(), delays.end() - window);
        if (window != 0 && transits.size() > window)
            transits.erase(transits.begin(), transits.end() - window);
    }
    bool jitter(uint32_t& out) const
    {
        if (delays.size() < 2)
            return false;
        std::vector<int32_t> sorted = delays;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        const size_t q = std::min<size_t>(n - 1, n * fraction / 1000);
        out = uint32_t((int64_t(sorted[q]) - sorted[0]) / 10);
        return true;
    }
};

} // namespace

TEST(JitterMeasureFifo, FirstPacketOnlyInitialises)
{
    CJitterMeasureFifo fifo;
    uint32_t j = 0;
    int64_t t = 0;
    pushFrame(fifo, 0, 0);
    EXPECT_EQ(fifo.count(), 0u);
    EXPECT_FALSE(fifo.jitter(j));
    EXPECT_FALSE(fifo.minTransit(t));
    pushFrame(fifo, 1, 0);
    EXPECT_EQ(fifo.count(), 1u);
    EXPECT_TRUE(fifo.minTransit(t));
    EXPECT_EQ(t, kStart); // timestamp 0 arrived at kStart
    EXPECT_FALSE(fifo.jitter(j));
    pushFrame(fifo, 2, 0);
    ASSERT_TRUE(fifo.jitter(j));
    EXPECT_EQ(j, 0u); // exactly as predicted
}

TEST(JitterMeasureFifo, MatchesNaiveModelOverRandomStreams)
{
    struct SCase {
        uint32_t window;
        uint32_t fraction;
        uint32_t shrinkTo; // window set halfway through (0: none)
        int maxJitterUs;
        int equalBuckets; // >0: delays quantised so that many values are equal
        int driftUs = 0;  // added per packet: transit values rising or falling throughout
    };
    const SCase cases[] = {
        {200, 1000, 0, 30000, 0}, {918, 995, 0, 20000, 0}, {50, 900, 10, 5000, 0},
        {300, 995, 40, 8000, 5},  {0, 1000, 0, 10000, 0},  {100, 500, 7, 10000, 3},
        {200, 995, 0, 3000, 0, 40}, {150, 950, 20, 3000, 0, -25},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE("window " + std::to_string(c.window) + " fraction " + std::to_string(c.fraction));
        std::mt19937 rng(c.window * 31 + c.fraction);
        std::uniform_int_distribution<int> extra(0, c.maxJitterUs);
        CJitterMeasureFifo fifo;
        ASSERT_TRUE(fifo.setWindowSize(c.window, c.fraction));
        SModel model{{}, c.window, c.fraction, {}};
        const int packets = 1200;
        int64_t firstExtra = 0;
        for (int i = 0; i < packets; ++i) {
            int64_t e = extra(rng);
            if (c.equalBuckets)
                e = (e / (c.maxJitterUs / c.equalBuckets + 1)) * 1000;
            e += int64_t(c.driftUs) * i + 30000;
            pushFrame(fifo, i, e);
            if (i == 0)
                firstExtra = e;
            else {
                model.delays.push_back(int32_t(e - firstExtra));
                model.transits.push_back(kStart + e); // timestamp i * 10 ms arrived at kStart + i * 10 ms + e
            }
            model.trim();
            if (i == packets / 2 && c.shrinkTo) {
                ASSERT_TRUE(fifo.setWindowSize(c.shrinkTo, c.fraction));
                model.window = c.shrinkTo;
                model.trim();
            }
            ASSERT_EQ(fifo.count(), model.delays.size()) << "packet " << i;
            uint32_t expected = 0;
            uint32_t actual = 0;
            const bool has = model.jitter(expected);
            ASSERT_EQ(fifo.jitter(actual), has) << "packet " << i;
            if (has) {
                ASSERT_EQ(actual, expected) << "packet " << i;
            }
            if (fifo.count() > 0) {
                const size_t n = fifo.count();
                ASSERT_EQ(fifo.quantileIndex(), std::min<size_t>(n - 1, n * c.fraction / 1000));
                int64_t fastest = 0;
                ASSERT_TRUE(fifo.minTransit(fastest));
                ASSERT_EQ(fastest, *std::min_element(model.transits.begin(), model.transits.end())) << "packet " << i;
            }
        }
    }
}

TEST(JitterMeasureFifo, QuantileLeavesOutTheLargestDelays)
{
    CJitterMeasureFifo fifo;
    ASSERT_TRUE(fifo.setWindowSize(918, 995));
    for (int i = 0; i <= 918; ++i)
        pushFrame(fifo, i, i >= 914 ? 500000 : (i % 10) * 100); // the 5 last are very late
    EXPECT_EQ(fifo.count(), 918u);
    EXPECT_EQ(fifo.quantileIndex(), 913u); // floor(918 * 995 / 1000)
    uint32_t j = 0;
    ASSERT_TRUE(fifo.jitter(j));
    // Entry 913 of the sorted delays is one of the late ones only because 5 are late: 4 are ignored.
    EXPECT_EQ(j, 50000u);
}

TEST(JitterMeasureFifo, WindowSettingsRefusedOrClamped)
{
    struct SCase {
        uint32_t window;
        uint32_t fraction;
        bool accepted;
        uint32_t effectiveFraction;
        const char* log;
    };
    const SCase cases[] = {
        {1, 1000, false, 1000, "consideredFraction too low: 1000"},
        {10, 199, false, 1000, "consideredFraction too low: 199"},
        {0, 0, true, 0, nullptr},
        {100, 1500, true, 1000, "consideredFraction too high: 1500"},
        {10, 200, true, 200, nullptr},
        {1, 2000, true, 1000, "consideredFraction too high: 2000"}, // one entry kept
        {65536, 65536, true, 1000, "consideredFraction too high: 65536"}, // product beyond 32 bits
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.window) + "/" + std::to_string(c.fraction));
        CLogCapture capture;
        CJitterMeasureFifo fifo;
        EXPECT_EQ(fifo.setWindowSize(c.window, c.fraction), c.accepted);
        EXPECT_EQ(fifo.consideredFraction(), c.effectiveFraction);
        EXPECT_EQ(fifo.windowSize(), c.accepted ? c.window : 0u);
        if (c.log) {
            EXPECT_TRUE(capture.has(std::string("jittermeasurefifo:: 1:: ") + c.log)) << capture.debug();
        }
    }
}

TEST(JitterMeasureFifo, ShrinkingWithEqualValuesKeepsQuantileConsistent)
{
    CJitterMeasureFifo fifo;
    ASSERT_TRUE(fifo.setWindowSize(0, 1000));
    // Delays 0, 0, ..., all equal, then a few larger ones.
    for (int i = 0; i < 30; ++i)
        pushFrame(fifo, i, i < 20 ? 0 : 2000);
    ASSERT_TRUE(fifo.setWindowSize(5, 1000)); // only the last five (all 2000) remain
    uint32_t j = 1;
    ASSERT_TRUE(fifo.jitter(j));
    EXPECT_EQ(j, 0u);
    EXPECT_EQ(fifo.quantileIndex(), 4u);
    ASSERT_TRUE(fifo.setWindowSize(3, 1000));
    EXPECT_EQ(fifo.count(), 3u);
    EXPECT_EQ(fifo.quantileIndex(), 2u);
}

TEST(JitterMeasureFifo, TimestampWrapGivesOrdinaryStepAndSteadyTransit)
{
    CJitterMeasureFifo fifo;
    const uint32_t base = 0xFFFFFFFFu - 2 * 480; // wraps after the second packet
    int64_t before = 0;
    for (int i = 0; i < 8; ++i) {
        pushFrame(fifo, i, 0, base);
        if (i == 1) {
            ASSERT_TRUE(fifo.minTransit(before));
        }
    }
    uint32_t j = 1;
    ASSERT_TRUE(fifo.jitter(j));
    EXPECT_EQ(j, 0u);
    int64_t after = 0;
    ASSERT_TRUE(fifo.minTransit(after));
    EXPECT_EQ(after, before); // the transit does not jump by 2^32 clock units
    // A later timestamp of the stream is carried across the wrap the same way.
    const CRationalTime unwrapped = fifo.unwrapTimestamp(CRationalTime(uint32_t(base + 9u * 480u), 48000));
    EXPECT_EQ(unwrapped.value(), int64_t(base) + 9 * 480);
}

TEST(JitterMeasureFifo, ScaleChangeRescalesPreviousTimestamp)
{
    CJitterMeasureFifo fifo;
    fifo.pushPacket(at(kStart), CRationalTime(44100, 44100));          // 1 s
    fifo.pushPacket(at(kStart + 20000), CRationalTime(48960, 48000));  // 1.02 s
    fifo.pushPacket(at(kStart + 40000), CRationalTime(49920, 48000));  // 1.04 s
    uint32_t j = 1;
    ASSERT_TRUE(fifo.jitter(j));
    EXPECT_EQ(j, 0u);
}

TEST(JitterMeasureFifo, DelayBeyondSixtySecondsRestarts)
{
    // The third packet arrives late, or its timestamp jumps (48 kHz units): 60 s of relative
    // delay either way is kept, more restarts the accumulation.
    struct SCase {
        const char* name;
        int64_t lateUs;
        int32_t tsShift;
        bool reset;
        uint32_t jitter; // kept delay spread, in 10 us
    };
    const SCase cases[] = {
        {"late 60 s", 60000000, 0, false, 6000000},
        {"late more than 60 s", 60000001, 0, true, 0},
        // The step is rounded half up, so exactly a minute back lands 1 us short of it.
        {"timestamp 60 s back", 0, -2880000, false, 5999999},
        {"timestamp more than 60 s back", 0, -2880001, true, 0},
        {"timestamp 60 s ahead", 0, 2880000, false, 6000000},
        {"timestamp more than 60 s ahead", 0, 2880001, true, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLogCapture capture;
        CJitterMeasureFifo fifo;
        pushFrame(fifo, 0, 0);
        pushFrame(fifo, 1, 0);
        pushFrame(fifo, 2, c.lateUs, uint32_t(c.tsShift));
        uint32_t j = 0;
        ASSERT_TRUE(fifo.jitter(j));
        EXPECT_EQ(j, c.jitter);
        EXPECT_EQ(capture.has("resetting last delay, last value: "), c.reset) << capture.debug();
    }
}

TEST(JitterMeasureFifo, ResetForgetsEntriesAndPreviousPacketButKeepsWindow)
{
    CLogCapture capture;
    CJitterMeasureFifo fifo;
    ASSERT_TRUE(fifo.setWindowSize(100, 990));
    for (int i = 0; i < 5; ++i)
        pushFrame(fifo, i, i * 100);
    fifo.reset();
    EXPECT_EQ(fifo.count(), 0u);
    EXPECT_EQ(fifo.windowSize(), 100u);
    EXPECT_EQ(fifo.consideredFraction(), 990u);
    pushFrame(fifo, 10, 0);
    EXPECT_EQ(fifo.count(), 0u); // only re-initialised
    pushFrame(fifo, 11, 0);
    EXPECT_EQ(fifo.count(), 1u);

    // Without any scale the first packet is ignored.
    CJitterMeasureFifo unscaled;
    unscaled.pushPacket(at(kStart), CRationalTime(0, 0));
    unscaled.pushPacket(at(kStart), CRationalTime(10, 0));
    EXPECT_EQ(unscaled.count(), 0u);
    EXPECT_TRUE(capture.has("NO TIMESCALE SET! IGNORING FOR NOW"));
}

TEST(JitterMeasureFifo, LaterPacketWithoutScaleIsIgnored)
{
    CLogCapture capture;
    CJitterMeasureFifo fifo;
    pushFrame(fifo, 0, 0);
    pushFrame(fifo, 1, 0);
    fifo.pushPacket(at(kStart + 20000), CRationalTime(960, 0)); // would divide by its scale
    EXPECT_EQ(fifo.count(), 1u);
    EXPECT_TRUE(capture.has("jittermeasurefifo:: 1:: NO TIMESCALE SET! IGNORING FOR NOW")) << capture.debug();
    pushFrame(fifo, 3, 0); // the stream goes on against the last packet with a scale
    pushFrame(fifo, 4, 0);
    EXPECT_EQ(fifo.count(), 3u);
    uint32_t j = 1;
    ASSERT_TRUE(fifo.jitter(j));
    EXPECT_EQ(j, 0u);
}

TEST(JitterMeasureFifo, HostileTimestampsNeverCrash)
{
    CJitterMeasureFifo fifo;
    ASSERT_TRUE(fifo.setWindowSize(64, 995));
    std::mt19937_64 rng(7);
    const int64_t scales[] = {1, 8000, 44100, 1000000, 4294967295LL, 0, -5};
    for (int i = 0; i < 5000; ++i) {
        const int64_t scale = scales[rng() % 7];
        const int64_t count = int64_t(rng());
        fifo.pushPacket(CTime(uint32_t(rng()), uint32_t(rng() % 1000000)), CRationalTime(count, scale));
        ASSERT_LE(fifo.count(), 64u);
        uint32_t j = 0;
        int64_t t = 0;
        fifo.jitter(j);
        fifo.minTransit(t);
    }
}

// A full window that takes one packet and drops the oldest reuses the dropped entry's room.
TEST(JitterMeasureFifo, AFullWindowAllocatesNothingPerPacket)
{
    CJitterMeasureFifo fifo;
    ASSERT_TRUE(fifo.setWindowSize(200, 950));
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> jitter(0, 20000);
    int64_t i = 0;
    for (; i < 400; ++i)
        pushFrame(fifo, i, jitter(rng));
    hfx::test::allocations = 0;
    hfx::test::countingAllocations = true;
    for (const int64_t end = i + 1000; i < end; ++i)
        pushFrame(fifo, i, jitter(rng));
    hfx::test::countingAllocations = false;
    EXPECT_EQ(hfx::test::allocations.load(), 0u) << "allocations for 1000 packets";
    uint32_t j = 0;
    EXPECT_TRUE(fifo.jitter(j));
}
