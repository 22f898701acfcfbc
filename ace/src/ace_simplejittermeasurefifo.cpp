/*
 * Turns packet arrival times and media timestamps into a running relative delay, and reports
 * jitter as the spread between the largest and smallest delay in the window. pushPacket measures
 * each packet against the one before it, adds the difference to the last delay and pushes the sum
 * into m_delays, which jitter only reads. The first packet with a timescale just sets the
 * reference and records no delay.
 */
#include <ace/ace_simplejittermeasurefifo.h>

#include <algorithm>
#include <climits>
#include <iomanip>

#include <mmtniti/log.h>

namespace mmt::ace {

namespace {
constexpr const char* kTag = "jittermeasurefifo";
constexpr int64_t kResetLimitUs = 60000000;
} // namespace

bool CSimpleJitterMeasureFifo::setWindowSize(uint32_t n)
{
    MMT_DLOG(kTag, 5) << "entries: " << m_delays.size() << ", new window size: " << n;
    m_delays.setLimit(n);
    return true;
}

void CSimpleJitterMeasureFifo::pushPacket(const mmt::niti::CTime& arrival, const mmt::niti::CRationalTime& media)
{
    const int64_t arrivalUs = int64_t(arrival.toMicroseconds());
    if (m_lastMediaTime.scale() == 0) {
        if (media.scale() == 0) {
            MMT_DLOG(kTag, 1) << "NO TIMESCALE SET! IGNORING FOR NOW";
            return;
        }
        m_lastArrivalUs = arrivalUs;
        m_lastMediaTime = media;
        return;
    }
    // A zero scale carries no media time: measure against the last scale.
    const int64_t scale = media.scale() != 0 ? media.scale() : m_lastMediaTime.scale();
    int64_t lastCount = m_lastMediaTime.value();
    if (m_lastMediaTime.scale() != scale) {
        const int64_t oldScale = m_lastMediaTime.scale();
        // Rescales the old count with rounding, so 160 at 8000 becomes 320 at 16000; the 128-bit
        // product cannot overflow.
        lastCount = int64_t((__int128(lastCount) * scale + oldScale / 2) / oldScale);
    }
    // Subtracting in unsigned 32 bits keeps the step right across a wrap: 0xFFFFFF00 to 0x100
    // gives 512.
    const int32_t d = int32_t(uint32_t(uint64_t(media.value())) - uint32_t(uint64_t(lastCount)));
    const int64_t mediaStepUs = int64_t((__int128(d) * 1000000 + scale / 2) / scale);

    // An arrival gap of 25 ms against a media step of 20 ms raises the delay by 5 ms.
    int64_t delay = m_lastDelayUs + (arrivalUs - m_lastArrivalUs) - mediaStepUs;
    m_lastArrivalUs = arrivalUs;
    m_lastMediaTime = mmt::niti::CRationalTime(media.value(), scale);

    if (delay < -kResetLimitUs || delay > kResetLimitUs) {
        MMT_DLOG(kTag, 1) << "resetting last delay, last value: " << delay / 1000 << "ms";
        // The next packet builds on zero, so one clock jump does not carry into later delays.
        m_lastDelayUs = 0;
        // Still recorded, kept within the 32-bit range of the delay list.
        delay = delay < 0 ? std::max<int64_t>(delay, INT32_MIN) : std::min<int64_t>(delay, INT32_MAX);
    } else {
        m_lastDelayUs = delay;
    }

    m_delays.push(int32_t(delay));

    if (m_dumpFile.is_open()) {
        m_dumpFile << std::fixed << std::setprecision(6) << double(arrivalUs) / 1e6 << ";"
                   << double(media.value()) / double(scale) << ";" << double(delay) / 1e6 << ";";
    }
}

bool CSimpleJitterMeasureFifo::jitter(int32_t& out) const
{
    // A spread needs two delays; until then out is left untouched.
    if (m_delays.size() < 2)
        return false;
    out = int32_t(int64_t(m_delays.largest()) - int64_t(m_delays.smallest()));
    return true;
}

} // namespace mmt::ace
