/*
 * Implements wall-clock time values and rational times. CTime keeps unsigned seconds plus
 * microseconds, and its operators carry or borrow between the two. CRationalTime adds and
 * subtracts through combine, which brings both operands to a common scale with wrapping 64-bit
 * arithmetic, while its comparison uses 128-bit products where it can and doubles as the last
 * resort.
 */
#include <mmtniti/timevalue.h>

#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <sys/time.h>

#include <mmtniti/log.h>

namespace mmt::niti {

CTime CTime::s_systemTime()
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        MMT_DLOG("time", 1) << "Error in getting system time using system clock!";
        return CTime();
    }
    return CTime(uint32_t(tv.tv_sec), uint32_t(tv.tv_usec));
}

CTime CTime::operator+(const CTime& o) const
{
    uint32_t s = m_seconds + o.m_seconds;
    uint32_t us = m_microseconds + o.m_microseconds;
    // One carry is enough as long as both operands hold less than a million microseconds: 1.7 s +
    // 2.6 s gives 1300000, which becomes 300000 with 4 seconds.
    if (us >= 1000000u) {
        s += 1;
        us -= 1000000u;
    }
    return CTime(s, us);
}

CTime CTime::operator-(const CTime& o) const
{
    uint32_t s = m_seconds - o.m_seconds;
    uint32_t us;
    // Borrows a second: 5.2 s - 3.7 s gives 2 - 1 = 1 second and 200000 + 1000000 - 700000 =
    // 500000 microseconds. Seconds are unsigned, so subtracting a later time wraps to a huge
    // value; compare first.
    if (m_microseconds < o.m_microseconds) {
        s -= 1;
        us = m_microseconds + 1000000u - o.m_microseconds;
    } else {
        us = m_microseconds - o.m_microseconds;
    }
    return CTime(s, us);
}

std::ostream& operator<<(std::ostream& os, const CTime& t)
{
    time_t secs = time_t(t.seconds());
    struct tm tmv {};
    gmtime_r(&secs, &tmv);
    std::ostringstream ss;
    ss << (tmv.tm_year + 1900) << '.' << std::setfill('0') << std::setw(2) << (tmv.tm_mon + 1) << '.'
       << std::setw(2) << tmv.tm_mday << ' ' << std::setw(2) << tmv.tm_hour << ':' << std::setw(2) << tmv.tm_min
       << ':' << std::setw(2) << tmv.tm_sec << '.' << std::setw(6) << t.microseconds();
    const std::string text = ss.str();
    // The text is built in a separate stream to keep the caller's fill and number format out of
    // it. write ignores the field width, so the width is reset by hand as a formatted output would
    // do.
    os.width(0);
    return os.write(text.data(), std::streamsize(text.size()));
}

namespace {

int64_t gcd64(int64_t a, int64_t b)
{
    // Returning 1 for a zero input keeps the result usable as a divisor.
    if (a == 0 || b == 0)
        return 1;
    uint64_t x = uint64_t(a < 0 ? -a : a);
    uint64_t y = uint64_t(b < 0 ? -b : b);
    if (x < y)
        std::swap(x, y);
    while (y != 0) {
        uint64_t r = x % y;
        x = y;
        y = r;
    }
    return int64_t(x);
}

// Signed overflow is undefined in C++, so the three helpers compute in unsigned arithmetic, where
// it wraps.
int64_t wrapMul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
int64_t wrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t wrapSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }

CRationalTime combine(const CRationalTime& a, const CRationalTime& b, bool add)
{
    if (a.scale() == b.scale())
        return CRationalTime(add ? wrapAdd(a.value(), b.value()) : wrapSub(a.value(), b.value()), a.scale());
    // A zero scale belongs only to the null value; treat it as "no value" and keep the other.
    if (a.scale() == 0)
        return add ? b : CRationalTime(wrapSub(0, b.value()), b.scale());
    if (b.scale() == 0)
        return a;
    // For 1/4 + 1/6 the divisor g is 2, t is 3 and z is 2, so the common scale is 12 and the sum
    // 3/12 + 2/12 = 5/12. Dividing by g first keeps the products small; the result is not reduced.
    const int64_t g = gcd64(a.scale(), b.scale());
    const int64_t t = b.scale() / g;
    const int64_t common = wrapMul(a.scale(), t);
    const int64_t z = a.scale() / g;
    const int64_t ca = wrapMul(a.value(), t);
    const int64_t cb = wrapMul(b.value(), z);
    return CRationalTime(add ? wrapAdd(ca, cb) : wrapSub(ca, cb), common);
}

bool inNarrowRange(int64_t v) { return v > -2147483648LL && v < 4294967295LL; }

} // namespace

CRationalTime CRationalTime::operator+(const CRationalTime& o) const { return combine(*this, o, true); }
CRationalTime CRationalTime::operator-(const CRationalTime& o) const { return combine(*this, o, false); }

bool CRationalTime::operator<(const CRationalTime& o) const
{
    // Zero equals zero whatever the scales are.
    if (m_count == 0 && o.m_count == 0)
        return false;
    if (m_scale == o.m_scale)
        return m_count < o.m_count;
    // Equal counts: the larger scale is the smaller value. With positive scales the exact
    // comparison below also gets negative counts right, where that rule is reversed.
    if (m_count == o.m_count && !(m_scale > 0 && o.m_scale > 0))
        return m_scale > o.m_scale;
    // Zero scales (only the null value) cannot be divided by; compare as doubles.
    if (m_scale != 0 && o.m_scale != 0) {
        // Whole parts settle most cases without multiplying. For 7/2 and 10/3 both are 3, so the
        // cross products 21 and 20 decide that 7/2 is not the smaller.
        const int64_t wa = m_count / m_scale;
        const int64_t wb = o.m_count / o.m_scale;
        if (wa != wb)
            return wa < wb;
        // Cross products, exact in 128 bits (64 bits can overflow for 32-bit inputs).
        if (m_scale > 0 && o.m_scale > 0)
            return __int128(m_count) * o.m_scale < __int128(o.m_count) * m_scale;
        if (inNarrowRange(m_count) && inNarrowRange(o.m_count) && inNarrowRange(m_scale) && inNarrowRange(o.m_scale))
            return __int128(m_count) * o.m_scale < __int128(o.m_count) * m_scale;
    }
    return toDouble() < o.toDouble();
}

std::ostream& operator<<(std::ostream& os, const CRationalTime& t)
{
    return os << t.value() << '/' << t.scale() << '(' << t.toDouble() << ')';
}

} // namespace mmt::niti
