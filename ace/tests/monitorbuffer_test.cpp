/*
 * Checks the monitoring buffer, which splits a byte budget between a priority and a non-priority
 * region. Each region holds chunks that open with a Stream Time entry; a write may add that
 * anchor, turns the entry's time into an offset from the reference time and evicts whole chunks,
 * oldest first, when space runs out. Helpers build entries of exact serialized size, so expected
 * usage and loss counters can be worked out by hand. Other tests cover the separate header, the
 * pool of master ids, the written byte format, concurrent use and the log texts.
 */
#include <ace/ace_monitorbuffer.h>

#include <ace/ace_monitortypes.h>
#include <ace/ace_streamid.h>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/log.h>

#include <gtest/gtest.h>

#include <hfxtest/logcapture.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using mmt::ace::CMonitorBuffer;
using mmt::ace::CMonitorCodecEntry;
using mmt::ace::CMonitorEntry;
using mmt::ace::CMonitorProcessingEntry;
using mmt::ace::CMonitorRTMasterEntry;
using mmt::ace::CMonitorStreamIdEntry;
using mmt::ace::CMonitorStreamTimeEntry;
using mmt::ace::CStreamId;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;
using mmt::niti::CTime;

using CEntry = CMonitorBuffer::CEntry;

namespace {

// Fixed at 1000 seconds and 0 microseconds, so the relative times the tests expect do not depend
// on the clock.
const CTime kReference(1000, 0);

// Builds a configuration from the total size in bytes, the priority share in percent and the
// highest master id. With a total of 10000 and a share of 20, the priority region may hold 2000
// bytes and the other region 8000.
CMonitorBuffer::SConfig config(uint32_t total, uint8_t share, uint32_t highestId = 100)
{
    CMonitorBuffer::SConfig c;
    c.m_streamNumber = 7;
    c.m_totalSize = total;
    c.m_priorityPercentage = share;
    c.m_summaryInterval = 0;
    c.m_referenceTime = kReference;
    c.m_originTime = kReference;
    c.m_highestMasterId = highestId;
    return c;
}

// Absolute time the given number of microseconds after the reference. An entry stamped at(1000)
// reads as 0 s and 1000 us once the buffer has made it relative.
CTime at(uint64_t us)
{
    return kReference + CTime::fromMicroseconds(us);
}

// A codec entry of exactly `size` bytes (6..21) stamped at `time`.
CEntry codec(unsigned size, const CTime& time = at(1000))
{
    auto* e = new CMonitorCodecEntry;
    // Six bytes are fixed and the name fills the rest, so codec(10) has a name of four characters.
    // A size below 6 would wrap the unsigned subtraction into a huge length.
    e->setCodecName(std::string(size - 6, 'c'));
    e->setSampleRate(44100);
    e->setSystemTime(time);
    // Hands the raw pointer over to the shared pointer, which owns the entry from here on.
    return CEntry(e);
}

// A stream id entry of exactly `size` bytes (12..777) as the buffer counts it.
CEntry bigEntry(unsigned size, const CTime& time = at(1000))
{
    auto* e = new CMonitorStreamIdEntry;
    // Twelve bytes are fixed and the rest is spread over three strings of at most 255 characters
    // each. For 700 bytes, 688 remain and split into 255, 255 and 178. A size under 12 would wrap.
    unsigned rest = size - 12;
    const unsigned a = rest > 255 ? 255 : rest;
    rest -= a;
    const unsigned b = rest > 255 ? 255 : rest;
    rest -= b;
    e->setConferenceSessionId(std::string(a, 'a'));
    e->setDuplexSessionId(std::string(b, 'b'));
    e->setCName(std::string(rest, 'c'));
    e->setSystemTime(time);
    return CEntry(e);
}

CEntry processing(const CTime& time = at(1000))
{
    // The smallest entry used here, so the tests use it to fill a region in fine steps.
    auto* e = new CMonitorProcessingEntry; // 4 bytes
    e->m_shortMonitoringValue = 3;
    e->setSystemTime(time);
    return CEntry(e);
}

CEntry streamTime()
{
    // Writing this by hand begins a new chunk, which lets a test choose where eviction will cut.
    auto* e = new CMonitorStreamTimeEntry;
    e->setSystemTime(kReference);
    e->setSummaryInterval(0); // 10 bytes
    return CEntry(e);
}

int type(const CEntry& e)
{
    return e->entryTypeId();
}

// Every region starts with a Stream Time entry, and the bytes used match the entries held.
void expectAnchoredAndCounted(const CMonitorBuffer& buffer)
{
    // The state and the entries come from separate calls, so the comparison holds only while
    // nobody writes. The concurrent test joins its threads before calling this.
    const CMonitorBuffer::SState s = buffer.state();
    const auto check = [](const std::vector<CEntry>& region, uint32_t used, uint32_t max, const char* name) {
        uint32_t sum = 0;
        for (const CEntry& e : region)
            sum += e->serializedSize();
        EXPECT_EQ(sum, used) << name;
        EXPECT_LE(used, max) << name;
        // An empty region is valid and has no anchor; its used bytes must then be zero, which the
        // sum above has already checked.
        if (!region.empty()) {
            EXPECT_EQ(type(region.front()), mmt::ace::kMonitorStreamTimeEntry) << name;
        }
    };
    check(buffer.priorityEntries(), s.m_priorityUsed, s.m_priorityMax, "priority");
    check(buffer.nonPriorityEntries(), s.m_nonPriorityUsed, s.m_nonPriorityMax, "non-priority");
}

} // namespace

TEST(MonitorBuffer, FirstPriorityEntryRaisesShareFromZero)
{
    // With a share of zero the priority region starts with no room at all, so the first priority
    // write has to raise the share before it can store anything.
    CMonitorBuffer buffer(config(10000, 0));
    CEntry entry = codec(10);
    ASSERT_TRUE(buffer.writeEntryPriority(entry));
    const CMonitorBuffer::SState s = buffer.state();
    // The share becomes 5 percent, which moves 500 of the 10000 bytes from the non-priority region
    // to the priority one.
    EXPECT_EQ(s.m_priorityPercentage, 5);
    EXPECT_EQ(s.m_priorityMax, 500u);
    EXPECT_EQ(s.m_nonPriorityMax, 9500u);
    EXPECT_TRUE(s.m_priorityChunkOpen);

    const std::vector<CEntry> region = buffer.priorityEntries();
    ASSERT_EQ(region.size(), 2u);
    EXPECT_EQ(type(region[0]), mmt::ace::kMonitorStreamTimeEntry);
    // The anchor keeps the absolute time, and the entries after it are offsets from the reference.
    EXPECT_EQ(region[0]->systemTime(), kReference);
    EXPECT_TRUE(static_cast<CMonitorStreamTimeEntry&>(*region[0]).originFlag());
    // The caller's own object is stored, not a copy, so the change of its time to a relative one
    // is visible through this pointer.
    EXPECT_EQ(region[1], entry);
    EXPECT_EQ(entry->systemTime(), CTime(0, 1000)); // relative now
    expectAnchoredAndCounted(buffer);
}

TEST(MonitorBuffer, FullPriorityRegionTakesTheWholeBudgetAndEvictsOldestChunks)
{
    CMonitorBuffer buffer(config(10000, 95));
    // Chunk 1: anchor (10) + 13 x 700; chunk 2: Stream Time (10) + 28 x 10 = 9400 in all.
    for (int i = 0; i < 13; ++i)
        ASSERT_TRUE(buffer.writeEntryPriority(bigEntry(700)));
    ASSERT_TRUE(buffer.writeEntryPriority(streamTime()));
    for (int i = 0; i < 28; ++i)
        ASSERT_TRUE(buffer.writeEntryPriority(codec(10)));
    ASSERT_EQ(buffer.state().m_priorityUsed, 9400u);
    ASSERT_EQ(buffer.state().m_priorityPercentage, 95);

    // The region holds 9400 bytes, so 700 more make 10100. That exceeds both the 9500 allowed at
    // 95 percent and the whole budget of 10000, so raising the share is not enough and a chunk has
    // to go as well.
    CEntry big = bigEntry(700);
    ASSERT_TRUE(buffer.writeEntryPriority(big));
    const CMonitorBuffer::SState s = buffer.state();
    EXPECT_EQ(s.m_priorityPercentage, 100);
    EXPECT_EQ(s.m_nonPriorityMax, 0u);
    // Only the oldest chunk had to go: 14 entries, 9110 bytes.
    EXPECT_EQ(s.m_counters.m_priorityLostEntries, 14u);
    EXPECT_EQ(s.m_counters.m_priorityLostBytes, 9110u);
    const std::vector<CEntry> region = buffer.priorityEntries();
    // The second chunk's Stream Time and 28 codec entries remain, followed by the new entry.
    ASSERT_EQ(region.size(), 30u);
    EXPECT_EQ(region.back(), big);
    expectAnchoredAndCounted(buffer);
}

TEST(MonitorBuffer, EvictingTheOnlyChunkReanchorsTheRegion)
{
    // The same 9400 bytes as in the previous test but in a single chunk, because no Stream Time is
    // written by hand: 10 for the anchor, 9100 for the large entries and 290 for the codec
    // entries.
    CMonitorBuffer buffer(config(10000, 95));
    for (int i = 0; i < 13; ++i)
        ASSERT_TRUE(buffer.writeEntryPriority(bigEntry(700)));
    for (int i = 0; i < 29; ++i)
        ASSERT_TRUE(buffer.writeEntryPriority(codec(10)));
    ASSERT_EQ(buffer.state().m_priorityUsed, 9400u);

    CEntry big = bigEntry(700, at(5000));
    ASSERT_TRUE(buffer.writeEntryPriority(big));
    const CMonitorBuffer::SState s = buffer.state();
    // Eviction works on whole chunks, so the anchor goes along with the 13 large and 29 codec
    // entries.
    EXPECT_EQ(s.m_counters.m_priorityLostEntries, 43u);
    EXPECT_EQ(s.m_counters.m_priorityLostBytes, 9400u);
    const std::vector<CEntry> region = buffer.priorityEntries();
    ASSERT_EQ(region.size(), 2u);
    EXPECT_EQ(type(region[0]), mmt::ace::kMonitorStreamTimeEntry);
    EXPECT_EQ(region[1], big);
    // The offset still counts from the reference time although the region was emptied and anchored
    // anew.
    EXPECT_EQ(big->systemTime(), CTime(0, 5000));
    expectAnchoredAndCounted(buffer);
}

TEST(MonitorBuffer, PriorityShareChanges)
{
    CMonitorBuffer buffer(config(10000, 50));
    // Non-priority: three chunks of 10 + 10 x 4 bytes.
    for (int chunk = 0; chunk < 3; ++chunk) {
        // The buffer anchors the first chunk itself, so only the second and third need a Stream
        // Time written here.
        if (chunk > 0) {
            ASSERT_TRUE(buffer.writeEntryNonPriority(streamTime()));
        }
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(buffer.writeEntryNonPriority(processing()));
    }
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(buffer.writeEntryPriority(codec(20)));
    // An anchor of 10 bytes plus 30 entries of 20.
    ASSERT_EQ(buffer.state().m_priorityUsed, 610u);
    ASSERT_EQ(buffer.state().m_nonPriorityUsed, 150u);

    // Below what the priority region holds: refused, nothing changes.
    EXPECT_FALSE(buffer.setPriorityPercentage(6));
    // 6 percent of 10000 is 600 bytes, ten fewer than the priority region already holds. Priority
    // entries are not evicted to make a smaller share fit.
    EXPECT_EQ(buffer.state().m_priorityPercentage, 50);
    EXPECT_EQ(buffer.state().m_priorityMax, 5000u);
    EXPECT_FALSE(buffer.setPriorityPercentage(101));

    // Raising to 99 leaves 100 bytes: the oldest non-priority chunk goes (50 bytes, 11 entries).
    ASSERT_TRUE(buffer.setPriorityPercentage(99));
    CMonitorBuffer::SState s = buffer.state();
    EXPECT_EQ(s.m_nonPriorityMax, 100u);
    EXPECT_EQ(s.m_nonPriorityUsed, 100u);
    // Entries removed by a change of share are counted as evicted. The lost counters are for
    // entries dropped to make room for a write, or refused.
    EXPECT_EQ(s.m_counters.m_nonPriorityEvictedEntries, 11u);
    EXPECT_EQ(s.m_counters.m_nonPriorityEvictedBytes, 50u);
    expectAnchoredAndCounted(buffer);

    // At 100 % every non-priority write is refused and counted.
    ASSERT_TRUE(buffer.setPriorityPercentage(100));
    // The non-priority region shrinks to nothing: its remaining chunks are dropped and its open
    // chunk is closed.
    s = buffer.state();
    EXPECT_EQ(s.m_nonPriorityUsed, 0u);
    EXPECT_FALSE(s.m_nonPriorityChunkOpen);
    const uint32_t lostBefore = s.m_counters.m_nonPriorityLostEntries;
    EXPECT_FALSE(buffer.writeEntryNonPriority(processing()));
    s = buffer.state();
    EXPECT_GT(s.m_counters.m_nonPriorityLostEntries, lostBefore);
    EXPECT_TRUE(buffer.nonPriorityEntries().empty());
}

TEST(MonitorBuffer, MakingRoomEvictsOldestNonPriorityChunk)
{
    // Small enough for two chunks of 50 bytes each to fill the region exactly.
    CMonitorBuffer buffer(config(100, 0)); // non-priority max 100
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(buffer.writeEntryNonPriority(processing())); // 10 + 40
    ASSERT_TRUE(buffer.writeEntryNonPriority(streamTime()));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(buffer.writeEntryNonPriority(processing())); // 100 in all
    ASSERT_EQ(buffer.state().m_nonPriorityUsed, 100u);

    CEntry last = processing();
    // Four more bytes do not fit into a full region, so the first chunk goes with its anchor and
    // ten entries. That leaves 50 + 4 = 54 bytes.
    ASSERT_TRUE(buffer.writeEntryNonPriority(last));
    const CMonitorBuffer::SState s = buffer.state();
    EXPECT_EQ(s.m_counters.m_nonPriorityLostEntries, 11u);
    EXPECT_EQ(s.m_counters.m_nonPriorityLostBytes, 50u);
    EXPECT_EQ(s.m_nonPriorityUsed, 54u);
    EXPECT_EQ(buffer.nonPriorityEntries().back(), last);
    expectAnchoredAndCounted(buffer);

    // Larger than the region: refused and counted.
    EXPECT_FALSE(buffer.writeEntryNonPriority(bigEntry(200)));
    // The refused 200 bytes are added to the 50 already lost, so evicted and refused entries share
    // this counter.
    EXPECT_EQ(buffer.state().m_counters.m_nonPriorityLostBytes, 250u);
}

TEST(MonitorBuffer, ChunkDeletion)
{
    CMonitorBuffer buffer(config(1000, 50));
    // Deleting from an empty region is harmless and returns zero; otherwise the return value is
    // the number of entries removed, anchor included.
    EXPECT_EQ(buffer.deletePriorityChunk(), 0u);
    EXPECT_EQ(buffer.deleteNonPriorityChunk(), 0u);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(buffer.writeEntryNonPriority(processing()));
    EXPECT_EQ(buffer.deleteNonPriorityChunk(), 4u); // anchor + 3
    EXPECT_TRUE(buffer.nonPriorityEntries().empty());
    EXPECT_EQ(buffer.state().m_nonPriorityUsed, 0u);
    // The chunk must count as closed once it is gone, or the next write would follow without an
    // anchor.
    EXPECT_FALSE(buffer.state().m_nonPriorityChunkOpen);

    // The next entry opens a new chunk with its own Stream Time.
    ASSERT_TRUE(buffer.writeEntryNonPriority(processing()));
    const std::vector<CEntry> region = buffer.nonPriorityEntries();
    ASSERT_EQ(region.size(), 2u);
    EXPECT_EQ(type(region[0]), mmt::ace::kMonitorStreamTimeEntry);
    expectAnchoredAndCounted(buffer);
}

TEST(MonitorBuffer, StreamIdHeader)
{
    // Reference and origin time: the buffer's construction, as a core would make it.
    CMonitorBuffer::SConfig now = config(10000, 10);
    now.m_referenceTime = CTime();
    now.m_originTime = CTime();
    CMonitorBuffer buffer(now);
    // Four distinct values, so that a mix-up between the entry's fields would show in the checks
    // below.
    CSharedPtr<CStreamId> id = CStreamId::createOutbound("me@host", 0xCAFE, "duplex", "conference");
    ASSERT_TRUE(buffer.writeStreamIdEntry(id));

    // The first stream id goes into the header, a list of its own with its own Stream Time, and
    // not into the priority region.
    const std::vector<CEntry> header = buffer.headerEntries();
    ASSERT_EQ(header.size(), 2u);
    EXPECT_EQ(type(header[0]), mmt::ace::kMonitorStreamTimeEntry);
    // The header's Stream Time lacks the origin flag; the one that opens the priority region
    // carries it.
    EXPECT_FALSE(static_cast<CMonitorStreamTimeEntry&>(*header[0]).originFlag());
    EXPECT_EQ(static_cast<CMonitorStreamTimeEntry&>(*header[0]).m_streamNumber, 7);
    ASSERT_EQ(type(header[1]), mmt::ace::kMonitorStreamIdEntry);
    const auto& idEntry = static_cast<CMonitorStreamIdEntry&>(*header[1]);
    EXPECT_EQ(idEntry.m_ssrc, 0xCAFEu);
    EXPECT_EQ(idEntry.cName(), "me@host");
    EXPECT_EQ(idEntry.duplexSessionId(), "duplex");
    EXPECT_EQ(idEntry.conferenceSessionId(), "conference");
    EXPECT_EQ(idEntry.m_streamNumber, 7);

    std::vector<CEntry> region = buffer.priorityEntries();
    // Writing the header has also anchored the priority region, though it holds no other entry
    // yet.
    ASSERT_EQ(region.size(), 1u);
    EXPECT_EQ(type(region[0]), mmt::ace::kMonitorStreamTimeEntry);
    EXPECT_TRUE(static_cast<CMonitorStreamTimeEntry&>(*region[0]).originFlag());
    EXPECT_EQ(buffer.state().m_priorityUsed, region[0]->serializedSize()); // header not counted

    // The header is already filled, so a second stream id is stored as an ordinary priority entry
    // behind the anchor.
    ASSERT_TRUE(buffer.writeStreamIdEntry(id));
    region = buffer.priorityEntries();
    ASSERT_EQ(region.size(), 2u);
    EXPECT_EQ(type(region[1]), mmt::ace::kMonitorStreamIdEntry);
    EXPECT_EQ(buffer.headerEntries().size(), 2u);

    CMonitorBuffer done(now);
    // Once the header is marked as done, even the first stream id goes to the priority region, and
    // the header stays empty.
    done.setHeaderDone(true);
    ASSERT_TRUE(done.writeStreamIdEntry(id));
    EXPECT_TRUE(done.headerEntries().empty());
    EXPECT_EQ(done.priorityEntries().size(), 2u);
}

TEST(MonitorBuffer, RelativeTimeRange)
{
    CMonitorBuffer buffer(config(10000, 0));
    // The largest offset that can still be made relative; one microsecond more is out of range.
    CEntry inRange = processing(at(8388543));
    CEntry late = processing(at(8388544));
    // One microsecond before the reference, which would give a negative offset.
    CEntry early = processing(CTime(999, 999999));
    ASSERT_TRUE(buffer.writeEntryNonPriority(inRange));
    EXPECT_EQ(inRange->systemTime(), CTime::fromMicroseconds(8388543));
    ASSERT_TRUE(buffer.writeEntryNonPriority(late)); // stored with its absolute time
    EXPECT_EQ(late->systemTime(), at(8388544));
    ASSERT_TRUE(buffer.writeEntryNonPriority(early));
    EXPECT_EQ(early->systemTime(), CTime(999, 999999));
    // The three entries plus the anchor: a time out of range does not cause an entry to be
    // refused.
    EXPECT_EQ(buffer.nonPriorityEntries().size(), 4u);
}

TEST(MonitorBuffer, ClearEmptiesRegionsAndKeepsHeader)
{
    CMonitorBuffer buffer(config(1000, 30));
    // Fills the header, which must survive the clear() below.
    ASSERT_TRUE(buffer.writeStreamIdEntry(CStreamId::createInbound("", "", "")));
    ASSERT_TRUE(buffer.writeEntryPriority(codec(10)));
    ASSERT_TRUE(buffer.writeEntryNonPriority(processing()));
    buffer.clear();
    CMonitorBuffer::SState s = buffer.state();
    // The share falls back to zero as well, not just the contents, although the configuration
    // asked for 30.
    EXPECT_EQ(s.m_priorityPercentage, 0);
    EXPECT_EQ(s.m_priorityUsed, 0u);
    EXPECT_EQ(s.m_nonPriorityUsed, 0u);
    EXPECT_EQ(buffer.headerEntries().size(), 2u);
    // A write after clearing has to open a fresh chunk, so the region again holds an anchor and
    // one entry.
    ASSERT_TRUE(buffer.writeEntryNonPriority(processing()));
    expectAnchoredAndCounted(buffer);
    EXPECT_EQ(buffer.nonPriorityEntries().size(), 2u);
}

TEST(MonitorBuffer, MasterIdPool)
{
    // A highest id of 3 gives a pool of 1, 2 and 3; zero is not handed out.
    CMonitorBuffer buffer(config(1000, 0, 3));
    uint32_t a = 0, b = 0, c = 0, none = 0;
    ASSERT_TRUE(buffer.provideMasterId(a));
    ASSERT_TRUE(buffer.provideMasterId(b));
    ASSERT_TRUE(buffer.provideMasterId(c));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
    // An exhausted pool reports failure through the return value.
    EXPECT_FALSE(buffer.provideMasterId(none));

    buffer.returnId(4); // above the highest valid id
    EXPECT_EQ(buffer.freeMasterIdCount(), 0u);
    buffer.returnId(b);
    buffer.returnId(b); // twice: queued once, never handed to two units
    EXPECT_EQ(buffer.freeMasterIdCount(), 1u);
    buffer.returnId(a);
    uint32_t next = 0;
    ASSERT_TRUE(buffer.provideMasterId(next));
    EXPECT_EQ(next, b); // oldest returned first
    ASSERT_TRUE(buffer.provideMasterId(next));
    EXPECT_EQ(next, a);

    // Ids travel as 16 bits: the pool never hands out more.
    CMonitorBuffer wide(config(1000, 0, 1000000));
    // The configured million is cut down to 65535, the largest value that 16 bits hold.
    EXPECT_EQ(wide.freeMasterIdCount(), 0xFFFFu);
}

TEST(MonitorBuffer, WritesRecordsThatReadBack)
{
    CMonitorBuffer buffer(config(10000, 20));
    // Goes to the header, being the first stream id written.
    ASSERT_TRUE(buffer.writeStreamIdEntry(CStreamId::createOutbound("cname", 99, "", "")));
    ASSERT_TRUE(buffer.writeEntryPriority(codec(13)));
    auto* master = new CMonitorRTMasterEntry;
    master->setMasterId(5);
    master->setRtpTimestamp(123456);
    master->setSystemTime(at(10));
    ASSERT_TRUE(buffer.writeEntryNonPriority(CEntry(master)));
    ASSERT_TRUE(buffer.writeEntryNonPriority(processing()));

    CByteBuffer file;
    ASSERT_TRUE(buffer.writeTo(file));
    const char* magic = mmt::ace::kMonitorFileMagic;
    ASSERT_GE(file.size(), std::strlen(magic));
    ASSERT_EQ(std::memcmp(file.data(), magic, std::strlen(magic)), 0);

    std::vector<int> types;
    // The records follow the magic directly, so parsing starts right behind it.
    size_t pos = std::strlen(magic);
    while (pos < file.size()) {
        const size_t n = CMonitorEntry::s_recordLength(file.data(static_cast<uint32_t>(pos)), file.size() - pos);
        // A length of zero would keep the loop at the same position forever, and the next check
        // stops a damaged length from reading past the end.
        ASSERT_GT(n, 0u);
        ASSERT_LE(pos + n, file.size());
        // The parser gets a buffer cut to exactly one record.
        CSharedPtr<CMonitorEntry> e = CMonitorEntry::s_parseEntry(
            CByteBuffer(file.data(static_cast<uint32_t>(pos)), file.data(static_cast<uint32_t>(pos)) + n));
        ASSERT_TRUE(e);
        types.push_back(e->entryTypeId());
        pos += n;
    }
    // The output runs header, priority region, non-priority region, and each part opens with a
    // Stream Time, type 1. So 1, 2 is the header with the stream id, 1, 3 the codec entry, and 1,
    // 9, 13 the master entry followed by the processing entry.
    const std::vector<int> expected = {1, 2, 1, 3, 1, 9, 13};
    EXPECT_EQ(types, expected);
}

TEST(MonitorBuffer, ConcurrentWritersAndIdUsers)
{
    // Far smaller than what the threads write, so eviction goes on while they compete. The
    // non-priority writers alone produce 2 x 2000 x 4 = 16000 bytes of entries.
    CMonitorBuffer buffer(config(4000, 30, 64));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&buffer, &go, t] {
            // Holds every thread until all have been created, so that their work overlaps.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                uint32_t id = 0;
                const bool got = buffer.provideMasterId(id);
                // Odd threads write to the non-priority region and even ones to the priority
                // region, with codec sizes running from 6 to 20 bytes. The results are ignored
                // because only the final state matters.
                if (t % 2)
                    buffer.writeEntryNonPriority(processing());
                else
                    buffer.writeEntryPriority(codec(6 + (i % 15)));
                if (got)
                    buffer.returnId(id);
            }
        });
    }
    go = true;
    for (std::thread& th : threads)
        th.join();
    // Each id taken was given back, so the pool must be full again: none lost and none queued
    // twice.
    EXPECT_EQ(buffer.freeMasterIdCount(), 64u);
    expectAnchoredAndCounted(buffer);
}

TEST(MonitorBuffer, LogTexts)
{
    hfx::test::CLogCapture log;

    // The whole budget goes to the priority region and the pool holds a single id, so each failure
    // below takes one call.
    CMonitorBuffer buffer(config(100, 100, 1));
    uint32_t id = 0;
    ASSERT_TRUE(buffer.provideMasterId(id));
    EXPECT_FALSE(buffer.provideMasterId(id));
    buffer.returnId(2);
    EXPECT_EQ(buffer.deleteNonPriorityChunk(), 0u);
    EXPECT_EQ(buffer.deletePriorityChunk(), 0u);
    EXPECT_FALSE(buffer.writeEntryNonPriority(processing()));
    EXPECT_FALSE(buffer.writeEntryPriority(bigEntry(200)));
    // 9000000 us lies beyond the relative range, so the entry is stored and the problem is only
    // logged.
    EXPECT_TRUE(buffer.writeEntryPriority(processing(at(9000000))));
    // The first buffer has no room for non-priority entries, so the same case for that region
    // needs a second buffer.
    CMonitorBuffer nonPriority(config(100, 0, 1));
    EXPECT_TRUE(nonPriority.writeEntryNonPriority(processing(at(9000000))));

    const std::string text = log.debug();
    for (const char* expected : {
             "Error - master id manager provideId() failed - run out of IDs to provide!",
             "Error - returnID() value of 2 is invalid - ID already returned?",
             "Error - attempting to remove entry - non-priority region already empty!",
             "Error - attempting to remove entry - priority region already empty!",
             "Write failure - Entry too large for non-priority region",
             "Write failure - Entry too large for maximum priority region",
             "Error - monitoring buffer cannot make the following entry relative - current timestamp out of range: ",
             "Error - monitoring buffer cannot make the following entry relative - timestamp out of range: ",
         }) {
        // The two texts about relative time differ right after the dash, so a line with one cannot
        // satisfy the search for the other.
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

TEST(MonitorBuffer, EntryThatFitsOnlyWithoutAnAnchorIsRefusedAfterEviction)
{
    CMonitorBuffer buffer(config(705, 100));
    ASSERT_TRUE(buffer.writeEntryPriority(bigEntry(600)));
    // 700 bytes fit the budget, but not beside the 10-byte Stream Time the evicted chunk needs.
    EXPECT_FALSE(buffer.writeEntryPriority(bigEntry(700)));
    expectAnchoredAndCounted(buffer);
    const std::vector<CEntry> region = buffer.priorityEntries();
    // The fresh anchor stays behind, so the region is still well formed after the refusal.
    ASSERT_EQ(region.size(), 1u);
    EXPECT_EQ(type(region[0]), mmt::ace::kMonitorStreamTimeEntry);
    EXPECT_EQ(buffer.state().m_counters.m_priorityLostEntries, 3u); // two evicted, one refused
}
