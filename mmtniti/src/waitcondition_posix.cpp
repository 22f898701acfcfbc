/*
 * Wraps a POSIX condition variable whose timeouts are given as spans. Both wait overloads end in
 * waitUntil, which turns the span into an absolute monotonic deadline, because
 * pthread_cond_timedwait expects a point in time. The caller holds the mutex on entry and holds it
 * again on return, which is also what protects the plain waiters counter.
 */
#include <mmtniti/waitcondition.h>

#include <cerrno>
#include <ctime>

#include <mmtniti/log.h>

namespace mmt::niti {

struct CWaitCondition::CPrivate {
    pthread_cond_t cond;
    int32_t waiters = 0;
    pthread_mutex_t mutex;
};

CWaitCondition::CWaitCondition() : m_d(new CPrivate), m_error(0)
{
    // Deadlines on the monotonic clock: a step of the wall clock neither stalls nor cuts a wait.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_d->cond, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_init(&m_d->mutex, nullptr);
}

CWaitCondition::~CWaitCondition()
{
    pthread_cond_destroy(&m_d->cond);
    pthread_mutex_destroy(&m_d->mutex);
    delete m_d;
}

bool CWaitCondition::wait(CMutex& mutex, uint32_t timeoutMs)
{
    // kInfinite is a marker, not a length, so it must be caught before the conversion to
    // microseconds.
    if (timeoutMs == kInfinite)
        return waitUntil(mutex, true, 0);
    return waitUntil(mutex, false, uint64_t(timeoutMs) * 1000u);
}

bool CWaitCondition::wait(CMutex& mutex, const CTime& timeout)
{
    return waitUntil(mutex, false, timeout.toMicroseconds());
}

bool CWaitCondition::waitUntil(CMutex& mutex, bool unlimited, uint64_t timeoutUs)
{
    pthread_mutex_t* native = mutex.nativeHandle();
    if (!native) {
        m_error = 1;
        return false;
    }
    ++m_d->waiters;
    int rc;
    if (unlimited) {
        rc = pthread_cond_wait(&m_d->cond, native);
    } else {
        struct timespec now;
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
            --m_d->waiters;
            return false;
        }
        // Adding in microseconds and splitting afterwards keeps tv_nsec below one second, as the
        // call demands: 5.9 s plus 300000 gives 6200000, hence 6 s and 200000000 ns.
        const uint64_t deadline = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u + timeoutUs;
        struct timespec ts;
        ts.tv_sec = time_t(deadline / 1000000u);
        ts.tv_nsec = long((deadline % 1000000u) * 1000u);
        rc = pthread_cond_timedwait(&m_d->cond, native, &ts);
    }
    if (m_d->waiters == 0) {
        m_error = 1;
        return false;
    }
    --m_d->waiters;
    switch (rc) {
    case 0:
        // POSIX allows a wait to return without a signal, so true does not prove that the awaited
        // condition holds; callers test it again in a loop, as CTimer::ThreadMain does.
        return true;
    case ETIMEDOUT:
        return false;
    case EINTR:
        MMT_DLOG_AT("waitcondition", 1, "wait") << "wait condition was interrupted by another signal";
        return false;
    default:
        m_error = 1;
        return false;
    }
}

void CWaitCondition::wakeOne()
{
    if (pthread_cond_signal(&m_d->cond) != 0)
        m_error = 2;
}

void CWaitCondition::wakeAll()
{
    if (pthread_cond_broadcast(&m_d->cond) != 0)
        m_error = 2;
}

} // namespace mmt::niti
