#pragma once
// CSlidingWindow: the last values of a stream in arrival order plus the same values sorted, for
// order statistics over the window (smallest, largest, k-th smallest). The arrival order is a ring
// and the sorted copy a vector kept sorted by binary search; both keep their room once the window
// is full, so a full window takes a value and drops the oldest without touching the heap.
//
// No lock inside; the owner serialises all calls.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace mmt::ace {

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
        m_sorted.insert(std::upper_bound(m_sorted.begin(), m_sorted.end(), v), v);
    }
    void popOldest()
    {
        if (m_count == 0)
            return;
        const T v = m_ring[m_head];
        m_head = wrap(m_head + 1);
        --m_count;
        m_sorted.erase(std::lower_bound(m_sorted.begin(), m_sorted.end(), v));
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
        size_t room = m_ring.empty() ? 16 : m_ring.size() * 2;
        if (m_limit != 0)
            room = std::min(room, std::max(m_limit, m_count + 1));
        std::vector<T> ring(room);
        for (size_t i = 0; i < m_count; ++i)
            ring[i] = m_ring[wrap(m_head + i)];
        m_ring.swap(ring);
        m_head = 0;
        m_sorted.reserve(room);
    }

    std::vector<T> m_ring;
    size_t m_head = 0;
    size_t m_count = 0;
    std::vector<T> m_sorted;
    size_t m_limit = 0;
};

} // namespace mmt::ace
