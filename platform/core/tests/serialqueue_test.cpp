/*
 * Checks that a SerialQueue runs closures one at a time in the order they were queued, on a thread
 * of its own, and drops none when it is destroyed. The tests queue work with async or sync and let
 * the closures write to captured locals. Those locals are read after a drain, a sync, the
 * destructor or a polled condition.
 */
#include <platform/serialqueue.h>

#include <hfxtest/wait.h>

#include <gmock/gmock.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace hfx;

TEST(PlatformSerialQueue, RunsInOrderOnItsOwnThread)
{
    SerialQueue queue("hfx.test.serial");
    EXPECT_EQ(queue.label(), "hfx.test.serial");
    EXPECT_FALSE(queue.isCurrent());
    std::vector<int> order;
    std::atomic<bool> onQueue{true};
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            onQueue = onQueue && queue.isCurrent();
            order.push_back(i);
        });
    // The vector is a plain one, so it may be read here only once the queue has run everything.
    queue.drain();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(onQueue);
}

TEST(PlatformSerialQueue, SyncWaitsAndIsDirectOnTheQueue)
{
    SerialQueue queue("q");
    int value = 0;
    queue.async([&] { value = 1; });
    queue.sync([&] {
        EXPECT_EQ(value, 1);
        value = 2;
        queue.sync([&] { value = 3; }); // already on the queue: runs directly
        queue.drain();                  // and does not wait for itself
    });
    EXPECT_EQ(value, 3);
}

TEST(PlatformSerialQueue, DestructorDrainsQueuedWork)
{
    std::atomic<int> ran{0};
    {
        SerialQueue queue("q");
        for (int i = 0; i < 50; ++i)
            queue.async([&] {
                // Yielding makes it likely that work is still waiting when the destructor starts.
                std::this_thread::yield();
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(PlatformSerialQueue, ManyProducers)
{
    SerialQueue queue("q");
    int counter = 0; // touched only on the queue
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                // True for 0, 50, 100, 150 and 200, so a producer makes 5 sync and 245 async
                // calls; four producers give 1000.
                if (i % 50 == 0)
                    queue.sync([&] { ++counter; });
                else
                    queue.async([&] { ++counter; });
            }
        });
    for (auto& t : producers)
        t.join();
    queue.drain();
    EXPECT_EQ(counter, 1000);
}

TEST(PlatformSerialQueue, DestroyedByItsOwnWorkFinishesWhatIsQueued)
{
    std::atomic<int> ran{0};
    std::atomic<bool> gate{false};
    auto* queue = new SerialQueue("q");
    queue->async([&] {
        while (!gate.load()) // hold the queue until everything is queued
            std::this_thread::yield();
        ++ran;
    });
    queue->async([queue] { delete queue; });
    queue->async([&] { ++ran; }); // queued before the deletion: still runs
    gate = true;
    // The queue is deleted on its own thread, so there is no object left to drain and the count is
    // polled.
    EXPECT_TRUE(hfx::test::waitFor([&] { return ran.load() == 2; }));
}
