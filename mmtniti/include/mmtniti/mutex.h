// Non-throwing mutex and scoped lock over POSIX threads.
//
//   mmt::niti::CMutex m(false);            // true: recursive
//   { mmt::niti::CMutexLocker lock(&m); ... }
//
// Failures are recorded in a sticky error state (0 none, 1 create/destroy failed,
// 3 lock failed, 4 unlock failed); nothing throws.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace mmt::niti {

class CMutex {
public:
    explicit CMutex(bool recursive = false);
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void lock();
    void unlock();
    // Non-blocking attempt; true when the lock was taken.
    bool tryLock();
    int32_t errorState() const { return m_error; }

    // The system mutex, for wait conditions.
    pthread_mutex_t* nativeHandle() { return m_mutex; }

private:
    pthread_mutex_t* m_mutex;
    int32_t m_error;
};

// Locks the mutex (may be null) for its own lifetime. Error state 2 when the mutex reports
// a non-zero error state after the lock or the unlock.
class CMutexLocker {
public:
    explicit CMutexLocker(CMutex* mutex);
    explicit CMutexLocker(CMutex& mutex) : CMutexLocker(&mutex) {}
    ~CMutexLocker();
    CMutexLocker(const CMutexLocker&) = delete;
    CMutexLocker& operator=(const CMutexLocker&) = delete;

    int32_t errorState() const { return m_error; }

private:
    CMutex* m_mutex;
    int32_t m_error;
};

} // namespace mmt::niti
