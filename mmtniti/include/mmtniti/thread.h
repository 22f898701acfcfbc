// Threads over POSIX threads.
//
// CThread: derive, implement ThreadMain(), call startThread(priority, policy), later join().
// CLoopThread: onStart() once, then loopBody() until stop() is requested; the owner joins.
//
// Priority kInheritPriority (-4) inherits the creating thread's scheduling (the policy is then
// ignored); -3 (lowest) .. 3 (highest) maps into the policy's range. Policy 1 round-robin,
// 2 FIFO. When the system refuses real-time scheduling (no privilege) the thread still starts
// with inherited scheduling and the fallback is logged.
//
// Error state: 0 none, 2 thread creation failed, 3 joining failed.
#pragma once

#include <cstdint>
#include <string>

#include <mmtniti/timevalue.h>

namespace mmt::niti {

class CThread {
public:
    static constexpr int32_t kInheritPriority = -4;
    static constexpr int32_t kPolicyRoundRobin = 1;
    static constexpr int32_t kPolicyFifo = 2;

    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread unless one is already started and not yet finished. A finished but
    // unjoined thread is joined first. Failure shows in errorState().
    virtual void startThread(int32_t priority = kInheritPriority, int32_t policy = kPolicyRoundRobin);

    // Waits for a started thread and forgets its handle; does nothing otherwise.
    void join();

    // True from the moment the thread entered its routine until ThreadMain returned.
    bool isRunning() const;
    int32_t errorState() const { return m_error; }

    // Names the calling thread (the platform names only the caller); a name the platform
    // refuses (more than 15 characters) is logged and the thread keeps its name.
    void setThreadName(const std::string& name);

    // Stack size for the next start; 0 (the default) or a size the platform refuses keeps
    // the platform's default.
    void setStackSize(uint32_t bytes);
    uint32_t stackSize() const;

    // When the running thread started (0 before the first start).
    CTime startTime() const;

    // Maps priority -3..3 into [minimum, maximum] (seven steps of (max - min) / 6).
    static int32_t s_mapPriority(int32_t priority, int32_t minimum, int32_t maximum);

protected:
    virtual void ThreadMain() = 0;

private:
    struct CPrivate;
    static void* s_entry(void* self);

    CPrivate* m_d;
    int32_t m_error;
};

// Destruction: ~CLoopThread stops and joins a running loop, so that ~CThread never waits for a
// loop nobody stopped. A subclass whose loopBody uses its own members calls stopAndJoin() in its
// own destructor: by the time ~CLoopThread runs, those members are gone.
class CLoopThread : public CThread {
public:
    CLoopThread() = default;
    ~CLoopThread() override;

    // Clears a previous stop request (1 -> 0), then starts the thread.
    virtual void start(int32_t priority = kInheritPriority, int32_t policy = kPolicyRoundRobin);

    // Requests the loop to end after the current round (0 -> 1); returns the previous value.
    // Does not wait: call join() afterwards.
    int32_t stop();

    bool isStopRequested();

protected:
    // Requests the stop and waits for the thread.
    void stopAndJoin();

    void ThreadMain() override;
    virtual void onStart() {}
    // One round of work; must return regularly (the stop flag is tested between rounds).
    virtual void loopBody() = 0;

private:
    int32_t m_stop = 0;
};

} // namespace mmt::niti
