/*
 * Checks the playout position, the adaptation rates and the delay bookkeeping of
 * CJbPlayoutDecision without any buffer or real units. The position starts once and then advances
 * as places are played, missed or skipped. Rates computed from the settings decide how many played
 * units must lie between two adaptations, and each adaptation restarts that count.
 */
#include "ace_jbplayoutdecision.h"

#include <cstdint>

#include <gtest/gtest.h>

using mmt::ace::CJbPlayoutDecision;
using mmt::ace::SJbSettings;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace {

// Drops ramp from 5 to 120 over gaps of 0 to 300, stretching from 0 to 10 over 50 to 300.
SJbSettings paced()
{
    SJbSettings s;
    s.dropGapMin = 0;
    s.dropRateMin = 5;
    s.dropGapMax = 300;
    s.dropRateMax = 120;
    s.stretchRateMinX = 50;
    s.stretchRateMinY = 0;
    s.stretchRateMaxX = 300;
    s.stretchRateMaxY = 10;
    return s;
}

TEST(JbPlayoutDecision, StartsOnceAndFollowsThePlacesAcrossTheWrap)
{
    CJbPlayoutDecision p;
    EXPECT_FALSE(p.started());
    // Before the start there is no position to compare with, so no number is late.
    EXPECT_FALSE(p.isLate(0));
    EXPECT_EQ(p.aheadIndex(40), 0);
    p.startAt(65534);
    p.startAt(9); // already started: no effect
    EXPECT_TRUE(p.started());
    EXPECT_EQ(p.lastPlayedSeqNo(), 65533);
    EXPECT_EQ(p.expectedSeqNo(), 65534);
    p.passed(65534);
    // A missed place moves the expected number on from 65535 to 0, yet still counts as not played
    // in the check below.
    p.missed();
    EXPECT_EQ(p.expectedSeqNo(), 0);
    EXPECT_EQ(p.placesSkippedBefore(1), 2); // 65535 and 0 were not played
    p.skipped(3);
    EXPECT_EQ(p.lastPlayedSeqNo(), 2);
    EXPECT_EQ(p.expectedSeqNo(), 3);
    EXPECT_TRUE(p.isLate(2));
    EXPECT_TRUE(p.isLate(65535));
    EXPECT_FALSE(p.isLate(3));
    EXPECT_EQ(p.aheadIndex(7), 4);
}

TEST(JbPlayoutDecision, RatesRiseWithTheGapBetweenTheirBounds)
{
    // Between the bounds the rate is linear and rounded down: 50 gives 5 + 50 * 115 / 300 = 24.
    // Stretching at 150 is 100 / 250 of the way to 1000, so 400. Beyond 300 both stay at their
    // maximum.
    const SJbSettings s = paced();
    struct SCase {
        uint32_t in;
        uint32_t drop;    // per thousand
        uint32_t stretch; // per hundred thousand
    } const cases[] = {
        {0, 5, 0},      {50, 24, 0},    {150, 62, 400},
        {300, 120, 1000}, {5000, 120, 1000},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(CJbPlayoutDecision::dropRate(c.in, s), c.drop) << c.in;
        EXPECT_EQ(CJbPlayoutDecision::stretchRate(c.in, s), c.stretch) << c.in;
    }
}

TEST(JbPlayoutDecision, AdaptationsArePacedByTheUnitsPlayedSince)
{
    CJbPlayoutDecision p;
    // A rate of 0 means never due, and must not end up as a divisor.
    EXPECT_FALSE(p.dueForDrop(0));
    EXPECT_FALSE(p.dueForStretch(0));
    EXPECT_FALSE(p.dueForDrop(100)); // one in ten: ten units first
    for (int i = 0; i < 10; ++i)
        p.countPlayed();
    EXPECT_TRUE(p.dueForDrop(100));
    EXPECT_FALSE(p.dueForStretch(1000)); // one in a hundred
    p.adapted(true);
    EXPECT_EQ(p.distance(), 0u);
    EXPECT_TRUE(p.droppedEarly());
    // Counting stops at kMaxDistance, however many more units are played.
    for (uint32_t i = 0; i < CJbPlayoutDecision::kMaxDistance + 5; ++i)
        p.countPlayed();
    EXPECT_EQ(p.distance(), CJbPlayoutDecision::kMaxDistance);
    p.stretched();
    EXPECT_EQ(p.distance(), 0u);
    // Stretching restarts the distance but leaves the early-drop flag as it was.
    EXPECT_TRUE(p.droppedEarly());
}

TEST(JbPlayoutDecision, DelayMovesByWholeFramesOnceTheFramingIsKnown)
{
    CJbPlayoutDecision p;
    p.setDelay(CRationalTime(50000, 1000000), 123456);
    const CRationalTime frame(480, 48000);
    // Two 10 ms frames take 20 ms off the delay and 20000 off the transit; the two must move
    // together.
    p.shrinkByFrames(2, frame, 10000);
    EXPECT_EQ(p.delay(), CRationalTime(30000, 1000000));
    EXPECT_EQ(p.transit(), 103456);
    p.growByFrame(frame, 10000);
    EXPECT_EQ(p.delay(), CRationalTime(40000, 1000000));
    EXPECT_EQ(p.transit(), 113456);
    // No framing yet: nothing moves.
    p.shrinkByFrames(2, CRationalTime(0, 0), 0);
    p.growByFrame(CRationalTime(0, 0), 0);
    EXPECT_EQ(p.transit(), 113456);

    p.setPrebufferUntil(CTime(3, 0));
    p.setTargetPlayoutTime(CTime(4, 0));
    p = CJbPlayoutDecision();
    EXPECT_FALSE(p.started());
    EXPECT_TRUE(p.prebufferUntil().isZero());
    EXPECT_TRUE(p.targetPlayoutTime().isZero());
    // A fresh delay is zero but already has a usable scale.
    EXPECT_EQ(p.delay().scale(), 1000);
    EXPECT_EQ(p.delay().value(), 0);
}

} // namespace
