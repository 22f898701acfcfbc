/*
 * Exercises CJbPacketBuffer by itself, feeding it hand-made entries and checking what comes out.
 * Units go in through insert, which refuses duplicates, and leave through takeFirst in serial
 * order, while the byte total, the span and the shares held on data units must follow each step.
 * The later tests cover the bookkeeping beside the stored units: which numbers can still be
 * ordered, when a run of refused ones calls for a new start, and what is remembered of arrivals.
 */
#include "ace_jbpacketbuffer.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

using mmt::ace::CJbPacketBuffer;
using mmt::ace::SJbEntry;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace {

// Unit `seq` of a 480-sample stream at 48 kHz (10 ms a unit).
SJbEntry unitAt(uint16_t seq, uint32_t timestamp, uint32_t size = 100)
{
    SJbEntry e;
    e.seq = seq;
    e.timestamp = timestamp;
    e.clockRate = 48000;
    e.duration = 480;
    e.size = size;
    return e;
}

// Empties the buffer as a consumer would, so the order is judged by what takeFirst hands out;
// nothing is left buffered afterwards.
std::vector<uint16_t> drain(CJbPacketBuffer& b)
{
    std::vector<uint16_t> out;
    while (!b.empty())
        out.push_back(b.takeFirst().seq);
    return out;
}

TEST(JbPacketBuffer, OrdersBySequenceNumberAcrossTheWrap)
{
    CJbPacketBuffer b;
    // Plain numeric order would put 0 and 1 in front. Serially 65534 lies two before 0, so it must
    // come out first although 1 was inserted earlier.
    for (uint16_t seq : {uint16_t(1), uint16_t(65534), uint16_t(0), uint16_t(65535)})
        ASSERT_TRUE(b.insert(unitAt(seq, seq * 480u)));
    ASSERT_NE(b.second(), nullptr);
    EXPECT_EQ(b.second()->seq, 65535);
    EXPECT_EQ(drain(b), (std::vector<uint16_t>{65534, 65535, 0, 1}));
    EXPECT_EQ(b.second(), nullptr);
}

TEST(JbPacketBuffer, DuplicateIsRefusedAndBytesFollowTheUnits)
{
    CJbPacketBuffer b;
    ASSERT_TRUE(b.insert(unitAt(5, 0, 100)));
    ASSERT_TRUE(b.insert(unitAt(6, 480, 30)));
    // The duplicate claims 999 bytes, so a total still at 130 and a first unit still of 100 bytes
    // show that it was neither counted nor swapped in.
    EXPECT_FALSE(b.insert(unitAt(5, 0, 999)));
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(b.bytes(), 130u);
    EXPECT_EQ(b.takeFirst().size, 100u);
    EXPECT_EQ(b.bytes(), 30u);
    b.takeFirst();
    EXPECT_EQ(b.bytes(), 0u);
}

// Units taken out leave their room for the next ones: the buffer keeps no share of a unit it
// gave away or refused, and a refused duplicate (into reused room) changes nothing.
TEST(JbPacketBuffer, TakenAndRefusedUnitsAreNotKeptAlive)
{
    CJbPacketBuffer b;
    // The test keeps one share of each unit here, so a use count of 1 means that the buffer holds
    // none and 2 means that it holds one.
    std::vector<mmt::ace::CEncodedDataUnit> units(6);
    for (uint16_t i = 0; i < 6; ++i) {
        SJbEntry e = unitAt(i, i * 480u);
        units[i].createDataUnit();
        units[i].setRtpSeqNo(i);
        e.unit = units[i];
        ASSERT_TRUE(b.insert(std::move(e)));
    }
    for (uint16_t i = 0; i < 5; ++i) {
        // The taken entry dies at the end of each pass; if it lived on, its share would hide
        // whether the buffer had let go.
        SJbEntry taken = b.takeFirst();
        EXPECT_EQ(taken.unit.rtpSeqNo(), i);
    }
    mmt::ace::CEncodedDataUnit refused;
    refused.createDataUnit();
    // The entry is built in a lambda so that it is a temporary, gone after this statement. A named
    // duplicate would keep its own share of the refused unit and spoil the count below.
    EXPECT_FALSE(b.insert([&] {
        SJbEntry duplicate = unitAt(5, 5 * 480u, 999);
        duplicate.unit = refused;
        return duplicate;
    }()));
    for (uint16_t i = 0; i < 5; ++i)
        EXPECT_EQ(units[i].dataUnit().useCount(), 1u) << "unit " << i;
    EXPECT_EQ(refused.dataUnit().useCount(), 1u);
    EXPECT_EQ(units[5].dataUnit().useCount(), 2u); // still buffered
    ASSERT_TRUE(b.insert(unitAt(6, 6 * 480u, 7)));
    EXPECT_EQ(b.size(), 2u);
    // Unit 5 with its 100 bytes plus the 7 of unit 6; the refused 999 left no trace.
    EXPECT_EQ(b.bytes(), 107u);
    EXPECT_EQ(drain(b), (std::vector<uint16_t> {5, 6}));
    EXPECT_EQ(units[5].dataUnit().useCount(), 1u);
}

TEST(JbPacketBuffer, SpanRunsToTheEndOfTheLastUnitAcrossATimestampWrap)
{
    // The span is the last timestamp minus the first, plus the last unit's duration. With 9
    // missing, 1440 - 0 + 480 still gives 1920. In the wrapping case 0xFFFFFE20 is 480 before
    // zero, so it is 480 + 480 + 480 = 1440.
    struct SCase {
        std::vector<std::pair<uint16_t, uint32_t>> units; // seq, timestamp
        CRationalTime span;
    } const cases[] = {
        {{{7, 1000}}, CRationalTime(480, 48000)},
        {{{7, 0}, {8, 480}, {10, 1440}}, CRationalTime(1920, 48000)},
        {{{7, 0xFFFFFE20u}, {8, 0}, {9, 480}}, CRationalTime(1440, 48000)},
    };
    for (const SCase& c : cases) {
        CJbPacketBuffer b;
        for (const auto& [seq, ts] : c.units)
            ASSERT_TRUE(b.insert(unitAt(seq, ts)));
        EXPECT_EQ(b.span(), c.span) << c.units.size() << " units";
    }
    CJbPacketBuffer b;
    EXPECT_EQ(b.bufferedTime(), CTime(0, 0));
    ASSERT_TRUE(b.insert(unitAt(1, 0)));
    ASSERT_TRUE(b.insert(unitAt(2, 480)));
    EXPECT_EQ(b.bufferedTime(), CTime(0, 20000));
}

TEST(JbPacketBuffer, KeepsWithinHalfTheSequenceSpace)
{
    // An empty buffer has nothing to be ordered against, so any number fits. After that both ends
    // count: 32868 is near enough to 200 but 32768 away from 100, and is turned down.
    CJbPacketBuffer b;
    EXPECT_TRUE(b.fitsOrder(12345));
    ASSERT_TRUE(b.insert(unitAt(100, 0)));
    ASSERT_TRUE(b.insert(unitAt(200, 48000)));
    struct SCase {
        uint16_t seq;
        bool fits;
    } const cases[] = {
        {150, true},                     // between the buffered ones
        {uint16_t(100 + 32767), true},   // the last that keeps the span at half the space
        {uint16_t(100 + 32768), false},  // one more
        {uint16_t(200 - 32767), true},   // the same in front
        {uint16_t(200 - 32768), false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(b.fitsOrder(c.seq), c.fits) << c.seq;
}

TEST(JbPacketBuffer, RunOfRefusedNumbersInSequenceCallsForANewStart)
{
    CJbPacketBuffer b;
    // Stops one refusal short of kResyncRun, so the answer must still be false each time.
    for (uint32_t i = 0; i + 1 < CJbPacketBuffer::kResyncRun; ++i)
        EXPECT_FALSE(b.noteRefused(uint16_t(40000 + i))) << i;
    // A step beyond the run's reach starts the count over.
    EXPECT_FALSE(b.noteRefused(uint16_t(40000 + 100)));
    // 40100 was already the first of the new run, hence the start at 1; the loop again ends one
    // short.
    for (uint32_t i = 1; i + 1 < CJbPacketBuffer::kResyncRun; ++i)
        EXPECT_FALSE(b.noteRefused(uint16_t(40100 + i)));
    // An accepted unit ends the run; steps of up to the run's length keep it going.
    b.noteAccepted();
    for (uint32_t i = 0; i + 1 < CJbPacketBuffer::kResyncRun; ++i)
        EXPECT_FALSE(b.noteRefused(uint16_t(40300 + 2 * i))) << i;
    EXPECT_TRUE(b.noteRefused(uint16_t(40300 + 2 * (CJbPacketBuffer::kResyncRun - 1))));
}

TEST(JbPacketBuffer, ArrivalsAndAFreshValue)
{
    CJbPacketBuffer b;
    EXPECT_FALSE(b.firstReceived());
    // With 0 as the first number, the last arrival is set to the one before it, which wraps to
    // 65535.
    b.receiveFirst(CTime(5, 0), 0);
    EXPECT_TRUE(b.firstReceived());
    EXPECT_EQ(b.lastArrivalSeqNo(), 65535);
    EXPECT_EQ(b.lastArrivalTime(), CTime(5, 0));
    // 2 sets the mark, 1 falls behind it and counts as reordered, 3 is ahead again.
    EXPECT_FALSE(b.noteReordered(2));
    EXPECT_TRUE(b.noteReordered(1));
    EXPECT_FALSE(b.noteReordered(3));
    b.noteArrival(CTime(6, 0), 3);
    EXPECT_EQ(b.lastArrivalSeqNo(), 3);
    ASSERT_TRUE(b.insert(unitAt(3, 0)));

    // Assigning a fresh value serves as the reset, so it has to clear the arrival state as well as
    // the units.
    b = CJbPacketBuffer();
    EXPECT_FALSE(b.firstReceived());
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.bytes(), 0u);
    EXPECT_EQ(b.lastArrivalTime(), CTime());
}

} // namespace
