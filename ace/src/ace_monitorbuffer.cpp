/*
 * Collects monitor entries in a header and two regions, priority and non-priority, and writes them
 * out as one byte buffer. writeEntry() turns an entry's time into an offset from the reference
 * time, opens a chunk with a Stream Time entry if the region has none open, makes room and appends
 * the entry. The regions divide one total size by a percentage, and room comes from raising the
 * priority share or from dropping the oldest chunks. One mutex guards regions and header, and
 * nested calls lock it again.
 */
#include <ace/ace_monitorbuffer.h>

#include <ace/ace_monitortypes.h>
#include <ace/ace_streamid.h>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/log.h>
#include <mmtniti/mutex.h>

#include <cstring>
#include <deque>
#include <ostream>

namespace mmt::ace {

using mmt::niti::CByteBuffer;
using mmt::niti::CMutex;
using mmt::niti::CMutexLocker;
using mmt::niti::CSharedPtr;
using mmt::niti::CTime;

namespace {

const char* const kIdModule = "ace_monitorbuffer";
const char* const kModule = "CMonitorBuffer";
// The largest offset accepted, about 8.4 seconds: 8388543 passes, 8388544 does not.
constexpr uint64_t kMaxRelativeUs = 8388543u;

bool isStreamTime(const CSharedPtr<CMonitorEntry>& entry)
{
    return entry && entry->entryTypeId() == kMonitorStreamTimeEntry;
}

// Master id pool: a FIFO of free ids. An id is queued at most once, so a double return cannot
// hand the same id to two data units.
class CMasterIdManager {
public:
    // Ids run from 1 to highest. The extra element lets m_free be indexed by the id itself. With
    // highest 0 the pool is empty and provideId() fails at once.
    explicit CMasterIdManager(uint32_t highest) : m_highest(highest), m_free(size_t(highest) + 1, false)
    {
        for (uint32_t id = 1; id <= highest; ++id) {
            m_queue.push_back(id);
            m_free[id] = true;
        }
    }

    // Hands out the id that has been free longest: from 1, 2, 3, taking 1 and returning it leaves
    // 2, 3, 1, which puts off the reuse of a freed id.
    bool provideId(uint32_t& id)
    {
        CMutexLocker lock(&m_mutex);
        if (m_queue.empty())
            return false;
        id = m_queue.front();
        m_queue.pop_front();
        m_free[id] = false;
        return true;
    }

    bool returnId(uint32_t id)
    {
        CMutexLocker lock(&m_mutex);
        // The range test has to come before m_free[id]. 0 needs a test of its own, because
        // m_free[0] is false and would look like an id in use.
        if (id > m_highest || id == 0 || m_free[id])
            return false;
        m_free[id] = true;
        m_queue.push_back(id);
        return true;
    }

    size_t freeCount() const
    {
        CMutexLocker lock(&m_mutex);
        return m_queue.size();
    }

private:
    mutable CMutex m_mutex{false};
    uint32_t m_highest;
    std::deque<uint32_t> m_queue;
    std::vector<bool> m_free;
};

// The product is formed in 64 bits so that it cannot overflow, and the result rounds down: 33 and
// 67 percent of 1001 give 330 and 670, which leaves one byte unassigned.
uint32_t share(uint32_t total, unsigned percent)
{
    return static_cast<uint32_t>(uint64_t(total) * percent / 100u);
}

} // namespace

// One region: its entries in arrival order, its budget and what it reports.
struct CMonitorBuffer::SRegion {
    SRegion(bool isPriority, const char* emptyText, const char* outOfRangeText, const char* tooLargeText,
            int tooLargeLevel, uint32_t& lostBytes, uint32_t& lostEntries)
        : m_isPriority(isPriority), m_emptyText(emptyText), m_outOfRangeText(outOfRangeText),
          m_tooLargeText(tooLargeText), m_tooLargeLevel(tooLargeLevel), m_lostBytes(lostBytes),
          m_lostEntries(lostEntries)
    {
    }

    const bool m_isPriority;
    const char* const m_emptyText;
    const char* const m_outOfRangeText;
    const char* const m_tooLargeText;
    const int m_tooLargeLevel;
    // Bound to this region's own counters in CPrivate, so the code for both regions need not ask
    // which one it is working on.
    uint32_t& m_lostBytes;   // refused or evicted to make room
    uint32_t& m_lostEntries;
    std::deque<CEntry> m_entries;
    uint32_t m_max = 0;
    // deleteChunk() subtracts the size an entry has at that time, so the size must not change
    // while the entry is stored.
    uint32_t m_used = 0;     // sum of the entries' serializedSize
    // Set by openChunk(): further relative entries then need no new Stream Time. Cleared when the
    // region becomes empty.
    bool m_chunkOpen = false;

    // Needs m_used <= m_max, or the unsigned difference wraps to a huge number. Lowering m_max
    // therefore has to be refused or followed by eviction.
    uint32_t room() const { return m_max - m_used; }
    void clearEntries()
    {
        m_entries.clear();
        m_used = 0;
        // The region's Stream Time went too: the next entries open a new chunk.
        m_chunkOpen = false;
    }
};

class CMonitorBuffer::CPrivate {
public:
    // Unusable settings are adjusted, not refused. A total size of 0 becomes 1, which also keeps
    // the division in growPriorityRegion() valid, and a percentage above 100 becomes 100. A zero
    // reference time means now; a zero origin time means the reference time.
    explicit CPrivate(const SConfig& config)
        : m_streamNumber(config.m_streamNumber),
          m_idManager(config.m_highestMasterId > kMaxMasterId ? kMaxMasterId : config.m_highestMasterId),
          m_summaryInterval(config.m_summaryInterval), m_totalSize(config.m_totalSize ? config.m_totalSize : 1)
    {
        m_referenceTime = config.m_referenceTime.isZero() ? CTime::s_systemTime() : config.m_referenceTime;
        m_originTime = config.m_originTime.isZero() ? m_referenceTime : config.m_originTime;
        const unsigned p = config.m_priorityPercentage > 100 ? 100 : config.m_priorityPercentage;
        m_percentage = static_cast<uint8_t>(p);
        m_priority.m_max = share(m_totalSize, p);
        m_nonPriority.m_max = share(m_totalSize, 100 - p);
    }

    // Carries the absolute reference time, to which the offsets in its chunk refer. The origin
    // flag needs both the request and equal reference and origin times, which is the case when no
    // origin was configured.
    CEntry makeStreamTime(bool withOrigin) const
    {
        auto* entry = new CMonitorStreamTimeEntry;
        entry->setSystemTime(m_referenceTime);
        entry->m_partnerFlag = 1;
        entry->m_streamNumber = m_streamNumber;
        entry->setSummaryInterval(m_summaryInterval);
        if (withOrigin && m_referenceTime == m_originTime)
            entry->setOriginFlag(true);
        return CEntry(entry);
    }

    // The thread that holds it locks it again, for example when writeEntry() calls
    // makeTimestampRelative(), so it has to allow nested locking.
    CMutex m_mutex{true};
    int32_t m_streamNumber;
    CMasterIdManager m_idManager;
    uint16_t m_summaryInterval;
    std::vector<CEntry> m_header;
    SCounters m_counters;
    SRegion m_priority{true,
                       "Error - attempting to remove entry - priority region already empty!",
                       "Error - monitoring buffer cannot make the following entry relative - current timestamp "
                       "out of range: ",
                       "Write failure - Entry too large for maximum priority region",
                       3,
                       m_counters.m_priorityLostBytes,
                       m_counters.m_priorityLostEntries};
    SRegion m_nonPriority{false,
                          "Error - attempting to remove entry - non-priority region already empty!",
                          "Error - monitoring buffer cannot make the following entry relative - timestamp out of "
                          "range: ",
                          "Write failure - Entry too large for non-priority region",
                          5,
                          m_counters.m_nonPriorityLostBytes,
                          m_counters.m_nonPriorityLostEntries};
    uint32_t m_totalSize;
    uint8_t m_percentage = 0;
    CTime m_referenceTime;
    CTime m_originTime;
    bool m_headerDone = false;
};

CMonitorBuffer::CMonitorBuffer(const SConfig& config) : d(new CPrivate(config)) {}

CMonitorBuffer::CMonitorBuffer() : CMonitorBuffer(SConfig()) {}

CMonitorBuffer::~CMonitorBuffer()
{
    clear();
}

// ---------------------------------------------------------------------------------------------
// Master ids

bool CMonitorBuffer::provideMasterId(uint32_t& id)
{
    if (d->m_idManager.provideId(id))
        return true;
    MMT_DLOG(kIdModule, 3) << "Error - master id manager provideId() failed - run out of IDs to provide!\n";
    return false;
}

void CMonitorBuffer::returnId(uint32_t id)
{
    if (!d->m_idManager.returnId(id))
        MMT_DLOG(kIdModule, 3) << "Error - returnID() value of " << id << " is invalid - ID already returned?\n";
}

size_t CMonitorBuffer::freeMasterIdCount() const
{
    return d->m_idManager.freeCount();
}

// ---------------------------------------------------------------------------------------------
// Chunks and relative times

uint32_t CMonitorBuffer::deleteChunk(SRegion& region)
{
    CMutexLocker lock(&d->m_mutex);
    if (region.m_entries.empty()) {
        MMT_DLOG(kModule, 2) << region.m_emptyText;
        return 0;
    }
    uint32_t removed = 0;
    // The first entry goes in any case, then the rest up to the next Stream Time: from T a b T c
    // this removes three and leaves T c. Stopping earlier would leave offsets without the time
    // they refer to. Counting the loss is up to the caller.
    do {
        region.m_used -= region.m_entries.front()->serializedSize();
        region.m_entries.pop_front();
        ++removed;
    } while (!region.m_entries.empty() && !isStreamTime(region.m_entries.front()));
    // The region's Stream Time went with the chunk: the next entry opens a new one.
    if (region.m_entries.empty())
        region.m_chunkOpen = false;
    return removed;
}

uint32_t CMonitorBuffer::deletePriorityChunk()
{
    return deleteChunk(d->m_priority);
}

uint32_t CMonitorBuffer::deleteNonPriorityChunk()
{
    return deleteChunk(d->m_nonPriority);
}

namespace {

// d = entry time - reference; false when negative or beyond what a packed time carries.
bool relativeTime(const CTime& entryTime, const CTime& reference, CTime& out)
{
    if (entryTime < reference)
        return false;
    // out is written even when the offset turns out too large, so it is meaningful only after a
    // true result.
    out = entryTime - reference;
    return out.toMicroseconds() <= kMaxRelativeUs;
}

} // namespace

bool CMonitorBuffer::openChunk(SRegion& region)
{
    // Only an anchored chunk may hold relative times.
    if (!writeEntry(region, d->makeStreamTime(true)))
        return false;
    // Set after the write, because making room for the Stream Time may empty the region, which
    // clears the flag.
    region.m_chunkOpen = true;
    return true;
}

bool CMonitorBuffer::makeTimestampRelative(SRegion& region, const CEntry& entry)
{
    if (!entry)
        return false;
    CMutexLocker lock(&d->m_mutex);
    CTime relative;
    if (!relativeTime(entry->systemTime(), d->m_referenceTime, relative)) {
        MMT_DLOG(kIdModule, 3) << region.m_outOfRangeText << d->m_referenceTime << "\n" << *entry << "\n";
        return false;
    }
    if (!region.m_chunkOpen && !openChunk(region))
        return false;
    entry->setSystemTime(relative);
    return true;
}

bool CMonitorBuffer::makeTimestampRelativePriority(const CEntry& entry)
{
    return makeTimestampRelative(d->m_priority, entry);
}

bool CMonitorBuffer::makeTimestampRelativeNonPriority(const CEntry& entry)
{
    return makeTimestampRelative(d->m_nonPriority, entry);
}

// ---------------------------------------------------------------------------------------------
// Writing

bool CMonitorBuffer::refuse(SRegion& region, uint32_t size)
{
    // Counts and logs the loss, then returns false so that a writer can end with this call.
    region.m_lostBytes += size;
    region.m_lostEntries += 1;
    MMT_DLOG(kModule, region.m_tooLargeLevel) << region.m_tooLargeText;
    return false;
}

// The order of steps matters: the time is settled first, since that may add a Stream Time and use
// up room, and only then are size and room compared. The nested call for a Stream Time ends the
// recursion, because such an entry is not made relative itself.
bool CMonitorBuffer::writeEntry(SRegion& region, const CEntry& entry)
{
    if (!entry)
        return false;
    CMutexLocker lock(&d->m_mutex);
    // Stored even when its time cannot be made relative (it keeps its absolute time).
    const bool relative = !isStreamTime(entry) && makeTimestampRelative(region, entry);
    const uint32_t s = entry->serializedSize();
    // The priority region may grow to the whole budget; the other one is held to its share.
    if (s > (region.m_isPriority ? d->m_totalSize : region.m_max))
        return refuse(region, s);
    if (region.room() < s) {
        // As room() < s, the difference is positive: with a maximum of 1000, 900 bytes used and an
        // entry of 150, 50 bytes are missing.
        if (region.m_isPriority)
            growPriorityRegion(s + region.m_used - region.m_max);
        else
            makeRoomNonPriority(s);
    }
    if (relative && !region.m_chunkOpen) {
        // Making room evicted the chunk this entry's time refers to: anchor a new one first,
        // and refuse the entry when it does not fit beside that anchor.
        if (!openChunk(region))
            return false;
        // The new anchor took room of its own, so the earlier check no longer holds.
        if (region.room() < s)
            return refuse(region, s);
    }
    region.m_entries.push_back(entry);
    region.m_used += s;
    return true;
}

bool CMonitorBuffer::writeEntryPriority(const CEntry& entry)
{
    return writeEntry(d->m_priority, entry);
}

bool CMonitorBuffer::writeEntryNonPriority(const CEntry& entry)
{
    return writeEntry(d->m_nonPriority, entry);
}

// The first stream id goes into the header behind a Stream Time, unless the header is marked done;
// later ones become ordinary priority entries. Header entries count toward neither region's budget
// and stay after clear().
bool CMonitorBuffer::writeStreamIdEntry(const CSharedPtr<CStreamId>& streamId)
{
    if (!streamId)
        return false;
    CMutexLocker lock(&d->m_mutex);
    auto* idEntry = new CMonitorStreamIdEntry;
    CEntry entry(idEntry);
    idEntry->m_streamNumber = d->m_streamNumber;
    idEntry->m_ssrc = streamId->ssrc();
    idEntry->setConferenceSessionId(streamId->conferenceSessionId());
    idEntry->setDuplexSessionId(streamId->duplexSessionId());
    idEntry->setCName(streamId->cName());

    if (!d->m_header.empty() || d->m_headerDone)
        return writeEntryPriority(entry);

    CEntry headerTime = d->makeStreamTime(false);
    // Opens the priority chunk with its own Stream Time when the entry's time is in range.
    makeTimestampRelativePriority(entry);
    d->m_header.push_back(headerTime);
    d->m_header.push_back(entry);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Budget

bool CMonitorBuffer::setPriorityPercentage(unsigned percentage)
{
    if (percentage > 100)
        return false;
    CMutexLocker lock(&d->m_mutex);
    SRegion& priority = d->m_priority;
    SRegion& nonPriority = d->m_nonPriority;
    const uint32_t priorityMax = share(d->m_totalSize, percentage);
    // A change of percentage does not drop priority entries: a share too small for those already
    // stored is refused.
    if (priorityMax < priority.m_used)
        return false;
    priority.m_max = priorityMax;
    nonPriority.m_max = share(d->m_totalSize, 100 - percentage);
    // The non-priority region gives way instead, oldest chunk first. With a total of 1000, going
    // from 20 to 50 percent cuts its maximum from 800 to 500. These removals go to the evicted
    // counters, not to the lost ones.
    const uint32_t usedBefore = nonPriority.m_used;
    while (nonPriority.m_used > nonPriority.m_max && !nonPriority.m_entries.empty())
        d->m_counters.m_nonPriorityEvictedEntries += deleteChunk(nonPriority);
    d->m_counters.m_nonPriorityEvictedBytes += usedBefore - nonPriority.m_used;
    d->m_percentage = static_cast<uint8_t>(percentage);
    return true;
}

// Raises the priority share in multiples of five percent, at the expense of the non-priority
// region. When that would pass 100 percent, it takes the whole budget and then drops its own
// oldest chunks if the room is still too small.
void CMonitorBuffer::growPriorityRegion(uint32_t missingBytes)
{
    CMutexLocker lock(&d->m_mutex);
    SRegion& priority = d->m_priority;
    // The entry that needs the room: what is missing on top of what is free now.
    const uint64_t entrySize = uint64_t(missingBytes) + priority.room();
    // The step is the next multiple of five above x: 50 missing bytes out of 1000 give x = 5 and a
    // step of 10, while x = 4 gives 5. Being strictly above x, it makes up for the fraction lost
    // in the division.
    const uint64_t x = uint64_t(missingBytes) * 100u / d->m_totalSize;
    const uint64_t step = (x + 5) / 5 * 5;
    if (d->m_percentage + step <= 100) {
        setPriorityPercentage(static_cast<unsigned>(d->m_percentage + step));
        return;
    }
    if (d->m_percentage != 100)
        setPriorityPercentage(100);
    const uint32_t usedBefore = priority.m_used;
    // The maximum is now the whole budget, and writeEntry() has refused anything larger, so there
    // is enough room at the latest when the region is empty.
    while (priority.room() < entrySize && !priority.m_entries.empty())
        priority.m_lostEntries += deleteChunk(priority);
    priority.m_lostBytes += usedBefore - priority.m_used;
}

// The share stays as it is and only this region's oldest chunks go, counted as lost. The caller
// has checked that the entry fits the share, so emptying the region is enough in the worst case.
void CMonitorBuffer::makeRoomNonPriority(uint32_t entrySize)
{
    CMutexLocker lock(&d->m_mutex);
    SRegion& nonPriority = d->m_nonPriority;
    const uint32_t usedBefore = nonPriority.m_used;
    while (nonPriority.room() < entrySize && !nonPriority.m_entries.empty())
        nonPriority.m_lostEntries += deleteChunk(nonPriority);
    nonPriority.m_lostBytes += usedBefore - nonPriority.m_used;
}

// The regions are emptied first, since a share of 0 is refused while priority bytes are in use.
// The configured percentage does not come back: the next priority write grows the share from 0.
// Counters and master ids are left alone.
void CMonitorBuffer::clear()
{
    CMutexLocker lock(&d->m_mutex);
    d->m_priority.clearEntries();
    d->m_nonPriority.clearEntries();
    setPriorityPercentage(0);
}

// Once this is set, writeStreamIdEntry() no longer starts a header.
void CMonitorBuffer::setHeaderDone(bool done)
{
    CMutexLocker lock(&d->m_mutex);
    d->m_headerDone = done;
}

// ---------------------------------------------------------------------------------------------
// Read side

CMonitorBuffer::SState CMonitorBuffer::state() const
{
    // One lock covers the whole copy, so the figures belong to the same moment.
    CMutexLocker lock(&d->m_mutex);
    SState s;
    s.m_totalSize = d->m_totalSize;
    s.m_priorityPercentage = d->m_percentage;
    s.m_priorityMax = d->m_priority.m_max;
    s.m_nonPriorityMax = d->m_nonPriority.m_max;
    s.m_priorityUsed = d->m_priority.m_used;
    s.m_nonPriorityUsed = d->m_nonPriority.m_used;
    s.m_priorityChunkOpen = d->m_priority.m_chunkOpen;
    s.m_nonPriorityChunkOpen = d->m_nonPriority.m_chunkOpen;
    s.m_headerDone = d->m_headerDone;
    s.m_counters = d->m_counters;
    return s;
}

// Copies the pointers, not the entries, as do the two getters below. Changing an entry obtained
// here changes the stored one and may put m_used out of step.
std::vector<CMonitorBuffer::CEntry> CMonitorBuffer::headerEntries() const
{
    CMutexLocker lock(&d->m_mutex);
    return d->m_header;
}

std::vector<CMonitorBuffer::CEntry> CMonitorBuffer::priorityEntries() const
{
    CMutexLocker lock(&d->m_mutex);
    return std::vector<CEntry>(d->m_priority.m_entries.begin(), d->m_priority.m_entries.end());
}

std::vector<CMonitorBuffer::CEntry> CMonitorBuffer::nonPriorityEntries() const
{
    CMutexLocker lock(&d->m_mutex);
    return std::vector<CEntry>(d->m_nonPriority.m_entries.begin(), d->m_nonPriority.m_entries.end());
}

// Needs no lock, as the number is set at construction and not changed afterwards; the same holds
// for the reference time below.
int32_t CMonitorBuffer::streamNumber() const
{
    return d->m_streamNumber;
}

CTime CMonitorBuffer::referenceTime() const
{
    return d->m_referenceTime;
}

// Writes the magic, the header, the priority and then the non-priority region, so entries are not
// in time order across regions. Nothing is removed from the buffer. If serialize() fails, out
// still receives what was written; the earlier false results leave it alone.
bool CMonitorBuffer::writeTo(CByteBuffer& out) const
{
    CMutexLocker lock(&d->m_mutex);
    const uint32_t magicLength = static_cast<uint32_t>(std::strlen(kMonitorFileMagic));
    // Summed in 64 bits, so a total too large for the 32-bit length is noticed instead of
    // wrapping.
    uint64_t room = magicLength;
    auto measure = [&room](const CEntry& e) { room += e->serializedSize(); };
    for (const CEntry& e : d->m_header)
        measure(e);
    for (const CEntry& e : d->m_priority.m_entries)
        measure(e);
    for (const CEntry& e : d->m_nonPriority.m_entries)
        measure(e);
    if (room > 0xFFFFFFFFu)
        return false;
    CByteBuffer bytes(static_cast<uint32_t>(room));
    if (bytes.errorState() != 0)
        return false;
    unsigned char* cursor = bytes.data();
    const unsigned char* end = cursor + room;
    std::memcpy(cursor, kMonitorFileMagic, magicLength);
    cursor += magicLength;
    bool ok = true;
    auto emit = [&](const CEntry& e) {
        // Summary entries have no record layout and are left out of the file.
        if (e->entryTypeId() == kMonitorSummaryRxEntry || e->entryTypeId() == kMonitorSummarySxEntry ||
            e->entryTypeId() == kMonitorSummaryRtEntry)
            return;
        if (!e->serialize(cursor, end))
            ok = false;
    };
    for (const CEntry& e : d->m_header)
        emit(e);
    for (const CEntry& e : d->m_priority.m_entries)
        emit(e);
    for (const CEntry& e : d->m_nonPriority.m_entries)
        emit(e);
    // Summary entries were measured but not written, so the buffer is cut to the bytes actually
    // used.
    bytes.resize(static_cast<uint32_t>(cursor - bytes.data()));
    out = bytes;
    return ok;
}

} // namespace mmt::ace
