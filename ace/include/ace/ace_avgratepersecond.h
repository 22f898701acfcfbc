#pragma once
// CAvgRatePerSecond: a rate per second over a sliding time window. Samples (time, value) are kept
// oldest first; the rate is the sum of the kept values over the span from the oldest to the newest
// sample. A single sample, or samples that all share one time, give 0. No lock: the owner
// serialises the calls.
#include <cstdint>
#include <deque>
#include <utility>

#include <mmtniti/timevalue.h>

#include <ace/ace_recyclingallocator.h>

namespace mmt::niti {

template <typename T>
class CAvgRatePerSecond {
public:
    explicit CAvgRatePerSecond(const CTime& window) : m_window(window) {}
    CAvgRatePerSecond(const CAvgRatePerSecond&) = delete;
    CAvgRatePerSecond& operator=(const CAvgRatePerSecond&) = delete;

    void push(const std::pair<CTime, T>& sample)
    {
        m_sum += sample.second;
        m_entries.push_back(sample);
        for (;;) {
            if (m_entries.size() > m_maxEntries) {
                dropOldest();
                continue;
            }
            if (m_window.isZero())
                break;
            if (!(m_entries.back().first - m_entries.front().first > m_window))
                break;
            dropOldest();
        }
    }

    // Drops the samples that fell out of the window before `now` first.
    T average(const CTime& now)
    {
        if (!m_window.isZero()) {
            while (!m_entries.empty() && now - m_entries.front().first > m_window)
                dropOldest();
        }
        return average();
    }

    T average() const
    {
        if (m_entries.empty())
            return 0;
        const uint64_t spanUs = (m_entries.back().first - m_entries.front().first).toMicroseconds();
        if (spanUs == 0 || spanUs < m_minSpan.toMicroseconds())
            return 0;
        return T(uint64_t(m_sum) * 1000000u / spanUs);
    }

    void clear()
    {
        m_entries.clear();
        m_sum = 0;
    }

    size_t size() const { return m_entries.size(); }
    T sum() const { return m_sum; }
    void setMinSpan(const CTime& span) { m_minSpan = span; }
    void setMaxEntries(uint64_t n) { m_maxEntries = n; }

private:
    void dropOldest()
    {
        m_sum -= m_entries.front().second;
        m_entries.pop_front();
    }

    using CEntry = std::pair<CTime, T>;
    mmt::ace::CBlockCache m_blocks; // before the entries: they give their blocks back when destroyed
    std::deque<CEntry, mmt::ace::CRecyclingAllocator<CEntry>> m_entries {
        mmt::ace::CRecyclingAllocator<CEntry>(&m_blocks)};
    CTime m_window;
    CTime m_minSpan;
    uint64_t m_maxEntries = 1000;
    T m_sum = 0;
};

} // namespace mmt::niti
