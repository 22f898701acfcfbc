// The process-wide tracker, in a program of its own: each case runs with a fresh HARPFOX_HOME.
#include <tracker/usertracker.h>

#include <hfxtest/jsonlines.h>

#include <platform/uuid.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

TEST(SharedTracker, IsOneObjectFromConcurrentFirstCalls)
{
    QTemporaryDir home;
    qputenv("HARPFOX_HOME", home.path().toLocal8Bit());
    std::vector<std::thread> threads;
    std::vector<UserTracker*> seen(4, nullptr);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &UserTracker::sharedTracker(); });
    for (auto& thread : threads)
        thread.join();
    for (auto* tracker : seen)
        EXPECT_EQ(tracker, &UserTracker::sharedTracker());
    EXPECT_EQ(&HFXUserTracker::sharedTracker(), seen[0]);
}

// The shared tracker is never destroyed: what was recorded just before the process exits still
// reaches the files, timer work included, followed by a flush.
TEST(SharedTracker, WritesWhatWasRecordedWhenTheProcessExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kEvents = 200;
    // The child re-runs this case: it finds the folder in the environment.
    QByteArray home = qgetenv("HFX_SHARED_TRACKER_HOME");
    std::optional<QTemporaryDir> folder;
    if (home.isEmpty()) {
        folder.emplace();
        home = folder->path().toLocal8Bit();
        qputenv("HFX_SHARED_TRACKER_HOME", home);
    }

    EXPECT_EXIT(
        {
            qputenv("HARPFOX_HOME", home);
            UserTracker& tracker = UserTracker::sharedTracker();
            tracker.identify();
            for (int i = 0; i < kEvents; ++i)
                tracker.track(std::make_shared<LineChangedEvent>(i));
            const QString line = hfx::Uuid::toString(hfx::Uuid::create());
            tracker.startTimerLinePTTDuration(line);
            tracker.trackLinePTTDuration(line);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    const QString data = QString::fromLocal8Bit(home) + "/data/";
    const auto analytics = hfx::test::readJsonLines(data + "analytics.jsonl");
    const auto tracks = hfx::test::recordsOfKind(analytics, {"track"});
    ASSERT_EQ(tracks.size(), kEvents + 1);
    EXPECT_EQ(tracks.last().value("event").toString(), "PTT Used");
    EXPECT_EQ(analytics.last().value("kind").toString(), "flush");
    const auto messaging = hfx::test::recordsOfKind(hfx::test::readJsonLines(data + "messaging.jsonl"), {"event"});
    EXPECT_EQ(messaging.size(), kEvents + 1);
    qunsetenv("HFX_SHARED_TRACKER_HOME");
}

} // namespace
