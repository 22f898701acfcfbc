/*
 * Checks the mutex, its scoped locker and the wait condition, on one thread and between real
 * threads. The waiting tests share one scheme: a plain flag is guarded by the mutex, the waiter
 * holds a locker and tests the flag in a loop, and the other side changes the flag and wakes while
 * holding the same mutex. Error states are read afterwards, since failures are recorded in the
 * objects.
 */
#include <mmtniti/mutex.h>
#include <mmtniti/timevalue.h>
#include <mmtniti/waitcondition.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using mmt::niti::CMutex;
using mmt::niti::CMutexLocker;
using mmt::niti::CTime;
using mmt::niti::CWaitCondition;

TEST(MutexTest, LockerSerialisesThreads)
{
    CMutex m(false);
    // A plain long, so increments could be lost if the locker did not exclude the other thread.
    // Two threads with 50000 rounds each must give 100000.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 50000; ++i) {
            CMutexLocker lock(&m);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 100000);
    EXPECT_EQ(m.errorState(), 0);
}

TEST(MutexTest, RecursiveMutexRelocksOnTheSameThread)
{
    CMutex m(true);
    {
        CMutexLocker outer(&m);
        CMutexLocker inner(&m);
        EXPECT_EQ(inner.errorState(), 0);
    }
    EXPECT_EQ(m.errorState(), 0);
    // Released fully: another thread can take it.
    bool taken = false;
    // The attempt comes from another thread, as a recursive mutex would admit its owner even if
    // one lock were left over. tryLock reports failure where lock would hang.
    std::thread t([&] {
        taken = m.tryLock();
        if (taken)
            m.unlock();
    });
    t.join();
    EXPECT_TRUE(taken);
}

TEST(MutexTest, LockerOnNullDoesNothing)
{
    CMutexLocker lock(nullptr);
    EXPECT_EQ(lock.errorState(), 0);
}

TEST(MutexTest, StickyErrorIsReportedByEveryLocker)
{
    // A sticky error makes every later locker report 2.
    CMutex bad(true);
    bad.unlock(); // never locked: a recursive mutex refuses (EPERM)
    EXPECT_EQ(bad.errorState(), 4);
    CMutexLocker lock(&bad);
    EXPECT_EQ(lock.errorState(), 2);
}

TEST(WaitConditionTest, ZeroTimeoutReturnsFalseAtOnce)
{
    CMutex m(false);
    CWaitCondition c;
    CMutexLocker lock(&m);
    // Both timeout overloads are covered. Running out of time is an ordinary result and leaves the
    // error state at 0.
    EXPECT_FALSE(c.wait(m, 0u));
    EXPECT_FALSE(c.wait(m, CTime()));
    EXPECT_EQ(c.errorState(), 0);
}

TEST(WaitConditionTest, TimeoutWaitsAtLeastTheSpan)
{
    CMutex m(false);
    CWaitCondition c;
    CMutexLocker lock(&m);
    // The unary plus turns each lambda into a plain function pointer, giving both list entries one
    // type. The spans are equal: 30 milliseconds and 30000 microseconds.
    for (auto wait : {+[](CWaitCondition& c, CMutex& m) { return c.wait(m, 30u); },
                      +[](CWaitCondition& c, CMutex& m) { return c.wait(m, CTime(0, 30000)); }}) {
        const auto start = std::chrono::steady_clock::now();
        bool signalled = wait(c, m);
        // Spurious wake-ups count as true; re-wait until the span has passed.
        while (signalled && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(30))
            signalled = wait(c, m);
        // The limit is one millisecond below the span, which tolerates small clock differences.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
        EXPECT_EQ(c.errorState(), 0);
    }
}

TEST(WaitConditionTest, WakeOneWithoutWaiterHasNoEffect)
{
    CWaitCondition c;
    c.wakeOne();
    EXPECT_EQ(c.errorState(), 0);
}

TEST(WaitConditionTest, UnlimitedWaitEndsOnWakeOne)
{
    CMutex m(false);
    CWaitCondition c;
    bool ready = false;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        CMutexLocker lock(&m);
        // The loop covers spurious wake-ups, and also a flag that was set before this thread began
        // to wait.
        while (!ready)
            c.wait(m, CWaitCondition::kInfinite);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    {
        CMutexLocker lock(&m);
        // The flag changes under the mutex, so the waiter cannot test it, miss the wake-up and
        // then sleep without limit.
        ready = true;
        c.wakeOne();
    }
    waiter.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(c.errorState(), 0);
}

TEST(WaitConditionTest, ProducerConsumerHandsOverEveryItem)
{
    CMutex m(false);
    // One condition serves both directions: the producer waits only while the slot is full and the
    // consumer only while it is empty, so wakeOne reaches the right thread.
    CWaitCondition c;
    int slot = 0;
    bool full = false;
    long sum = 0;
    std::thread consumer([&] {
        for (int i = 1; i <= 500; ++i) {
            CMutexLocker lock(&m);
            while (!full)
                c.wait(&m, 10000u);
            sum += slot;
            full = false;
            c.wakeOne();
        }
    });
    for (int i = 1; i <= 500; ++i) {
        CMutexLocker lock(&m);
        while (full)
            c.wait(m, 10000u);
        slot = i;
        full = true;
        c.wakeOne();
    }
    consumer.join();
    EXPECT_EQ(sum, 500L * 501 / 2);
}
