/*
 * Runs real threads through CThread and CLoopThread and checks starting, joining, restarting,
 * scheduling, naming and destruction. Small subclasses override the thread's entry points and
 * publish what they saw through atomics, which the test bodies poll with waitFor. The plain
 * strings of the naming thread are read only after join, which orders the reads after the thread's
 * writes. Gates hold a thread in a known state; a gate has to be opened before join, or the join
 * never returns. Log captures let the tests check messages as well as state.
 */
#include <mmtniti/log.h>
#include <mmtniti/mutex.h>
#include <mmtniti/thread.h>
#include <mmtniti/waitcondition.h>

#include <gtest/gtest.h>
#include <hfxtest/logcapture.h>
#include <hfxtest/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using mmt::niti::CLoopThread;
using mmt::niti::CThread;
using hfx::test::waitFor;

namespace {

// Runs until released; counts how many times ThreadMain ran.
class CGateThread : public CThread {
public:
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // -1 is no Linux policy number, so it marks that ThreadMain has not stored its policy yet.
    std::atomic<int> policySeen{-1};

protected:
    void ThreadMain() override
    {
        // Counted before the gate, so a test can see that the thread has begun while it is still
        // held.
        ++runs;
        int policy = 0;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        policySeen = policy;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Asks the system for the stack its own thread really got, instead of relying on the size the
// object was told to use.
class CStackThread : public CThread {
public:
    std::atomic<size_t> seen{0};

protected:
    void ThreadMain() override
    {
        pthread_attr_t attr;
        // Starts at 1, not 0: if the query fails, seen still becomes non-zero, so the test's wait
        // ends and the size check reports the failure.
        size_t size = 1;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        seen = size;
    }
};

// Names itself; records its name before and after.
class CNamingThread : public CThread {
public:
    std::string name;
    std::string before;
    std::string after;

protected:
    void ThreadMain() override
    {
        before = currentName();
        setThreadName(name);
        after = currentName();
    }

private:
    static std::string currentName()
    {
        char buf[64] = {};
        pthread_getname_np(pthread_self(), buf, sizeof(buf));
        return buf;
    }
};

// Waits on a flag outside the object, so it may run on while the object is destroyed.
class CExternalGateThread : public CThread {
public:
    CExternalGateThread(std::atomic<bool>* gate, std::atomic<bool>* finished) : m_gate(gate), m_finished(finished) {}

protected:
    void ThreadMain() override
    {
        // Copied to locals because the derived part of the object may be destroyed while the loop
        // runs. From here on only the two flags are touched, and they must outlive the thread.
        std::atomic<bool>* gate = m_gate;
        std::atomic<bool>* finished = m_finished;
        while (!gate->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished->store(true);
    }

private:
    std::atomic<bool>* m_gate;
    std::atomic<bool>* m_finished;
};

class CCountingLoop : public CLoopThread {
public:
    // Stops the loop while the counters below still exist. A base destructor runs only after these
    // members are gone and can no longer reach the overrides.
    ~CCountingLoop() override { stopAndJoin(); }

    std::atomic<int> starts{0};
    std::atomic<long> rounds{0};
    // A plain bool is enough, as it is set before start() creates the thread that reads it.
    bool stopInOnStart = false;

protected:
    void onStart() override
    {
        ++starts;
        // Requests the stop from the loop's own thread, after the run has begun but before its
        // first round.
        if (stopInOnStart)
            stop();
    }
    void loopBody() override
    {
        ++rounds;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
};

class ThreadTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so one test's messages are not counted in the
    // next.
    hfx::test::CLogCapture m_log{{"thread"}, 6};
};

} // namespace

TEST_F(ThreadTest, InheritedSchedulingStartsWithoutSchedulerMessages)
{
    CGateThread t;
    t.startThread(CThread::kInheritPriority, 77); // policy ignored
    // Checked before any wait, so a failed creation ends the test at once instead of after a
    // timeout.
    ASSERT_EQ(t.errorState(), 0);
    ASSERT_TRUE(waitFor([&] { return t.isRunning(); }));
    EXPECT_GT(t.startTime().seconds(), 0u);
    t.release = true;
    t.join();
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.errorState(), 0);
    EXPECT_EQ(t.runs.load(), 1);
    EXPECT_EQ(m_log.error(), "");
    EXPECT_EQ(m_log.debug(), "");
}

TEST_F(ThreadTest, JoinOnNeverStartedThreadDoesNothing)
{
    CGateThread t;
    // No thread exists here, so both calls must return and leave the error state at 0.
    t.join();
    t.join();
    EXPECT_EQ(t.errorState(), 0);
    EXPECT_FALSE(t.isRunning());
}

TEST_F(ThreadTest, StartingTwiceCreatesOneThread)
{
    CGateThread t;
    // The second call comes before the new thread has even set its running flag.
    t.startThread();
    t.startThread();
    ASSERT_TRUE(waitFor([&] { return t.isRunning(); }));
    // Repeats the start once the thread is known to be running, the other moment at which a second
    // call can come. The run count must stay 1 through all three calls.
    t.startThread();
    t.release = true;
    t.join();
    EXPECT_EQ(t.runs.load(), 1);
}

TEST_F(ThreadTest, FinishedUnjoinedThreadIsReapedOnRestart)
{
    CGateThread t;
    t.release = true;
    t.startThread();
    // Both conditions are needed: isRunning is also false before the thread gets going, and runs
    // reaches 1 while it is still running.
    ASSERT_TRUE(waitFor([&] { return t.runs.load() == 1 && !t.isRunning(); }));
    // Not joined: the restart joins the old thread before creating the next one.
    t.startThread();
    ASSERT_TRUE(waitFor([&] { return t.runs.load() == 2; }));
    t.join();
    EXPECT_EQ(t.errorState(), 0);
}

TEST_F(ThreadTest, BadPolicyFallsBackToRoundRobinAndAlwaysStarts)
{
    CGateThread t;
    // The priority comes first and the policy second, so 0 is the middle priority and 3 is the bad
    // policy.
    t.startThread(0, 3);
    // Read without waiting, so the messages must be out by the time startThread returns.
    const std::string err = m_log.error();
    EXPECT_NE(err.find(" stderr: bad scheduler specified!!! Falling back to SCHED_RR\n"), std::string::npos) << err;
    ASSERT_EQ(t.errorState(), 0);
    ASSERT_TRUE(waitFor([&] { return t.policySeen.load() != -1; }));
    // With privilege the thread runs round-robin; without, real-time scheduling is refused
    // and it runs with the inherited policy (and says so).
    if (t.policySeen.load() != SCHED_RR) {
        EXPECT_NE(err.find("starting with inherited scheduling"), std::string::npos) << err;
    }
    t.release = true;
    t.join();
    EXPECT_EQ(t.runs.load(), 1);
}

TEST_F(ThreadTest, RefusedRealTimeSchedulingFallsBackToInherited)
{
    // In a child without privilege (dropped when running as root) real-time scheduling is
    // refused; the thread must run anyway, with the inherited policy, and say so.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        hfx::test::CLogCapture log;
        CGateThread t;
        t.release = true;
        t.startThread(2, CThread::kPolicyRoundRobin);
        if (t.errorState() != 0)
            _exit(11);
        t.join();
        if (t.runs.load() != 1)
            _exit(12);
        if (t.policySeen.load() == SCHED_RR)
            _exit(13); // still privileged somehow: nothing to check
        if (log.error().find("starting with inherited scheduling") == std::string::npos)
            _exit(14);
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the parent, so the child can't repeat the parent's output or go on into the remaining
        // tests.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal has to
    // fail here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 13)
        GTEST_SKIP() << "could not drop the privilege to use real-time scheduling";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ThreadTest, FifoPolicyWithHighestPriorityStillStarts)
{
    CGateThread t;
    t.startThread(3, CThread::kPolicyFifo);
    ASSERT_EQ(t.errorState(), 0);
    // The policy is not compared, because what the thread gets depends on the privileges of the
    // process. Only that it runs counts.
    ASSERT_TRUE(waitFor([&] { return t.runs.load() == 1; }));
    t.release = true;
    t.join();
}

TEST(ThreadPriorityTest, MapsSevenStepsIntoRange)
{
    // The expected values follow a whole-number step of (maximum - minimum) / 6, counted up from
    // priority -3. For 15..47 the step is 32 / 6 = 5, so 0 gives 15 + 3 * 5 = 30 and 3 gives 45.
    // Because the step is truncated, the top may not be reached: 3 in 1..99 gives 1 + 6 * 16 = 97.
    struct Case {
        int priority, minimum, maximum, expected;
    } cases[] = {
        {-3, 15, 47, 15}, {0, 15, 47, 30}, {3, 15, 47, 45}, {-3, 1, 99, 1},
        {0, 1, 99, 49},   {3, 1, 99, 97},  {1, 0, 0, 0},    {9, 1, 99, 97}, // out of range is clamped
    };
    for (const Case& c : cases)
        EXPECT_EQ(CThread::s_mapPriority(c.priority, c.minimum, c.maximum), c.expected)
            << c.priority << " in " << c.minimum << ".." << c.maximum;
}

TEST_F(ThreadTest, StackSizeIsApplied)
{
    CStackThread t;
    // Set before startThread, as a thread gets its stack when it is created.
    t.setStackSize(512 * 1024);
    EXPECT_EQ(t.stackSize(), 512u * 1024u);
    t.startThread();
    ASSERT_TRUE(waitFor([&] { return t.seen.load() != 0; }));
    t.join();
    // At least, not equal, so a thread given more than was asked for passes too.
    EXPECT_GE(t.seen.load(), 512u * 1024u);
}

TEST_F(ThreadTest, SetThreadNameNamesTheCallingThread)
{
    CNamingThread t;
    t.name = "hfx-worker";
    t.startThread();
    t.join();
    EXPECT_EQ(t.after, "hfx-worker");
    EXPECT_EQ(m_log.debug(), "");
}

TEST_F(ThreadTest, RefusedThreadNameIsLoggedAndKeepsTheName)
{
    CNamingThread t;
    t.name = "hfx-worker-thread-long"; // more than the platform's 15 characters
    t.startThread();
    t.join();
    // Compared with the name read at the start of ThreadMain, so the test does not depend on what
    // this program is called.
    EXPECT_EQ(t.after, t.before);
    // pthread_setname_np returns its error number instead of setting errno, and ERANGE is its
    // answer to a name that is too long.
    EXPECT_NE(m_log.debug().find("thread:: 1:: Error in pthread_setname_np(): " + std::to_string(ERANGE) + "\n"),
              std::string::npos)
        << m_log.debug();
}

TEST_F(ThreadTest, ExplicitPriorityLogsTheSchedulerParameters)
{
    CGateThread t;
    t.release = true;
    t.startThread(0, CThread::kPolicyRoundRobin);
    ASSERT_EQ(t.errorState(), 0);
    t.join();
    // The limits come from the system, so the expected text fits the machine; with a range of
    // 1..99, priority 0 gives PRIO=49. The message is required whether or not real-time scheduling
    // is granted.
    const int minimum = sched_get_priority_min(SCHED_RR);
    const int maximum = sched_get_priority_max(SCHED_RR);
    const std::string expected = "thread:: 3:: scheduler parameters: (max prio=" + std::to_string(maximum) +
                                 " min prio=" + std::to_string(minimum) +
                                 ") PRIO=" + std::to_string(CThread::s_mapPriority(0, minimum, maximum)) + "\n";
    EXPECT_NE(m_log.debug().find(expected), std::string::npos) << m_log.debug();
    EXPECT_EQ(t.runs.load(), 1);
}

TEST_F(ThreadTest, DestroyingARunningThreadLogsAndJoins)
{
    std::atomic<bool> gate{false};
    std::atomic<bool> finished{false};
    // Opens the gate after a delay, so the destructor below meets a thread that is still running.
    // This needs a second thread, because the test's own thread is blocked in that destructor by
    // then.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate = true;
    });
    {
        CExternalGateThread t(&gate, &finished);
        t.startThread();
        ASSERT_TRUE(waitFor([&] { return t.isRunning(); }));
    } // destroyed while running: logs, then waits for the thread
    // The flag is the last thing the thread stores, so finding it set right after the scope shows
    // that the destructor waited.
    EXPECT_TRUE(finished.load());
    opener.join();
    const std::string err = m_log.error();
    const std::string text = " severe: Thread still running while in destructor!!!!! JOIN THE THREAD!!! Bad error!!!\n";
    EXPECT_NE(err.find(text), std::string::npos) << err;
    EXPECT_EQ(err.find(text), err.rfind(text)); // one message
}

// A loop whose round lasts until a stop is requested, so destruction always meets it inside a
// round; it keeps its state outside itself and leaves the stopping to its base.
class CRoundUntilStopLoop : public CLoopThread {
public:
    explicit CRoundUntilStopLoop(std::atomic<int>* rounds) : m_rounds(rounds) {}

protected:
    void loopBody() override
    {
        ++*m_rounds;
        while (!isStopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<int>* m_rounds;
};

TEST(LoopThreadTest, DestroyingARunningLoopStopsAndJoinsIt)
{
    hfx::test::CLogCapture log({"thread"}, 6);
    std::atomic<int> rounds{0};
    {
        CRoundUntilStopLoop loop(&rounds);
        loop.start();
        ASSERT_TRUE(waitFor([&] { return rounds.load() == 1; }));
    } // never stopped by its owner
    // A second round would show that the loop went on after the stop request.
    EXPECT_EQ(rounds.load(), 1);
    EXPECT_EQ(log.error(), "") << "the loop was stopped before ~CThread";
}

TEST(LoopThreadTest, RunsUntilStoppedAndJoins)
{
    CCountingLoop loop;
    loop.start();
    ASSERT_TRUE(waitFor([&] { return loop.rounds.load() > 5; }));
    // The result tells a first request, 0, from one made while a request is already pending, 1.
    EXPECT_EQ(loop.stop(), 0);
    EXPECT_EQ(loop.stop(), 1);
    loop.join();
    EXPECT_FALSE(loop.isRunning());
    const long rounds = loop.rounds.load();
    // About 50 rounds of 200 microseconds would fit into this pause, so a loop still alive would
    // show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(loop.rounds.load(), rounds); // nothing runs after the join
    EXPECT_EQ(loop.starts.load(), 1);
}

TEST(LoopThreadTest, StoppedLoopCanBeStartedAgain)
{
    CCountingLoop loop;
    // start must clear this request. If it stayed, the loop would end without a round and the wait
    // below would time out.
    loop.stop(); // a stop request left from before
    loop.start();
    ASSERT_TRUE(waitFor([&] { return loop.rounds.load() > 0; }));
    loop.stop();
    loop.join();
    // A restart does not reset the counter, so the second run is recognised by going past this
    // value.
    const long first = loop.rounds.load();
    loop.start();
    ASSERT_TRUE(waitFor([&] { return loop.rounds.load() > first; }));
    loop.stop();
    loop.join();
    EXPECT_EQ(loop.starts.load(), 2);
    EXPECT_EQ(loop.errorState(), 0);
}

TEST(LoopThreadTest, StopDuringOnStartSkipsTheLoopBody)
{
    CCountingLoop loop;
    loop.stopInOnStart = true;
    loop.start();
    // The start count is part of the condition because isRunning is also false before the thread
    // begins.
    ASSERT_TRUE(waitFor([&] { return loop.starts.load() == 1 && !loop.isRunning(); }));
    loop.join();
    EXPECT_EQ(loop.rounds.load(), 0);
}
