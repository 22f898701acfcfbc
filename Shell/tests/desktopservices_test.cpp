// Desktop notices and the screensaver inhibit against a private session bus (dbus-daemon), with
// small notification and screensaver servers of the test's own on it.
#include <shell/desktopservices.h>

#include <platform/clock.h>

#include <hfxtest/qtlogcapture.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

// Stands in for the desktop's notification service. QtDBus exports its slots and its signal under
// the interface name in the class info, so that name has to match the one a client calls. Each
// Notify leaves one entry in both lists, in order of arrival.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList bodies;
    QVariantList actions;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString& body, const QStringList& actionList,
                const QVariantMap&, int)
    {
        bodies.append(body);
        actions.append(actionList);
        // The body is appended first, so ids run from 101 upwards: the first notice gets 1 + 100 =
        // 101, and 0 is never handed out.
        return static_cast<uint>(bodies.size()) + 100;
    }
    void CloseNotification(uint) {}

signals:
    // Registered with ExportAllSignals, so a plain emit in a test travels over the bus to the
    // client.
    void ActionInvoked(uint id, const QString& action);
};

// Keeps the cookies that are inhibited now. They start at 7 and rise by one per Inhibit, so `next`
// also tells how many calls arrived, and no cookie equals the 0 that the inhibitor reports when it
// holds none.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QList<uint> active;
    uint next = 7;

public slots:
    uint Inhibit(const QString&, const QString&)
    {
        active.append(next);
        return next++;
    }
    void UnInhibit(uint cookie) { active.removeAll(cookie); }
};

namespace {

// Each test gets its own daemon, connections and fake servers, so ids and cookies start afresh.
// The notification centre and the inhibitor are shared by the whole process, so they are pointed
// at the private bus here and taken off it afterwards.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // Without forking the daemon stays the child that TearDown can terminate. It prints its
        // address as one line on standard output, which is awaited below.
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        ASSERT_TRUE(m_daemon.waitForStarted(30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_daemon.canReadLine(); }, 30000));
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        // Two separately named connections, so calls between the code under test and the fakes
        // really cross the bus. TearDown closes them by these names.
        m_server = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "hfx-test-server"));
        m_client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "hfx-test-client"));
        ASSERT_TRUE(m_server->isConnected());
        ASSERT_TRUE(m_client->isConnected());
        // The object is registered before the service name is claimed: whoever sees the name finds
        // the object behind it.
        ASSERT_TRUE(m_server->registerObject("/org/freedesktop/Notifications", &notifications,
                                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(m_server->registerService("org.freedesktop.Notifications"));
        ASSERT_TRUE(m_server->registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_server->registerService("org.freedesktop.ScreenSaver"));
        HFXLocalNotifications::shared().setConnection(*m_client);
        HFXScreensaverInhibitor::shared().setConnection(*m_client);
    }
    // GoogleTest calls this even when SetUp skipped or failed, so the connections may be null and
    // the daemon may not be running.
    void TearDown() override
    {
        HFXLocalNotifications::shared().cancelAllLocalNotifications();
        // No connection was opened under this name, so the shared objects are left with a
        // disconnected one and drop their hold on the private bus before it closes.
        HFXLocalNotifications::shared().setConnection(QDBusConnection("hfx-no-bus"));
        HFXScreensaverInhibitor::shared().setConnection(QDBusConnection("hfx-no-bus"));
        // A bus connection closes only when its last QDBusConnection copy is gone, hence the
        // resets before disconnecting by name.
        m_client.reset();
        m_server.reset();
        QDBusConnection::disconnectFromBus("hfx-test-client");
        QDBusConnection::disconnectFromBus("hfx-test-server");
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(30000);
        }
    }

    FakeNotificationServer notifications;
    FakeScreenSaver saver;

    QProcess m_daemon;
    std::unique_ptr<QDBusConnection> m_server, m_client;
};

TEST_F(PrivateBusTest, NoticesAreShownWhenDueAndActionsComeBack)
{
    hfx::TestClock clock;
    auto& center = HFXLocalNotifications::shared();
    auto notice = std::make_shared<HFXLocalNotification>();
    notice->fireDate = hfx::Clock::now() + 10;
    notice->alertBody = "Used by Anna";
    notice->userInfo = {{"type", "owner"}};
    auto cancelled = std::make_shared<HFXLocalNotification>();
    cancelled->fireDate = hfx::Clock::now() + 1;
    cancelled->alertBody = "never";
    center.scheduleLocalNotification(notice);
    center.scheduleLocalNotification(cancelled);
    center.cancelLocalNotification(cancelled);
    // At 9 s the notice due at 10 must still wait, while the cancelled one, due at 1, would have
    // been sent by now. The short wait lets a stray call reach the server.
    clock.advance(9);
    QTest::qWait(20);
    EXPECT_TRUE(notifications.bodies.isEmpty());
    clock.advance(1.5);
    // The fake server lives in this thread too, so the event loop must run for Notify to be
    // handled and answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isDelivered(); }, 30000));
    EXPECT_EQ(notifications.bodies, QStringList{"Used by Anna"});
    EXPECT_EQ(notifications.actions.first().toStringList().first(), "default");

    std::shared_ptr<HFXLocalNotification> acted;
    QObject::connect(&center, &HFXLocalNotifications::activated, &center,
                     [&](std::shared_ptr<HFXLocalNotification> n) { acted = n; });
    // The only id handed out is 101, so 1101 belongs to no notice of this client.
    emit notifications.ActionInvoked(notice->deliveredId() + 1000, "default"); // someone else's
    emit notifications.ActionInvoked(notice->deliveredId(), "default");
    ASSERT_TRUE(QTest::qWaitFor([&] { return acted != nullptr; }, 30000));
    EXPECT_EQ(acted, notice);
    EXPECT_EQ(acted->userInfo.value("type").toString(), "owner");
    // The lambda holds a reference to the local `acted`, and the centre outlives this test.
    QObject::disconnect(&center, &HFXLocalNotifications::activated, &center, nullptr);
}

TEST_F(PrivateBusTest, ScreensaverIsInhibitedWhileAskedAndReleasedAfter)
{
    auto& inhibitor = HFXScreensaverInhibitor::shared();
    inhibitor.setInhibited(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.cookie() != 0; }, 30000));
    EXPECT_EQ(saver.active, QList<uint>{7});
    // A second Inhibit would add cookie 8, which the single release below would leave in the list.
    inhibitor.setInhibited(true); // already: no second cookie
    inhibitor.setInhibited(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saver.active.isEmpty(); }, 30000));
    EXPECT_EQ(inhibitor.cookie(), 0u);
    // Asked and released before the answer came: released once it comes.
    inhibitor.setInhibited(true);
    inhibitor.setInhibited(false);
    // The first round took cookie 7 and this one 8, so `next` is 9 only once the second Inhibit
    // has arrived. Without that check the list would pass as empty before the call got there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return saver.next == 9 && saver.active.isEmpty() && inhibitor.cookie() == 0; }, 30000));
}

// Where the bus has no screensaver, each screen change asks again and fails again: that is said
// once, and again only after an inhibit worked in between.
TEST_F(PrivateBusTest, AMissingScreensaverIsSaidOnce)
{
    // Only the name goes; the object stays registered, so claiming the name again is enough to
    // bring the service back.
    ASSERT_TRUE(m_server->unregisterService("org.freedesktop.ScreenSaver"));
    hfx::test::QtLogCapture log;
    auto& inhibitor = HFXScreensaverInhibitor::shared();
    auto askAndRelease = [&] {
        inhibitor.setInhibited(true);
        // Waiting for the answer makes each round a complete failure, not a request released
        // early.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !inhibitor.isWaitingForAnswer(); }, 30000));
        inhibitor.setInhibited(false);
    };
    for (int change = 0; change < 4; ++change)
        askAndRelease();
    EXPECT_EQ(log.count("screensaver inhibit failed"), 1) << log.text().toStdString();
    EXPECT_EQ(inhibitor.cookie(), 0u);

    ASSERT_TRUE(m_server->registerService("org.freedesktop.ScreenSaver"));
    inhibitor.setInhibited(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.cookie() != 0; }, 30000));
    inhibitor.setInhibited(false);
    // The release must arrive while the name still has an owner.
    ASSERT_TRUE(QTest::qWaitFor([&] { return saver.active.isEmpty(); }, 30000));
    ASSERT_TRUE(m_server->unregisterService("org.freedesktop.ScreenSaver"));
    askAndRelease();
    askAndRelease();
    // One message from the first four failures and one from the two after the success.
    EXPECT_EQ(log.count("screensaver inhibit failed"), 2) << "said again once it had worked";
}

// Uses no fixture, so it runs without dbus-daemon too.
TEST(NoBus, NoticesAndInhibitAreLoggedNoOps)
{
    hfx::TestClock clock;
    auto& center = HFXLocalNotifications::shared();
    center.setConnection(QDBusConnection("hfx-no-bus"));
    HFXScreensaverInhibitor::shared().setConnection(QDBusConnection("hfx-no-bus"));
    EXPECT_FALSE(center.hasBus());
    bool dropped = false;
    QObject::connect(&center, &HFXLocalNotifications::delivered, &center,
                     [&](std::shared_ptr<HFXLocalNotification>, bool shown) { dropped = !shown; });
    auto notice = std::make_shared<HFXLocalNotification>();
    notice->fireDate = hfx::Clock::now() + 1;
    center.scheduleLocalNotification(notice);
    clock.advance(2);
    // No event loop runs after the clock moves, so the drop has to be reported within advance()
    // itself.
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(notice->isScheduled());
    hfx::test::QtLogCapture log;
    for (int change = 0; change < 3; ++change) {
        HFXScreensaverInhibitor::shared().setInhibited(true);
        EXPECT_EQ(HFXScreensaverInhibitor::shared().cookie(), 0u);
        HFXScreensaverInhibitor::shared().setInhibited(false);
    }
    EXPECT_EQ(log.count("screensaver inhibit skipped"), 1) << "said once";
    QObject::disconnect(&center, &HFXLocalNotifications::delivered, &center, nullptr);
}

} // namespace

#include "desktopservices_test.moc"
