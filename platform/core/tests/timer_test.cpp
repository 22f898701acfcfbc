// Main queue, timers and the test clock.
#include <platform/clock.h>
#include <platform/mainqueue.h>
#include <platform/timer.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include <gmock/gmock.h>

#include <thread>
#include <vector>

using namespace hfx;

namespace {

// Spins the real event loop until pred holds (generous limit; never asserts speed).
template <typename Pred>
bool spinUntil(Pred pred, int limitMs = 10000)
{
    // The condition is tested before any event is processed, so one that already holds returns at
    // once. Past the limit the result is false, and the caller's ASSERT fails instead of the test
    // hanging.
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

TEST(PlatformMainQueue, PostsFromThreadsRunOnTheMainThreadInOrder)
{
    EXPECT_TRUE(MainQueue::isMainThread());
    std::vector<int> order;
    bool allOnMain = true;
    std::thread worker([&] {
        EXPECT_FALSE(MainQueue::isMainThread());
        for (int i = 0; i < 100; ++i)
            MainQueue::post([&, i] {
                allOnMain = allOnMain && MainQueue::isMainThread();
                order.push_back(i);
            });
    });
    // The main thread processes no events while it waits here, so the posted closures run later,
    // inside spinUntil. That is why plain variables are enough for order and allOnMain.
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 100; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(PlatformMainQueue, PostAfterAndTimersRunOnTheRealEventLoop)
{
    int delayed = 0;
    int repeated = 0;
    MainQueue::postAfter(0.01, [&] { ++delayed; });
    auto timer = Timer::schedule(0.005, true, [&] { ++repeated; });
    ASSERT_TRUE(spinUntil([&] { return delayed == 1 && repeated >= 3; }));
    timer->invalidate();
    // Taken after invalidate. The 0.03 s wait that follows is six timer intervals long, so a timer
    // still running would raise the count above it.
    const int seen = repeated;
    MainQueue::postAfter(0.03, [&] { ++delayed; });
    ASSERT_TRUE(spinUntil([&] { return delayed == 2; }));
    EXPECT_EQ(repeated, seen);
    EXPECT_FALSE(timer->isValid());
}

TEST(PlatformTestClock, TimersFireAtTheirTimes)
{
    TestClock clock;
    const double start = Clock::now();
    const std::vector<double> intervals{0.1, 0.5, 1.0, 10.0, 30.0};
    std::vector<double> firedAt(intervals.size(), -1);
    // The returned handle is dropped: an armed timer stays alive without one.
    for (size_t i = 0; i < intervals.size(); ++i)
        Timer::schedule(intervals[i], false, [&, i] { firedAt[i] = Clock::now() - start; });

    // Just before each due time nothing new has fired; at it, exactly that timer has.
    double t = 0;
    for (size_t i = 0; i < intervals.size(); ++i) {
        // Subtracting t turns the absolute due time into a step. For the second timer the step is
        // 0.5 - 0.001 - 0.1 = 0.399, and the next 0.001 reaches 0.5.
        clock.advance(intervals[i] - 0.001 - t);
        EXPECT_EQ(firedAt[i], -1) << intervals[i];
        clock.advance(0.001);
        t = intervals[i];
        EXPECT_NEAR(firedAt[i], intervals[i], 1e-6) << intervals[i];
    }
    EXPECT_EQ(clock.pendingCount(), 0u); // one-shot timers released
}

TEST(PlatformTestClock, RepeatingTimerFiresEveryIntervalUntilInvalidated)
{
    struct Case {
        double interval;
        double advanceBy;
        int expected;
    };
    for (const Case c : {Case{0.1, 1.0, 10}, Case{0.5, 10.0, 20}, Case{1.0, 30.0, 30}, Case{10.0, 30.0, 3}}) {
        TestClock clock;
        int fired = 0;
        auto timer = Timer::schedule(c.interval, true, [&] { ++fired; });
        // Small steps and one large step give the same count.
        clock.advance(c.advanceBy / 2 - 1e-6);
        // The two steps add up to advanceBy plus 1e-6, so rounding cannot leave the last firing
        // just out of reach. With an interval of 0.1 and 1.0 to advance, the tenth firing is
        // included and the eleventh is far off.
        clock.advance(c.advanceBy / 2 + 2e-6);
        EXPECT_EQ(fired, c.expected) << c.interval;
        timer->invalidate();
        clock.advance(c.advanceBy);
        EXPECT_EQ(fired, c.expected) << c.interval;
    }
}

TEST(PlatformTestClock, ManyDecimalStepsAddUpExactly)
{
    TestClock clock;
    int fired = 0;
    auto timer = Timer::schedule(0.1, true, [&] { ++fired; });
    for (int i = 0; i < 300; ++i) {
        // 0.1 has no exact binary form, so 300 plain additions would drift. A firing that came one
        // step early or late would show at that very step.
        clock.advance(0.1);
        ASSERT_EQ(fired, i + 1) << "after step " << i + 1;
    }
    timer->invalidate();
}

TEST(PlatformTestClock, CallbacksArmedByCallbacksFireWithinOneAdvance)
{
    TestClock clock;
    std::vector<double> times;
    const double start = clock.now();
    // A chain: each postAfter schedules the next one 0.25 s later; posts drain at each step.
    std::function<void()> next = [&] {
        // The closure captures next by reference to schedule itself again, so next must outlive
        // the advance. The times are 0.25, 0.5, 0.75 and 1.0; the fourth call makes the size 4,
        // which ends the chain.
        times.push_back(clock.now() - start);
        MainQueue::post([&] {
            if (times.size() < 4)
                MainQueue::postAfter(0.25, next);
        });
    };
    MainQueue::postAfter(0.25, next);
    // The posts have to run between the timed steps of this single advance, because each of them
    // arms the next call.
    clock.advance(1.0);
    ASSERT_EQ(times.size(), 4u);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], 0.25 * double(i + 1), 1e-6);
}

TEST(PlatformTestClock, TimerKeepsItselfAliveWhileArmedAndReleasesOnInvalidate)
{
    TestClock clock;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    std::weak_ptr<Timer> weakTimer;
    {
        // The closure holds its own reference to the counter. Once the local one is reset below,
        // watch expires exactly when the closure is destroyed.
        auto timer = Timer::schedule(1.0, true, [captured] { ++*captured; });
        weakTimer = timer;
    }
    captured.reset();
    clock.advance(2.0);
    ASSERT_FALSE(weakTimer.expired());
    EXPECT_EQ(*watch.lock(), 2);
    // The temporary from lock() is gone at the end of this statement, so the next line sees
    // whether anything else still holds the timer.
    weakTimer.lock()->invalidate();
    EXPECT_TRUE(weakTimer.expired());
    EXPECT_TRUE(watch.expired());
}

TEST(PlatformTestClock, FireNowAndInvalidateFromTheCallback)
{
    TestClock clock;
    int oneShot = 0;
    auto once = Timer::schedule(5.0, false, [&] { ++oneShot; });
    // Firing a one-shot timer by hand uses it up: the advance past its 5 s adds nothing.
    once->fireNow();
    EXPECT_EQ(oneShot, 1);
    EXPECT_FALSE(once->isValid());
    clock.advance(10.0);
    EXPECT_EQ(oneShot, 1);

    int repeating = 0;
    std::shared_ptr<Timer> self;
    // Captured by reference, since self is assigned only after schedule has returned. No firing
    // happens before that, as the clock has not moved.
    self = Timer::schedule(1.0, true, [&] {
        if (++repeating == 3)
            self->invalidate();
    });
    self->fireNow(); // does not move its schedule
    clock.advance(0.999);
    EXPECT_EQ(repeating, 1);
    // Ten more intervals pass, but the count goes from 1 to 2 at 1 s and to 3 at 2 s, where the
    // callback stops its own timer.
    clock.advance(10.0);
    EXPECT_EQ(repeating, 3);
    EXPECT_FALSE(self->isValid());
    self.reset();
}

TEST(PlatformTestClock, WallTimeMovesWithTheTestClock)
{
    TestClock clock;
    const QDateTime before = Clock::wallNow();
    EXPECT_EQ(before, clock.wallNow());
    // Steps of every size, so that a real-time clock creeping in would show.
    qint64 expectedMs = 0;
    // The steps add up to 3610.751 s, and the step of 0.0 must leave the wall time unchanged.
    for (const double step : {3600.0, 0.25, 0.001, 0.0, 10.0, 0.5}) {
        clock.advance(step);
        expectedMs += qint64(step * 1000);
        EXPECT_EQ(before.msecsTo(Clock::wallNow()), expectedMs) << step;
    }
    EXPECT_NEAR(clock.elapsed(), 3610.751, 1e-9);
}

TEST(PlatformTestClock, StepsQtAnimations)
{
    TestClock clock;
    QVariantAnimation animation;
    animation.setStartValue(0.0);
    animation.setEndValue(100.0);
    animation.setDuration(1000);
    animation.start();
    clock.advance(0.5);
    // Half of the 1000 ms with linear easing is 50; the tolerance of 2.5 allows for 25 ms of
    // difference in animation time.
    EXPECT_NEAR(animation.currentValue().toDouble(), 50.0, 2.5);
    EXPECT_EQ(animation.state(), QAbstractAnimation::Running);
    // Brings the total to 1.1 s, past the duration, so the animation must have stopped on its
    // exact end value.
    clock.advance(0.6);
    EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(animation.currentValue().toDouble(), 100.0);
}

TEST(PlatformMainQueue, WorkPostedByWorkRunsAfterWhatWasAlreadyQueued)
{
    std::vector<QString> order;
    MainQueue::post([&] {
        order.push_back("a");
        // Posted only when "a" runs, by which time "b" is already in the queue.
        MainQueue::post([&] { order.push_back("c"); });
    });
    MainQueue::post([&] { order.push_back("b"); });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_THAT(order, testing::ElementsAre("a", "b", "c"));
}

TEST(PlatformTimer, OneShotReleasesItselfAfterFiringOnTheRealEventLoop)
{
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    // Only a weak reference is kept, so nothing in the test prolongs the timer's life.
    std::weak_ptr<Timer> weakTimer = Timer::schedule(0.001, false, [captured] { ++*captured; });
    captured.reset();
    ASSERT_FALSE(weakTimer.expired()); // kept alive while armed
    // Waits for the closure to be freed, not merely called, since the release is what is being
    // checked.
    ASSERT_TRUE(spinUntil([&] { return watch.expired(); }));
    EXPECT_TRUE(weakTimer.expired());
}

TEST(PlatformTestClock, PostAfterFromAWorkerRunsOnTheMainThreadWhenDue)
{
    TestClock clock;
    bool ran = false;
    bool onMain = false;
    std::thread worker([&] {
        MainQueue::postAfter(2.0, [&] {
            ran = true;
            onMain = MainQueue::isMainThread();
        });
    });
    // Joining first makes sure the call is armed before the clock moves; the 2 s then count from
    // the clock's unmoved time.
    worker.join();
    clock.advance(1.999);
    EXPECT_FALSE(ran);
    clock.advance(0.001);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);
}

TEST(PlatformTestClock, ArmedTimersAndDelayedCallsAreReleasedWithTheClock)
{
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    std::weak_ptr<Timer> weakTimer;
    {
        TestClock clock;
        weakTimer = Timer::schedule(1.0, true, [captured] { ++*captured; });
        MainQueue::postAfter(5.0, [captured] { ++*captured; });
        // Leaves the two closures as the counter's owners, so watch can expire only when both are
        // gone.
        captured.reset();
        clock.advance(1.0);
        // The timer has fired once; the call due at 5 s is still pending when the clock goes out
        // of scope.
        EXPECT_EQ(*watch.lock(), 1);
    }
    EXPECT_TRUE(weakTimer.expired());
    EXPECT_TRUE(watch.expired());
}
