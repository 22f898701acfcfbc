// Groups between whole peers: four hfxpeer processes, each in its own network namespace with its
// own HARPFOX_HOME. Push-to-talk on a group of two reaches both members and not the fourth peer;
// after a restart the saved group is rebuilt and takes its members back as they reach Standby.
#include <hfxtest/netns.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

constexpr int kWaitMs = 90000;

class Peer {
public:
    Peer(QString ns, QString name, QString home) : m_ns(std::move(ns)), m_name(std::move(name)), m_home(std::move(home)) {}
    ~Peer() { stop(); }

    bool start()
    {
        m_events.clear();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setStandardErrorFile(m_home + QStringLiteral("/stderr.log"), QIODevice::Append);
        m_process->start(QStringLiteral("ip"), {"netns", "exec", m_ns, QStringLiteral(HFXPEER_PATH), "--name", m_name,
                                                "--home", m_home});
        return m_process->waitForStarted(30000) && waitFor([](const QJsonObject& e) {
                   return e.value("event").toString() == QLatin1String("started");
               });
    }
    void stop()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            send(QStringLiteral("quit"));
            if (!m_process->waitForFinished(30000)) {
                m_process->kill();
                m_process->waitForFinished(10000);
            }
        }
        m_process.reset();
    }
    void send(const QString& command)
    {
        m_process->write(command.toUtf8() + '\n');
        m_process->waitForBytesWritten(5000);
    }
    // Reads events until one (new or already read, from `from` on) matches; false at the limit.
    bool waitFor(const std::function<bool(const QJsonObject&)>& match, qsizetype from = 0, int timeoutMs = kWaitMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            for (qsizetype i = from; i < m_events.size(); ++i)
                if (match(m_events[i]))
                    return true;
            from = m_events.size();
            if (timer.elapsed() > timeoutMs || !m_process || m_process->state() == QProcess::NotRunning)
                return false;
            m_process->waitForReadyRead(200);
            read();
        }
    }
    // Reads what has come so far.
    void read()
    {
        while (m_process && m_process->canReadLine()) {
            const QJsonDocument doc = QJsonDocument::fromJson(m_process->readLine().trimmed());
            if (doc.isObject())
                m_events.append(doc.object());
        }
    }
    bool waitState(const QString& line, const char* state, qsizetype from = 0, int timeoutMs = kWaitMs)
    {
        const QString name = QStringLiteral("HFXLineState") + QLatin1String(state);
        return waitFor([&](const QJsonObject& e) {
            return e.value("line").toString() == line && e.value("state").toString() == name && e.contains("event");
        }, from, timeoutMs);
    }
    // Asks for the line's statistics until voice packets have arrived on it.
    bool waitPackets(const QString& line)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kWaitMs) {
            if (packetsFrom(line) > 0)
                return true;
            waitFor([](const QJsonObject&) { return false; }, m_events.size(), 200);
        }
        return false;
    }
    double packetsFrom(const QString& line)
    {
        const qsizetype from = m_events.size();
        send(QStringLiteral("stats ") + line);
        double packets = -1;
        waitFor([&](const QJsonObject& e) {
            if (e.value("line").toString() != line || !e.contains("packets"))
                return false;
            packets = e.value("packets").toDouble();
            return true;
        }, from);
        return packets;
    }
    qsizetype mark() { read(); return m_events.size(); }
    const QList<QJsonObject>& events() const { return m_events; }
    const QString& name() const { return m_name; }

private:
    QString m_ns, m_name, m_home;
    std::unique_ptr<QProcess> m_process;
    QList<QJsonObject> m_events;
};

bool sawState(const Peer& peer, const QString& line, const char* state, qsizetype from)
{
    const QString name = QStringLiteral("HFXLineState") + QLatin1String(state);
    for (qsizetype i = from; i < peer.events().size(); ++i)
        if (peer.events()[i].value("line").toString() == line && peer.events()[i].value("state").toString() == name)
            return true;
    return false;
}

QStringList membersOf(const QJsonObject& event)
{
    QStringList names;
    for (const auto& v : event.value("members").toArray())
        names.append(v.toString());
    names.sort();
    return names;
}

TEST(GroupsBetweenPeers, GroupPushToTalkReachesItsMembersAndTheGroupComesBackAfterARestart)
{
    if (!hfx::test::isRoot())
        GTEST_SKIP() << "network namespaces need root";
    hfx::test::CNetnsLab lab(QStringLiteral("gr"), 4, QStringLiteral("10.231.61"));
    ASSERT_TRUE(lab.ok()) << lab.error().toStdString();
    QTemporaryDir homes;
    ASSERT_TRUE(homes.isValid());

    const QStringList names = {"Ada", "Ben", "Cy", "Dee"};
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 4; ++i) {
        const QString home = homes.path() + '/' + names[i];
        ASSERT_TRUE(QDir().mkpath(home));
        peers.push_back(std::make_unique<Peer>(lab.peer(i), names[i], home));
        ASSERT_TRUE(peers.back()->start()) << names[i].toStdString();
    }
    Peer& ada = *peers[0];

    // Ada is authorized by the three others.
    for (int i = 1; i < 4; ++i) {
        Peer& other = *peers[i];
        ASSERT_TRUE(ada.waitFor([&](const QJsonObject& e) {
            return e.value("event").toString() == QLatin1String("newLine") && e.value("line").toString() == other.name();
        })) << other.name().toStdString();
        ASSERT_TRUE(other.waitFor([&](const QJsonObject& e) {
            return e.value("event").toString() == QLatin1String("newLine") && e.value("line").toString() == ada.name();
        }));
        ada.send(QStringLiteral("authorize ") + other.name());
        ASSERT_TRUE(other.waitState(ada.name(), "ReceivedAuthorizationRequest"));
        other.send(QStringLiteral("accept ") + ada.name());
        ASSERT_TRUE(ada.waitState(other.name(), "Standby"));
        ASSERT_TRUE(other.waitState(ada.name(), "Standby"));
    }

    ada.send(QStringLiteral("group Pair Ben Cy"));
    ASSERT_TRUE(ada.waitFor([](const QJsonObject& e) {
        return e.value("event").toString() == QLatin1String("groupMembers") && membersOf(e) == QStringList{"Ben", "Cy"};
    }));

    std::vector<qsizetype> marks;
    for (auto& p : peers)
        marks.push_back(p->mark());
    ada.send(QStringLiteral("ptt group Pair on"));
    ASSERT_TRUE(peers[1]->waitState(ada.name(), "ReceivingPushToTalk", marks[1]));
    ASSERT_TRUE(peers[2]->waitState(ada.name(), "ReceivingPushToTalk", marks[2]));
    ASSERT_TRUE(peers[1]->waitPackets(ada.name()));
    ASSERT_TRUE(peers[2]->waitPackets(ada.name()));
    ada.send(QStringLiteral("ptt group Pair off"));
    ASSERT_TRUE(peers[1]->waitState(ada.name(), "Standby", marks[1]));
    ASSERT_TRUE(peers[2]->waitState(ada.name(), "Standby", marks[2]));
    peers[3]->read();
    EXPECT_FALSE(sawState(*peers[3], ada.name(), "ReceivingPushToTalk", marks[3]));
    EXPECT_EQ(peers[3]->packetsFrom(ada.name()), 0.0);

    // A new launch of Ada: the group is rebuilt and takes Ben and Cy back as they reach Standby.
    ada.stop();
    ASSERT_TRUE(ada.start());
    ASSERT_TRUE(ada.waitFor([](const QJsonObject& e) {
        return e.value("event").toString() == QLatin1String("savedGroup") && e.value("group").toString() == QLatin1String("Pair");
    }));
    for (int i = 1; i < 4; ++i) {
        // Either the saved line states bring the line back, or the peer's side lets the old line
        // go and asks again.
        bool back = false, gone = false;
        QElapsedTimer timer;
        timer.start();
        while (!back && !gone && timer.elapsed() < 3 * kWaitMs) {
            back = ada.waitState(peers[i]->name(), "Standby", 0, 200);
            gone = !back && peers[i]->waitState(ada.name(), "Available", marks[i], 200);
        }
        ASSERT_TRUE(back || gone) << peers[i]->name().toStdString();
        if (!back) {
            peers[i]->send(QStringLiteral("authorize ") + ada.name());
            ASSERT_TRUE(ada.waitState(peers[i]->name(), "ReceivedAuthorizationRequest"));
            ada.send(QStringLiteral("accept ") + peers[i]->name());
            ASSERT_TRUE(ada.waitState(peers[i]->name(), "Standby"));
        }
    }
    ASSERT_TRUE(ada.waitFor([](const QJsonObject& e) {
        return e.value("event").toString() == QLatin1String("groupMembers") && membersOf(e) == QStringList{"Ben", "Cy"};
    }));
    for (auto& p : peers)
        marks[&p - &peers[0]] = p->mark();
    ada.send(QStringLiteral("ptt group Pair on"));
    EXPECT_TRUE(peers[1]->waitState(ada.name(), "ReceivingPushToTalk", marks[1]));
    EXPECT_TRUE(peers[2]->waitState(ada.name(), "ReceivingPushToTalk", marks[2]));
    ada.send(QStringLiteral("ptt group Pair off"));
    EXPECT_TRUE(peers[2]->waitState(ada.name(), "Standby", marks[2]));
    peers[3]->read();
    EXPECT_FALSE(sawState(*peers[3], ada.name(), "ReceivingPushToTalk", marks[3]));
}

} // namespace
