#pragma once
// Per-stream store of monitor entries within a fixed byte budget: a header (the first Stream Time
// and Stream Id entries), a priority region for stream-level entries and a non-priority region for
// the per-data-unit entries. Each region is a sequence of chunks, each opened by a Stream Time
// entry that carries the reference time; the other entries' times are stored relative to it.
// Whole chunks are evicted from the front when the budget is exceeded. The buffer also hands out
// the 16-bit master ids of the real-time entries.
// Not run by the app: it creates no monitor core; tests and diagnostic tools use monitoring.
#include <cstdint>
#include <memory>
#include <vector>

#include <mmtniti/sharedptr.h>
#include <mmtniti/timevalue.h>

namespace mmt::niti {
class CByteBuffer;
}

namespace mmt::ace {

class CMonitorEntry;
class CStreamId;

class CMonitorBuffer {
public:
    // Master ids travel as 16-bit values in the records.
    static constexpr uint32_t kMaxMasterId = 0xFFFF;

    struct SConfig {
        int32_t m_streamNumber = 0;
        uint32_t m_totalSize = 64 * 1024;  // bytes, greater than 0
        uint8_t m_priorityPercentage = 0;  // 0..100
        uint16_t m_summaryInterval = 0;
        mmt::niti::CTime m_referenceTime;  // zero: the time of construction
        mmt::niti::CTime m_originTime;     // zero: the reference time
        uint32_t m_highestMasterId = kMaxMasterId; // free ids are 1..this (at most 0xFFFF)
    };

    struct SCounters {
        uint32_t m_nonPriorityLostBytes = 0;
        uint32_t m_nonPriorityLostEntries = 0;
        uint32_t m_nonPriorityEvictedBytes = 0; // evicted when the priority share grew
        uint32_t m_nonPriorityEvictedEntries = 0;
        uint32_t m_priorityLostBytes = 0;
        uint32_t m_priorityLostEntries = 0;
    };

    struct SState {
        uint32_t m_totalSize = 0;
        uint8_t m_priorityPercentage = 0;
        uint32_t m_priorityMax = 0;
        uint32_t m_nonPriorityMax = 0;
        uint32_t m_priorityUsed = 0;
        uint32_t m_nonPriorityUsed = 0;
        bool m_priorityChunkOpen = false;
        bool m_nonPriorityChunkOpen = false;
        bool m_headerDone = false;
        SCounters m_counters;
    };

    using CEntry = mmt::niti::CSharedPtr<CMonitorEntry>;

    explicit CMonitorBuffer(const SConfig& config);
    CMonitorBuffer();
    ~CMonitorBuffer();
    CMonitorBuffer(const CMonitorBuffer&) = delete;
    CMonitorBuffer& operator=(const CMonitorBuffer&) = delete;

    // Master ids: the oldest free id (false when none is left); returning an id queues it again.
    bool provideMasterId(uint32_t& id);
    void returnId(uint32_t id);
    size_t freeMasterIdCount() const;

    bool writeEntryPriority(const CEntry& entry);
    bool writeEntryNonPriority(const CEntry& entry);
    // Builds the stream's Stream Id entry; the first one becomes the header.
    bool writeStreamIdEntry(const mmt::niti::CSharedPtr<CStreamId>& streamId);

    // Make the entry's time relative to the reference time, opening the region's chunk first.
    bool makeTimestampRelativePriority(const CEntry& entry);
    bool makeTimestampRelativeNonPriority(const CEntry& entry);

    // Remove the oldest chunk of a region; the number of entries removed.
    uint32_t deletePriorityChunk();
    uint32_t deleteNonPriorityChunk();

    bool setPriorityPercentage(unsigned percentage);
    void growPriorityRegion(uint32_t missingBytes);
    void makeRoomNonPriority(uint32_t entrySize);
    // Empties both regions and sets the share to 0.
    void clear();

    void setHeaderDone(bool done);

    // Read side.
    SState state() const;
    std::vector<CEntry> headerEntries() const;
    std::vector<CEntry> priorityEntries() const;
    std::vector<CEntry> nonPriorityEntries() const;
    int32_t streamNumber() const;
    mmt::niti::CTime referenceTime() const;
    // Writes the file magic, the header entries, then the priority and the non-priority region,
    // records laid end to end. False when a record could not be written.
    bool writeTo(mmt::niti::CByteBuffer& out) const;

private:
    class CPrivate;
    struct SRegion;

    // The operations above, for either region.
    uint32_t deleteChunk(SRegion& region);
    bool makeTimestampRelative(SRegion& region, const CEntry& entry);
    bool writeEntry(SRegion& region, const CEntry& entry);
    // Stores a Stream Time entry carrying the reference time and marks the region's chunk open.
    [[nodiscard]] bool openChunk(SRegion& region);
    bool refuse(SRegion& region, uint32_t size);

    std::unique_ptr<CPrivate> d;
};

using CSharedMonitorBuffer = mmt::niti::CSharedPtr<CMonitorBuffer>;

} // namespace mmt::ace
