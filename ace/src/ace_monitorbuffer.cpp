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
constexpr uint64_t kMaxRelativeUs = 8388543u;

bool isStreamTime(const CSharedPtr<CMonitorEntry>& entry)
{
    return entry && entry->entryTypeId() == kMonitorStreamTimeEntry;
}

// Master id pool: a FIFO of free ids. An id is queued at most once, so a double return cannot
// hand the same id to two data units.
class CMasterIdManager {
public:
    explicit CMasterIdManager(uint32_t highest) : m_highest(highest), m_free(size_t(highest) + 1, false)
    {
        for (uint32_t id = 1; id <= highest; ++id) {
            m_queue.push_back(id);
            m_free[id] = true;
        }
    }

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

uint32_t share(uint32_t total, unsigned percent)
{
    return static_cast<uint32_t>(uint64_t(total) * percent / 100u);
}

} // namespace

class CMonitorBuffer::CPrivate {
public:
    using CRegion = std::deque<CEntry>;

    explicit CPrivate(const SConfig& config)
        : m_streamNumber(config.m_streamNumber),
          m_idManager(config.m_highestMasterId > kMaxMasterId ? kMaxMasterId : config.m_highestMasterId),
          m_summaryInterval(config.m_summaryInterval), m_totalSize(config.m_totalSize ? config.m_totalSize : 1)
    {
        m_referenceTime = config.m_referenceTime.isZero() ? CTime::s_systemTime() : config.m_referenceTime;
        m_originTime = config.m_originTime.isZero() ? m_referenceTime : config.m_originTime;
        const unsigned p = config.m_priorityPercentage > 100 ? 100 : config.m_priorityPercentage;
        m_percentage = static_cast<uint8_t>(p);
        m_priorityMax = share(m_totalSize, p);
        m_nonPriorityMax = share(m_totalSize, 100 - p);
    }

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

    CMutex m_mutex{true};
    int32_t m_streamNumber;
    CMasterIdManager m_idManager;
    uint16_t m_summaryInterval;
    std::vector<CEntry> m_header;
    CRegion m_priority;
    CRegion m_nonPriority;
    uint32_t m_totalSize;
    uint8_t m_percentage = 0;
    uint32_t m_priorityMax = 0;
    uint32_t m_nonPriorityMax = 0;
    uint32_t m_priorityUsed = 0;
    uint32_t m_nonPriorityUsed = 0;
    CTime m_referenceTime;
    CTime m_originTime;
    bool m_headerDone = false;
    bool m_priorityChunkOpen = false;
    bool m_nonPriorityChunkOpen = false;
    SCounters m_counters;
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

uint32_t CMonitorBuffer::deletePriorityChunk()
{
    CMutexLocker lock(&d->m_mutex);
    if (d->m_priority.empty()) {
        MMT_DLOG(kModule, 2) << "Error - attempting to remove entry - priority region already empty!";
        return 0;
    }
    uint32_t removed = 0;
    do {
        d->m_priorityUsed -= d->m_priority.front()->serializedSize();
        d->m_priority.pop_front();
        ++removed;
    } while (!d->m_priority.empty() && !isStreamTime(d->m_priority.front()));
    // The region's Stream Time went with the chunk: the next entry opens a new one.
    if (d->m_priority.empty())
        d->m_priorityChunkOpen = false;
    return removed;
}

uint32_t CMonitorBuffer::deleteNonPriorityChunk()
{
    CMutexLocker lock(&d->m_mutex);
    if (d->m_nonPriority.empty()) {
        MMT_DLOG(kModule, 2) << "Error - attempting to remove entry - non-priority region already empty!";
        return 0;
    }
    uint32_t removed = 0;
    do {
        d->m_nonPriorityUsed -= d->m_nonPriority.front()->serializedSize();
        d->m_nonPriority.pop_front();
        ++removed;
    } while (!d->m_nonPriority.empty() && !isStreamTime(d->m_nonPriority.front()));
    if (d->m_nonPriority.empty())
        d->m_nonPriorityChunkOpen = false;
    return removed;
}

namespace {

// d = entry time - reference; false when negative or beyond what a packed time carries.
bool relativeTime(const CTime& entryTime, const CTime& reference, CTime& out)
{
    if (entryTime < reference)
        return false;
    out = entryTime - reference;
    return out.toMicroseconds() <= kMaxRelativeUs;
}

} // namespace

bool CMonitorBuffer::makeTimestampRelativePriority(const CEntry& entry)
{
    if (!entry)
        return false;
    CMutexLocker lock(&d->m_mutex);
    CTime relative;
    if (!relativeTime(entry->systemTime(), d->m_referenceTime, relative)) {
        MMT_DLOG(kIdModule, 3)
            << "Error - monitoring buffer cannot make the following entry relative - current timestamp out of range: "
            << d->m_referenceTime << "\n"
            << *entry << "\n";
        return false;
    }
    if (!d->m_priorityChunkOpen) {
        // Only an anchored chunk may hold relative times.
        if (!writeEntryPriority(d->makeStreamTime(true)))
            return false;
        d->m_priorityChunkOpen = true;
    }
    entry->setSystemTime(relative);
    return true;
}

bool CMonitorBuffer::makeTimestampRelativeNonPriority(const CEntry& entry)
{
    if (!entry)
        return false;
    CMutexLocker lock(&d->m_mutex);
    CTime relative;
    if (!relativeTime(entry->systemTime(), d->m_referenceTime, relative)) {
        MMT_DLOG(kIdModule, 3)
            << "Error - monitoring buffer cannot make the following entry relative - timestamp out of range: "
            << d->m_referenceTime << "\n"
            << *entry << "\n";
        return false;
    }
    if (!d->m_nonPriorityChunkOpen) {
        if (!writeEntryNonPriority(d->makeStreamTime(true)))
            return false;
        d->m_nonPriorityChunkOpen = true;
    }
    entry->setSystemTime(relative);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

bool CMonitorBuffer::writeEntryPriority(const CEntry& entry)
{
    if (!entry)
        return false;
    CMutexLocker lock(&d->m_mutex);
    const bool streamTime = isStreamTime(entry);
    const bool relative = !streamTime && makeTimestampRelativePriority(entry);
    const uint32_t s = entry->serializedSize();
    if (s > d->m_totalSize) {
        d->m_counters.m_priorityLostBytes += s;
        d->m_counters.m_priorityLostEntries += 1;
        MMT_DLOG(kModule, 3) << "Write failure - Entry too large for maximum priority region";
        return false;
    }
    if (d->m_priorityMax - d->m_priorityUsed < s)
        growPriorityRegion(s + d->m_priorityUsed - d->m_priorityMax);
    if (relative && !d->m_priorityChunkOpen) {
        // Making room evicted the chunk this entry's time refers to: anchor a new one first.
        if (!writeEntryPriority(d->makeStreamTime(true)))
            return false;
        d->m_priorityChunkOpen = true;
        // Growing again could evict the new anchor itself: without room next to it, refuse.
        if (d->m_priorityMax - d->m_priorityUsed < s) {
            d->m_counters.m_priorityLostBytes += s;
            d->m_counters.m_priorityLostEntries += 1;
            MMT_DLOG(kModule, 3) << "Write failure - Entry too large for maximum priority region";
            return false;
        }
    }
    d->m_priority.push_back(entry);
    d->m_priorityUsed += s;
    return true;
}

bool CMonitorBuffer::writeEntryNonPriority(const CEntry& entry)
{
    if (!entry)
        return false;
    CMutexLocker lock(&d->m_mutex);
    const bool streamTime = isStreamTime(entry);
    const bool relative = !streamTime && makeTimestampRelativeNonPriority(entry);
    const uint32_t s = entry->serializedSize();
    if (s > d->m_nonPriorityMax) {
        d->m_counters.m_nonPriorityLostBytes += s;
        d->m_counters.m_nonPriorityLostEntries += 1;
        MMT_DLOG(kModule, 5) << "Write failure - Entry too large for non-priority region";
        return false;
    }
    if (d->m_nonPriorityMax - d->m_nonPriorityUsed < s)
        makeRoomNonPriority(s);
    if (relative && !d->m_nonPriorityChunkOpen) {
        if (!writeEntryNonPriority(d->makeStreamTime(true)))
            return false;
        d->m_nonPriorityChunkOpen = true;
        if (d->m_nonPriorityMax - d->m_nonPriorityUsed < s) {
            d->m_counters.m_nonPriorityLostBytes += s;
            d->m_counters.m_nonPriorityLostEntries += 1;
            MMT_DLOG(kModule, 5) << "Write failure - Entry too large for non-priority region";
            return false;
        }
    }
    d->m_nonPriority.push_back(entry);
    d->m_nonPriorityUsed += s;
    return true;
}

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
    const uint32_t priorityMax = share(d->m_totalSize, percentage);
    if (priorityMax < d->m_priorityUsed)
        return false;
    d->m_priorityMax = priorityMax;
    d->m_nonPriorityMax = share(d->m_totalSize, 100 - percentage);
    const uint32_t usedBefore = d->m_nonPriorityUsed;
    while (d->m_nonPriorityUsed > d->m_nonPriorityMax && !d->m_nonPriority.empty())
        d->m_counters.m_nonPriorityEvictedEntries += deleteNonPriorityChunk();
    d->m_counters.m_nonPriorityEvictedBytes += usedBefore - d->m_nonPriorityUsed;
    d->m_percentage = static_cast<uint8_t>(percentage);
    return true;
}

void CMonitorBuffer::growPriorityRegion(uint32_t missingBytes)
{
    CMutexLocker lock(&d->m_mutex);
    // The entry that needs the room: what is missing on top of what is free now.
    const uint64_t entrySize = uint64_t(missingBytes) + (d->m_priorityMax - d->m_priorityUsed);
    const uint64_t x = uint64_t(missingBytes) * 100u / d->m_totalSize;
    const uint64_t step = (x + 5) / 5 * 5;
    if (d->m_percentage + step <= 100) {
        setPriorityPercentage(static_cast<unsigned>(d->m_percentage + step));
        return;
    }
    if (d->m_percentage != 100)
        setPriorityPercentage(100);
    const uint32_t usedBefore = d->m_priorityUsed;
    while (d->m_priorityMax - d->m_priorityUsed < entrySize && !d->m_priority.empty())
        d->m_counters.m_priorityLostEntries += deletePriorityChunk();
    d->m_counters.m_priorityLostBytes += usedBefore - d->m_priorityUsed;
}

void CMonitorBuffer::makeRoomNonPriority(uint32_t entrySize)
{
    CMutexLocker lock(&d->m_mutex);
    const uint32_t usedBefore = d->m_nonPriorityUsed;
    while (d->m_nonPriorityMax - d->m_nonPriorityUsed < entrySize && !d->m_nonPriority.empty())
        d->m_counters.m_nonPriorityLostEntries += deleteNonPriorityChunk();
    d->m_counters.m_nonPriorityLostBytes += usedBefore - d->m_nonPriorityUsed;
}

void CMonitorBuffer::clear()
{
    CMutexLocker lock(&d->m_mutex);
    d->m_priority.clear();
    d->m_nonPriority.clear();
    d->m_priorityUsed = 0;
    d->m_nonPriorityUsed = 0;
    // The regions' Stream Time entries are gone: the next entries open new chunks.
    d->m_priorityChunkOpen = false;
    d->m_nonPriorityChunkOpen = false;
    setPriorityPercentage(0);
}

void CMonitorBuffer::setHeaderDone(bool done)
{
    CMutexLocker lock(&d->m_mutex);
    d->m_headerDone = done;
}

// ---------------------------------------------------------------------------------------------
// Read side

CMonitorBuffer::SState CMonitorBuffer::state() const
{
    CMutexLocker lock(&d->m_mutex);
    SState s;
    s.m_totalSize = d->m_totalSize;
    s.m_priorityPercentage = d->m_percentage;
    s.m_priorityMax = d->m_priorityMax;
    s.m_nonPriorityMax = d->m_nonPriorityMax;
    s.m_priorityUsed = d->m_priorityUsed;
    s.m_nonPriorityUsed = d->m_nonPriorityUsed;
    s.m_priorityChunkOpen = d->m_priorityChunkOpen;
    s.m_nonPriorityChunkOpen = d->m_nonPriorityChunkOpen;
    s.m_headerDone = d->m_headerDone;
    s.m_counters = d->m_counters;
    return s;
}

std::vector<CMonitorBuffer::CEntry> CMonitorBuffer::headerEntries() const
{
    CMutexLocker lock(&d->m_mutex);
    return d->m_header;
}

std::vector<CMonitorBuffer::CEntry> CMonitorBuffer::priorityEntries() const
{
    CMutexLocker lock(&d->m_mutex);
    return std::vector<CEntry>(d->m_priority.begin(), d->m_priority.end());
}

std::vector<CMonitorBuffer::CEntry> CMonitorBuffer::nonPriorityEntries() const
{
    CMutexLocker lock(&d->m_mutex);
    return std::vector<CEntry>(d->m_nonPriority.begin(), d->m_nonPriority.end());
}

int32_t CMonitorBuffer::streamNumber() const
{
    return d->m_streamNumber;
}

CTime CMonitorBuffer::referenceTime() const
{
    return d->m_referenceTime;
}

bool CMonitorBuffer::writeTo(CByteBuffer& out) const
{
    CMutexLocker lock(&d->m_mutex);
    const uint32_t magicLength = static_cast<uint32_t>(std::strlen(kMonitorFileMagic));
    uint64_t room = magicLength;
    auto measure = [&room](const CEntry& e) { room += e->serializedSize(); };
    for (const CEntry& e : d->m_header)
        measure(e);
    for (const CEntry& e : d->m_priority)
        measure(e);
    for (const CEntry& e : d->m_nonPriority)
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
    for (const CEntry& e : d->m_priority)
        emit(e);
    for (const CEntry& e : d->m_nonPriority)
        emit(e);
    bytes.resize(static_cast<uint32_t>(cursor - bytes.data()));
    out = bytes;
    return ok;
}

} // namespace mmt::ace
