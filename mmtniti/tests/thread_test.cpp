#include <mmtniti/log.h>
#include <mmtniti/mutex.h>
#include <mmtniti/thread.h>
#include <mmtniti/waitcondition.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using mmt::niti::CLoopThread;
using mmt::niti::CThread;

namespace {

template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs until released; counts how many times ThreadMain ran.
class CGateThread : public CThread {
public:
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    std::atomic<int> policySeen{-1};

protected:
    void ThreadMain() override
    {
        ++runs;
        int policy = 0;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        policySeen = policy;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

class CStackThread : public CThread {
public:
    std::atomic<size_t> seen{0};

protected:
    void ThreadMain() override
    {
        pthread_attr_t attr;
        size_t size = 1;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        seen = size;
    }
};

class CNamingThread : public CThread {
public:
    std::string name;
    std::string seen;
    std::atomic<bool> done{false};

protected:
    void ThreadMain() override
    {
        setThreadName(name);
        char buf[64] = {};
        pthread_getname_np(pthread_self(), buf, sizeof(buf));
        seen = buf;
        done = true;
    }
};

// Waits on a flag outside the object, so it may run on while the object is destroyed.
class CExternalGateThread : public CThread {
public:
    CExternalGateThread(std::atomic<bool>* gate, std::atomic<bool>* finished) : m_gate(gate), m_finished(finished) {}

protected:
    void ThreadMain() override
    {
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
    std::atomic<int> starts{0};
    std::atomic<long> rounds{0};
    bool stopInOnStart = false;

protected:
    void onStart() override
    {
        ++starts;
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
    void SetUp() override { mmt::CLogErr::instance().setOutput(&m_err); }
    void TearDown() override { mmt::CLogErr::instance().setOutput(nullptr); }
    std::ostringstream m_err;
};

} // namespace

TEST_F(ThreadTest, InheritedSchedulingStartsWithoutSchedulerMessages)
{
    CGateThread t;
    t.startThread(CThread::kInheritPriority, 77); // policy ignored
    ASSERT_EQ(t.errorState(), 0);
    ASSERT_TRUE(waitFor([&] { return t.isRunning(); }));
    EXPECT_GT(t.startTime().seconds(), 0u);
    t.release = true;
    t.join();
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.errorState(), 0);
    EXPECT_EQ(t.runs.load(), 1);
    EXPECT_EQ(m_err.str(), "");
}

TEST_F(ThreadTest, JoinOnNeverStartedThreadDoesNothing)
{
    CGateThread t;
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
    t.startThread(0, 3);
    const std::string err = m_err.str();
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
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        std::ostringstream err;
        mmt::CLogErr::instance().setOutput(&err);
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
        if (err.str().find("starting with inherited scheduling") == std::string::npos)
            _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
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
    ASSERT_TRUE(waitFor([&] { return t.runs.load() == 1; }));
    t.release = true;
    t.join();
}

TEST(ThreadPriorityTest, MapsSevenStepsIntoRange)
{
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
    t.setStackSize(512 * 1024);
    EXPECT_EQ(t.stackSize(), 512u * 1024u);
    t.startThread();
    ASSERT_TRUE(waitFor([&] { return t.seen.load() != 0; }));
    t.join();
    EXPECT_GE(t.seen.load(), 512u * 1024u);
}

TEST_F(ThreadTest, SetThreadNameNamesTheCallingThread)
{
    CNamingThread t;
    t.name = "hfx-worker-thread-long"; // longer than the platform allows: the start is kept
    t.startThread();
    ASSERT_TRUE(waitFor([&] { return t.done.load(); }));
    t.join();
    EXPECT_EQ(t.seen, "hfx-worker-thre");
}

TEST_F(ThreadTest, DestroyingARunningThreadLogsAndJoins)
{
    std::atomic<bool> gate{false};
    std::atomic<bool> finished{false};
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate = true;
    });
    {
        CExternalGateThread t(&gate, &finished);
        t.startThread();
        ASSERT_TRUE(waitFor([&] { return t.isRunning(); }));
    } // destroyed while running: logs, then waits for the thread
    EXPECT_TRUE(finished.load());
    opener.join();
    const std::string err = m_err.str();
    const std::string text = " severe: Thread still running while in destructor!!!!! JOIN THE THREAD!!! Bad error!!!\n";
    EXPECT_NE(err.find(text), std::string::npos) << err;
    EXPECT_EQ(err.find(text), err.rfind(text)); // one message
}

TEST(LoopThreadTest, RunsUntilStoppedAndJoins)
{
    CCountingLoop loop;
    loop.start();
    ASSERT_TRUE(waitFor([&] { return loop.rounds.load() > 5; }));
    EXPECT_EQ(loop.stop(), 0);
    EXPECT_EQ(loop.stop(), 1);
    loop.join();
    EXPECT_FALSE(loop.isRunning());
    const long rounds = loop.rounds.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(loop.rounds.load(), rounds); // nothing runs after the join
    EXPECT_EQ(loop.starts.load(), 1);
}

TEST(LoopThreadTest, StoppedLoopCanBeStartedAgain)
{
    CCountingLoop loop;
    loop.stop(); // a stop request left from before
    loop.start();
    ASSERT_TRUE(waitFor([&] { return loop.rounds.load() > 0; }));
    loop.stop();
    loop.join();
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
    ASSERT_TRUE(waitFor([&] { return loop.starts.load() == 1 && !loop.isRunning(); }));
    loop.join();
    EXPECT_EQ(loop.rounds.load(), 0);
}
