#include <mmtniti/log.h>
#include <mmtniti/mutex.h>
#include <mmtniti/timer.h>

#include <gtest/gtest.h>
#include <hfxtest/logcapture.h>
#include <hfxtest/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using mmt::niti::CMutex;
using mmt::niti::CMutexLocker;
using mmt::niti::CTime;
using mmt::niti::CTimer;
using hfx::test::waitFor;

namespace {

// Threads of this process, from /proc.
size_t threadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

class CRecordingTimer : public CTimer {
public:
    explicit CRecordingTimer(uint32_t intervalMs, bool singleShot = false, uint32_t maxRunMs = 0)
        : CTimer(CTime::fromMilliseconds(intervalMs), singleShot, CTime::fromMilliseconds(maxRunMs))
    {
    }
    // onTimer uses the members below: the timer must be stopped before they go.
    ~CRecordingTimer() override { stopAndJoin(); }

    std::vector<CTime> ticks()
    {
        CMutexLocker lock(&m_lock);
        return m_ticks;
    }
    size_t count()
    {
        CMutexLocker lock(&m_lock);
        return m_ticks.size();
    }
    std::atomic<uint32_t> overrunFirstTickMs{0};

protected:
    void onTimer() override
    {
        size_t n;
        {
            CMutexLocker lock(&m_lock);
            m_ticks.push_back(CTime::s_systemTime());
            n = m_ticks.size();
        }
        if (n == 1 && overrunFirstTickMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(overrunFirstTickMs.load()));
    }

private:
    CMutex m_lock{false};
    std::vector<CTime> m_ticks;
};

class TimerTest : public ::testing::Test {
protected:
    hfx::test::CLogCapture m_log{{"timer"}, 3};
};

} // namespace

TEST_F(TimerTest, TicksFollowTheFixedSchedule)
{
    CRecordingTimer timer(20);
    EXPECT_EQ(timer.intervalMs(), 20u);
    timer.start();
    ASSERT_TRUE(waitFor([&] { return timer.count() >= 5; }));
    timer.stop();
    timer.join();
    const CTime begin = timer.startTime();
    const std::vector<CTime> ticks = timer.ticks();
    for (size_t k = 0; k < ticks.size(); ++k) {
        // Tick k+1 never comes before its slot start + (k+1) * interval.
        EXPECT_GE(ticks[k].toMicroseconds(), begin.toMicroseconds() + (k + 1) * 20000u) << "tick " << k;
    }
    EXPECT_FALSE(timer.isRunning());
}

TEST_F(TimerTest, OverrunDropsMissedTicksAndWarnsOnce)
{
    const uint32_t interval = 100;
    CRecordingTimer timer(interval);
    timer.overrunFirstTickMs = interval * 7 / 2; // the first tick handler overruns 3.5 intervals
    timer.start();
    ASSERT_TRUE(waitFor([&] { return timer.count() >= 3; }));
    timer.stop();
    timer.join();
    const std::vector<CTime> ticks = timer.ticks();
    const uint64_t begin = timer.startTime().toMicroseconds();
    // Slots 2 and 3 were missed and dropped: the tick after the late one waits for slot 5
    // instead of replaying the missed ones at once.
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_GE(ticks[2].toMicroseconds(), begin + 5u * interval * 1000u);
    EXPECT_GE(timer.worstDelayMs(), int32_t(interval));
    // The tick after the overrun is late by more than two intervals and says so.
    const std::string out = m_log.debug();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(timer:: 3:: WARNING in CTimer! Timer delay exceeds interval: (\d+) ms\.\n)")))
        << out;
    EXPECT_GE(std::stoi(m[1]), int(2 * interval));
    // One warning for the late tick, none for the dropped slots.
    const std::regex warning("WARNING in CTimer!");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), warning), std::sregex_iterator()), 1) << out;
}

TEST_F(TimerTest, StopWakesALongWait)
{
    CRecordingTimer timer(600000); // ten minutes
    timer.start();
    ASSERT_TRUE(waitFor([&] { return timer.isRunning(); }));
    timer.stop();
    timer.join(); // returns because stop wakes the wait
    EXPECT_EQ(timer.count(), 0u);
}

TEST_F(TimerTest, StopBeforeTheThreadRunsIsNotLost)
{
    CRecordingTimer timer(600000);
    timer.start();
    timer.stop(); // possibly before the timer thread has started waiting
    timer.join();
    EXPECT_EQ(timer.count(), 0u);
}

TEST_F(TimerTest, SingleShotFiresOnceAndRestarts)
{
    CRecordingTimer timer(10, true);
    timer.start();
    ASSERT_TRUE(waitFor([&] { return timer.count() == 1 && !timer.isRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(timer.count(), 1u);
    timer.start(); // the finished shot is reaped first
    ASSERT_TRUE(waitFor([&] { return timer.count() == 2; }));
    timer.join();
}

TEST_F(TimerTest, MaximumRunTimeEndsAPeriodicTimer)
{
    CRecordingTimer timer(10, false, 50);
    timer.start();
    ASSERT_TRUE(waitFor([&] { return timer.count() > 0 && !timer.isRunning(); }));
    timer.join();
    const size_t n = timer.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(timer.count(), n);
}

TEST_F(TimerTest, DestructorStopsAWaitingTimer)
{
    const size_t threadsBefore = threadCount();
    auto timer = std::make_unique<CRecordingTimer>(600000);
    timer->start();
    ASSERT_TRUE(waitFor([&] { return timer->isRunning(); }));
    EXPECT_EQ(threadCount(), threadsBefore + 1);
    timer.reset(); // stops and joins instead of leaving the thread behind
    // A joined thread can stay listed in /proc for a moment while the kernel reaps it; one left
    // waiting on its 10-minute timer would stay for good.
    EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; })) << threadCount() << " threads";
}

TEST_F(TimerTest, ZeroIntervalKeepsTickingAndStops)
{
    // Every tick is "late" by more than a zero interval; catching up must not spin forever.
    CRecordingTimer timer(0);
    timer.start();
    ASSERT_TRUE(waitFor([&] { return timer.count() >= 3; }));
    timer.stop();
    timer.join();
    EXPECT_FALSE(timer.isRunning());
}

TEST_F(TimerTest, IntervalInWholeMilliseconds)
{
    CRecordingTimer timer(5);
    timer.setInterval(CTime(1, 999999));
    EXPECT_EQ(timer.intervalMs(), 1999u);
}
