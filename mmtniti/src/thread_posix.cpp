/*
 * Runs an object's ThreadMain on a POSIX thread and adds a loop variant that stops on request.
 * startThread creates the thread with the chosen scheduling, s_entry brackets ThreadMain with the
 * running and finished flags, and join reaps the handle. One lock guards the handle and stack
 * size, while the flags are atomic because the new thread writes them without that lock.
 * CLoopThread repeats loopBody until m_stop becomes 1, so it has to be stopped before it is
 * joined.
 */
#include <mmtniti/thread.h>

#include <atomic>
#include <pthread.h>
#include <sched.h>

#include <mmtniti/atomic.h>
#include <mmtniti/log.h>
#include <mmtniti/mutex.h>

namespace mmt::niti {

// hasHandle means there is a thread still to be joined or detached; finished tells whether its
// routine is over. Both are needed, since a thread that has ended keeps its handle until someone
// reaps it.
struct CThread::CPrivate {
    pthread_t handle{};
    bool hasHandle = false;
    pthread_attr_t attributes;
    uint32_t stackSize = 0;
    std::atomic<bool> running{false};
    // Set when the thread routine has finished; a started thread with this clear is alive.
    std::atomic<bool> finished{false};
    CMutex lock{false};
    std::atomic<uint64_t> startTimeUs{0};
};

CThread::CThread() : m_d(new CPrivate), m_error(0)
{
    pthread_attr_init(&m_d->attributes);
}

// The derived part of the object is already destroyed here, so a subclass should have its thread
// joined before this point, as CLoopThread does in its own destructor.
CThread::~CThread()
{
    if (m_d->running.load()) {
        MMT_ELOG(3) << "Thread still running while in destructor!!!!! "
                    << "JOIN THE THREAD!!! Bad error!!!";
    }
    join();
    pthread_attr_destroy(&m_d->attributes);
    delete m_d;
}

// Spreads the seven levels -3 to 3 over the system range in whole steps. For 1 to 99 the step is
// 98 / 6 = 16, so -3 gives 1, 0 gives 49 and 3 gives 97; the integer division can leave the top of
// the range unused.
int32_t CThread::s_mapPriority(int32_t priority, int32_t minimum, int32_t maximum)
{
    if (priority < -3)
        priority = -3;
    if (priority > 3)
        priority = 3;
    const int32_t step = (maximum - minimum) / 6;
    return minimum + int32_t(static_cast<unsigned>(float(priority + 3) * float(step) + 0.5f));
}

void CThread::startThread(int32_t priority, int32_t policy)
{
    CMutexLocker locker(&m_d->lock);
    if (m_d->hasHandle) {
        // A thread of ours is alive (or about to run): never create a second one.
        if (!m_d->finished.load())
            return;
        // Finished but not joined: reap it before the handle is reused.
        if (pthread_join(m_d->handle, nullptr) != 0)
            m_error = 3;
        m_d->hasHandle = false;
    }

    pthread_attr_t* attr = &m_d->attributes;
    if (m_d->stackSize != 0)
        pthread_attr_setstacksize(attr, m_d->stackSize);

    bool explicitSched = false;
    if (priority == kInheritPriority) {
        pthread_attr_setinheritsched(attr, PTHREAD_INHERIT_SCHED);
    } else {
        int sysPolicy = SCHED_RR;
        if (policy == kPolicyFifo) {
            sysPolicy = SCHED_FIFO;
        } else if (policy != kPolicyRoundRobin) {
            MMT_ELOG(0) << "bad scheduler specified!!! Falling "
                        << "back to SCHED_RR";
        }
        if (pthread_attr_setschedpolicy(attr, sysPolicy) != 0)
            MMT_ELOG(0) << "setting scheduler failed";
        // The policy is read back from the attributes so that the priority range matches what they
        // really hold, even if setting the policy failed.
        int readPolicy = 0;
        if (pthread_attr_getschedpolicy(attr, &readPolicy) != 0) {
            MMT_DLOG("thread", 1) << "unable to get scheduler policy "
                                  << "- unable to set thread priority";
        } else {
            const int minimum = sched_get_priority_min(readPolicy);
            const int maximum = sched_get_priority_max(readPolicy);
            if (minimum == -1 || maximum == -1) {
                MMT_DLOG("thread", 1) << "error in min or max "
                                      << "priority - unable to set thread priority";
            } else {
                const int32_t value = s_mapPriority(priority, minimum, maximum);
                if (pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED) != 0)
                    MMT_DLOG("thread", 1) << "setting EXPLICIT_SCHED failed";
                else
                    explicitSched = true;
                struct sched_param param {};
                param.sched_priority = value;
                if (pthread_attr_setschedparam(attr, &param) != 0)
                    MMT_DLOG("thread", 1) << "setting scheduler parameter failed";
                MMT_DLOG("thread", 3) << "scheduler parameters: (max prio=" << maximum << " min prio=" << minimum
                                      << ") PRIO=" << value;
            }
        }
    }

    // Must be cleared before pthread_create: a short thread could otherwise finish first and have
    // its finished mark wiped out here.
    m_d->finished = false;
    int rc = pthread_create(&m_d->handle, attr, &CThread::s_entry, this);
    if (rc != 0 && explicitSched) {
        // Real-time scheduling refused (typically EPERM without privilege): run anyway.
        MMT_ELOG(0) << "explicit thread scheduling refused (error " << rc
                    << ") - starting with inherited scheduling";
        pthread_attr_setinheritsched(attr, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(&m_d->handle, attr, &CThread::s_entry, this);
    }
    if (rc != 0) {
        // With no thread created, this undoes the clearing above.
        m_d->finished = true;
        m_error = 2;
        return;
    }
    m_d->hasHandle = true;
}

void* CThread::s_entry(void* self)
{
    CThread* t = static_cast<CThread*>(self);
    CPrivate* d = t->m_d;
    // The start time is stored before running is set, so whoever sees the thread running also
    // finds its start time.
    d->startTimeUs = CTime::s_systemTime().toMicroseconds();
    d->running = true;
    t->ThreadMain();
    d->running = false;
    d->finished = true;
    return nullptr;
}

void CThread::join()
{
    pthread_t handle;
    {
        // Taking the handle and clearing hasHandle under the lock gives the handle to one caller
        // only; a second join returns at once without waiting. The wait itself happens outside the
        // lock, so the thread can still call methods that take it.
        CMutexLocker locker(&m_d->lock);
        if (!m_d->hasHandle)
            return;
        handle = m_d->handle;
        m_d->hasHandle = false;
    }
    if (pthread_equal(handle, pthread_self())) {
        // A thread cannot wait for itself; let it clean up when it ends.
        pthread_detach(handle);
        return;
    }
    if (pthread_join(handle, nullptr) != 0)
        m_error = 3;
}

void CThread::setStackSize(uint32_t bytes)
{
    CMutexLocker locker(&m_d->lock);
    // Takes effect at the next startThread; 0 makes that call leave the stack attribute alone.
    m_d->stackSize = bytes;
}

uint32_t CThread::stackSize() const
{
    CMutexLocker locker(&m_d->lock);
    return m_d->stackSize;
}

bool CThread::isRunning() const
{
    return m_d->running.load();
}

CTime CThread::startTime() const
{
    return CTime::fromMicroseconds(m_d->startTimeUs.load());
}

void CThread::setThreadName(const std::string& name)
{
    CMutexLocker locker(&m_d->lock);
    // Names the calling thread, so it has to be called from within ThreadMain to name this
    // object's thread.
    const int rc = pthread_setname_np(pthread_self(), name.c_str());
    if (rc != 0)
        MMT_DLOG("thread", 1) << "Error in pthread_setname_np(): " << rc;
}

CLoopThread::~CLoopThread()
{
    stopAndJoin();
}

void CLoopThread::stopAndJoin()
{
    stop();
    join();
}

void CLoopThread::start(int32_t priority, int32_t policy)
{
    // The old stop request is cleared before the thread exists; otherwise ThreadMain could still
    // read 1 and leave without one loopBody.
    atomicCompareAndSwap(&m_stop, 1, 0);
    startThread(priority, policy);
}

int32_t CLoopThread::stop()
{
    return atomicCompareAndSwap(&m_stop, 0, 1);
}

bool CLoopThread::isStopRequested()
{
    return atomicLoad(&m_stop) == 1;
}

void CLoopThread::ThreadMain()
{
    onStart();
    // The flag is read only between passes, so stop does not interrupt a loopBody that is under
    // way. A stop that arrives during onStart means no pass runs at all.
    while (atomicLoad(&m_stop) != 1)
        loopBody();
}

} // namespace mmt::niti
