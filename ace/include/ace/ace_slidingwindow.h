#pragma once
// Order statistics over the last values of a stream, without touching the heap once the window
// is full. CSlidingWindow keeps the values in arrival order (a ring) and sorted (a vector kept
// sorted by binary search): smallest, largest, k-th smallest. CSlidingMinimum keeps only what can
// still become the smallest (a ring of increasing values): the smallest at constant cost.
//
// No lock inside; the owner serialises all calls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mmt::ace {

namespace slidingwindow {
// Position of the first value not below x (upper: above x) in sorted [data, data + n), without
// branches on the values.
template <typename T>
size_t bound(const T* data, size_t n, T x, bool upper)
{
    if (n == 0)
        return 0;
    const T* base = data;
    while (n > 1) {
        const size_t half = n / 2;
        const T v = base[half - 1];
        base = (upper ? !(x < v) : v < x) ? base + half : base;
        n -= half;
    }
    return size_t(base - data) + ((upper ? !(x < *base) : *base < x) ? 1 : 0);
}

// Moves the `count` entries of a ring from `head` on into a larger ring (twice the room, at most
// the limit when one is set) that starts at 0.
template <typename E>
void growRing(std::vector<E>& ring, size_t& head, size_t count, size_t limit)
{
    size_t room = ring.empty() ? 16 : ring.size() * 2;
    if (limit != 0)
        room = std::min(room, std::max(limit, count + 1));
    std::vector<E> grown(room);
    for (size_t i = 0; i < count; ++i)
        grown[i] = ring[(head + i) % ring.size()];
    ring.swap(grown);
    head = 0;
}
} // namespace slidingwindow

template <typename T>
class CSlidingWindow {
public:
    // Most values kept (0: no limit); drops the oldest beyond it.
    void setLimit(size_t limit)
    {
        m_limit = limit;
        while (m_limit != 0 && m_count > m_limit)
            popOldest();
    }
    size_t limit() const { return m_limit; }

    // Appends v; with a full window the oldest value goes first.
    void push(T v)
    {
        if (m_limit != 0 && m_count >= m_limit)
            popOldest();
        if (m_count == m_ring.size())
            grow();
        m_ring[wrap(m_head + m_count)] = v;
        ++m_count;
        m_sorted.insert(m_sorted.begin() + slidingwindow::bound(m_sorted.data(), m_sorted.size(), v, true), v);
    }
    void popOldest()
    {
        if (m_count == 0)
            return;
        const T v = m_ring[m_head];
        m_head = wrap(m_head + 1);
        --m_count;
        m_sorted.erase(m_sorted.begin() + slidingwindow::bound(m_sorted.data(), m_sorted.size(), v, false));
    }
    // Forgets the values, keeps the room and the limit.
    void clear()
    {
        m_head = 0;
        m_count = 0;
        m_sorted.clear();
    }

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The i-th smallest value, i < size().
    T sorted(size_t i) const { return m_sorted[i]; }
    T smallest() const { return m_sorted.front(); }
    T largest() const { return m_sorted.back(); }

private:
    size_t wrap(size_t i) const { return i >= m_ring.size() ? i - m_ring.size() : i; }
    void grow()
    {
        slidingwindow::growRing(m_ring, m_head, m_count, m_limit);
        m_sorted.reserve(m_ring.size());
    }

    std::vector<T> m_ring;
    size_t m_head = 0;
    size_t m_count = 0;
    std::vector<T> m_sorted;
    size_t m_limit = 0;
};

template <typename T>
class CSlidingMinimum {
public:
    // Most values considered (0: no limit); the oldest beyond it no longer count.
    void setLimit(size_t limit)
    {
        m_limit = limit;
        if (m_limit != 0 && m_count > m_limit) {
            m_count = m_limit;
            dropExpired();
        }
    }
    void push(T v)
    {
        if (m_limit == 0 || m_count < m_limit)
            ++m_count;
        ++m_next;
        while (m_size != 0 && v < m_ring[wrap(m_head + m_size - 1)].value)
            --m_size; // never the smallest while v is in the window
        dropExpired();
        if (m_size == m_ring.size())
            grow();
        m_ring[wrap(m_head + m_size)] = {m_next - 1, v};
        ++m_size;
    }
    // Forgets the values, keeps the room and the limit.
    void clear()
    {
        m_head = 0;
        m_size = 0;
        m_count = 0;
    }

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    T smallest() const { return m_ring[m_head].value; }

private:
    struct SEntry {
        uint64_t index; // of the value in the stream
        T value;
    };
    size_t wrap(size_t i) const { return i >= m_ring.size() ? i - m_ring.size() : i; }
    void dropExpired()
    {
        while (m_size != 0 && m_ring[m_head].index + m_count < m_next) {
            m_head = wrap(m_head + 1);
            --m_size;
        }
    }
    void grow() { slidingwindow::growRing(m_ring, m_head, m_size, m_limit); }

    std::vector<SEntry> m_ring;
    size_t m_head = 0;
    size_t m_size = 0;  // entries in the ring
    size_t m_count = 0; // values in the window
    uint64_t m_next = 0; // index of the next value
    size_t m_limit = 0;
};

} // namespace mmt::ace
