// Time values.
//
// CTime: wall-clock instant or span, unsigned seconds + microseconds. s_systemTime() reads now.
// CRationalTime: exact media time, signed 64-bit count over a 64-bit scale (units per second,
// default 1000); sums and differences are exact at the least common scale.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace mmt::niti {

// Holds a time as two 32-bit fields and converts it to and from single 64-bit counts of
// microseconds or milliseconds. The factories split a count so that the microsecond part stays
// below 1000000, but the constructor and setters store what they are given without carrying.
// Comparisons look at the fields in order, so they agree with the converted totals only while both
// sides keep that range: 1 s + 1500000 us compares less than 2 s + 0 us, although its total is
// larger.
class CTime {
public:
    CTime() = default;
    CTime(uint32_t seconds, uint32_t microseconds) : m_seconds(seconds), m_microseconds(microseconds) {}
    CTime(const CTime&) = default;
    CTime& operator=(const CTime&) = default;
    virtual ~CTime() = default;

    // Now, from the time-of-day clock; 0 s 0 us (and a log line) when it cannot be read.
    static CTime s_systemTime();

    uint32_t seconds() const { return m_seconds; }
    uint32_t microseconds() const { return m_microseconds; }
    void setSeconds(uint32_t s) { m_seconds = s; }
    void setMicroseconds(uint32_t us) { m_microseconds = us; }

    bool isZero() const { return m_seconds == 0 && m_microseconds == 0; }
    // Widening before the multiplication matters: 5000 s is already 5000000000 us, more than 32
    // bits hold.
    uint64_t toMicroseconds() const { return uint64_t(m_seconds) * 1000000u + m_microseconds; }
    // Drops the part below a millisecond: 1 s + 1999 us gives 1001.
    uint64_t toMilliseconds() const { return uint64_t(m_seconds) * 1000u + m_microseconds / 1000u; }
    double toDouble() const { return m_seconds + m_microseconds / 1000000.0; }

    // Quotient and remainder fill the two fields: 2500000 gives 2 s + 500000 us. A quotient beyond
    // 32 bits keeps only its low 32 bits.
    static CTime fromMicroseconds(uint64_t us) { return CTime(uint32_t(us / 1000000u), uint32_t(us % 1000000u)); }
    // The remainder is scaled back up to microseconds: 1234 gives 1 s + 234000 us.
    static CTime fromMilliseconds(uint64_t ms) { return CTime(uint32_t(ms / 1000u), uint32_t((ms % 1000u) * 1000u)); }
    void setFromMicroseconds(uint64_t us) { *this = fromMicroseconds(us); }
    void setFromMilliseconds(uint64_t ms) { *this = fromMilliseconds(ms); }

    CTime operator+(const CTime& o) const;
    CTime operator-(const CTime& o) const;
    CTime& operator+=(const CTime& o) { return *this = *this + o; }
    CTime& operator-=(const CTime& o) { return *this = *this - o; }

    bool operator<(const CTime& o) const
    {
        return m_seconds < o.m_seconds || (m_seconds == o.m_seconds && m_microseconds < o.m_microseconds);
    }
    bool operator>(const CTime& o) const { return o < *this; }
    bool operator>=(const CTime& o) const { return !(*this < o); }
    bool operator<=(const CTime& o) const { return !(o < *this); }
    bool operator==(const CTime& o) const { return m_seconds == o.m_seconds && m_microseconds == o.m_microseconds; }
    bool operator!=(const CTime& o) const { return !(*this == o); }

private:
    uint32_t m_seconds = 0;
    uint32_t m_microseconds = 0;
};

// "YYYY.MM.DD hh:mm:ss.uuuuuu" (UTC); the stream's width and fill do not apply.
std::ostream& operator<<(std::ostream& os, const CTime& t);

// Count and scale are stored as given, neither reduced nor checked, so one value can have several
// forms, such as 1/2 and 500/1000.
class CRationalTime {
public:
    CRationalTime() = default;
    CRationalTime(int64_t count, int64_t scale) : m_count(count), m_scale(scale) {}
    // Lossless: 1 s + 500000 us becomes 1500000/1000000. The 64-bit count has room for the largest
    // seconds value.
    explicit CRationalTime(const CTime& t)
        : m_count(int64_t(t.seconds()) * 1000000 + t.microseconds()), m_scale(1000000) {}
    CRationalTime(const CRationalTime&) = default;
    CRationalTime& operator=(const CRationalTime&) = default;

    int64_t value() const { return m_count; }
    void setValue(int64_t count) { m_count = count; }
    int64_t scale() const { return m_scale; }
    // Reinterprets the count instead of converting it: 1500/1000 is 1.5 s, and after setScale(500)
    // it is 3 s.
    void setScale(int64_t scale) { m_scale = scale; }
    // Adds units of the current scale. The unsigned sum wraps on overflow, where a signed one
    // would be undefined.
    void addCount(int64_t units) { m_count = int64_t(uint64_t(m_count) + uint64_t(units)); }

    // Needs a zero scale too, so a default-constructed time (0/1000) is zero but not null.
    bool isNull() const { return m_count == 0 && m_scale == 0; }
    float toFloat() const { return float(m_count) / float(m_scale); }
    double toDouble() const { return double(m_count) / double(m_scale); }

    CRationalTime operator+(const CRationalTime& o) const;
    CRationalTime operator-(const CRationalTime& o) const;
    CRationalTime& operator+=(const CRationalTime& o) { return *this = *this + o; }
    CRationalTime& operator-=(const CRationalTime& o) { return *this = *this - o; }

    bool operator<(const CRationalTime& o) const;
    bool operator>(const CRationalTime& o) const { return o < *this; }
    bool operator<=(const CRationalTime& o) const { return !(*this > o); }
    bool operator>=(const CRationalTime& o) const { return !(*this < o); }
    // Same value (neither is smaller).
    bool operator==(const CRationalTime& o) const { return !(*this < o) && !(o < *this); }
    bool operator!=(const CRationalTime& o) const { return !(*this == o); }

private:
    int64_t m_count = 0;
    int64_t m_scale = 1000;
};

// "count/scale(seconds)", e.g. 1500/1000(1.5).
std::ostream& operator<<(std::ostream& os, const CRationalTime& t);

} // namespace mmt::niti
