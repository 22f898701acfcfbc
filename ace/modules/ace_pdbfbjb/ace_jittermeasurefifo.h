#pragma once
// CJitterMeasureFifo: transit-delay variation of a packet stream over a sliding window.
//
// Each packet gives its arrival time and its media timestamp. The FIFO keeps per packet the
// relative delay (accumulated since the first packet) and the transit value (arrival minus
// timestamp time, in microseconds). jitter() is the spread between the smallest delay and the
// chosen quantile of the window, minTransit() the fastest packet of the window.
//
// Timestamps are taken as 32-bit RTP counts that may wrap: the FIFO carries them across the
// wrap (extends them to 64 bits against the previous packet), so transit values stay
// comparable. unwrapTimestamp() extends another timestamp of the same stream the same way.
//
// No lock inside; the owner serialises all calls.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <new>
#include <set>

#include <mmtniti/timevalue.h>

namespace mmt::ace {

// Keeps the freed nodes of one container for its next insertions, so that a full window that
// takes one entry and drops another allocates nothing. Holds at most what the container held.
class CNodePool {
public:
    CNodePool() = default;
    CNodePool(const CNodePool&) = delete;
    CNodePool& operator=(const CNodePool&) = delete;
    ~CNodePool()
    {
        while (m_free) {
            SFree* next = m_free->next;
            ::operator delete(m_free);
            m_free = next;
        }
    }
    void* take(std::size_t bytes)
    {
        if (m_free && bytes == m_bytes) {
            SFree* block = m_free;
            m_free = block->next;
            return block;
        }
        if (m_bytes == 0)
            m_bytes = bytes;
        return ::operator new(bytes < sizeof(SFree) ? sizeof(SFree) : bytes);
    }
    void give(void* block, std::size_t bytes)
    {
        if (bytes != m_bytes) {
            ::operator delete(block);
            return;
        }
        m_free = new (block) SFree {m_free};
    }

private:
    struct SFree {
        SFree* next;
    };
    SFree* m_free = nullptr;
    std::size_t m_bytes = 0;
};

template <typename T>
struct CPoolAllocator {
    using value_type = T;
    explicit CPoolAllocator(CNodePool* p) : pool(p) {}
    template <typename U>
    CPoolAllocator(const CPoolAllocator<U>& other) : pool(other.pool)
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(n == 1 ? pool->take(sizeof(T)) : ::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n)
    {
        if (n == 1)
            pool->give(p, sizeof(T));
        else
            ::operator delete(p);
    }
    template <typename U>
    bool operator==(const CPoolAllocator<U>& other) const
    {
        return pool == other.pool;
    }
    CNodePool* pool;
};

class CJitterMeasureFifo {
public:
    CJitterMeasureFifo();
    // m_quantile points into m_sortedDelays: a copy would point into the original.
    CJitterMeasureFifo(const CJitterMeasureFifo&) = delete;
    CJitterMeasureFifo& operator=(const CJitterMeasureFifo&) = delete;

    // Window in entries (0 = unlimited) and the considered quantile in per mille (at most
    // 1000). False, nothing changed, when fewer than two entries would lie below the quantile.
    bool setWindowSize(uint32_t windowSize, uint32_t consideredFraction);
    void pushPacket(const mmt::niti::CTime& arrival, const mmt::niti::CRationalTime& timestamp);
    // Forgets the entries and the previous packet; window and fraction stay.
    void reset();

    // (quantile delay - smallest delay) / 10, in units of 10 us; false with fewer than 2 entries.
    bool jitter(uint32_t& out) const;
    // Smallest transit value of the window in us; false when empty.
    bool minTransit(int64_t& out) const;
    uint32_t count() const { return uint32_t(m_delays.size()); }

    uint32_t windowSize() const { return m_windowSize; }
    uint32_t consideredFraction() const { return m_consideredFraction; }
    uint32_t quantileIndex() const { return m_quantileIndex; }

    // The timestamp carried across 32-bit wraps relative to the previous packet; unchanged
    // when there is no previous packet or the scales differ.
    mmt::niti::CRationalTime unwrapTimestamp(const mmt::niti::CRationalTime& timestamp) const;

private:
    void insert(int32_t delay, int64_t transit);
    void removeOldest();
    void moveQuantileToTarget();

    using CDelaySet = std::multiset<int32_t, std::less<int32_t>, CPoolAllocator<int32_t>>;
    using CTransitSet = std::multiset<int64_t, std::less<int64_t>, CPoolAllocator<int64_t>>;

    CNodePool m_delayNodes; // before the sets: they give their nodes back when destroyed
    CNodePool m_transitNodes;
    std::deque<int32_t> m_delays;
    CDelaySet m_sortedDelays {CPoolAllocator<int32_t>(&m_delayNodes)};
    std::deque<int64_t> m_transits;
    CTransitSet m_sortedTransits {CPoolAllocator<int64_t>(&m_transitNodes)};
    uint32_t m_windowSize = 0;
    uint32_t m_consideredFraction = 1000;
    CDelaySet::iterator m_quantile;
    uint32_t m_quantileIndex = 0;
    uint64_t m_lastArrival = 0;
    mmt::niti::CRationalTime m_lastTimestamp{0, 0};
    int64_t m_accumulatedDelay = 0;
};

// (count * 1000000 + scale / 2) / scale, truncated toward zero, without overflow (saturated to
// 64 bits); 0 for a scale of 0.
int64_t roundToMicroseconds(int64_t count, int64_t scale);

} // namespace mmt::ace
