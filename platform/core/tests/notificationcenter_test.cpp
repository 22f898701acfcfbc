/*
 * Checks which observers a post reaches, in what order, and what adding or removing observers
 * means while a post is running. Handlers run inside post() and record into locals of the test, so
 * results can be read as soon as post() returns or the posting threads are joined. The tests of
 * the center use one of their own; the token test uses the shared default center. The threaded
 * tests use atomics for what the threads share.
 */
#include <platform/notificationcenter.h>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace hfx;

TEST(PlatformNotificationCenter, FiltersByNameAndObjectIdentity)
{
    NotificationCenter center;
    int a = 0, b = 0;
    // Each delivery is recorded with its object, so that a filter on the wrong object shows.
    auto record = [&](std::vector<QString>& into) {
        // Capturing into by reference binds to the caller's vector, so the handler stays valid
        // after record() has returned.
        return [&into, &a, &b](const Notification& n) {
            into.push_back(n.name + (n.object == &a ? "@a" : n.object == &b ? "@b" : "@-"));
        };
    };
    std::vector<QString> byName, byObject, byBoth, everything;
    // An empty name or a null object filters nothing, so these four cover each combination of the
    // two filters.
    center.addObserver("Changed", nullptr, record(byName));
    center.addObserver({}, &a, record(byObject));
    center.addObserver("Changed", &a, record(byBoth));
    center.addObserver({}, nullptr, record(everything));

    center.post("Changed", &a);
    center.post("Changed", &b);
    center.post("Other", &a);
    center.post("Other", &b);
    // Without an object the post matches no filter on &a, and its name is not "Changed", so only
    // the unfiltered observer sees it.
    center.post("Other");

    EXPECT_THAT(byName, testing::ElementsAre("Changed@a", "Changed@b"));
    EXPECT_THAT(byObject, testing::ElementsAre("Changed@a", "Other@a"));
    EXPECT_THAT(byBoth, testing::ElementsAre("Changed@a"));
    EXPECT_THAT(everything, testing::ElementsAre("Changed@a", "Changed@b", "Other@a", "Other@b", "Other@-"));
}

TEST(PlatformNotificationCenter, DeliversUserInfoAndObjectInOrderAdded)
{
    NotificationCenter center;
    std::vector<int> order;
    int sender = 0;
    // The index is captured by value because the loop variable is gone by the time of the post.
    for (int i = 0; i < 3; ++i)
        center.addObserver("N", nullptr, [&, i](const Notification& n) {
            EXPECT_EQ(n.object, &sender);
            EXPECT_EQ(n.userInfo.value("k").toInt(), 7);
            order.push_back(i);
        });
    center.post("N", &sender, {{"k", 7}});
    EXPECT_THAT(order, testing::ElementsAre(0, 1, 2));
}

TEST(PlatformNotificationCenter, RemovalDuringAPostIsHonoured)
{
    NotificationCenter center;
    std::vector<QString> calls;
    // Declared ahead of the first observer, which captures it by reference and so sees the token
    // assigned later.
    NotificationCenter::Token second = 0;
    center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("first");
        // The second observer is still waiting for its turn in this post and must be skipped,
        // while the third must still be reached.
        center.removeObserver(second);
    });
    second = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("second"); });
    // An observer added during a post is not in that post's snapshot.
    center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("third");
        center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("late"); });
    });
    center.post("N");
    EXPECT_THAT(calls, testing::ElementsAre("first", "third"));
    calls.clear();
    // The third handler adds another "late" observer here, yet "late" appears once: only the one
    // added by the first post is in this snapshot.
    center.post("N");
    EXPECT_THAT(calls, testing::ElementsAre("first", "third", "late"));
}

TEST(PlatformNotificationCenter, ObserverRemovingItselfKeepsItsHandlerAliveUntilItReturns)
{
    NotificationCenter center;
    auto owned = std::make_shared<int>(5);
    NotificationCenter::Token token = 0;
    int seen = 0;
    token = center.addObserver("N", nullptr, [&, owned](const Notification&) {
        center.removeObserver(token);
        seen = *owned; // still valid after its own removal
    });
    // The handler's capture now holds the only reference, so destroying the handler on removal
    // would leave it reading freed memory.
    owned.reset();
    center.post("N");
    EXPECT_EQ(seen, 5);
    center.post("N");
    center.removeObserver(token); // unknown token now: ignored
}

TEST(PlatformNotificationCenter, ReentrantPosts)
{
    NotificationCenter center;
    std::vector<QString> calls;
    center.addObserver("Outer", nullptr, [&](const Notification&) {
        calls.push_back("outer-begin");
        center.post("Inner");
        calls.push_back("outer-end");
    });
    center.addObserver("Inner", nullptr, [&](const Notification& n) {
        calls.push_back("inner");
        // The first inner post has no user info and posts again with some, which ends the
        // recursion. Both deliveries come before "outer-end" because a nested post completes
        // before it returns.
        if (n.userInfo.isEmpty())
            center.post("Inner", nullptr, {{"depth", 2}});
    });
    center.post("Outer");
    EXPECT_THAT(calls, testing::ElementsAre("outer-begin", "inner", "inner", "outer-end"));
}

TEST(PlatformNotificationCenter, PostsFromManyThreads)
{
    NotificationCenter center;
    std::atomic<int> count{0};
    center.addObserver("N", nullptr, [&](const Notification&) { ++count; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                center.post("N");
                // Changes the list of observers while other threads are posting; the name differs,
                // so the count is not affected.
                auto token = center.addObserver("X", nullptr, [](const Notification&) {});
                center.removeObserver(token);
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads with 500 posts each: none may be lost or delivered twice.
    EXPECT_EQ(count.load(), 2000);
}

TEST(PlatformNotificationCenter, RemovalWaitsForAHandlerRunningOnAnotherThread)
{
    NotificationCenter center;
    std::atomic<bool> entered{false}, removing{false}, removed{false}, sawRemovedWhileRunning{false};
    const auto token = center.addObserver("N", nullptr, [&](const Notification&) {
        entered = true;
        // Holds the handler until the main thread is about to remove it, so that the removal falls
        // within the handler's run.
        while (!removing.load())
            std::this_thread::yield();
        // Stay in the handler a while: removal must not return meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        // A removal that returns too early sets removed within the 50 ms and is caught; one that
        // waits lets the time run out.
        while (std::chrono::steady_clock::now() < until && !removed.load())
            std::this_thread::yield();
        sawRemovedWhileRunning = removed.load();
    });
    std::thread poster([&] { center.post("N"); });
    // Removing before the handler has started would not test the wait.
    while (!entered.load())
        std::this_thread::yield();
    removing = true;
    center.removeObserver(token);
    removed = true;
    poster.join();
    EXPECT_FALSE(sawRemovedWhileRunning.load());
}

TEST(PlatformObserverToken, RemovesOnDestructionAndMove)
{
    int calls = 0;
    // The default center is shared by the whole process, hence a name that belongs to this test.
    auto& center = NotificationCenter::defaultCenter();
    {
        ObserverToken token = ObserverToken::observe("hfx.test.token", nullptr, [&](const Notification&) { ++calls; });
        center.post("hfx.test.token");
        // The registration passes to the new token: the handler must stay registered once, so the
        // next post brings calls to 2.
        ObserverToken moved = std::move(token);
        EXPECT_FALSE(token.isActive());
        center.post("hfx.test.token");
    }
    // The block's end destroyed the token that held the registration, so this post must not be
    // counted.
    center.post("hfx.test.token");
    EXPECT_EQ(calls, 2);
}
