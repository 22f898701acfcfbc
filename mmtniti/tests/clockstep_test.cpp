// Timed waits across a step of the wall clock. This program replaces gettimeofday with one
// whose time the test can step, so a deadline taken from the wall clock would stall for the size
// of the step; the system clock itself is never touched.
#include <mmtniti/mutex.h>
#include <mmtniti/timer.h>
#include <mmtniti/waitcondition.h>

#include <gtest/gtest.h>
#include <hfxtest/wait.h>

#include <atomic>
#include <ctime>
#include <thread>

#include <sys/time.h>

namespace {
std::atomic<int64_t> g_wallClockStepSeconds{0};
}

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = time_t(ts.tv_sec + g_wallClockStepSeconds.load());
    tv->tv_usec = suseconds_t(ts.tv_nsec / 1000);
    return 0;
}

using hfx::test::waitFor;
using mmt::niti::CMutex;
using mmt::niti::CMutexLocker;
using mmt::niti::CTime;
using mmt::niti::CTimer;
using mmt::niti::CWaitCondition;

namespace {

class CClockStep : public ::testing::Test {
protected:
    ~CClockStep() override { g_wallClockStepSeconds = 0; }
};

class CCountingTimer : public CTimer {
public:
    CCountingTimer() : CTimer(CTime::fromMilliseconds(5)) {}
    ~CCountingTimer() override { stopAndJoin(); }
    std::atomic<int> ticks{0};

protected:
    void onTimer() override { ++ticks; }
};

TEST_F(CClockStep, WaitConditionTimesOutAfterItsOwnSpan)
{
    // The wall clock jumps an hour ahead of the system's: a deadline taken from it lies an hour
    // out. Both step directions are the same to a wait that reads the wall clock once.
    for (int64_t step : {3600, -3600}) {
        SCOPED_TRACE(step);
        g_wallClockStepSeconds = step;
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            CMutex mutex(false);
            CWaitCondition condition;
            CMutexLocker lock(&mutex);
            condition.wait(mutex, 20);
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done.load(); }));
        if (!done)
            std::_Exit(1); // the waiter would hold the program for an hour
        waiter.join();
    }
}

TEST_F(CClockStep, TimerKeepsTickingWhenTheWallClockStepsBack)
{
    CCountingTimer timer;
    timer.start();
    ASSERT_TRUE(waitFor([&] { return timer.ticks.load() >= 2; }));
    g_wallClockStepSeconds = -3600;
    const int before = timer.ticks.load();
    const bool ticking = waitFor([&] { return timer.ticks.load() >= before + 3; });
    EXPECT_TRUE(ticking);
    if (!ticking)
        std::_Exit(1);
}

} // namespace
