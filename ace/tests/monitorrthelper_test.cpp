/*
 * Checks CMonitorRTHelper, a scoped object that times the block it lives in and hands one
 * processing entry to its monitor point when it is destroyed. Return status, buffer time and
 * nested spans reported during its life shape that entry, so each helper gets a block of its own
 * and the newest entry is read after the block closes. Without a core or a binding the helper is
 * empty and its calls do nothing, and the path without a core must not allocate. The timing tests
 * compare against a clock read outside the block, which gives an upper bound for the recorded
 * time.
 */
#include <ace/ace_monitorrthelper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include <ace/ace_keys.h>
#include <ace/ace_monitorpoint.h>
#include <ace/ace_monitortypes.h>

#include <hfxtest/logcapture.h>

#include "monitortestutil.h"

#include <hfxtest/countallocations.h>

namespace {
// References, not copies: the counting must be switched on in the shared variables themselves.
std::atomic<bool>& g_counting = hfx::test::countingAllocations;
std::atomic<size_t>& g_allocations = hfx::test::allocations;
} // namespace

using namespace mmt::ace;
using hfx::test::CLogCapture;
using hfxtest::SAttachedStream;
using mmt::niti::CTime;

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// With a null stream the point is bound to its node but has no stream id and no core. The default
// pair 5121/1 is aceJitterBufferModule_push, the name expected in the warning text further down.
struct SBoundPoint {
    CMonitorPoint point;
    explicit SBoundPoint(const SAttachedStream* a, int32_t node = 5121, uint16_t pe = 1)
    {
        point.setNodeId(node, pe);
        if (a) {
            point.setStreamId(a->stream);
            point.setMonitorCore(a->core);
        }
    }
};

// Entries come in write order, so the last one belongs to the helper that ended most recently. The
// buffer owns it; the result is null when nothing was written.
CMonitorProcessingEntry* lastProcessing(const SAttachedStream& a)
{
    auto v = a.nonPriority<CMonitorProcessingEntry>(kMonitorProcessingEntry);
    return v.empty() ? nullptr : v.back();
}

uint64_t processUs(const CMonitorProcessingEntry& e)
{
    CTime t;
    e.processingTime(t);
    return t.toMicroseconds();
}

} // namespace

TEST(MonitorRTHelper, EmptyWithoutBufferOrBinding)
{
    SAttachedStream a;
    SBoundPoint noBuffer(nullptr);
    CMonitorPoint unbound;
    unbound.setStreamId(a.stream);
    unbound.setMonitorCore(a.core);
    // The two ways to get an empty helper: a bound point without a core, and an attached point
    // without a binding.
    for (CMonitorPoint* p : {&noBuffer.point, &unbound}) {
        CAudioDataUnit unit;
        unit.createDataUnit();
        {
            CMonitorRTHelper h(*p);
            EXPECT_TRUE(h.isEmpty());
            EXPECT_FALSE(h.isRecordingEnabled());
            h.setReturnSuccess();
            h.setReturnError(3);
            h.setBufferTime(0.01f);
            h.beginNestedMonitorPoint();
            h.endNestedMonitorPoint();
            // Creating a record on the unit must fail here, and the unit must still be empty after
            // the helper has gone.
            EXPECT_FALSE(h.createdDataUnitFromSoundcard(unit, a.stream));
            h.pushedDataUnit(unit.dataUnit());
            h.terminateDataUnit(unit.dataUnit(), CMonitorRTHelper::kPlayoutOccurred);
        }
        EXPECT_TRUE(unit->isEmpty());
    }
    EXPECT_EQ(a.buffer->nonPriorityEntries().size(), 0u);
}

TEST(MonitorRTHelper, IdlePathDoesNotAllocate)
{
    SBoundPoint p(nullptr, 2049, 2); // bound, stream id set, no core: the running system's state
    SAttachedStream a;
    p.point.setStreamId(a.stream);
    CAudioDataUnit unit;
    unit.createDataUnit();
    // Taken as a reference before counting starts, so the loop does no work of its own to fetch
    // it.
    const CSharedDataUnit& du = unit.dataUnit();
    mmt::niti::CSharedPtr<CStreamId> stream;

    // The unit, the point and the stream are set up by now, so whatever is counted from here comes
    // from the hooks in the loop.
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 100; ++i) {
        // Helper and interval handle both live inside the loop body, so their construction and
        // destruction are counted as well.
        CMonitorRTHelper h(p.point);
        CMonitorIntervalHandle interval = p.point.createIntervalHelper();
        h.createdDataUnitFromSoundcard(unit, stream);
        h.beginNestedMonitorPoint();
        h.endNestedMonitorPoint();
        h.pushedDataUnit(du);
        h.adaptedDataUnit(unit, 4);
        h.transferredSamplesBetweenAudioBuffers(unit, unit, true);
        h.updateDataUnitRtpTimestampNowAssigned(du);
        h.setBufferTime(0.02f);
        h.setReturnSuccess();
        h.terminateDataUnit(du, CMonitorRTHelper::kSentToNetwork);
        p.point.endInterval(interval);
    }
    // Switched off before the checks, as the test framework may allocate memory itself.
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0u);
    EXPECT_TRUE(unit->isEmpty());
}

TEST(MonitorRTHelper, SwitchOffIgnoresReportsButCountsTheCall)
{
    SAttachedStream a(false);
    SBoundPoint p(&a);
    CAudioDataUnit unit;
    unit.createDataUnit();
    {
        CMonitorRTHelper h(p.point);
        ASSERT_FALSE(h.isEmpty());
        EXPECT_FALSE(h.isRecordingEnabled());
        // The helper keeps the state it read when it was built, so its reports stay ignored. The
        // point looks at the switch again when the helper ends, which is why an entry is written
        // after all.
        a.core->setProcessingMonitoringEnabled(true); // read once, at construction
        EXPECT_FALSE(h.isRecordingEnabled());
        EXPECT_FALSE(h.createdDataUnitFromSoundcard(unit, a.stream));
        h.setReturnSuccess();
        h.setBufferTime(1.0f);
    }
    EXPECT_TRUE(unit->isEmpty());
    EXPECT_EQ(p.point.callCount(), 1u);
    // The entry is written (the switch is on now) and shows neither success nor buffer time.
    CMonitorProcessingEntry* e = lastProcessing(a);
    ASSERT_NE(e, nullptr);
    // The start value differs from 0, so the check below proves that errorCode stored the zero
    // itself.
    uint16_t code = 99;
    EXPECT_TRUE(e->errorCode(code));
    EXPECT_EQ(code, 0);
    CTime bt;
    EXPECT_FALSE(e->bufferTime(bt));
}

TEST(MonitorRTHelper, NestedSpansAreSubtracted)
{
    SAttachedStream a;
    SBoundPoint p(&a);
    // Read before the helper is built, and again after it is destroyed, so the outer time is never
    // shorter than the helper's own.
    const auto start = std::chrono::steady_clock::now();
    {
        CMonitorRTHelper h(p.point);
        sleepMs(6);
        h.beginNestedMonitorPoint();
        sleepMs(4);
        h.endNestedMonitorPoint();
        h.setReturnSuccess();
    }
    const auto outerUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    CMonitorProcessingEntry* e = lastProcessing(a);
    ASSERT_NE(e, nullptr);
    const uint64_t us = processUs(*e);
    EXPECT_GE(us, 5990u);                                    // the 6 ms outside the nested span
    // With sleeps of exactly 6 and 4 ms the outer time is 10000 us and the limit 6008 us, so a
    // helper that forgot to subtract the nested span would fail. The 8 us allow for rounding of
    // the stored time.
    EXPECT_LE(static_cast<int64_t>(us), outerUs - 4000 + 8); // the nested 4 ms are not counted
    uint16_t code = 0;
    EXPECT_FALSE(e->errorCode(code)); // success: no error code
}

TEST(MonitorRTHelper, SecondBeginIsIgnoredAndOpenSpanIsClosedAtEnd)
{
    SAttachedStream a;
    SBoundPoint p(&a);
    auto start = std::chrono::steady_clock::now();
    {
        CMonitorRTHelper h(p.point);
        h.beginNestedMonitorPoint();
        sleepMs(3);
        h.beginNestedMonitorPoint(); // ignored: span measured from the first begin
        sleepMs(3);
        h.endNestedMonitorPoint();
        h.endNestedMonitorPoint(); // ignored
    }
    auto outerUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    CMonitorProcessingEntry* e = lastProcessing(a);
    ASSERT_NE(e, nullptr);
    // Both sleeps lie in one span. If the second begin restarted it, only 3000 us would be
    // subtracted and the result would exceed the limit by about 3 ms.
    EXPECT_LE(static_cast<int64_t>(processUs(*e)), outerUs - 6000 + 8);

    // Opened after the first block, so the warning found below comes from the helper that leaves
    // its span open.
    CLogCapture log;
    start = std::chrono::steady_clock::now();
    {
        CMonitorRTHelper h(p.point);
        // No end call follows on purpose: the destructor has to close the span and still subtract
        // its 5 ms.
        h.beginNestedMonitorPoint();
        sleepMs(5);
    }
    outerUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(log.has("Warning at monitor point: aceJitterBufferModule_push: beginNestedMonitorPoint called "
                             "without end call - calling automatically in helper destructor"))
        << log.debug();
    e = lastProcessing(a);
    ASSERT_NE(e, nullptr);
    EXPECT_LE(static_cast<int64_t>(processUs(*e)), outerUs - 5000 + 8);
}

TEST(MonitorRTHelper, StatusTable)
{
    // The rule behind the rows: a reported success wins in either order, an error alone gives its
    // code, and a helper with no report gives code 0.
    struct {
        const char* name;
        bool success;
        int32_t error; // -1: not reported
        bool successAfterError;
        bool hasCode;
        uint16_t code;
    } cases[] = {
        {"nothing reported", false, -1, false, true, 0},
        {"success only", true, -1, false, false, 0},
        {"success then error", true, 7, false, false, 0},
        {"error only", false, 7, false, true, 7},
        {"error then success", false, 7, true, false, 0},
        {"large error keeps low 16 bits", false, 0x12345, false, true, 0x2345},
    };
    SAttachedStream a;
    SBoundPoint p(&a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CMonitorRTHelper h(p.point);
            if (c.success)
                h.setReturnSuccess();
            if (c.error >= 0)
                h.setReturnError(c.error);
            if (c.successAfterError)
                h.setReturnSuccess();
        }
        CMonitorProcessingEntry* e = lastProcessing(a);
        ASSERT_NE(e, nullptr);
        // A value that no row expects, so a code left unwritten would show up in the comparison.
        uint16_t code = 0xFFFF;
        EXPECT_EQ(e->errorCode(code), c.hasCode);
        if (c.hasCode) {
            EXPECT_EQ(code, c.code);
        }
    }
    CLogCapture log;
    {
        CMonitorRTHelper h(p.point);
        // Zero is already the code of a call that reported nothing, so it cannot also stand for an
        // error.
        h.setReturnError(0);
    }
    EXPECT_TRUE(log.has("please do not use error code value zero (reserved)"));
}

TEST(MonitorRTHelper, BufferTime)
{
    // Negative times and NaN are stored as zero, and a huge time is capped before it is converted,
    // since a float of that size does not fit the integer type.
    struct {
        float seconds;
        uint64_t expectedUs; // before packing
    } cases[] = {{0.02f, 20000},
                 {0.0f, 0},
                 {-1.0f, 0},
                 {0.5f, 500000},
                 {std::nanf(""), 0},
                 {1e30f, 9000000}}; // beyond what converts: capped, then refused by the packing
    SAttachedStream a;
    SBoundPoint p(&a);
    for (const auto& c : cases) {
        {
            CMonitorRTHelper h(p.point);
            h.setBufferTime(c.seconds);
        }
        CMonitorProcessingEntry* e = lastProcessing(a);
        ASSERT_NE(e, nullptr);
        // The extension must be present even for a time of zero, which keeps a reported zero apart
        // from a buffer time that was never reported.
        ASSERT_TRUE(e->extensions().has(2));
        // Both sides are compared in packed form, because the 16-bit value need not give back the
        // exact microseconds.
        EXPECT_EQ(e->extensions().value(2), CMonitorEntry::s_packTime16bit(CTime::fromMicroseconds(c.expectedUs)));
    }
}

TEST(MonitorRTHelper, ShortValueAndSummaryOfEveryCall)
{
    SAttachedStream a;
    SBoundPoint p(&a, 4097, 1);
    // Each pass builds and destroys one helper, so three passes must give three counted calls and
    // three separate entries.
    for (int i = 0; i < 3; ++i) {
        CMonitorRTHelper h(p.point);
        h.setReturnSuccess();
    }
    EXPECT_EQ(p.point.callCount(), 3u);
    auto entries = a.nonPriority<CMonitorProcessingEntry>(kMonitorProcessingEntry);
    ASSERT_EQ(entries.size(), 3u);
    for (auto* e : entries)
        EXPECT_EQ(e->m_shortMonitoringValue, 13); // aceAudioEncoderModule_encode
}
