/*
 * Checks how long the tracker says things lasted, and when it records nothing at all. The fixture
 * swaps in a clock that moves on request; a test calls start and end on the tracker, steps the
 * time between them, and compares what reached the analytics and messaging outputs. Tracker calls
 * queue their work, so the helpers drain the queue before they move the clock or read results. The
 * cases cover timers that keep their first start, timers that restart, timers held per line, and
 * calls from several threads.
 */
#include "trackertestsupport.h"

#include <platform/clock.h>
#include <platform/uuid.h>

#include <thread>
#include <vector>

namespace {

using hfx::test::TrackerTest;

const QString kLineA = QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA");
const QString kLineB = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

class DurationTimersTest : public TrackerTest {
protected:
    void SetUp() override
    {
        TrackerTest::SetUp();
        setDefault("deviceIdentifier", QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        setDefault("launches", 1);
        // The test clock is in place before this method first asks for the tracker, so the timers
        // started by the tests read time that moves through advance().
        m_clock = std::make_unique<hfx::TestClock>();
        tracker().identify();
    }

    void TearDown() override
    {
        // The base class tears down first, while the test clock still exists; releasing the clock
        // earlier would put that work back on another time source.
        TrackerTest::TearDown();
        m_clock.reset();
    }

    // Runs the queued work, then lets time pass.
    void after(double seconds)
    {
        // Draining comes first because a start still in the queue could otherwise read the clock
        // after it has moved, and the measured time would come out too short.
        drain();
        m_clock->advance(seconds);
    }

    // The tracked events of one name: analytics properties and messaging metadata side by side.
    struct Recorded {
        QJsonObject properties;
        QJsonObject metadata;
    };
    // Pairs the two outputs by position, so it relies on both receiving the events in the same
    // order. The result covers everything recorded so far under that name, not just what is new
    // since the last call.
    std::vector<Recorded> recorded(const QString& name)
    {
        drain();
        std::vector<Recorded> out;
        const auto tracks = analyticsTracks();
        const auto events = messagingEvents();
        EXPECT_EQ(tracks.size(), events.size());
        // A size mismatch above does not stop the test, so the loop is bounded by both lists to
        // stay in range.
        for (qsizetype i = 0; i < tracks.size() && i < events.size(); ++i) {
            EXPECT_EQ(tracks[i].value("event"), events[i].value("name"));
            if (tracks[i].value("event").toString() == name)
                out.push_back({tracks[i].value("properties").toObject(), events[i].value("metadata").toObject()});
        }
        return out;
    }

    std::unique_ptr<hfx::TestClock> m_clock;
};

// The event timers that a flag makes alternate: a second start keeps the first, an end without a
// running timer records nothing.
TEST_F(DurationTimersTest, FlaggedEventTimersCountTheFirstStartAndOneEnd)
{
    struct Case {
        const char* name;
        const char* component;
        void (UserTracker::*start)();
        void (UserTracker::*end)();
    };
    const Case cases[] = {
        {"Main View Seen", "Main", &UserTracker::startTimerMainViewDuration, &UserTracker::trackMainViewDuration},
        {"App Duration", "General", &UserTracker::startTimerAppDuration, &UserTracker::trackAppDuration},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& t = tracker();
        (t.*c.end)(); // nothing runs yet
        (t.*c.start)();
        // The start after these 4 seconds must be ignored: 4.0 + 1.0 gives the expected 5.0, while
        // a restart would give 1.0.
        after(4.0);
        (t.*c.start)();
        after(1.0);
        (t.*c.end)();
        (t.*c.end)();

        const auto events = recorded(c.name);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(hfx::test::sameJson(events[0].properties, QJsonObject{{"Component", c.component}, {"$duration", 5.0}}));
        // Analytics names the value "$duration" and messaging names it "Duration". For these
        // events the expected metadata has no component, whereas the line events below do carry
        // one.
        EXPECT_TRUE(hfx::test::sameJson(events[0].metadata, QJsonObject{{"Duration", 5.0}}));

        // A new stretch is timed anew.
        (t.*c.start)();
        after(2.0);
        (t.*c.end)();
        const auto again = recorded(c.name);
        ASSERT_EQ(again.size(), 2u);
        EXPECT_NEAR(again[1].properties.value("$duration").toDouble(), 2.0, 1e-6);
        EXPECT_TRUE(hfx::test::sameJson(again[1].metadata, QJsonObject{{"Duration", 2.0}}));
    }
}

TEST_F(DurationTimersTest, ManagementClickIsTimedOnlyInTheFirstRun)
{
    for (const qint64 launches : {0, 1, 2, 7}) {
        SCOPED_TRACE(launches);
        // The old tracker goes before its files are removed and the launch count changes, so each
        // round begins with a new tracker and no events left from the round before.
        m_tracker.reset();
        QFile::remove(analyticsPath());
        QFile::remove(messagingPath());
        setDefault("launches", launches);
        auto& t = tracker();
        t.identify();

        t.startTimerManagementClick();
        after(10.0);
        t.startTimerManagementClick(); // every showing starts anew
        after(3.0);
        t.trackManagementClick();

        const auto events = recorded("Management Menu Discovered");
        // Just a launch count of exactly 1 records the event; 0 is refused like 2 and 7.
        if (launches != 1) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        // The second start at 10 s replaces the first, so the end at 13 s gives 3.0 and not 13.0.
        EXPECT_TRUE(hfx::test::sameJson(events[0].properties, QJsonObject{{"Component", "Main"}, {"$duration", 3.0}}));
        EXPECT_TRUE(hfx::test::sameJson(events[0].metadata, QJsonObject{{"Duration", 3.0}}));
    }
}

TEST_F(DurationTimersTest, TutorialIsTimedFromItsLatestStartAndEveryEndRecords)
{
    auto& t = tracker();
    t.startTimerTessalyCompleted();
    after(30.0);
    t.startTimerTessalyCompleted();
    after(12.0);
    t.trackTessalyCompleted();
    after(1.0);
    t.trackTessalyCompleted();

    const auto events = recorded("Tessaly Completed");
    ASSERT_EQ(events.size(), 2u);
    // Started at 0 s, started again at 30 s and ended at 42 s: 42 - 30 = 12.0.
    EXPECT_TRUE(hfx::test::sameJson(events[0].properties, QJsonObject{{"Component", "Tessaly"}, {"$duration", 12.0}}));
    EXPECT_TRUE(hfx::test::sameJson(events[0].metadata, QJsonObject{{"Duration", 12.0}}));
    // The second end, at 43 s, finds the analytics timer already used up, so "$duration" is
    // missing, while the messaging side still measures from the start at 30 s and reports 13.0.
    EXPECT_EQ(events[1].properties, (QJsonObject{{"Component", "Tessaly"}}));
    EXPECT_TRUE(hfx::test::sameJson(events[1].metadata, QJsonObject{{"Duration", 13.0}}));
}

TEST_F(DurationTimersTest, PermanentLineKeepsItsFirstStartAndListenOnlyFlag)
{
    auto& t = tracker();
    t.trackLinePermanentDuration(kLineA); // none running
    t.startTimerLinePermanentDuration(kLineA, true);
    after(1.0);
    t.startTimerLinePermanentDuration(kLineA, false);
    // The flag is left out here, and the event expected for this line below has "Listen Only"
    // false.
    t.startTimerLinePermanentDuration(kLineB);
    after(1.5);
    t.trackLinePermanentDuration(kLineA);
    t.trackLinePermanentDuration(kLineA);
    after(0.5);
    t.trackLinePermanentDuration(kLineB.toLower()); // the same id in other letter case

    const auto events = recorded("Permanent Used");
    ASSERT_EQ(events.size(), 2u);
    // Line A runs from 0 s to 2.5 s and keeps the true of its first start, although the start at 1
    // s passed false. Line B runs from 1 s to 3 s, hence 2.0.
    EXPECT_TRUE(hfx::test::sameJson(events[0].properties, QJsonObject{{"Component", "Line"}, {"$duration", 2.5}, {"Listen Only", true}}));
    EXPECT_TRUE(hfx::test::sameJson(events[0].metadata, QJsonObject{{"Component", "Line"}, {"Duration", 2.5}, {"Listen Only", true}}));
    EXPECT_TRUE(hfx::test::sameJson(events[1].properties, QJsonObject{{"Component", "Line"}, {"$duration", 2.0}, {"Listen Only", false}}));
}

TEST_F(DurationTimersTest, PushToTalkIsTimedPerLine)
{
    auto& t = tracker();
    t.trackLinePTTDuration(kLineA); // none running
    t.startTimerLinePTTDuration(kLineA);
    after(0.75);
    t.startTimerLinePTTDuration(kLineB);
    t.startTimerLinePTTDuration(kLineA); // ignored while A runs
    after(1.0);
    t.trackLinePTTDuration(kLineB);
    after(0.25);
    t.trackLinePTTDuration(kLineA);
    t.trackLinePTTDuration(kLineA);

    const auto events = recorded("PTT Used");
    ASSERT_EQ(events.size(), 2u);
    // Events come in the order of their ends, so line B is first: 0.75 s to 1.75 s is 1.0. Line A
    // runs from 0 s to 2 s, which shows that its second start did not reset it.
    EXPECT_TRUE(hfx::test::sameJson(events[0].properties, QJsonObject{{"Component", "Line"}, {"$duration", 1.0}}));
    EXPECT_TRUE(hfx::test::sameJson(events[0].metadata, QJsonObject{{"Component", "Line"}, {"Duration", 1.0}}));
    EXPECT_TRUE(hfx::test::sameJson(events[1].properties, QJsonObject{{"Component", "Line"}, {"$duration", 2.0}}));
}

TEST_F(DurationTimersTest, LinesWithoutADeviceIdAreIgnored)
{
    auto& t = tracker();
    // The ids are a null string, plain text, line A's id in braces, and one with the right length
    // and hyphens but a G, which is no hex digit. The braced form matters because QUuid itself
    // would accept it.
    for (const QString& id : {QString(), QStringLiteral("not-a-uuid"), QStringLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}"),
                              QStringLiteral("00000000-0000-0000-0000-00000000000G")}) {
        SCOPED_TRACE(id.toStdString());
        t.startTimerLinePTTDuration(id);
        t.startTimerLinePermanentDuration(id, true);
        after(1.0);
        t.trackLinePTTDuration(id);
        t.trackLinePermanentDuration(id);
        t.forgetLineTimers(id);
    }
    EXPECT_TRUE(recorded("PTT Used").empty());
    EXPECT_TRUE(recorded("Permanent Used").empty());
}

// Start and end called back to back on the caller's thread run in that order on the queue.
TEST_F(DurationTimersTest, StartAndEndInImmediateSuccessionKeepTheirOrder)
{
    // Nothing drains or advances between the calls, so the pairs wait in the queue together. An
    // end that ran before its start would find no timer and the event would be missing.
    auto& t = tracker();
    t.startTimerMainViewDuration();
    t.trackMainViewDuration();
    t.startTimerLinePTTDuration(kLineA);
    t.trackLinePTTDuration(kLineA);
    t.startTimerLinePermanentDuration(kLineA, true);
    t.trackLinePermanentDuration(kLineA);

    EXPECT_EQ(recorded("Main View Seen").size(), 1u);
    const auto ptt = recorded("PTT Used");
    ASSERT_EQ(ptt.size(), 1u);
    EXPECT_NEAR(ptt[0].properties.value("$duration").toDouble(), 0.0, 1e-6);
    ASSERT_EQ(recorded("Permanent Used").size(), 1u);
}

// A line that went away without ending its timers comes back as a new line object: its new
// push-to-talk and permanent line are timed from their own starts, not across the gap.
TEST_F(DurationTimersTest, ForgottenLineTimersDoNotStretchOverTheGap)
{
    auto& t = tracker();
    t.startTimerLinePTTDuration(kLineA);
    t.startTimerLinePermanentDuration(kLineA, true);
    t.startTimerLinePTTDuration(kLineB);
    after(600.0);

    // Without this call the starts below would be ignored in favour of the running timers, giving
    // 602.0 and a "Listen Only" of true.
    t.forgetLineTimers(kLineA);
    t.startTimerLinePTTDuration(kLineA);
    t.startTimerLinePermanentDuration(kLineA, false);
    after(2.0);
    t.trackLinePTTDuration(kLineA);
    t.trackLinePermanentDuration(kLineA);
    t.trackLinePTTDuration(kLineB); // other lines keep theirs

    const auto ptt = recorded("PTT Used");
    ASSERT_EQ(ptt.size(), 2u);
    EXPECT_NEAR(ptt[0].properties.value("$duration").toDouble(), 2.0, 1e-6);
    // Line B was never forgotten, so it counts the whole 600 + 2 seconds.
    EXPECT_NEAR(ptt[1].properties.value("$duration").toDouble(), 602.0, 1e-6);
    const auto permanent = recorded("Permanent Used");
    ASSERT_EQ(permanent.size(), 1u);
    EXPECT_NEAR(permanent[0].properties.value("$duration").toDouble(), 2.0, 1e-6);
    EXPECT_EQ(permanent[0].properties.value("Listen Only"), false);

    // Forgetting what does not run records nothing and changes nothing.
    t.forgetLineTimers(kLineA);
    t.trackLinePTTDuration(kLineA);
    EXPECT_EQ(recorded("PTT Used").size(), 2u);
}

// Timer calls from several threads: none is lost, and each thread's start comes before its end.
TEST_F(DurationTimersTest, TimerCallsFromSeveralThreadsLoseNothing)
{
    auto& t = tracker();
    static constexpr int kThreads = 4;
    static constexpr int kRounds = 100;
    // Each thread gets an id of its own: with a shared one, a start from one thread would be
    // ignored while another's timer ran, and the totals would fall short.
    std::vector<QString> ids;
    for (int n = 0; n < kThreads; ++n)
        ids.push_back(hfx::Uuid::toString(hfx::Uuid::create()));
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&t, id = ids[n]] {
            for (int i = 0; i < kRounds; ++i) {
                t.startTimerLinePTTDuration(id);
                t.trackLinePTTDuration(id);
                t.startTimerLinePermanentDuration(id, i % 2 == 0);
                t.trackLinePermanentDuration(id);
                t.track(std::make_shared<LineChangedEvent>(i));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    // 4 threads times 100 rounds make 400 events. An end that overtook its start would record
    // nothing and lower the count.
    EXPECT_EQ(recorded("PTT Used").size(), static_cast<size_t>(kThreads * kRounds));
    const auto permanent = recorded("Permanent Used");
    ASSERT_EQ(permanent.size(), static_cast<size_t>(kThreads * kRounds));
    int listenOnly = 0;
    for (const auto& event : permanent)
        listenOnly += event.properties.value("Listen Only").toBool() ? 1 : 0;
    // Even rounds pass true, 50 of each thread's 100, so 200 of the 400 events carry the flag. A
    // start that met a timer left running would keep the old flag and upset this split.
    EXPECT_EQ(listenOnly, kThreads * kRounds / 2);
    EXPECT_EQ(recorded("Line Changed").size(), static_cast<size_t>(kThreads * kRounds));
}

} // namespace
