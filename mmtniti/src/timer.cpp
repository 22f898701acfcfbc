/*
 * Calls onTimer once or at a steady interval from a thread of its own. ThreadMain sleeps on
 * m_wakeUp until the next tick or a stop request, measures how late it woke, runs the callback and
 * plans the next wait from the schedule. m_waitLock guards the stop flag and the sleep, while
 * m_dataLock guards the interval and the delay figures. Neither is held during onTimer, so the
 * callback can call stop or setInterval.
 */
#include <mmtniti/timer.h>

#include <mmtniti/log.h>

#include <ctime>

namespace mmt::niti {

CTimer::CTimer(const CTime& interval, bool singleShot, const CTime& maxRunTime)
    : m_interval(interval), m_maxRunTime(maxRunTime), m_singleShot(singleShot)
{
}

CTimer::~CTimer()
{
    // Stops and reaps the thread whatever state it is in (running, finished or about to run).
    stopAndJoin();
    m_restartPending = false;
}

void CTimer::stopAndJoin()
{
    stop();
    join();
}

void CTimer::start(int32_t priority, int32_t policy)
{
    // A single-shot run leaves this flag set; its thread is reaped here before a new one starts.
    if (m_restartPending) {
        stopAndJoin();
        m_restartPending = false;
    }
    if (!isRunning()) {
        CMutexLocker lock(&m_waitLock);
        m_stop = false;
    }
    startThread(priority, policy);
}

void CTimer::stop()
{
    // Setting the flag under the lock closes the gap between the sleeper's test of m_stop and its
    // wait; without it the wake-up could fall into that gap and be lost.
    CMutexLocker lock(&m_waitLock);
    m_stop = true;
    m_wakeUp.wakeOne();
}

uint64_t CTimer::intervalMs()
{
    CMutexLocker lock(&m_dataLock);
    return m_interval.toMilliseconds();
}

void CTimer::setInterval(const CTime& interval)
{
    CMutexLocker lock(&m_dataLock);
    m_interval = interval;
}

int32_t CTimer::lastDelayMs()
{
    CMutexLocker lock(&m_dataLock);
    return m_lastDelay;
}

int32_t CTimer::worstDelayMs()
{
    CMutexLocker lock(&m_dataLock);
    return m_worstDelay;
}

namespace {
int32_t spanMs(const CTime& t) { return int32_t(t.toMilliseconds()); }

// The schedule runs on the monotonic clock, so that a step of the wall clock moves no tick.
CTime monotonicNow()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return CTime();
    return CTime(uint32_t(ts.tv_sec), uint32_t(ts.tv_nsec / 1000));
}
} // namespace

void CTimer::ThreadMain()
{
    if (m_singleShot)
        m_restartPending = true;
    CTime waitSpan;
    {
        CMutexLocker lock(&m_dataLock);
        m_startTime = monotonicNow();
        m_lastDelay = 0;
        m_worstDelay = 0;
        m_nextTick = m_startTime + m_interval;
        waitSpan = m_interval;
    }
    for (;;) {
        {
            // Sleep out the span; only a stop request ends the wait early (a spurious
            // wake-up just waits again).
            CMutexLocker lock(&m_waitLock);
            // The deadline is fixed once per tick, so waking early and waiting again does not
            // lengthen the sleep.
            const CTime deadline = monotonicNow() + waitSpan;
            while (!m_stop) {
                const CTime now = monotonicNow();
                if (now >= deadline)
                    break;
                m_wakeUp.wait(m_waitLock, deadline - now);
            }
            if (m_stop)
                break;
        }
        CTime now = monotonicNow();
        {
            CMutexLocker lock(&m_dataLock);
            if (now >= m_nextTick) {
                CTime lateness = now - m_nextTick;
                m_lastDelay = spanMs(lateness);
                if (lateness > m_interval) {
                    MMT_DLOG("timer", 3) << "WARNING in CTimer! Timer delay exceeds interval: " << m_lastDelay
                                         << " ms.";
                    // Missed ticks are dropped, not made up. With an interval of 100 ms and a
                    // lateness of 250 ms the schedule moves on by 200 ms and 50 ms remain, while
                    // m_lastDelay keeps the 250. A zero interval would loop here for ever, hence
                    // the test.
                    while (lateness > m_interval && !m_interval.isZero()) {
                        m_nextTick += m_interval;
                        lateness -= m_interval;
                    }
                }
            } else {
                // A wake-up ahead of the tick is recorded as a negative delay.
                m_lastDelay = -spanMs(m_nextTick - now);
            }
        }
        if (!m_singleShot && !m_maxRunTime.isZero() && monotonicNow() - m_startTime > m_maxRunTime) {
            CMutexLocker lock(&m_waitLock);
            m_stop = true;
            break;
        }
        onTimer();
        if (m_singleShot)
            break;
        {
            CMutexLocker lock(&m_dataLock);
            // The next tick counts from the planned one, not from the end of onTimer, so callback
            // time does not add up as drift: at 100 ms, a callback of 30 ms leaves a wait of about
            // 70. If the tick has already passed, the wait is zero.
            m_nextTick += m_interval;
            const CTime after = monotonicNow();
            waitSpan = after < m_nextTick ? m_nextTick - after : CTime();
            if (m_lastDelay > m_worstDelay)
                m_worstDelay = m_lastDelay;
        }
    }
}

} // namespace mmt::niti
