#pragma once
// CNtpTime: 64-bit NTP time stamp, seconds since 1900-01-01 00:00 UTC and a fraction in units
// of 2^-32 s.
// Not run by the app: only RTCP, which the app does not run, uses it.
#include <cstdint>

#include <mmtniti/timevalue.h>

namespace mmt::flui {

class CNtpTime {
public:
    // Seconds from 1900 to 1970.
    static constexpr uint32_t s_unixEpochOffset = 2208988800u;

    CNtpTime() = default;
    CNtpTime(uint32_t seconds, uint32_t fraction) : m_seconds(seconds), m_fraction(fraction) {}
    // Unix seconds moved to the NTP epoch (modulo 2^32); microseconds scaled to 2^-32 s, rounded.
    explicit CNtpTime(const mmt::niti::CTime& time);

    // The current wall-clock time.
    static CNtpTime s_now();

    uint32_t seconds() const { return m_seconds; }
    uint32_t fraction() const { return m_fraction; }
    void setSeconds(uint32_t seconds) { m_seconds = seconds; }
    void setFraction(uint32_t fraction) { m_fraction = fraction; }

    // Compact format (1/65536 s): low 16 bits of the seconds, high 16 bits of the fraction.
    uint32_t middle32() const { return (m_seconds << 16) | (m_fraction >> 16); }

private:
    uint32_t m_seconds = 0;
    uint32_t m_fraction = 0;
};

// Difference modulo 2^64 (the fraction borrows from the seconds).
CNtpTime operator-(const CNtpTime& a, const CNtpTime& b);
// True when a is later than b (seconds unsigned, then fractions).
bool operator>(const CNtpTime& a, const CNtpTime& b);

} // namespace mmt::flui
