/*
 * Runs the analytics client against a file in a temporary folder and reads the lines back as JSON.
 * The tests cover the record format and file mode, the life of event timers, order and wholeness
 * under several threads, and the reporting of a file that cannot be written. Writing happens on
 * another thread, so each test waits for it before looking at the file or the log.
 */
#include <platform/analyticsclient.h>

#include <platform/clock.h>

#include <hfxtest/jsonlines.h>
#include <hfxtest/qtlogcapture.h>

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The folder belongs to the fixture and outlives the clients, which are local to the test bodies.
class AnalyticsClientTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath("analytics.jsonl"); }
    QList<QJsonObject> records(hfx::AnalyticsClient& client) const
    {
        client.waitUntilWritten();
        return hfx::test::readJsonLines(path());
    }

    QTemporaryDir m_dir;
};

TEST_F(AnalyticsClientTest, RecordsAreJsonLinesOnlyTheOwnerCanRead)
{
    hfx::TestClock clock;
    hfx::AnalyticsClient client("token", {}, 60.0, path());
    client.track("Before", {});
    client.identify("user-1");
    client.peopleSet({{"Role", "Stage"}, {"Listen Only", true}});
    // 1 << 40 does not fit in 32 bits, so a conversion through int would show.
    client.track("Typed", {{"int", 3}, {"double", 0.5}, {"bool", false}, {"text", "x"}, {"long", qint64(1) << 40}});
    client.flush();
    client.flush();

    // The writer thread creates the file, so it may not exist before this wait.
    client.waitUntilWritten();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto all = records(client);
    // Two tracks, one identify, one people_set and two flush marks.
    ASSERT_EQ(all.size(), 6);
    EXPECT_EQ(all[0].value("kind"), "track");
    EXPECT_FALSE(all[0].contains("distinct_id"));
    EXPECT_EQ(all[1].value("kind"), "identify");
    EXPECT_EQ(all[1].value("distinct_id"), "user-1");
    EXPECT_EQ(all[2].value("kind"), "people_set");
    EXPECT_EQ(all[2].value("properties").toObject(), (QJsonObject{{"Role", "Stage"}, {"Listen Only", true}}));
    EXPECT_EQ(all[3].value("distinct_id"), "user-1");
    EXPECT_EQ(all[3].value("event"), "Typed");
    EXPECT_EQ(all[3].value("properties").toObject(),
              (QJsonObject{{"int", 3}, {"double", 0.5}, {"bool", false}, {"text", "x"}, {"long", double(qint64(1) << 40)}}));
    // Comparing the whole object also shows that a flush mark has no "distinct_id", though a user
    // is identified by now. The time varies, so it is taken from the record itself.
    EXPECT_EQ(all[4], (QJsonObject{{"kind", "flush"}, {"records", 4}, {"time", all[4].value("time")}}));
    // The first mark did not count as a record, so nothing was left for the second.
    EXPECT_EQ(all[5].value("records"), 0);
    EXPECT_EQ(client.flushCount(), 2u);
    // Seconds since 1970 on the wall clock.
    EXPECT_NEAR(all[0].value("time").toDouble(), static_cast<double>(hfx::Clock::wallNow().toMSecsSinceEpoch()) / 1000.0,
                60.0);
}

TEST_F(AnalyticsClientTest, TimedEventGetsItsDurationOnceAndOwnDurationWins)
{
    hfx::TestClock clock;
    hfx::AnalyticsClient client({}, {}, 60.0, path());
    client.timeEvent("A");
    client.timeEvent("B");
    clock.advance(1.5);
    // A started at 0 and starts again at 1.5; tracked at 3.5 it lasts 2.0. B still runs from 0 and
    // would give 3.5, but its own 9.0 wins.
    client.timeEvent("A"); // a new start replaces the old one
    clock.advance(2.0);
    client.track("A", {{"Component", "Main"}});
    client.track("A", {});
    client.track("B", {{"$duration", 9.0}});
    // The timer of B ended with the track before, although its value was not used.
    client.track("B", {});

    const auto all = records(client);
    ASSERT_EQ(all.size(), 4);
    EXPECT_TRUE(hfx::test::sameJson(all[0].value("properties").toObject(), {{"Component", "Main"}, {"$duration", 2.0}}));
    EXPECT_EQ(all[1].value("properties").toObject(), QJsonObject());
    EXPECT_EQ(all[2].value("properties").toObject(), (QJsonObject{{"$duration", 9.0}}));
    EXPECT_EQ(all[3].value("properties").toObject(), QJsonObject());
}

TEST_F(AnalyticsClientTest, ConcurrentWritersKeepWholeLines)
{
    hfx::AnalyticsClient client({}, {}, 60.0, path());
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&client, n] {
            // Each thread uses its own event name, T0 to T3, and counts i up; the padding makes
            // every line longer than 200 bytes.
            for (int i = 0; i < kEach; ++i)
                client.track(QString("T%1").arg(n), {{"i", i}, {"padding", QString(200, QChar('x'))}});
        });
    }
    for (auto& thread : threads)
        thread.join();

    const auto all = records(client);
    ASSERT_EQ(all.size(), kThreads * kEach);
    // The next i expected from each thread. Threads may interleave freely, but the records of one
    // thread must come in its calling order.
    std::vector<int> next(kThreads, 0);
    for (const auto& record : all) {
        // "T2" without its first letter gives 2, the thread's index.
        const int n = record.value("event").toString().mid(1).toInt();
        ASSERT_EQ(record.value("properties").toObject().value("i").toInt(), next[n]);
        ++next[n];
    }
}

// A file that cannot be written is reported by its name alone (the folder holds the login name),
// and the client goes on.
TEST_F(AnalyticsClientTest, UnwritableFileIsReportedNotFatal)
{
    // Optional, so that the capture can be ended before the checks below run.
    std::optional<hfx::test::QtLogCapture> log(std::in_place);
    // Neither of the two folders exists, and opening the file creates none, so each write fails.
    const QString folder = m_dir.filePath("missing/folder");
    {
        hfx::AnalyticsClient client({}, {}, 60.0, folder + "/analytics.jsonl");
        client.identify("u");
        client.track("A", {});
        client.flush();
        client.waitUntilWritten();
        // The count goes up when the flush is queued, whether or not its mark reaches the file.
        EXPECT_EQ(client.flushCount(), 1u);
    }
    const QString captured = log->text();
    log.reset();
    EXPECT_FALSE(QFile::exists(m_dir.filePath("missing")));
    EXPECT_TRUE(captured.contains("cannot write analytics.jsonl")) << captured.toStdString();
    // Three records fail, identify, track and flush, but they form one run.
    EXPECT_EQ(captured.count("cannot write"), 1) << "reported once per run of failures";
    EXPECT_FALSE(captured.contains(m_dir.path())) << captured.toStdString();
}

} // namespace
