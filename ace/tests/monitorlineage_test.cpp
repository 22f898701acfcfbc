/*
 * Follows audio data units through the records that the monitoring helper keeps for them: a master
 * entry and a buffer link stored on the unit, and entries written to the stream's monitor buffer.
 * Creation takes a master id and attaches the record. Transfers, adaptations, timestamp updates
 * and module outcomes then read that record and add entries, until termination writes an end
 * entry, gives the id back and removes the keys. A transfer compares the real sample counts with
 * the recorded durations, so the tests change the audio buffers first and call the helper
 * afterwards.
 */
#include <ace/ace_monitorlineage.h>

#include <gtest/gtest.h>

#include <memory>

#include <mmtniti/audiobuffer.h>

#include <ace/ace_keys.h>
#include <ace/ace_monitorpoint.h>
#include <ace/ace_monitorrthelper.h>
#include <ace/ace_monitortypes.h>

#include <hfxtest/logcapture.h>

#include "monitortestutil.h"

using namespace mmt::ace;
using hfx::test::CLogCapture;
using hfxtest::SAttachedStream;
using mmt::niti::CAudioBuffer;

namespace {

// Makes a one-channel unit. The frame count matters beyond the audio itself, since creation
// records it as the duration, for example 480 frames as 480.
CAudioDataUnit audioUnit(uint32_t frames, uint32_t rate = 44100)
{
    CAudioDataUnit u;
    u.setAudioBuffer(CAudioBuffer(frames, 1, rate));
    return u;
}

// Gives 0 when the master has no duration, because d then keeps its starting value. The unit must
// already have a master entry, as the pointer is used without a check.
uint16_t duration(const CDataUnit* unit)
{
    uint16_t d = 0;
    monitorMasterEntryOf(unit)->rtpDuration(d);
    return d;
}

class MonitorLineage : public ::testing::Test {
protected:
    MonitorLineage()
    {
        // This pair names the point in warnings: 5124 with 1 prints as
        // aceADUCConsTimeScalerModule_push.
        m_point.setNodeId(5124, 1);
        m_point.setStreamId(m_a.stream);
        m_point.setMonitorCore(m_a.core);
    }

    // Builds a new helper from the point on each call, so a test can change the core's switch
    // first and then work with a helper made under the new setting.
    std::unique_ptr<CMonitorRTHelper> helper() { return std::make_unique<CMonitorRTHelper>(m_point); }

    // The caller has to pass the type id that belongs to T. The returned pointers are raw and own
    // nothing.
    template <typename T>
    std::vector<T*> entries(int type) const
    {
        return m_a.nonPriority<T>(type);
    }

    // Declared before m_point, so it is built first and destroyed last, and the core is there for
    // as long as the point that refers to it.
    SAttachedStream m_a;
    CMonitorPoint m_point;
};

} // namespace

TEST_F(MonitorLineage, MonitoringOffTouchesNothing)
{
    m_a.core->setProcessingMonitoringEnabled(false);
    CAudioDataUnit u = audioUnit(512);
    // Four of the calls below return nothing, so this snapshot and the entry counts are the
    // evidence that they left the unit and the buffer alone. A key added to the unit would change
    // the text.
    const std::string before = u->serializeJsonSimplified(false);
    {
        auto h = helper();
        EXPECT_FALSE(h->createdDataUnitFromSoundcard(u, m_a.stream));
        EXPECT_FALSE(h->createdDataUnitFromConcealment(u, m_a.stream));
        EXPECT_FALSE(h->createdDataUnitForUnavailableAudio(u, m_a.stream));
        EXPECT_FALSE(h->createdDataUnitFromSplitAudioBuffer(u, m_a.stream));
        EXPECT_FALSE(h->createdDataUnitFromSampleRateConversion(u));
        EXPECT_FALSE(h->createdDataUnitWithRedundantRtpTimestamp(u.dataUnit()));
        EXPECT_FALSE(h->updateDataUnitRtpTimestampNowAssigned(u.dataUnit()));
        EXPECT_FALSE(h->updateDataUnitRtpTimestampNowDiscovered(u.dataUnit()));
        EXPECT_FALSE(h->adaptedDataUnit(u, 10));
        EXPECT_FALSE(h->transferredSamplesBetweenAudioBuffers(u, u, true));
        h->pushedDataUnit(u.dataUnit());
        h->poppedDataUnit(u.dataUnit());
        h->processedDataUnit(u.dataUnit());
        h->terminateDataUnit(u.dataUnit(), CMonitorRTHelper::kPlayoutOccurred);
    }
    EXPECT_EQ(u->serializeJsonSimplified(false), before);
    // Both counts are unsigned, so a sum of 0 means that each is 0.
    EXPECT_EQ(m_a.nonPriorityCount(kMonitorRTMasterEntry) + m_a.nonPriorityCount(kMonitorRTModuleEntry), 0u);
}

TEST_F(MonitorLineage, CreatingFamilyTable)
{
    // Each row pairs a creating method with the reason code it must record. Only the split row
    // expects no duration: a split part gets its samples, and with them its duration, from a later
    // transfer.
    struct {
        const char* name;
        bool (CMonitorRTHelper::*create)(const CAudioDataUnit&, const mmt::niti::CSharedPtr<CStreamId>&);
        uint8_t reason;
        bool hasDuration;
    } cases[] = {
        {"soundcard", &CMonitorRTHelper::createdDataUnitFromSoundcard, 6, true},
        {"concealment", &CMonitorRTHelper::createdDataUnitFromConcealment, 9, true},
        {"unavailable", &CMonitorRTHelper::createdDataUnitForUnavailableAudio, 10, true},
        {"split", &CMonitorRTHelper::createdDataUnitFromSplitAudioBuffer, 7, false},
    };
    // Starting from 0 makes the first pass also check that id 0 is not handed out.
    uint16_t lastId = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioDataUnit u = audioUnit(480, 48000);
        auto h = helper();
        // The inner parentheses are required, because the call operator binds more tightly than
        // the member pointer operator.
        ASSERT_TRUE(((*h).*c.create)(u, m_a.stream));
        auto master = monitorMasterEntryOf(u.get());
        ASSERT_FALSE(master.isNull());
        EXPECT_EQ(monitorBufferOf(u.get()), m_a.buffer);
        EXPECT_NE(master->masterId(), lastId);
        lastId = master->masterId();
        EXPECT_EQ(master->creationReason(), c.reason);
        EXPECT_EQ(master->rtpClockRate(), 48000u);
        uint16_t d = 0;
        EXPECT_EQ(master->rtpDuration(d), c.hasDuration);
        if (c.hasDuration) {
            EXPECT_EQ(d, 480);
        }
        // The buffer holds a copy, not the unit's working entry.
        auto written = entries<CMonitorRTMasterEntry>(kMonitorRTMasterEntry);
        ASSERT_FALSE(written.empty());
        EXPECT_NE(written.back(), master.get());
        EXPECT_EQ(written.back()->masterId(), master->masterId());
        EXPECT_EQ(written.back()->creationReason(), c.reason);
    }
}

TEST_F(MonitorLineage, CreationWarnings)
{
    auto h = helper();
    CLogCapture log;
    CAudioDataUnit empty;
    EXPECT_FALSE(h->createdDataUnitFromSoundcard(empty, m_a.stream));
    // The prefix is the printed name of the point set up by the fixture, so this also covers how
    // the helper identifies itself in the log.
    EXPECT_TRUE(log.has("Warning at monitor point: aceADUCConsTimeScalerModule_push: null data unit"));
    CAudioDataUnit u = audioUnit(512);
    EXPECT_FALSE(h->createdDataUnitFromSoundcard(u, mmt::niti::CSharedPtr<CStreamId>()));
    EXPECT_TRUE(log.has("null stream id"));
    EXPECT_FALSE(h->createdDataUnitFromSoundcard(u, CStreamId::createInbound("x", "", "")));
    EXPECT_TRUE(log.has("failed to find monitor buffer for monitor stream id"));
    // Both refusals on u, for the null stream and for the unregistered one, must leave no
    // monitoring key behind.
    EXPECT_FALSE(hasMonitoringRecord(u.get()));

    CAudioDataUnit noRate = audioUnit(512, 0);
    // A zero sample rate is only warned about. Unlike the three cases above, the unit still gets
    // its record.
    EXPECT_TRUE(h->createdDataUnitFromSplitAudioBuffer(noRate, m_a.stream));
    EXPECT_TRUE(log.has("sample rate should be set before calling splitAudioBuffer()!"));
}

TEST(MonitorLineageIds, RunningOutOfMasterIds)
{
    SAttachedStream a(true, 64 * 1024, 1); // a single id
    CMonitorPoint p;
    p.setNodeId(2049, 2);
    p.setStreamId(a.stream);
    p.setMonitorCore(a.core);
    CMonitorRTHelper h(p);
    CAudioDataUnit first = audioUnit(512), second = audioUnit(512);
    ASSERT_TRUE(h.createdDataUnitFromSoundcard(first, a.stream));
    CLogCapture log;
    // The first unit still holds the only id, so this creation is refused and the second unit
    // stays without a record.
    EXPECT_FALSE(h.createdDataUnitFromSoundcard(second, a.stream));
    EXPECT_TRUE(log.has("Run out of free Master ID's!"));
    EXPECT_FALSE(hasMonitoringRecord(second.get()));
    // Terminating the first unit gives its id back.
    h.terminateDataUnit(first.dataUnit(), CMonitorRTHelper::kPlayoutOccurred);
    EXPECT_TRUE(h.createdDataUnitFromSoundcard(second, a.stream));
}

TEST_F(MonitorLineage, SplitThenTransfer)
{
    auto h = helper();
    CAudioDataUnit big = audioUnit(1024);
    // Starts with no samples, like a fresh part that is about to be filled.
    CAudioDataUnit part = audioUnit(0);
    ASSERT_TRUE(h->createdDataUnitFromSoundcard(big, m_a.stream));
    ASSERT_TRUE(h->createdDataUnitFromSplitAudioBuffer(part, m_a.stream));
    // Move 480 samples from big to part.
    big.audioBuffer().remove(480);
    part.audioBuffer().setNofSamples(480);
    // Compares each buffer with its recorded duration. The source had 1024 and now has 544, a loss
    // of 480; the part had no duration and now has 480, a gain of 480. The two agree, so one
    // transfer entry is written and both durations are brought up to date.
    ASSERT_TRUE(h->transferredSamplesBetweenAudioBuffers(big, part, true));
    auto transfers = entries<CMonitorRTTransferEntry>(kMonitorRTTransferEntry);
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]->numberOfSamples(), 480);
    EXPECT_EQ(transfers[0]->m_fromMasterId, monitorMasterEntryOf(big.get())->masterId());
    EXPECT_EQ(transfers[0]->m_toMasterId, monitorMasterEntryOf(part.get())->masterId());
    // The third argument ends up here: true is stored as 1, and false as 0 in the emptying test
    // further down.
    EXPECT_EQ(transfers[0]->m_destinationAppended, 1);
    EXPECT_EQ(transfers[0]->m_shortMonitoringValue, m_point.shortMonitoringValue());
    EXPECT_EQ(duration(big.get()), 544);
    EXPECT_EQ(duration(part.get()), 480);
}

TEST_F(MonitorLineage, TransferMismatchAndMissingMasters)
{
    auto h = helper();
    CAudioDataUnit from = audioUnit(1024);
    CAudioDataUnit to = audioUnit(0);
    ASSERT_TRUE(h->createdDataUnitFromSoundcard(from, m_a.stream));
    ASSERT_TRUE(h->createdDataUnitFromSplitAudioBuffer(to, m_a.stream));
    from.audioBuffer().remove(480);
    // The source loses 1024 - 544 = 480 samples, but the destination gains only 470, so the
    // transfer must be refused.
    to.audioBuffer().setNofSamples(470);
    CLogCapture log;
    EXPECT_FALSE(h->transferredSamplesBetweenAudioBuffers(from, to, false));
    EXPECT_TRUE(log.has("Mismatch in fromDu losing: 480 vs toDu gaining samples: 470")) << log.debug();
    // A refused transfer changes no duration. The next check relies on that, since 2000 is
    // compared with the 1024 still recorded.
    EXPECT_EQ(duration(from.get()), 1024);
    EXPECT_EQ(m_a.nonPriorityCount(kMonitorRTTransferEntry), 0u);

    // More samples in the source than recorded.
    from.audioBuffer().setNofSamples(2000);
    EXPECT_FALSE(h->transferredSamplesBetweenAudioBuffers(from, to, false));
    EXPECT_TRUE(log.has("fromDu data unit now contains more samples than before!?"));

    // A unit without master: both units lose their master key.
    CAudioDataUnit bare = audioUnit(100);
    EXPECT_FALSE(h->transferredSamplesBetweenAudioBuffers(bare, to, true));
    EXPECT_TRUE(log.has("Found null master entry in fromDu data unit"));
    // Only the unit that lacked a master is named. The destination had one until this call, yet it
    // loses its record as well, because the link between the two can no longer be told.
    EXPECT_FALSE(log.has("Found null master entry in toDu data unit"));
    EXPECT_FALSE(hasMonitoringRecord(bare.get()));
    EXPECT_FALSE(hasMonitoringRecord(to.get()));
}

TEST_F(MonitorLineage, TransferThatEmptiesTheSourceEndsIt)
{
    auto h = helper();
    CAudioDataUnit from = audioUnit(256);
    CAudioDataUnit to = audioUnit(0);
    ASSERT_TRUE(h->createdDataUnitFromSoundcard(from, m_a.stream));
    ASSERT_TRUE(h->createdDataUnitFromSplitAudioBuffer(to, m_a.stream));
    // Read before the transfer, which removes the master entry from the unit when it becomes
    // empty.
    const uint16_t fromId = monitorMasterEntryOf(from.get())->masterId();
    // Taken after both creations, so a rise of exactly 1 stands for the source's id alone.
    const size_t freeBefore = m_a.buffer->freeMasterIdCount();
    from.audioBuffer().remove(256);
    to.audioBuffer().setNofSamples(256);
    // The source goes from 256 to 0 samples, so besides recording the transfer the call also ends
    // the source, without a separate terminateDataUnit.
    ASSERT_TRUE(h->transferredSamplesBetweenAudioBuffers(from, to, false));
    auto all = m_a.buffer->nonPriorityEntries();
    ASSERT_GE(all.size(), 2u);
    // The order matters to whoever reads the buffer: the transfer comes second to last and the end
    // entry last, so the samples are seen leaving before the source ends.
    ASSERT_EQ(all[all.size() - 2]->entryTypeId(), kMonitorRTTransferEntry);
    EXPECT_EQ(static_cast<CMonitorRTTransferEntry*>(all[all.size() - 2].get())->m_destinationAppended, 0);
    ASSERT_EQ(all.back()->entryTypeId(), kMonitorRTModuleEntry);
    auto* end = static_cast<CMonitorRTModuleEntry*>(all.back().get());
    uint16_t terminus = 0;
    ASSERT_TRUE(end->terminus(terminus));
    EXPECT_EQ(terminus, CMonitorRTHelper::kEmptyAfterTransfer);
    EXPECT_EQ(end->m_masterId, fromId);
    EXPECT_EQ(m_a.buffer->freeMasterIdCount(), freeBefore + 1);
    EXPECT_FALSE(from->contains(s_monitoringMasterEntry));
    EXPECT_FALSE(from->contains(s_monitorBuffer));
    // Only the emptied side is closed; the receiving unit goes on with its record.
    EXPECT_TRUE(hasMonitoringRecord(to.get()));
}

TEST_F(MonitorLineage, AdaptTable)
{
    // Every row starts from a unit of 100 samples. A change of -101 would leave -1 and is refused,
    // while -100 leaves 0 and is accepted, but the duration is then removed rather than stored as
    // 0. The other rows give 100 + 20 = 120 and 100 - 40 = 60.
    struct {
        int32_t change;
        bool ok;
        uint16_t durationAfter; // 0: absent
    } cases[] = {{-101, false, 100}, {-100, true, 0}, {20, true, 120}, {-40, true, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        auto h = helper();
        CAudioDataUnit u = audioUnit(100);
        ASSERT_TRUE(h->createdDataUnitFromSoundcard(u, m_a.stream));
        // Counted anew in each pass, because all rows write to the same buffer.
        const size_t before = m_a.nonPriorityCount(kMonitorRTTransferEntry);
        CLogCapture log;
        EXPECT_EQ(h->adaptedDataUnit(u, c.change), c.ok);
        uint16_t d = 0;
        const bool has = monitorMasterEntryOf(u.get())->rtpDuration(d);
        EXPECT_EQ(has, c.durationAfter != 0);
        EXPECT_EQ(d, c.durationAfter);
        // Only the -101 row fails, which is why the expected text can hold fixed numbers.
        if (!c.ok) {
            EXPECT_TRUE(log.has("adapting data unit by: -101  will leave negative master duration: 100"))
                << log.debug();
            EXPECT_EQ(m_a.nonPriorityCount(kMonitorRTTransferEntry), before);
        } else {
            auto t = entries<CMonitorRTTransferEntry>(kMonitorRTTransferEntry);
            ASSERT_EQ(t.size(), before + 1);
            // The count is signed, so samples removed are stored as a negative number.
            EXPECT_EQ(t.back()->numberOfSamples(), c.change);
            // An adaptation has no second unit, so it is recorded as a transfer from the unit to
            // itself.
            EXPECT_EQ(t.back()->m_fromMasterId, t.back()->m_toMasterId);
        }
    }
}

TEST_F(MonitorLineage, TerminiTable)
{
    // Whether an end entry is written depends on both the terminus and the state of the unit.
    // Lost-and-dropped leaves even a recorded unit untouched. The two network outcomes are silent
    // when the master key is missing, while dropped warns about it.
    struct {
        unsigned terminus;
        bool withRecord;
        // A null value differs from a missing key: sent-to-network is silent without the key but
        // warns when the key holds nothing.
        bool emptyKey; // the key present with a null value
        // Also stands for the returned id: the end entry count and the free id count rise by 1
        // together or not at all.
        bool written;
        bool keysRemoved;
        const char* warning;
    } cases[] = {
        {CMonitorRTHelper::kPlayoutOccurred, true, false, true, true, nullptr},
        {CMonitorRTHelper::kLateLoss, true, false, true, true, nullptr},
        {CMonitorRTHelper::kLostAndDropped, true, false, false, false, nullptr},
        {CMonitorRTHelper::kSentToNetwork, false, false, false, false, nullptr},
        {CMonitorRTHelper::kFailedToSend, false, false, false, false, nullptr},
        {CMonitorRTHelper::kSentToNetwork, false, true, false, false, "Shared master entry not found within data unit"},
        {CMonitorRTHelper::kDropped, false, false, false, false, "Shared master entry not found within data unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terminus);
        auto h = helper();
        CAudioDataUnit u = audioUnit(64);
        if (c.withRecord) {
            ASSERT_TRUE(h->createdDataUnitFromSoundcard(u, m_a.stream));
        }
        if (c.emptyKey)
            u->set(s_monitoringMasterEntry, CAny(CSharedMonitorRTMasterEntry()));
        // Both baselines are taken after creation, which itself uses up an id.
        const size_t modulesBefore = m_a.nonPriorityCount(kMonitorRTModuleEntry);
        const size_t freeBefore = m_a.buffer->freeMasterIdCount();
        CLogCapture log;
        h->terminateDataUnit(u.dataUnit(), c.terminus);
        EXPECT_EQ(m_a.nonPriorityCount(kMonitorRTModuleEntry), modulesBefore + (c.written ? 1 : 0));
        EXPECT_EQ(m_a.buffer->freeMasterIdCount(), freeBefore + (c.written ? 1 : 0));
        // Rows without a record are left out, since they had no keys to remove.
        if (c.withRecord) {
            EXPECT_EQ(!u->contains(s_monitoringMasterEntry), c.keysRemoved);
            EXPECT_EQ(!u->contains(s_monitorBuffer), c.keysRemoved);
        }
        if (c.warning) {
            EXPECT_TRUE(log.has(c.warning)) << log.debug();
        } else {
            EXPECT_FALSE(log.has("Warning")) << log.debug();
        }
        if (c.written) {
            uint16_t t = 0;
            ASSERT_TRUE(entries<CMonitorRTModuleEntry>(kMonitorRTModuleEntry).back()->terminus(t));
            EXPECT_EQ(t, c.terminus);
        }
    }
}

TEST_F(MonitorLineage, RecordedUnitIsClosedEvenWithRecordingOff)
{
    CAudioDataUnit u = audioUnit(64);
    {
        auto h = helper();
        // The record has to be made while monitoring is on, as a helper refuses to create one once
        // it is off.
        ASSERT_TRUE(h->createdDataUnitFromSoundcard(u, m_a.stream));
    }
    m_a.core->setProcessingMonitoringEnabled(false);
    auto h = helper();
    ASSERT_FALSE(h->isRecordingEnabled());
    // Ending a unit that already has a record still works with the switch off: the end entry is
    // written and the keys go. A unit without a record would be left alone.
    h->terminateDataUnit(u.dataUnit(), CMonitorRTHelper::kDropped);
    EXPECT_FALSE(hasMonitoringRecord(u.get()));
    EXPECT_EQ(m_a.nonPriorityCount(kMonitorRTModuleEntry), 1u);
}

TEST_F(MonitorLineage, OutcomesTable)
{
    auto h = helper();
    CAudioDataUnit u = audioUnit(64);
    ASSERT_TRUE(h->createdDataUnitFromSoundcard(u, m_a.stream));
    h->pushedDataUnit(u.dataUnit());
    h->poppedDataUnit(u.dataUnit());
    h->processedDataUnit(u.dataUnit());
    auto modules = entries<CMonitorRTModuleEntry>(kMonitorRTModuleEntry);
    ASSERT_EQ(modules.size(), 3u);
    // The codes for pushed, popped and processed, in the order of the calls above, because entries
    // are appended as the calls come.
    const uint8_t expected[] = {1, 2, 4};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(modules[i]->m_outcome, expected[i]);
        EXPECT_EQ(modules[i]->m_masterId, monitorMasterEntryOf(u.get())->masterId());
        EXPECT_EQ(modules[i]->m_shortMonitoringValue, m_point.shortMonitoringValue());
        uint16_t t = 0;
        // Only ending a unit stores a terminus, so these three entries must have none.
        EXPECT_FALSE(modules[i]->terminus(t));
    }
    // A unit without master: warning, and the inserting look-up leaves an empty key behind.
    CAudioDataUnit bare = audioUnit(64);
    CLogCapture log;
    h->pushedDataUnit(bare.dataUnit());
    EXPECT_TRUE(log.has("Shared master entry not found within data unit"));
    // This tests for the presence of a key and not for a usable master, so it is true although the
    // next line finds null. It is the same state that the emptyKey row above sets up by hand.
    EXPECT_TRUE(hasMonitoringRecord(bare.get()));
    EXPECT_TRUE(monitorMasterEntryOf(bare.get()).isNull());
}

TEST_F(MonitorLineage, RtpTimestamps)
{
    auto h = helper();
    CAudioDataUnit u = audioUnit(512, 44100);
    ASSERT_TRUE(h->createdDataUnitFromSoundcard(u, m_a.stream));
    // This is the unit's own working entry, so later changes made by the helper are visible
    // through it. The steps below build on one another and cannot be reordered.
    auto master = monitorMasterEntryOf(u.get());
    const uint16_t id = master->masterId();

    // Missing rtpDuration: warning, nothing recorded.
    u->set(s_rtpTimeStamp, uint32_t(0x12345));
    u->set(s_rtpClockRate, uint32_t(44100));
    const size_t mastersBefore = m_a.nonPriorityCount(kMonitorRTMasterEntry);
    {
        CLogCapture log;
        EXPECT_FALSE(h->updateDataUnitRtpTimestampNowAssigned(u.dataUnit()));
        EXPECT_TRUE(log.has(
            "rtp timestamp, clock rate and duration must be present after assigning rtp timestamp"));
        EXPECT_EQ(m_a.nonPriorityCount(kMonitorRTMasterEntry), mastersBefore);
    }

    // Assigned: a new master entry with reason 1, the id, the timestamp and the clock rate.
    u->set(s_rtpDuration, uint32_t(500));
    {
        CLogCapture log;
        EXPECT_TRUE(h->updateDataUnitRtpTimestampNowAssigned(u.dataUnit()));
        // The unit was created with 512 samples and now claims 500, which brings this warning. The
        // clock rate is 44100 on both sides, so no warning about the rate may appear.
        EXPECT_TRUE(log.has("rtp duration has changed from: 512 to: 500  after timestamp update assigned."))
            << log.debug();
        EXPECT_FALSE(log.has("rtp clock rate has changed"));
    }
    auto masters = entries<CMonitorRTMasterEntry>(kMonitorRTMasterEntry);
    CMonitorRTMasterEntry* e = masters.back();
    EXPECT_EQ(e->creationReason(), 1);
    EXPECT_EQ(e->masterId(), id);
    uint32_t ts = 0;
    ASSERT_TRUE(e->rtpTimestamp(ts));
    EXPECT_EQ(ts, 0x12345u);
    EXPECT_EQ(e->rtpClockRate(), 44100u);
    uint16_t d = 0;
    // The entry written for an assigned timestamp leaves the duration out, although the unit has
    // one.
    EXPECT_FALSE(e->rtpDuration(d));
    ASSERT_TRUE(master->rtpTimestamp(ts));
    EXPECT_EQ(master->creationReason(), 6); // the working entry keeps its reason

    // Redundant: the working entry loses its timestamp; a bare entry with reason 3 is written.
    EXPECT_TRUE(h->createdDataUnitWithRedundantRtpTimestamp(u.dataUnit()));
    // The timestamp was put on the working entry by the assigning step, so this shows a real
    // removal.
    EXPECT_FALSE(master->rtpTimestamp(ts));
    e = entries<CMonitorRTMasterEntry>(kMonitorRTMasterEntry).back();
    EXPECT_EQ(e->creationReason(), 3);
    EXPECT_EQ(e->masterId(), id);
    EXPECT_FALSE(e->rtpTimestamp(ts));

    // Discovered: the working entry takes the unit's values; a copy with reason 2 is written.
    u->set(s_rtpTimeStamp, uint32_t(777));
    u->set(s_rtpClockRate, uint32_t(48000));
    EXPECT_TRUE(h->updateDataUnitRtpTimestampNowDiscovered(u.dataUnit()));
    EXPECT_EQ(master->rtpClockRate(), 48000u);
    e = entries<CMonitorRTMasterEntry>(kMonitorRTMasterEntry).back();
    EXPECT_EQ(e->creationReason(), 2);
    ASSERT_TRUE(e->rtpTimestamp(ts));
    EXPECT_EQ(ts, 777u);
    ASSERT_TRUE(e->rtpDuration(d));
    // The duration still comes from the 500 set on the unit before the assigning step.
    EXPECT_EQ(d, 500);

    // Sample rate conversion: reason 4 on the copy, the working entry keeps its own.
    u.audioBuffer() = CAudioBuffer(256, 1, 16000);
    EXPECT_TRUE(h->createdDataUnitFromSampleRateConversion(u));
    e = entries<CMonitorRTMasterEntry>(kMonitorRTMasterEntry).back();
    EXPECT_EQ(e->creationReason(), 4);
    // Rate and duration come from the new audio buffer, 256 samples at 16000, and not from the
    // 48000 and 500 set on the unit earlier.
    EXPECT_EQ(e->rtpClockRate(), 16000u);
    ASSERT_TRUE(e->rtpDuration(d));
    EXPECT_EQ(d, 256);
    EXPECT_EQ(master->creationReason(), 6);

    // Units without a master are refused silently.
    CAudioDataUnit bare = audioUnit(10);
    // All three values are set so that the missing master is the only reason left for a refusal.
    bare->set(s_rtpTimeStamp, uint32_t(1));
    bare->set(s_rtpClockRate, uint32_t(1));
    bare->set(s_rtpDuration, uint32_t(1));
    EXPECT_FALSE(h->updateDataUnitRtpTimestampNowAssigned(bare.dataUnit()));
    EXPECT_FALSE(h->updateDataUnitRtpTimestampNowDiscovered(bare.dataUnit()));
    EXPECT_FALSE(h->createdDataUnitWithRedundantRtpTimestamp(bare.dataUnit()));
    EXPECT_FALSE(h->createdDataUnitFromSampleRateConversion(bare));
    // Unlike pushedDataUnit, these calls must not leave an empty key on the unit.
    EXPECT_FALSE(hasMonitoringRecord(bare.get()));
}
