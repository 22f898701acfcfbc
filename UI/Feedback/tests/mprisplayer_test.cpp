// The headset's buttons: the MPRIS player on a private session bus (a dbus-daemon of the test's
// own) and the media keys of a window turn into the remote-control notifications, which the
// spoken feedback answers by choosing lines and keying push-to-talk.
#include <ui/feedback/hfxaudiofeedback.h>
#include <ui/feedback/hfxmprisplayer.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>

#include <hfxtest/talklines.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gmock/gmock.h>

using S = HFXLineState;
using testing::ElementsAre;

namespace {

// Collects the names of the three remote-control notifications in the order they arrive, from
// construction on. The callbacks hold this object's address, so it must stay where it was built;
// tokens stands after posted and is therefore destroyed before the list its callbacks write to.
class RemoteRecorder {
public:
    RemoteRecorder()
    {
        for (const QString& name : {hfx::notification::kRemotePlayPause, hfx::notification::kRemoteNext, hfx::notification::kRemotePrevious}) {
            tokens.emplace_back(hfx::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const hfx::Notification& n) { posted << n.name; }));
        }
    }
    QStringList posted;
    std::vector<hfx::ObserverToken> tokens;
};

// A session bus of the test's own.
class PrivateBus {
public:
    PrivateBus()
    {
        // Without the daemon or its configuration the constructor returns with address empty,
        // which MprisTest takes as the sign to skip.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !QFile::exists(QStringLiteral("/usr/share/dbus-1/session.conf")))
            return;
        // Without forking, the daemon stays this QProcess's child and can be ended by the
        // destructor. It prints its address to standard output, where the loop below picks it up.
        m_process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_process.waitForStarted(10000))
            return;
        QByteArray line;
        // The address may arrive in pieces, so reading goes on up to the line break, for at most
        // 200 waits of 100 ms, about 20 s.
        for (int i = 0; i < 200 && !line.contains('\n'); ++i) {
            m_process.waitForReadyRead(100);
            line += m_process.readAllStandardOutput();
        }
        address = QString::fromUtf8(line).trimmed();
    }
    ~PrivateBus()
    {
        // Asks the daemon to end, kills it after five seconds, and waits once more so that the
        // QProcess is not destroyed while its child is running.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString address;

private:
    QProcess m_process;
};

class MprisTest : public hfx::test::TalkHome {
protected:
    void SetUp() override
    {
        TalkHome::SetUp();
        // Checked after the base class is set up, because TearDown() runs for a skipped test too.
        if (bus.address.isEmpty())
            GTEST_SKIP() << "dbus-daemon or its session configuration is not installed";
    }
    // Calls a method of the player from a second connection and waits for the call to come back.
    bool call(const QDBusConnection& client, const QString& method)
    {
        const QDBusMessage message = QDBusMessage::createMethodCall(HFXMprisPlayer::kServiceName, HFXMprisPlayer::kObjectPath,
                                                                    QStringLiteral("org.mpris.MediaPlayer2.Player"), method);
        // The player lives in this same thread and needs the event loop to answer. A blocking call
        // would wait for a reply the thread could not give, so the loop keeps processing events,
        // up to 1000 times 10 ms, matching the call's own timeout.
        QDBusPendingCall pending = client.asyncCall(message, 10000);
        for (int i = 0; i < 1000 && !pending.isFinished(); ++i)
            QTest::qWait(10);
        return pending.isFinished() && !pending.isError();
    }

    // Built with the fixture, so each test has a daemon of its own and the address is settled
    // before SetUp() looks at it.
    PrivateBus bus;
};

TEST_F(MprisTest, BusMethodsPostTheRemoteControlNotificationsAndChooseLines)
{
    // Two separate connections make the calls travel through the daemon, as those of a desktop
    // would.
    QDBusConnection server = QDBusConnection::connectToBus(bus.address, QStringLiteral("hfx-mpris-server"));
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("hfx-mpris-client"));
    ASSERT_TRUE(server.isConnected());
    ASSERT_TRUE(client.isConnected());
    {
        // The inner scope destroys the player before the connections are closed below, since its
        // destructor still unregisters through the bus.
        HFXMprisPlayer player(server);
        ASSERT_TRUE(player.isRegistered());

        // Never advanced in this test, so the presses all fall within the 10 s in which Next and
        // Previous move the choice.
        hfx::TestClock clock;
        HFXPreferences::sharedInstance().setAudioFeedbackOn(false);
        hfx::test::TalkLines lines;
        for (const char* name : {"Anna", "Ben"}) {
            lines.lines.push_back(hfx::test::makeLine(QString::fromLatin1(name)));
            ASSERT_TRUE(hfx::test::driveTo(*lines.lines.back(), S::Standby));
        }
        HFXTalkLineFunctions source;
        source.connected = [&] { return lines.connectedLinesWithGroups(); };
        source.requesting = [&] { return lines.requestingLines(); };
        HFXAudioFeedback feedback(source);
        std::vector<int> chosen;
        hfx::ObserverToken active(hfx::NotificationCenter::defaultCenter().addObserver(
            HFXAudioFeedback::kActiveLineChanged, nullptr,
            [&](const hfx::Notification& n) { chosen.push_back(n.userInfo.value("lineIndex").toInt()); }));
        RemoteRecorder recorder;

        // The first Next reports index 0 and the second moves to 1, which is why the talk calls
        // below act on Ben, lines[1].
        EXPECT_TRUE(call(client, QStringLiteral("Next")));
        EXPECT_TRUE(call(client, QStringLiteral("Next")));
        EXPECT_TRUE(call(client, QStringLiteral("PlayPause")));
        EXPECT_EQ(lines.lines[1]->state()->valueState(), S::SendingPushToTalk);
        EXPECT_TRUE(call(client, QStringLiteral("PlayPause")));
        EXPECT_EQ(lines.lines[1]->state()->valueState(), S::Standby);
        // A desktop that routes the headset's button as Play, then Pause.
        EXPECT_TRUE(call(client, QStringLiteral("Play")));
        EXPECT_EQ(lines.lines[1]->state()->valueState(), S::SendingPushToTalk);
        EXPECT_TRUE(call(client, QStringLiteral("Pause")));
        EXPECT_EQ(lines.lines[1]->state()->valueState(), S::Standby);
        // Moves from 1 back to 0. Stop then succeeds as a call but adds nothing, leaving seven
        // notifications: two next, four play/pause and one previous.
        EXPECT_TRUE(call(client, QStringLiteral("Previous")));
        EXPECT_TRUE(call(client, QStringLiteral("Stop")));
        EXPECT_THAT(chosen, ElementsAre(0, 1, 0));
        EXPECT_THAT(recorder.posted, ElementsAre(hfx::notification::kRemoteNext, hfx::notification::kRemoteNext,
                                                 hfx::notification::kRemotePlayPause, hfx::notification::kRemotePlayPause,
                                                 hfx::notification::kRemotePlayPause, hfx::notification::kRemotePlayPause,
                                                 hfx::notification::kRemotePrevious));

        // Shares the first player's connection, path and name. As it never got registered, its
        // destructor at the end of this scope gives nothing back.
        HFXMprisPlayer second(server);
        EXPECT_FALSE(second.isRegistered()) << "the name is taken by the first player";
    }
    // Qt keeps named connections in a table for the whole process, so they are dropped by name and
    // do not linger into other tests.
    QDBusConnection::disconnectFromBus(QStringLiteral("hfx-mpris-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("hfx-mpris-client"));
}

TEST(MprisNoBusTest, WithoutABusThePlayerIsANoOp)
{
    // No socket exists at this path, so the connection object comes back unconnected and
    // registerOn() returns before it creates an adaptor.
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/harpfox-bus"),
                                                              QStringLiteral("hfx-mpris-none"));
    HFXMprisPlayer player(none);
    EXPECT_FALSE(player.isRegistered());
    QDBusConnection::disconnectFromBus(QStringLiteral("hfx-mpris-none"));
}

TEST(MediaKeyTest, KeysAndSubtypesOfTheRemoteControl)
{
    // A null posted means the event must be refused. The rows cover a release and an auto-repeat
    // of keys that otherwise work, and the stop key, which has no remote-control event.
    const struct {
        int key;
        QEvent::Type type;
        bool autoRepeat;
        const QString* posted;
    } cases[] = {
        {Qt::Key_MediaTogglePlayPause, QEvent::KeyPress, false, &hfx::notification::kRemotePlayPause},
        {Qt::Key_MediaNext, QEvent::KeyPress, false, &hfx::notification::kRemoteNext},
        {Qt::Key_MediaPrevious, QEvent::KeyPress, false, &hfx::notification::kRemotePrevious},
        {Qt::Key_MediaPlay, QEvent::KeyPress, false, &hfx::notification::kRemotePlayPause},
        {Qt::Key_MediaPause, QEvent::KeyPress, false, &hfx::notification::kRemotePlayPause},
        {Qt::Key_MediaPlay, QEvent::KeyRelease, false, nullptr},
        {Qt::Key_MediaPlay, QEvent::KeyPress, true, nullptr},
        {Qt::Key_MediaStop, QEvent::KeyPress, false, nullptr},
        {Qt::Key_MediaNext, QEvent::KeyRelease, false, nullptr},
        {Qt::Key_MediaNext, QEvent::KeyPress, true, nullptr},
        {Qt::Key_Space, QEvent::KeyPress, false, nullptr},
    };
    for (const auto& c : cases) {
        // A new recorder for each row, so a notification from an earlier key cannot satisfy this
        // one.
        RemoteRecorder recorder;
        QKeyEvent event(c.type, c.key, Qt::NoModifier, QString(), c.autoRepeat);
        // The return value and the notification have to agree: true exactly when something was
        // posted.
        EXPECT_EQ(HFXMprisPlayer::handleMediaKey(&event), c.posted != nullptr) << c.key;
        if (c.posted)
            EXPECT_THAT(recorder.posted, ElementsAre(*c.posted)) << c.key;
        else
            EXPECT_TRUE(recorder.posted.isEmpty()) << c.key;
    }

    // 103 to 105 are the handled range; 100, 101 and 0 reach the default branch, return false and
    // post nothing.
    const struct {
        int subtype;
        const QString* posted;
    } subtypes[] = {{103, &hfx::notification::kRemotePlayPause}, {104, &hfx::notification::kRemoteNext},
                    {105, &hfx::notification::kRemotePrevious}, {100, nullptr}, {101, nullptr}, {0, nullptr}};
    for (const auto& c : subtypes) {
        RemoteRecorder recorder;
        EXPECT_EQ(HFXMprisPlayer::remoteControlReceived(c.subtype), c.posted != nullptr) << c.subtype;
        EXPECT_EQ(recorder.posted.size(), c.posted ? 1 : 0) << c.subtype;
    }
}

} // namespace
