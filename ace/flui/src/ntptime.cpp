/*
 * Converts Unix time to NTP form, 32-bit seconds plus a 32-bit binary fraction, and subtracts and
 * orders such values.
 */
#include <flui/ntptime.h>

namespace mmt::flui {

// Adding 500000 before dividing rounds to the nearest fraction step: 500000 microseconds become
// 0x80000000.
CNtpTime::CNtpTime(const mmt::niti::CTime& time)
    : m_seconds(time.seconds() + s_unixEpochOffset),
      m_fraction(uint32_t(((uint64_t(time.microseconds()) << 32) + 500000u) / 1000000u))
{
}

CNtpTime CNtpTime::s_now()
{
    return CNtpTime(mmt::niti::CTime::s_systemTime());
}

CNtpTime operator-(const CNtpTime& a, const CNtpTime& b)
{
    const uint64_t x = (uint64_t(a.seconds()) << 32) | a.fraction();
    const uint64_t y = (uint64_t(b.seconds()) << 32) | b.fraction();
    // One 64-bit subtraction borrows across the fields: 2.25 s - 1.5 s gives seconds 0, fraction
    // 0xC0000000.
    const uint64_t d = x - y;
    return CNtpTime(uint32_t(d >> 32), uint32_t(d));
}

bool operator>(const CNtpTime& a, const CNtpTime& b)
{
    if (a.seconds() != b.seconds())
        return a.seconds() > b.seconds();
    return a.fraction() > b.fraction();
}

} // namespace mmt::flui
