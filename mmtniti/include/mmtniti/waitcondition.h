// Condition variable with millisecond or CTime time-outs.
//
//   CMutexLocker lock(&m);
//   while (!ready) if (!cond.wait(m, 100)) { /* timed out */ }
//   ... elsewhere, holding m: ready = true; cond.wakeOne();
//
// wait() returns true when signalled before the deadline (spurious wake-ups included),
// false on time-out. kInfinite waits without limit. Error state: 0 none, 1 a wait failed,
// 2 signalling failed.
#pragma once

#include <cstdint>

#include <mmtniti/mutex.h>
#include <mmtniti/timevalue.h>

namespace mmt::niti {

class CWaitCondition {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    CWaitCondition();
    ~CWaitCondition();
    CWaitCondition(const CWaitCondition&) = delete;
    CWaitCondition& operator=(const CWaitCondition&) = delete;

    // The caller holds mutex locked; it is released while waiting and taken again.
    bool wait(CMutex& mutex, uint32_t timeoutMs);
    bool wait(CMutex* mutex, uint32_t timeoutMs) { return mutex ? wait(*mutex, timeoutMs) : false; }
    bool wait(CMutex& mutex, const CTime& timeout);
    bool wait(CMutex* mutex, const CTime& timeout) { return mutex ? wait(*mutex, timeout) : false; }

    void wakeOne();
    void wakeAll();

    int32_t errorState() const { return m_error; }

private:
    struct CPrivate;
    bool waitUntil(CMutex& mutex, bool unlimited, uint64_t timeoutUs);

    CPrivate* m_d;
    int32_t m_error;
};

} // namespace mmt::niti
