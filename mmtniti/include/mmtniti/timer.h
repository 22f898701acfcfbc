// Periodic (or single-shot) timer thread with drift correction.
//
// Derive, implement onTimer(), construct with the interval, start(); stop() and join (the
// destructor stops and joins a running timer). A subclass whose onTimer uses its own members
// calls stopAndJoin() in its own destructor: by the time ~CTimer runs, those members are gone. Ticks follow a fixed schedule of start +
// k * interval; a tick that is late by more than one interval drops the missed ticks
// (they are not replayed) and logs a warning at level 3 under "timer".
#pragma once

#include <atomic>
#include <cstdint>

#include <mmtniti/mutex.h>
#include <mmtniti/thread.h>
#include <mmtniti/timevalue.h>
#include <mmtniti/waitcondition.h>

namespace mmt::niti {

class CTimer : public CThread {
public:
    ~CTimer() override;

    virtual void start(int32_t priority = kInheritPriority, int32_t policy = kPolicyRoundRobin);
    // Sets the stop flag and wakes the timer thread; join() afterwards to wait for it.
    void stop();

    uint64_t intervalMs();
    void setInterval(const CTime& interval);

    // Milliseconds the last tick was late (negative: woke early) and the worst seen.
    int32_t lastDelayMs();
    int32_t worstDelayMs();

protected:
    // interval between ticks; maxRunTime (when not zero) ends a periodic timer after that
    // long; singleShot fires once.
    explicit CTimer(const CTime& interval, bool singleShot = false, const CTime& maxRunTime = CTime());

    // Requests the stop and waits for the timer thread.
    void stopAndJoin();

    void ThreadMain() override;
    // Called once per tick on the timer thread, with no timer lock held.
    virtual void onTimer() = 0;

private:
    CTime m_interval;
    CMutex m_dataLock{false};
    CTime m_maxRunTime;
    bool m_singleShot;
    CTime m_startTime;
    bool m_stop = false;
    int32_t m_lastDelay = 0;
    int32_t m_worstDelay = 0;
    std::atomic<bool> m_restartPending{false};
    CMutex m_waitLock{false};
    CWaitCondition m_wakeUp;
    CTime m_nextTick;
};

} // namespace mmt::niti
