/*
 * Checks how a CMonitorPoint binds to a named place in the hierarchy, turns the gap between two
 * interval handles into a processing entry, and sums reported times into a summary record. A test
 * binds the point with setNodeId, attaches the stream and core of an SAttachedStream, makes its
 * calls and then reads the entries back from that stream's buffer. The point keeps its binding,
 * its last release and its totals between calls, so the steps inside a test depend on their order.
 */
#include <ace/ace_monitorpoint.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <ace/ace_monitortypes.h>

#include <hfxtest/logcapture.h>

#include "monitortestutil.h"

using namespace mmt::ace;
using hfx::test::CLogCapture;
using hfxtest::SAttachedStream;
using mmt::niti::CSharedPtr;
using mmt::niti::CTime;

namespace {

// Goes through the stream operator, which gives the hierarchy name of a bound point and a fixed
// text for an unbound one.
std::string printed(const CMonitorPoint& p)
{
    std::ostringstream os;
    os << p;
    return os.str();
}

// The short value is taken as given, so a test can pass 0 to build an entry that the point must
// refuse.
CSharedMonitorProcessingEntry processingEntry(uint8_t shortValue, uint64_t us)
{
    CSharedMonitorProcessingEntry e(new CMonitorProcessingEntry);
    e->m_shortMonitoringValue = shortValue;
    e->setProcessingTime(CTime::fromMicroseconds(us));
    return e;
}

// Attaching does not bind: without a successful setNodeId the point stays invalid even though it
// has a stream and a core.
void attach(CMonitorPoint& p, const SAttachedStream& a)
{
    p.setStreamId(a.stream);
    p.setMonitorCore(a.core);
}

} // namespace

TEST(MonitorPoint, BindingTable)
{
    struct {
        int32_t node;
        uint16_t point;
        bool valid;
        // Zero in a valid row means the value is not compared; in an invalid row the point itself
        // must report zero.
        int shortValue;
        const char* name;
    } cases[] = {
        {4098, 1, true, 14, "aceRtpPackerModule_pushEncoded"},
        {2049, 3, true, 16, "aceSenderCoreNode_convertEncodeAndSend"},
        {5121, 2, true, 0, "aceJitterBufferModule_pop"},
        {1, 0, true, 1, "monitorPointHierarchy"},
        {4098, 3, false, 0, "Invalid Monitor Point"},
        {2, 1, false, 0, "Invalid Monitor Point"}, // test tree only
        {-1, 1, false, 0, "Invalid Monitor Point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.node) + "/" + std::to_string(c.point));
        CMonitorPoint p;
        EXPECT_FALSE(p.isValid());
        EXPECT_EQ(printed(p), "Invalid Monitor Point");
        // Opened just before the binding call, so the messages searched below are those of
        // setNodeId.
        CLogCapture log;
        p.setNodeId(c.node, c.point);
        EXPECT_EQ(p.isValid(), c.valid);
        // The requested numbers are kept even when the lookup fails; only isValid and the printed
        // name tell the two outcomes apart.
        EXPECT_EQ(p.nodeId(), c.node);
        EXPECT_EQ(p.pointEnum(), c.point);
        EXPECT_EQ(printed(p), c.name);
        if (c.valid) {
            EXPECT_FALSE(log.has("Error - nodeId"));
            if (c.shortValue) {
                EXPECT_EQ(p.shortMonitoringValue(), c.shortValue);
            }
        } else {
            const std::string message = "Error - nodeId " + std::to_string(c.node) +
                                        " failed to find monitor point in hierarchy for pointEnum: " +
                                        std::to_string(c.point);
            EXPECT_EQ(hfxtest::countOf(log.debug(), message), 1u) << log.debug();
            EXPECT_EQ(p.shortMonitoringValue(), 0);
        }
        EXPECT_EQ(p.summaryEntryType(), 8u);
    }
}

TEST(MonitorPoint, RebindingToUnknownPairLosesBinding)
{
    CMonitorPoint p;
    p.setNodeId(5121, 1);
    ASSERT_TRUE(p.isValid());
    // Node 5121 has a point 1 but no point 9. The failed lookup must clear the earlier result, or
    // later calls would be booked on the old point.
    p.setNodeId(5121, 9);
    EXPECT_FALSE(p.isValid());
    EXPECT_TRUE(p.resolvedPointId().isNull());
    EXPECT_EQ(printed(p), "Invalid Monitor Point");
}

TEST(MonitorPoint, IntervalWithoutBufferIsEmptyAndLeavesNoEndedInterval)
{
    SAttachedStream a;
    CMonitorPoint p;
    p.setNodeId(2049, 4);
    {
        CMonitorIntervalHandle h = p.createIntervalHelper();
        EXPECT_TRUE(h.isEmpty());
        // Ending an empty handle must be harmless, because callers do so without checking whether
        // monitoring is attached.
        p.endInterval(h);
    }
    // Attaching now: the first handle still makes no entry, as no handle was ever released.
    attach(p, a);
    {
        CMonitorIntervalHandle h = p.createIntervalHelper();
        EXPECT_FALSE(h.isEmpty());
    }
    // An entry needs a release followed by a new handle. The handle above has been released by
    // now, but none has been created after it.
    EXPECT_EQ(a.nonPriorityCount(kMonitorProcessingEntry), 0u);
    // Unbound point: empty handle even with a buffer.
    CMonitorPoint unbound;
    attach(unbound, a);
    EXPECT_TRUE(unbound.createIntervalHelper().isEmpty());
}

TEST(MonitorPoint, IntervalBetweenCallsBecomesProcessingEntry)
{
    SAttachedStream a;
    CMonitorPoint p;
    p.setNodeId(2049, 4);
    attach(p, a);
    {
        CMonitorIntervalHandle h = p.createIntervalHelper();
        ASSERT_FALSE(h.isEmpty());
    } // released here
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        // Creating this handle closes the interval that began at the previous release, and the
        // entry is written at this moment, not when the handle ends.
        CMonitorIntervalHandle h = p.createIntervalHelper();
        p.endInterval(h);
        EXPECT_TRUE(h.isEmpty());
        p.endInterval(h); // a second release does nothing
    }
    auto entries = a.nonPriority<CMonitorProcessingEntry>(kMonitorProcessingEntry);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->m_shortMonitoringValue, p.shortMonitoringValue());
    CTime t;
    entries[0]->processingTime(t);
    // The sleep lasts at least 5000 us; the bound leaves 100 us of slack for the precision of the
    // stored time.
    EXPECT_GE(t.toMicroseconds(), 4900u);
    // Two handles were released, but only one gap lies between them, so one call is counted.
    EXPECT_EQ(p.callCount(), 1u);
}

TEST(MonitorPoint, LongIntervalIsCappedAt260ms)
{
    SAttachedStream a;
    CMonitorPoint p;
    p.setNodeId(2050, 7);
    attach(p, a);
    // The release marks the start of the interval; the handle itself is not needed any longer.
    p.createIntervalHelper().release();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CLogCapture log;
    // The returned handle is dropped at once, since creating it is enough to write the entry and
    // log the warning.
    p.createIntervalHelper();
    EXPECT_TRUE(log.has("Warning at monitor point: aceReceiverCoreNode_popAudioDuInterval: interval between "
                             "calls greater than max. time entry can carry (~260ms) (interval = "))
        << log.debug();
    auto entries = a.nonPriority<CMonitorProcessingEntry>(kMonitorProcessingEntry);
    ASSERT_EQ(entries.size(), 1u);
    CTime t;
    entries[0]->processingTime(t);
    // A gap of 300 ms or more is stored as exactly 260000 us; it is neither dropped nor kept at
    // its measured length.
    EXPECT_EQ(t.toMicroseconds(), 260000u);
}

TEST(MonitorPoint, AddProcessingEntryGates)
{
    CMonitorPoint p;
    p.setNodeId(5121, 1);
    // Entries must carry a nonzero short value to be accepted, so it is taken from the bound
    // point.
    const uint8_t sv = p.shortMonitoringValue();
    // No core: nothing.
    EXPECT_FALSE(p.addProcessingEntry(processingEntry(sv, 100)));
    EXPECT_EQ(p.callCount(), 0u);

    // Passing false leaves the processing switch off while the core, stream and buffer are all
    // present.
    SAttachedStream a(false);
    attach(p, a);
    {
        CLogCapture log;
        // The refusal comes before the counting, so the call count stays at zero.
        EXPECT_FALSE(p.addProcessingEntry(processingEntry(0, 100)));
        EXPECT_TRUE(log.has("Error - invalid monitor short point"));
        EXPECT_EQ(p.callCount(), 0u);
    }
    // Switch off: counted, not written.
    EXPECT_TRUE(p.addProcessingEntry(processingEntry(sv, 100)));
    EXPECT_EQ(p.callCount(), 1u);
    EXPECT_EQ(a.nonPriorityCount(kMonitorProcessingEntry), 0u);
    // Switch on: counted and written.
    a.core->setProcessingMonitoringEnabled(true);
    EXPECT_TRUE(p.addProcessingEntry(processingEntry(sv, 300)));
    EXPECT_EQ(p.callCount(), 2u);
    EXPECT_EQ(a.nonPriorityCount(kMonitorProcessingEntry), 1u);
    // The entry that was counted but not written is part of the total: 100 + 300 = 400. The
    // maximum is the larger of the two.
    EXPECT_EQ(p.totalProcessingTime().toMicroseconds(), 400u);
    EXPECT_EQ(p.maximumProcessingTime().toMicroseconds(), 300u);
}

TEST(MonitorPoint, SummaryRecord)
{
    SAttachedStream a(false);
    CMonitorPoint p;
    p.setNodeId(5122, 1);
    attach(p, a);
    CSharedMonitorSummaryEntry summary(new CMonitorSummaryRtEntry);
    EXPECT_FALSE(p.monitorSummaryPushRequest(summary)); // no entries yet

    for (uint64_t us : {1000u, 2000u, 40000u})
        ASSERT_TRUE(p.addProcessingEntry(processingEntry(p.shortMonitoringValue(), us)));
    ASSERT_TRUE(p.monitorSummaryPushRequest(summary));
    // The cast holds because the summary was created as this type above; the pointer stays usable
    // as long as summary owns the object.
    auto* rt = static_cast<CMonitorSummaryRtEntry*>(summary.get());
    ASSERT_EQ(rt->pointSummaries().size(), 1u);
    const auto& rec = rt->pointSummaries()[0];
    EXPECT_EQ(rec.m_shortMonitoringValue, p.shortMonitoringValue());
    // Times are in units of 100 us, so 40000 us gives 400 units, held at 255. The average divides
    // by 3 calls times 100 us, with half the divisor added for rounding: 43150 / 300 = 143.
    EXPECT_EQ(rec.m_maxProcessingTime, 255); // 400 capped
    EXPECT_EQ(rec.m_avgProcessingTime, 143); // (43000 + 150) / 300
    EXPECT_EQ(rec.m_callCount, 3u);
    EXPECT_TRUE(rec.m_pointId.isNull());
    EXPECT_EQ(p.callCount(), 3u); // not reset by the request

    // Small values round to the nearest 100 us.
    p.resetSummary();
    EXPECT_EQ(p.callCount(), 0u);
    // With no calls since the reset the request is refused and adds no record, which the size of 2
    // below confirms.
    EXPECT_FALSE(p.monitorSummaryPushRequest(summary));
    // 1248 us is just under the halfway mark of 1250, so it rounds down: (1248 + 50) / 100 = 12.
    ASSERT_TRUE(p.addProcessingEntry(processingEntry(p.shortMonitoringValue(), 1248)));
    ASSERT_TRUE(p.monitorSummaryPushRequest(summary));
    // Each accepted request appends to the same summary entry, so the first record is still at
    // index 0.
    ASSERT_EQ(rt->pointSummaries().size(), 2u);
    EXPECT_EQ(rt->pointSummaries()[1].m_maxProcessingTime, 12);
    EXPECT_EQ(rt->pointSummaries()[1].m_avgProcessingTime, 12);

    // Other summary types and null entries are refused.
    CSharedMonitorSummaryEntry rx(new CMonitorSummaryRxEntry);
    EXPECT_FALSE(p.monitorSummaryPushRequest(rx));
    CSharedMonitorSummaryEntry none;
    EXPECT_FALSE(p.monitorSummaryPushRequest(none));
}

TEST(MonitorPoint, InvalidPointGivesNoSummary)
{
    SAttachedStream a(false);
    CMonitorPoint p;
    // Stream and core are attached but setNodeId is never called, so the point has neither a
    // binding nor any counted call.
    attach(p, a);
    CSharedMonitorSummaryEntry summary(new CMonitorSummaryRtEntry);
    EXPECT_FALSE(p.monitorSummaryPushRequest(summary));
}
