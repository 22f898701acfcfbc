// Groups between whole peers: four hfxpeer processes, each in its own network namespace with its
// own HARPFOX_HOME. Push-to-talk on a group of two reaches both members and not the fourth peer;
// after a restart the saved group is rebuilt and takes its members back as they reach Standby.
#include <hfxtest/netns.h>
#include <hfxtest/peerprocess.h>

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

using hfx::test::PeerProcess;

std::unique_ptr<PeerProcess> makePeer(const QString& ns, const QString& name, const QString& home)
{
    PeerProcess::Options options;
    options.program = QStringLiteral(HFXPEER_PATH);
    options.netns = ns;
    options.name = name;
    options.home = home;
    return std::make_unique<PeerProcess>(options);
}

// Starts the peer and waits for its "started" event.
bool start(PeerProcess& peer)
{
    return peer.start() && peer.waitFor([](const QJsonObject& e) { return e.value("event").toString() == QLatin1String("started"); },
                                        kWaitMs);
}

// Waits for an event (from index `from` on) that matches; false at the limit.
bool waitFor(PeerProcess& peer, const std::function<bool(const QJsonObject&)>& match, size_t from = 0, int timeoutMs = kWaitMs)
{
    return peer.waitFor(match, timeoutMs, from).has_value();
}

bool waitState(PeerProcess& peer, const QString& line, const char* state, size_t from = 0, int timeoutMs = kWaitMs)
{
    const QString name = QStringLiteral("HFXLineState") + QLatin1String(state);
    return waitFor(peer, [&](const QJsonObject& e) {
        return e.value("line").toString() == line && e.value("state").toString() == name && e.contains("event");
    }, from, timeoutMs);
}

// The voice packets that arrived on the line so far (-1 without an answer).
double packetsFrom(PeerProcess& peer, const QString& line)
{
    const auto stats = peer.stats(line, kWaitMs);
    return stats && stats->contains("packets") ? stats->value("packets").toDouble() : -1;
}

// Asks for the line's statistics until voice packets have arrived on it.
bool waitPackets(PeerProcess& peer, const QString& line)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kWaitMs) {
        if (packetsFrom(peer, line) > 0)
            return true;
        hfx::test::spinEvents([] { return false; }, 200);
    }
    return false;
}

bool sawState(const PeerProcess& peer, const QString& line, const char* state, size_t from)
{
    const QString name = QStringLiteral("HFXLineState") + QLatin1String(state);
    for (size_t i = from; i < peer.events().size(); ++i)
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
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int i = 0; i < 4; ++i) {
        const QString home = homes.path() + '/' + names[i];
        ASSERT_TRUE(QDir().mkpath(home));
        peers.push_back(makePeer(lab.peer(i), names[i], home));
        ASSERT_TRUE(start(*peers.back())) << names[i].toStdString();
    }
    PeerProcess& ada = *peers[0];

    // Ada is authorized by the three others.
    for (int i = 1; i < 4; ++i) {
        PeerProcess& other = *peers[i];
        ASSERT_TRUE(waitFor(ada, [&](const QJsonObject& e) {
            return e.value("event").toString() == QLatin1String("newLine") && e.value("line").toString() == other.name();
        })) << other.name().toStdString();
        ASSERT_TRUE(waitFor(other, [&](const QJsonObject& e) {
            return e.value("event").toString() == QLatin1String("newLine") && e.value("line").toString() == ada.name();
        }));
        ada.send(QStringLiteral("authorize ") + other.name());
        ASSERT_TRUE(waitState(other, ada.name(), "ReceivedAuthorizationRequest"));
        other.send(QStringLiteral("accept ") + ada.name());
        ASSERT_TRUE(waitState(ada, other.name(), "Standby"));
        ASSERT_TRUE(waitState(other, ada.name(), "Standby"));
    }

    ada.send(QStringLiteral("group Pair Ben Cy"));
    ASSERT_TRUE(waitFor(ada, [](const QJsonObject& e) {
        return e.value("event").toString() == QLatin1String("groupMembers") && membersOf(e) == QStringList{"Ben", "Cy"};
    }));

    std::vector<size_t> marks;
    for (auto& p : peers)
        marks.push_back(p->readNow());
    ada.send(QStringLiteral("ptt group Pair on"));
    ASSERT_TRUE(waitState(*peers[1], ada.name(), "ReceivingPushToTalk", marks[1]));
    ASSERT_TRUE(waitState(*peers[2], ada.name(), "ReceivingPushToTalk", marks[2]));
    ASSERT_TRUE(waitPackets(*peers[1], ada.name()));
    ASSERT_TRUE(waitPackets(*peers[2], ada.name()));
    ada.send(QStringLiteral("ptt group Pair off"));
    ASSERT_TRUE(waitState(*peers[1], ada.name(), "Standby", marks[1]));
    ASSERT_TRUE(waitState(*peers[2], ada.name(), "Standby", marks[2]));
    peers[3]->readNow();
    EXPECT_FALSE(sawState(*peers[3], ada.name(), "ReceivingPushToTalk", marks[3]));
    EXPECT_EQ(packetsFrom(*peers[3], ada.name()), 0.0);

    // A new launch of Ada: the group is rebuilt and takes Ben and Cy back as they reach Standby.
    ada.stop();
    ASSERT_TRUE(start(ada));
    ASSERT_TRUE(waitFor(ada, [](const QJsonObject& e) {
        return e.value("event").toString() == QLatin1String("savedGroup") && e.value("group").toString() == QLatin1String("Pair");
    }));
    for (int i = 1; i < 4; ++i) {
        // Either the saved line states bring the line back, or the peer's side lets the old line
        // go and asks again.
        bool back = false, gone = false;
        QElapsedTimer timer;
        timer.start();
        while (!back && !gone && timer.elapsed() < 3 * kWaitMs) {
            back = waitState(ada, peers[i]->name(), "Standby", 0, 200);
            gone = !back && waitState(*peers[i], ada.name(), "Available", marks[i], 200);
        }
        ASSERT_TRUE(back || gone) << peers[i]->name().toStdString();
        if (!back) {
            peers[i]->send(QStringLiteral("authorize ") + ada.name());
            ASSERT_TRUE(waitState(ada, peers[i]->name(), "ReceivedAuthorizationRequest"));
            ada.send(QStringLiteral("accept ") + peers[i]->name());
            ASSERT_TRUE(waitState(ada, peers[i]->name(), "Standby"));
        }
    }
    ASSERT_TRUE(waitFor(ada, [](const QJsonObject& e) {
        return e.value("event").toString() == QLatin1String("groupMembers") && membersOf(e) == QStringList{"Ben", "Cy"};
    }));
    for (auto& p : peers)
        marks[&p - &peers[0]] = p->readNow();
    ada.send(QStringLiteral("ptt group Pair on"));
    EXPECT_TRUE(waitState(*peers[1], ada.name(), "ReceivingPushToTalk", marks[1]));
    EXPECT_TRUE(waitState(*peers[2], ada.name(), "ReceivingPushToTalk", marks[2]));
    ada.send(QStringLiteral("ptt group Pair off"));
    EXPECT_TRUE(waitState(*peers[2], ada.name(), "Standby", marks[2]));
    peers[3]->readNow();
    EXPECT_FALSE(sawState(*peers[3], ada.name(), "ReceivingPushToTalk", marks[3]));
}

} // namespace
