/*
 * Wraps a heap-allocated pthread mutex and a scoped locker that locks in its constructor and
 * unlocks in its destructor. Failures are not thrown but kept in m_error, which later successful
 * calls do not reset.
 */
#include <mmtniti/mutex.h>

#include <cstdlib>

namespace mmt::niti {

CMutex::CMutex(bool recursive)
    : m_mutex(static_cast<pthread_mutex_t*>(std::calloc(1, sizeof(pthread_mutex_t))))
    , m_error(1)
{
    // m_error starts at 1, so each early return leaves a failed setup on record.
    if (!m_mutex)
        return;
    if (recursive) {
        pthread_mutexattr_t attr;
        if (pthread_mutexattr_init(&attr) != 0)
            return;
        bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0;
        ok = ok && pthread_mutex_init(m_mutex, &attr) == 0;
        // The destroy call stands first so that it runs even after a failed step.
        ok = (pthread_mutexattr_destroy(&attr) == 0) && ok;
        if (ok)
            m_error = 0;
    } else if (pthread_mutex_init(m_mutex, nullptr) == 0) {
        m_error = 0;
    }
}

CMutex::~CMutex()
{
    if (!m_mutex)
        return;
    if (pthread_mutex_destroy(m_mutex) != 0)
        m_error = 1;
    std::free(m_mutex);
    m_mutex = nullptr;
}

void CMutex::lock()
{
    if (!m_mutex || pthread_mutex_lock(m_mutex) != 0)
        m_error = 3;
}

void CMutex::unlock()
{
    if (!m_mutex || pthread_mutex_unlock(m_mutex) != 0)
        m_error = 4;
}

bool CMutex::tryLock()
{
    return m_mutex && pthread_mutex_trylock(m_mutex) == 0;
}

CMutexLocker::CMutexLocker(CMutex* mutex) : m_mutex(mutex), m_error(0)
{
    // A null mutex turns the locker into a no-op.
    if (m_mutex) {
        m_mutex->lock();
        if (m_mutex->errorState() != 0)
            m_error = 2;
    }
}

CMutexLocker::~CMutexLocker()
{
    if (m_mutex) {
        m_mutex->unlock();
        if (m_mutex->errorState() != 0)
            m_error = 2;
    }
}

} // namespace mmt::niti
