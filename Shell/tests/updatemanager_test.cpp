// The store check against a loopback HTTPS server, the 14-day reminder and the version order.
#include "httpsserver.h"
#include "shelltestsupport.h"

#include <shell/updatemanager.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>

#include <QTcpServer>
#include <QTest>

namespace {

using hfx::UserDefaults;

// What the completion delivered. The flags start false, so called separates a completion that
// reported an unreachable store from one that has not run yet.
struct Result {
    bool called = false;
    bool reachable = false, newer = false;
    std::optional<QString> url;
    QString version;
};

class UpdateManagerTest : public ShellTest {
protected:
    // The base set-up comes first because it resets the services whose hooks are replaced here.
    // The store host in the user defaults points lookups at the loopback server, and 1.9 is the
    // running version the tests compare with. Where TLS is lacking, the skip leaves server null;
    // the test body is then not run, but TearDown still is, so it must not use server.
    void SetUp() override
    {
        ShellTest::SetUp();
        if (!LoopbackHttpsServer::available())
            GTEST_SKIP() << "Qt has no TLS backend";
        server = std::make_unique<LoopbackHttpsServer>();
        HFXUpdateManager::setSslConfigurationForTesting(server->clientConfig());
        UserDefaults::standard().setObject(hfx::shell::AppSettings::storeLookupHostKey(), server->host());
        QCoreApplication::setApplicationVersion(QStringLiteral("1.9"));
        auto& s = hfx::shell::services();
        s.showAlertUpdateReminder = [this](QWidget*) { ++reminders; };
        s.showAlertNewVersionAvailable = [this](QWidget*, const QString& url, const QString& version) {
            newVersionAlerts.append({url, version});
        };
    }
    void TearDown() override
    {
        HFXUpdateManager::setSslConfigurationForTesting(std::nullopt);
        QCoreApplication::setApplicationVersion(QString());
        ShellTest::TearDown();
    }

    // Turns the asynchronous check into a blocking one by running the event loop until the
    // completion has been called. The result is shared with the callback, so a completion arriving
    // after the wait gave up still writes to live memory. On such a timeout the test fails and the
    // default Result comes back.
    Result check()
    {
        auto result = std::make_shared<Result>();
        HFXUpdateManager::checkForNewVersionWithBlock(
            [result](bool reachable, bool newer, std::optional<QString> url, QString version) {
                EXPECT_FALSE(result->called) << "completion called twice";
                *result = {true, reachable, newer, url, version};
            });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result->called; }, 60000));
        return *result;
    }

    std::unique_ptr<LoopbackHttpsServer> server;
    int reminders = 0;
    QList<QPair<QString, QString>> newVersionAlerts;
};

QByteArray storeAnswer(const QByteArray& version, const QByteArray& page = "https://store.example/app?id=1&uo=4")
{
    return R"({"resultCount":1,"results":[{"version":")" + version + R"(","trackViewUrl":")" + page + R"("}]})";
}

// Each answer counts as reachable, even a 500 or garbage, because the host did respond. Version is
// the store's only when that is newer; otherwise it is the running 1.9, which is why a store
// answer of 1.9.0 yields 1.9.
TEST_F(UpdateManagerTest, AnswersOfTheStore)
{
    struct Case {
        const char* name;
        QByteArray body;
        int status;
        bool newer;
        const char* version;
    };
    // The server error and the oversized answer both carry 2.0, which would count as newer, so
    // only the status or the size can turn them down. The padding is spaces, which leave the JSON
    // valid.
    const Case cases[] = {
        {"newer", storeAnswer("1.10"), 200, true, "1.10"},
        {"equal", storeAnswer("1.9"), 200, false, "1.9"},
        {"equal with a trailing zero", storeAnswer("1.9.0"), 200, false, "1.9"},
        {"older", storeAnswer("1.8.7"), 200, false, "1.9"},
        {"garbage", "<html>not json", 200, false, "1.9"},
        {"wrong types", R"({"resultCount":"1","results":{"version":"9"}})", 200, false, "1.9"},
        {"version not text", R"({"resultCount":1,"results":[{"version":9}]})", 200, false, "1.9"},
        {"no results", R"({"resultCount":0,"results":[]})", 200, false, "1.9"},
        {"server error", storeAnswer("2.0"), 500, false, "1.9"},
        {"oversized", storeAnswer("2.0") + QByteArray(HFXUpdateManager::kMaxAnswerBytes, ' '), 200, false, "1.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->answer(c.body, c.status);
        const Result r = check();
        EXPECT_TRUE(r.reachable);
        EXPECT_EQ(r.newer, c.newer);
        EXPECT_EQ(r.version, QString::fromLatin1(c.version));
        if (c.newer)
            EXPECT_EQ(r.url, QStringLiteral("https://store.example/app?id=1"));
        else
            EXPECT_FALSE(r.url);
    }
    EXPECT_TRUE(server->lastRequestLine().startsWith("GET /lookup?bundleId="));
}

TEST_F(UpdateManagerTest, NewerVersionShowsItsAlertAndLeavesTheLastCheckAlone)
{
    server->answer(storeAnswer("2.0"));
    HFXUpdateManager::checkForNewVersionAndDisplayAlertOn(nullptr, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !newVersionAlerts.isEmpty(); }, 60000));
    EXPECT_EQ(newVersionAlerts.first().second, "2.0");
    EXPECT_EQ(newVersionAlerts.first().first, "https://store.example/app?id=1");
    // The stored time is still at its default of zero: finding a newer version does not start the
    // reminder interval.
    EXPECT_EQ(HFXPreferences::sharedInstance().lastUpdateCheck(), 0.0);
    EXPECT_EQ(reminders, 0);
}

TEST_F(UpdateManagerTest, UnreachableAndSlowStoresCountAsOffline)
{
    QTcpServer closed;
    // Listening and then closing yields a port number on which nothing answers, so the connection
    // fails.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString deadHost = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    UserDefaults::standard().setObject(hfx::shell::AppSettings::storeLookupHostKey(), deadHost);
    Result r = check();
    EXPECT_FALSE(r.reachable);
    EXPECT_FALSE(r.newer);

    // A store that accepts but never answers is given up after the timeout, on the test clock.
    UserDefaults::standard().setObject(hfx::shell::AppSettings::storeLookupHostKey(), server->host());
    server->neverAnswer();
    hfx::TestClock clock;
    auto result = std::make_shared<Result>();
    HFXUpdateManager::checkForNewVersionWithBlock([result](bool reachable, bool newer, std::optional<QString>, QString) {
        result->called = true;
        result->reachable = reachable;
        result->newer = newer;
    });
    // The request must have reached the server before the clock moves, so that the timeout is
    // tested on a check already waiting for its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->requests() == 1; }, 60000));
    // Stops one second short of the timeout; the later step of two ends one second past it. The
    // short real wait between them lets a completion that came too early show itself.
    clock.advance(HFXUpdateManager::kTimeout - 1);
    QTest::qWait(20);
    EXPECT_FALSE(result->called);
    clock.advance(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->called; }, 60000));
    EXPECT_FALSE(result->reachable);
}

TEST_F(UpdateManagerTest, OfflineReminderEveryFourteenDays)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    UserDefaults::standard().setObject(hfx::shell::AppSettings::storeLookupHostKey(),
                                       QStringLiteral("127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    hfx::TestClock clock;
    auto& prefs = HFXPreferences::sharedInstance();
    // Waits for the decision callback, which comes whether or not a reminder is shown, so the
    // counts can be checked right afterwards.
    auto runOffline = [&](bool reminder = true) {
        bool decided = false;
        HFXUpdateManager::checkForNewVersionAndDisplayAlertOn(nullptr, reminder, [&] { decided = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return decided; }, 60000));
    };
    const double launch = hfx::Clock::wallNow().toMSecsSinceEpoch() / 1000.0;
    // With no earlier time stored, the first offline check only records the current time, and the
    // interval runs from there.
    runOffline();
    EXPECT_EQ(reminders, 0);
    EXPECT_NEAR(prefs.lastUpdateCheck(), launch, 5);

    // A minute before the interval ends nothing is due, and the stored time stays at launch:
    // repeated offline checks do not postpone the reminder.
    clock.advance(HFXUpdateManager::kReminderInterval - 60);
    runOffline();
    EXPECT_EQ(reminders, 0);
    EXPECT_NEAR(prefs.lastUpdateCheck(), launch, 5);

    // Now 60 seconds past the interval (-60 + 120). The check without a reminder must not use up
    // the due one, which the next call shows.
    clock.advance(120);
    runOffline(false); // no reminder asked for: nothing happens
    EXPECT_EQ(reminders, 0);
    runOffline();
    EXPECT_EQ(reminders, 1);
    // Showing the reminder stores a new time and so restarts the interval; an hour later nothing
    // is shown and the value is exactly the same.
    const double shownAt = prefs.lastUpdateCheck();
    EXPECT_GT(shownAt, launch + HFXUpdateManager::kReminderInterval);

    clock.advance(3600);
    runOffline();
    EXPECT_EQ(reminders, 1);
    EXPECT_EQ(prefs.lastUpdateCheck(), shownAt);
}

// Built on ShellTest rather than UpdateManagerTest, so no store host has been set.
TEST_F(ShellTest, WithoutAStoreHostNothingIsAskedShownOrWritten)
{
    int alerts = 0;
    hfx::shell::services().showAlertUpdateReminder = [&](QWidget*) { ++alerts; };
    HFXPreferences::sharedInstance().setLastUpdateCheck(1.0); // long ago: a reminder would be due
    HFXUpdateManager::checkForNewVersionAndDisplayAlertOn(nullptr, true);
    QTest::qWait(50);
    EXPECT_EQ(alerts, 0);
    EXPECT_EQ(HFXPreferences::sharedInstance().lastUpdateCheck(), 1.0);
    EXPECT_TRUE(HFXUpdateManager::lookupUrl(QString(), "x").isEmpty());
    EXPECT_TRUE(HFXUpdateManager::lookupUrl("evil.example/path?q", "x").isEmpty());
}

// Encoding keeps & and = inside the one bundleId value instead of starting another parameter; é
// becomes its two UTF-8 bytes, %C3%A9.
TEST(UpdateManagerUrl, QueryIsEncoded)
{
    const QUrl url = HFXUpdateManager::lookupUrl("store.example", "a&b=c d/é");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.toString(QUrl::FullyEncoded), "https://store.example/lookup?bundleId=a%26b%3Dc%20d%2F%C3%A9");
}

TEST(UpdateManagerVersions, DigitRunsCompareAsNumbers)
{
    struct Case {
        const char *a, *b;
        int order;
    };
    const Case cases[] = {
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"8.0", "8.0.0", 0},
        {"8", "8.0.0.0", 0},
        {"2.0.1", "2.0", 1},
        {"01.2", "1.2", 0},
        {"99999999999999999999999999.1", "99999999999999999999999998.9", 1},
        {"18446744073709551617", "18446744073709551616", 1},
        {"1.0b2", "1.0b10", -1},
        {"", "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(HFXUpdateManager::compareVersions(c.a, c.b), c.order);
    }
}

} // namespace
