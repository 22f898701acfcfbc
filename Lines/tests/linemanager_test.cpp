// The line manager between real TCP connections on loopback: a fake peer (a listener of its own
// and a connection to "our" listener) speaks the first packets by hand.
#include <lines/manager/hfxlinemanager.h>

#include <network/networkmanager.h>

#include <platform/audio/nullbackend.h>
#include <platform/clock.h>
#include <platform/hfxsystemlog.h>
#include <platform/mainqueue.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/uuid.h>

#include <voice/HFXAceReceiver.h>
#include <voice/HFXAudioController.h>

#include <hfxtest/harpfoxhome.h>
#include <hfxtest/qtlogcapture.h>
#include <hfxtest/talklines.h>
#include <hfxtest/qtspin.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

using hfx::test::spinFor;
using hfx::test::spinUntil;

namespace {

// Everything the tests write (preferences, saved states) goes to a folder of their own.
const bool kHome = !hfx::test::HarpfoxHome::shared().isEmpty();

// Collects connections and the lines they carry.
class Endpoint : public hfx::TcpListenerDelegate, public hfx::TcpSocketDelegate {
public:
    Endpoint()
    {
        listener = hfx::TcpListener::create(this);
        EXPECT_TRUE(listener->listen(0));
    }
    ~Endpoint() override
    {
        listener->setDelegate(nullptr);
        for (auto& s : accepted)
            s->setDelegate(nullptr);
    }
    void listenerDidAccept(const std::shared_ptr<hfx::TcpListener>&, const std::shared_ptr<hfx::TcpSocket>& sock) override
    {
        accepted.push_back(sock);
        if (onAccept)
            onAccept(sock);
        else {
            sock->setDelegate(this);
            sock->readToDelimiter(hfx::TcpSocket::crlf());
        }
    }
    void socketDidRead(const std::shared_ptr<hfx::TcpSocket>& sock, const QByteArray& data, long) override
    {
        received.push_back(QJsonDocument::fromJson(data.chopped(2)).object());
        sock->readToDelimiter(hfx::TcpSocket::crlf());
    }
    void socketDidDisconnect(const std::shared_ptr<hfx::TcpSocket>&, const std::optional<hfx::SocketError>&) override { ++disconnects; }

    std::shared_ptr<hfx::TcpListener> listener;
    std::vector<std::shared_ptr<hfx::TcpSocket>> accepted;
    std::vector<QJsonObject> received;
    std::function<void(const std::shared_ptr<hfx::TcpSocket>&)> onAccept;
    int disconnects = 0;
};

// The fake peer's listener port, named in its hellos.
quint16 g_peerPort = 0;

QJsonObject helloFrom(const QUuid& id, const QString& name = QStringLiteral("Peer"))
{
    return {{"action", "hello"}, {"deviceId", hfx::Uuid::toString(id)}, {"name", name}, {"role", "Crew"},
            {"voicePort", 40000}, {"controlPort", g_peerPort}, {"capabilities", QJsonArray{"ptt", "permanent", "avatar"}},
            {"type", "client"}, {"platform", "iOS-iPad"}, {"protocol", 2}, {"appversion", "1.0-1"}};
}

QByteArray line(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + "\r\n";
}

class LineManagerTest : public ::testing::Test, public hfx::TcpSocketDelegate {
protected:
    void SetUp() override
    {
        HFXAudioControllerFactory::setBackendMaker([] { return std::make_unique<hfx::audio::NullBackend>(); });
        g_peerPort = peer.listener->localPort();
        manager = std::make_unique<HFXLineManager>();
        // "Our" listener: what it accepts goes to the manager, as discovery hands it over.
        ours.onAccept = [this](const std::shared_ptr<hfx::TcpSocket>& sock) { manager->connectionAccepted(sock); };
        newLines = std::make_unique<hfx::ObserverToken>(hfx::NotificationCenter::defaultCenter().addObserver(
            LineManagerNotificationConstants().HFXLineManagerDidCreateNewLine, nullptr, [this](const hfx::Notification&) { ++created; }));
    }
    void TearDown() override
    {
        for (auto& s : peerOut)
            s->setDelegate(nullptr);
        manager.reset();
        spinFor(50);
        HFXAudioControllerFactory::cleanup();
    }

    HFXRevaClient client(const QUuid& id, const QString& ip = QStringLiteral("127.0.0.1"))
    {
        HFXRevaClient c;
        c.clientId = id;
        c.ip = ip;
        c.port = peer.listener->localPort();
        c.listenerPort = ours.listener->localPort();
        c.seen = hfx::Clock::wallNow();
        c.seenTime = hfx::Clock::now();
        return c;
    }
    // A peer record whose port nobody listens on (yet). The port is below the system's range for
    // ports it hands out itself, so no other socket takes it before a test listens there.
    HFXRevaClient refusingClient(const QUuid& id)
    {
        HFXRevaClient c = client(id);
        Endpoint gone;
        gone.listener->close();
        const quint16 first = quint16(20000 + ::getpid() % 10000);
        for (quint16 p = first; p < first + 2000; ++p) {
            if (gone.listener->listen(p)) {
                c.port = p;
                break;
            }
        }
        EXPECT_NE(c.port, peer.listener->localPort()) << "no free port for the refusing peer";
        return c;
    }
    // The fake peer opens a connection to our listener and writes `data` on it.
    std::shared_ptr<hfx::TcpSocket> peerConnects(const QByteArray& data)
    {
        auto sock = hfx::TcpSocket::create(this);
        EXPECT_TRUE(sock->connectToHost(QStringLiteral("127.0.0.1"), ours.listener->localPort()));
        sock->write(data);
        peerOut.push_back(sock);
        return sock;
    }
    void socketDidDisconnect(const std::shared_ptr<hfx::TcpSocket>&, const std::optional<hfx::SocketError>&) override { ++peerOutClosed; }
    std::shared_ptr<HFXLine> formLine(const QUuid& id);
    // The same line, authorized (Standby).
    std::shared_ptr<HFXLine> formAuthorizedLine(const QUuid& id);

    Endpoint ours;  // this device's listener
    Endpoint peer;  // the fake peer's listener
    std::vector<std::shared_ptr<hfx::TcpSocket>> peerOut;
    std::unique_ptr<HFXLineManager> manager;
    std::unique_ptr<hfx::ObserverToken> newLines;
    int created = 0;
    int peerOutClosed = 0;
};

TEST_F(LineManagerTest, BothHalvesInEitherOrderMakeOneLine)
{
    for (const bool discoveredFirst : {true, false}) {
        SCOPED_TRACE(discoveredFirst ? "discovered first" : "hello first");
        const QUuid id = hfx::Uuid::create();
        const int before = created;
        if (discoveredFirst) {
            manager->connectToClient(client(id));
            ASSERT_TRUE(spinUntil([&] { return !peer.received.empty(); }));
            EXPECT_FALSE(manager->linesById().contains(id));
            peerConnects(line(helloFrom(id, "Ida")));
        } else {
            peerConnects(line(helloFrom(id, "Ida")));
            ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(id); }));
            EXPECT_TRUE(manager->inSockets().isEmpty());
            manager->connectToClient(client(id));
        }
        ASSERT_TRUE(spinUntil([&] { return manager->linesById().contains(id); }));
        EXPECT_EQ(created, before + 1);
        const auto l = manager->lineWithDeviceId(id);
        EXPECT_EQ(l->displayName(), "Ida");
        EXPECT_EQ(l->state()->valueState(), HFXLineState::Available);
        EXPECT_FALSE(manager->lineShellsById().contains(id));
        EXPECT_FALSE(manager->outSocketsById().contains(id));
        EXPECT_FALSE(manager->inSocketsById().contains(id));
        EXPECT_TRUE(manager->revaClientsById().contains(id));
        // Our hello went first on the connection we opened, with our ports.
        ASSERT_TRUE(spinUntil([&] { return !peer.received.empty(); }));
        const QJsonObject hello = peer.received.front();
        EXPECT_EQ(hello.value("action").toString(), "hello");
        EXPECT_EQ(hello.value("controlPort").toInt(), ours.listener->localPort());
        EXPECT_NE(hello.value("voicePort").toInt(), 0);
        peer.received.clear();
    }
    EXPECT_EQ(manager->lines().size(), 2);
    EXPECT_EQ(manager->availableLines().size(), 2);
    EXPECT_TRUE(manager->connectedLines().isEmpty());
    EXPECT_FALSE(manager->reachedMaxLinesInclSentRequests());
}

// Back online: the audio controller dropped meanwhile is made again for a line that talks or
// listens, and not for lines that only stand by.
TEST_F(LineManagerTest, AudioIsMadeAgainForTalkingLinesOnly)
{
    const QUuid id = hfx::Uuid::create();
    manager->connectToClient(client(id));
    ASSERT_TRUE(spinUntil([&] { return !peer.received.empty(); }));
    peerConnects(line(helloFrom(id, "Ida")));
    ASSERT_TRUE(spinUntil([&] { return manager->linesById().contains(id); }));
    const auto l = manager->lineWithDeviceId(id);
    struct SCase {
        HFXLineState state;
        bool made;
    };
    const SCase cases[] = {{HFXLineState::Standby, false},
                           {HFXLineState::Permanent, true},
                           {HFXLineState::ReceivingPushToTalk, true},
                           {HFXLineState::PermanentListenOnlyListener, true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(hfxLineStateName(c.state).toStdString());
        ASSERT_TRUE(hfx::test::driveTo(*l, c.state));
        HFXAudioControllerFactory::cleanup();
        manager->audioForTalkingLines();
        EXPECT_EQ(bool(HFXAudioControllerFactory::currentWifiController()), c.made);
        ASSERT_TRUE(hfx::test::driveTo(*l, HFXLineState::Standby));
    }
}

TEST_F(LineManagerTest, FirstPacketRules)
{
    const QUuid id = hfx::Uuid::create();
    QJsonObject noAction = helloFrom(id);
    noAction.remove("action");
    QJsonObject badId = helloFrom(id);
    badId["deviceId"] = "not-a-uuid";
    QJsonObject numberId = helloFrom(id);
    numberId["deviceId"] = 42;
    struct Case {
        const char* what;
        QByteArray first;
        bool identified; // the connection waits under the id afterwards
    } cases[] = {
        {"another action is dropped, the next line read", line({{"action", "keepAlive"}}) + line(helloFrom(id)), true},
        {"no action but a device id counts as hello", line(noAction), true},
        {"not JSON stops the reading", QByteArray("{nope\r\n") + line(helloFrom(id)), false},
        {"device id not a UUID", line(badId) + line(helloFrom(id)), false},
        {"device id not text", line(numberId) + line(helloFrom(id)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager = std::make_unique<HFXLineManager>();
        peerConnects(c.first);
        ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(id) || !manager->inSockets().isEmpty(); }));
        spinFor(200);
        EXPECT_EQ(manager->inSocketsById().contains(id), c.identified);
        EXPECT_EQ(manager->inSockets().size(), c.identified ? 0 : 1);
        EXPECT_TRUE(manager->linesById().isEmpty());
    }
}

// What a stranger can repeat at will is logged once and then counted, its text cut and escaped:
// connections with a hello whose device id is junk, first lines that are no JSON, their ends,
// announcements of a known device with ever new ports, and of ever new devices.
TEST_F(LineManagerTest, WhatAStrangerRepeatsIsLoggedOnceThenCounted)
{
    hfx::TestClock clock;
    clock.advance(1e6); // every kind of log line is quiet: the first of each is written
    hfx::test::QtLogCapture log;
    constexpr int kEach = 20;
    QJsonObject junkId = helloFrom(hfx::Uuid::create());
    junkId["deviceId"] = QStringLiteral("\x1b[2J") + QChar(0x202E) + QString(300, QLatin1Char('#'));
    for (int i = 0; i < kEach; ++i) {
        peerConnects(line(junkId));
        peerConnects("{nope\r\n");
    }
    ASSERT_TRUE(spinUntil([&] { return manager->inSockets().size() == 2 * kEach; }));
    // Their first lines are read before their ends.
    for (auto& sock : peerOut)
        sock->disconnect();
    ASSERT_TRUE(spinUntil([&] { return manager->inSockets().isEmpty(); }));
    const QUuid id = hfx::Uuid::create();
    manager->connectToClient(client(id));
    for (int i = 0; i < kEach; ++i) {
        HFXRevaClient moved = client(id);
        moved.port = quint16(moved.port + 1 + i);
        manager->clientUpdated(moved);
    }
    // Ever new ids announced, one host each: connected to, and never greeting back; and ids at a
    // port nobody can connect to.
    for (int i = 0; i < kEach; ++i) {
        manager->clientDiscovered(client(hfx::Uuid::create(), QStringLiteral("127.0.12.%1").arg(i + 1)));
        HFXRevaClient unreachable = client(hfx::Uuid::create(), QStringLiteral("127.0.13.%1").arg(i + 1));
        unreachable.port = 0;
        manager->clientDiscovered(unreachable);
    }
    ASSERT_TRUE(spinUntil([&] { return peer.accepted.size() >= 4; }));
    spinFor(100);
    // The lines of a site written in full (an earlier test may have left a count to report).
    auto written = [&](const QString& site) {
        QStringList out;
        for (const QString& l : log.lines())
            if (l.contains(site) && !l.contains(QStringLiteral(" more like it in the last ")))
                out << l;
        return out;
    };
    for (const char* site : {"Invalid Device Id", "Received wrong package", "New Connection", "disconnected", "Replacing Client Port",
                             "New client", "COULD NOT CONNECT", "could not find an incoming socket"})
        EXPECT_EQ(written(QString::fromLatin1(site)).size(), 1) << site << "\n" << log.text().left(3000).toStdString();
    const QStringList invalid = written(QStringLiteral("Invalid Device Id"));
    ASSERT_EQ(invalid.size(), 1);
    EXPECT_FALSE(invalid[0].contains(QChar(0x1b)) || invalid[0].contains(QChar(0x202E))) << invalid[0].toStdString();
    EXPECT_LT(invalid[0].size(), 400);

    // Connections that say nothing until their idle time is over.
    peerOut.clear();
    for (int i = 0; i < kEach; ++i)
        peerConnects(QByteArray());
    ASSERT_TRUE(spinUntil([&] { return manager->inSockets().size() == kEach; }));
    clock.advance(HFXLineManager::kUnidentifiedTimeout + 0.1);
    EXPECT_TRUE(manager->inSockets().isEmpty());
    EXPECT_EQ(written(QStringLiteral("No hello from")).size(), 1) << log.text().right(3000).toStdString();
}

// A connection without its hello reads at most 16 KiB for its first line: a longer one ends it.
TEST_F(LineManagerTest, FirstLineOfAnUnidentifiedConnectionIsCapped)
{
    struct Case {
        const char* what;
        int padding; // characters of the name
        bool identified;
    } cases[] = {
        {"a hello of 15 KiB is read", 15 * 1024, true},
        {"a first line of 17 KiB ends the connection", 17 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager = std::make_unique<HFXLineManager>();
        const int closedBefore = peerOutClosed;
        const QUuid id = hfx::Uuid::create();
        peerConnects(line(helloFrom(id, QString(c.padding, QLatin1Char('x')))));
        ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(id) || peerOutClosed > closedBefore; }));
        spinFor(100);
        EXPECT_EQ(manager->inSocketsById().contains(id), c.identified);
        EXPECT_EQ(peerOutClosed > closedBefore, !c.identified);
        EXPECT_TRUE(manager->inSockets().isEmpty());
    }
}

TEST_F(LineManagerTest, HelloFromAnotherAddressThanDiscoveryHeardIsRefused)
{
    const QUuid id = hfx::Uuid::create();
    // Heard at 127.0.0.2; the hello comes from 127.0.0.1.
    manager->connectToClient(client(id, QStringLiteral("127.0.0.2")));
    peerConnects(line(helloFrom(id)));
    ASSERT_TRUE(spinUntil([&] { return peerOutClosed == 1; }));
    EXPECT_FALSE(manager->linesById().contains(id));
    EXPECT_FALSE(manager->inSocketsById().contains(id));
    EXPECT_TRUE(manager->inSockets().isEmpty());

    // A hello that waited before the device was heard, then heard elsewhere: dropped too.
    const QUuid other = hfx::Uuid::create();
    peerConnects(line(helloFrom(other)));
    ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(other); }));
    manager->connectToClient(client(other, QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(spinUntil([&] { return peerOutClosed == 2; }));
    EXPECT_FALSE(manager->linesById().contains(other));
}

// A line between the manager and the fake peer: our connection accepted by the peer, its
// connection greeted.
std::shared_ptr<HFXLine> LineManagerTest::formLine(const QUuid& id)
{
    manager->connectToClient(client(id));
    peerConnects(line(helloFrom(id)));
    EXPECT_TRUE(spinUntil([&] { return manager->linesById().contains(id); }));
    EXPECT_TRUE(spinUntil([&] { return !peer.accepted.empty() && peer.accepted.back()->isConnected(); }));
    return manager->lineWithDeviceId(id);
}

std::shared_ptr<HFXLine> LineManagerTest::formAuthorizedLine(const QUuid& id)
{
    const auto made = formLine(id);
    if (!made)
        return nullptr;
    made->requestAuth();
    peerOut.back()->write(line({{"action", "add"}}));
    EXPECT_TRUE(spinUntil([&] { return made->state()->valueState() == HFXLineState::Standby; }));
    return made;
}

TEST_F(LineManagerTest, AnAnnouncementOfAnotherPortLeavesAWorkingLine)
{
    // The peer's address and id with a port where nothing listens: nothing connects there, the
    // line and its connections stay, and the record keeps that port for the line's next connection.
    const QUuid id = hfx::Uuid::create();
    const auto working = formLine(id);
    ASSERT_TRUE(working);
    quint16 closedPort = 0;
    {
        Endpoint gone;
        closedPort = gone.listener->localPort();
    }
    HFXRevaClient spoofed = client(id);
    spoofed.port = closedPort;
    for (int i = 0; i < 3; ++i)
        manager->clientUpdated(spoofed);
    spinFor(1500);
    EXPECT_EQ(manager->lineWithDeviceId(id), working);
    EXPECT_TRUE(peer.accepted.back()->isConnected());
    EXPECT_TRUE(peerOut.back()->isConnected());
    EXPECT_EQ(peerOutClosed, 0);
    EXPECT_EQ(manager->revaClientsById().value(id).port, closedPort);
    // Heard as new again (discovery renewed its set) at the line's port: nothing changes but the
    // record's port.
    const size_t accepted = peer.accepted.size();
    manager->clientDiscovered(client(id));
    spinFor(300);
    EXPECT_EQ(peer.accepted.size(), accepted);
    EXPECT_EQ(manager->lineWithDeviceId(id), working);
    EXPECT_EQ(manager->revaClientsById().value(id).port, peer.listener->localPort());
}

TEST_F(LineManagerTest, AnnouncementsOfAWorkingLinesIdFromElsewhereLeaveIt)
{
    // A working line, authorized or not, stays with its connections when its id is heard from
    // another host, or with a port where another listener waits: nothing connects there (another
    // port of the peer's address is kept for the line's next connection).
    struct Case {
        const char* what;
        bool authorized;
        bool otherHost; // else another port of the peer's address
    } cases[] = {
        {"another host, line nobody authorized", false, true},
        {"another host, authorized line", true, true},
        {"another port, line nobody authorized", false, false},
        {"another port, authorized line", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QUuid id = hfx::Uuid::create();
        const auto working = formLine(id);
        ASSERT_TRUE(working);
        if (c.authorized) {
            working->requestAuth();
            peerOut.back()->write(line({{"action", "add"}}));
            ASSERT_TRUE(spinUntil([&] { return working->state()->valueState() == HFXLineState::Standby; }));
        }
        const int closed = peerOutClosed;
        const int disconnects = peer.disconnects;
        Endpoint elsewhere;
        HFXRevaClient heard = client(id, c.otherHost ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1"));
        heard.port = elsewhere.listener->localPort();
        if (c.otherHost)
            manager->clientDiscovered(heard);
        else
            manager->clientUpdated(heard);
        spinFor(300);
        EXPECT_EQ(manager->lineWithDeviceId(id), working);
        EXPECT_TRUE(elsewhere.accepted.empty());
        EXPECT_EQ(peerOutClosed, closed);
        EXPECT_EQ(peer.disconnects, disconnects);
        EXPECT_EQ(manager->revaClientsById().value(id).ip, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(manager->revaClientsById().value(id).port, c.otherHost ? peer.listener->localPort() : heard.port);
    }
}

TEST_F(LineManagerTest, ARenewedConnectionKeepsTheLineAndNothingAnswersItWithAnother)
{
    struct Case {
        const char* what;
        bool peerGreetsAgain; // else: the peer closes the connection we opened
    } cases[] = {{"the peer greets on a new connection", true}, {"our connection to the peer drops", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QUuid id = hfx::Uuid::create();
        const auto line0 = formLine(id);
        ASSERT_TRUE(line0);
        line0->requestAuth();
        peerOut.back()->write(line({{"action", "add"}}));
        ASSERT_TRUE(spinUntil([&] { return line0->state()->valueState() == HFXLineState::Standby; }));
        const size_t accepted = peer.accepted.size();
        const size_t received = peer.received.size();
        const int closed = peerOutClosed;
        if (c.peerGreetsAgain) {
            // The line reads from the new connection; the old one is closed; no new connection
            // goes back (that would start the same again on the other side).
            auto renewed = peerConnects(line(helloFrom(id)));
            ASSERT_TRUE(spinUntil([&] { return peerOutClosed == closed + 1; }));
            renewed->write(line({{"action", "startPushToTalk"}}));
            ASSERT_TRUE(spinUntil([&] { return line0->state()->valueState() == HFXLineState::ReceivingPushToTalk; }));
            spinFor(300);
            EXPECT_EQ(peer.accepted.size(), accepted);
        } else {
            // The manager connects again by itself, greets first, and the line writes there.
            peer.accepted.back()->disconnect();
            ASSERT_TRUE(spinUntil([&] { return peer.accepted.size() == accepted + 1 && peer.received.size() > received; }));
            EXPECT_EQ(peer.received.back().value("action").toString(), "hello");
            line0->startPushToTalk();
            ASSERT_TRUE(spinUntil([&] { return peer.received.back().value("action").toString() == "startPushToTalk"; }));
            EXPECT_TRUE(peer.accepted.back()->isConnected());
        }
        EXPECT_EQ(manager->lineWithDeviceId(id), line0);
        EXPECT_FALSE(manager->outSocketsById().contains(id));
        EXPECT_FALSE(manager->inSocketsById().contains(id));
    }
}

TEST_F(LineManagerTest, AReconnectDueAfterTheLineWorksAgainConnectsNothing)
{
    // Our connection of an authorized line drops and a reconnect is due; before it, the peer
    // greets anew and the line gets a new connection that way. When the reconnect is due,
    // nothing more is opened.
    hfx::TestClock clock;
    const QUuid id = hfx::Uuid::create();
    const auto line0 = formLine(id);
    ASSERT_TRUE(line0);
    line0->requestAuth();
    peerOut.back()->write(line({{"action", "add"}}));
    ASSERT_TRUE(spinUntil([&] { return line0->state()->valueState() == HFXLineState::Standby; }));
    const auto out = dynamic_cast<NetworkManager&>(*line0->_networkManager()).outSocket();
    peer.accepted.back()->disconnect();
    ASSERT_TRUE(spinUntil([&] { return out->isDisconnected(); }));
    // Its report is posted before this: the manager has taken it in once this runs.
    bool reported = false;
    hfx::MainQueue::post([&] { reported = true; });
    ASSERT_TRUE(spinUntil([&] { return reported; }));
    peerConnects(line(helloFrom(id)));
    ASSERT_TRUE(spinUntil([&] { return peer.accepted.size() == 2 && peer.accepted.back()->isConnected(); }));
    ASSERT_TRUE(spinUntil([&] { return !manager->outSocketsById().contains(id); }));
    clock.advance(HFXLineManager::kMaxReconnectDelay);
    spinFor(200);
    EXPECT_EQ(peer.accepted.size(), 2u);
    EXPECT_EQ(manager->lineWithDeviceId(id), line0);
}

TEST_F(LineManagerTest, APhoneKeepsNoMoreLinesConnectedThanItsLimit)
{
    std::vector<std::shared_ptr<HFXLine>> connected;
    for (int i = 0; i < int(MaxLines::phone) + 1; ++i) {
        connected.push_back(formLine(hfx::Uuid::create()));
        ASSERT_TRUE(connected.back());
        connected.back()->requestAuth();
        peerOut.back()->write(line({{"action", "add"}}));
        ASSERT_TRUE(spinUntil([&] { return connected.back()->state()->valueState() == HFXLineState::Standby; }));
    }
    HFXLineManager::setPhoneIdiom(true);
    manager->setMaxLinesAllowed();
    HFXLineManager::setPhoneIdiom(false);
    EXPECT_EQ(manager->maxLinesOnScreen(), int(MaxLines::phone));
    EXPECT_EQ(manager->connectedLines().size(), int(MaxLines::phone));
}

TEST_F(LineManagerTest, ALineNobodyAuthorizedEndsWithItsConnection)
{
    const QUuid id = hfx::Uuid::create();
    const std::weak_ptr<HFXLine> line0 = formLine(id);
    ASSERT_FALSE(line0.expired());
    peer.accepted.back()->disconnect();
    ASSERT_TRUE(spinUntil([&] { return !manager->linesById().contains(id); }));
    EXPECT_TRUE(spinUntil([&] { return line0.expired(); }));
    // Its peer, back, greets anew and gets a new line.
    peerConnects(line(helloFrom(id)));
    EXPECT_TRUE(spinUntil([&] { return manager->linesById().contains(id); }));
}

TEST_F(LineManagerTest, AReplacedLineIsFollowedInItsGroupsByItsNewLine)
{
    // Two authorized members; the first one's peer greets anew: the old line leaves the group
    // and the new one takes its place once it is authorized again.
    const QUuid first = hfx::Uuid::create();
    const QUuid second = hfx::Uuid::create();
    std::vector<std::shared_ptr<HFXLine>> members;
    for (const QUuid& id : {first, second}) {
        members.push_back(formLine(id));
        ASSERT_TRUE(members.back());
        members.back()->requestAuth();
        peerOut.back()->write(line({{"action", "add"}}));
        ASSERT_TRUE(spinUntil([&] { return members.back()->state()->valueState() == HFXLineState::Standby; }));
    }
    const auto group = manager->createGroup(QStringLiteral("Crew"), hfx::Uuid::create(), {first, second});
    ASSERT_EQ(group->lines(), HFXLineList(members.begin(), members.end()));

    const HFXLine* old = members.front().get();
    members.erase(members.begin());
    // The first peer runs anew (another listener) and greets from there.
    Endpoint newRun;
    g_peerPort = newRun.listener->localPort();
    peerConnects(line(helloFrom(first)));
    ASSERT_TRUE(spinUntil([&] { return manager->lineWithDeviceId(first) && manager->lineWithDeviceId(first).get() != old; }));
    EXPECT_EQ(group->lines(), HFXLineList({members.front()})) << "the old line is no member any more";
    const auto fresh = manager->lineWithDeviceId(first);
    // The new line asks for its saved state back; the fake peer agrees.
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(newRun.received.begin(), newRun.received.end(),
                           [](const QJsonObject& o) { return o.value("action").toString() == "add"; });
    }));
    peerOut.back()->write(line({{"action", "add"}}));
    ASSERT_TRUE(spinUntil([&] { return fresh->state()->isConnectedState(); }));
    ASSERT_EQ(group->lines().size(), 2);
    EXPECT_EQ(group->lines().front(), fresh);
    EXPECT_EQ(group->lines().back(), members.front());
}

TEST_F(LineManagerTest, ALineNobodyAuthorizedGoesWithItsPeersRecord)
{
    const QUuid stranger = hfx::Uuid::create();
    const QUuid friendly = hfx::Uuid::create();
    const std::weak_ptr<HFXLine> unauthorized = formLine(stranger);
    const auto authorized = formLine(friendly);
    ASSERT_TRUE(authorized);
    authorized->requestAuth();
    peerOut.back()->write(line({{"action", "add"}}));
    ASSERT_TRUE(spinUntil([&] { return authorized->state()->valueState() == HFXLineState::Standby; }));
    int deleted = 0;
    const auto token = hfx::ObserverToken::observe(LineManagerNotificationConstants().HFXLineManagerDidDeleteLine, nullptr,
                                                   [&](const hfx::Notification&) { ++deleted; });

    QList<HFXRevaClient> died {client(stranger), client(friendly)};
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kRevaClientsDied, &died);
    EXPECT_FALSE(manager->linesById().contains(stranger));
    EXPECT_FALSE(manager->revaClientsById().contains(stranger));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(manager->lineWithDeviceId(friendly), authorized) << "an authorized line stays";
    // Its connections close and the line is freed.
    EXPECT_TRUE(spinUntil([&] { return unauthorized.expired() && peerOutClosed == 1 && peer.disconnects == 1; }));
}

TEST_F(LineManagerTest, ABurstOfNewPortsCostsOneAttemptPerPeer)
{
    // 64 announcements of one id with changing ports in one turn: one connection, to the last
    // port heard.
    const QUuid id = hfx::Uuid::create();
    manager->connectToClient(client(id));
    ASSERT_TRUE(spinUntil([&] { return peer.accepted.size() == 1; }));
    std::vector<std::unique_ptr<Endpoint>> ports;
    for (int i = 0; i < 64; ++i) {
        ports.push_back(std::make_unique<Endpoint>());
        HFXRevaClient moved = client(id);
        moved.port = ports.back()->listener->localPort();
        manager->clientUpdated(moved);
    }
    ASSERT_TRUE(spinUntil([&] { return ports.back()->accepted.size() == 1; }));
    spinFor(300);
    size_t connects = 0;
    for (const auto& p : ports)
        connects += p->accepted.size();
    EXPECT_EQ(connects, 1u);
}

// A peer that keeps announcing new ports: the first change is taken at once, further ones at most
// once per interval, and the last port heard is taken in the end.
TEST_F(LineManagerTest, APeerThatKeepsChangingItsPortCostsOneAttemptPerInterval)
{
    hfx::TestClock clock;
    const QUuid id = hfx::Uuid::create();
    manager->connectToClient(client(id));
    ASSERT_TRUE(spinUntil([&] { return peer.accepted.size() == 1; }));
    constexpr int kPerInterval = 10, kIntervals = 3;
    std::vector<std::unique_ptr<Endpoint>> ports;
    for (int i = 0; i < kPerInterval * kIntervals; ++i) {
        ports.push_back(std::make_unique<Endpoint>());
        HFXRevaClient moved = client(id);
        moved.port = ports.back()->listener->localPort();
        manager->clientUpdated(moved);
        clock.advance(HFXLineManager::kPortChangeInterval / kPerInterval);
        if (i == 0) {
            ASSERT_TRUE(spinUntil([&] { return ports.front()->accepted.size() == 1; })) << "the first change waits";
        }
    }
    clock.advance(HFXLineManager::kPortChangeInterval);
    ASSERT_TRUE(spinUntil([&] { return ports.back()->accepted.size() == 1; })) << "the last port heard is not taken";
    spinFor(300);
    size_t connects = 0;
    for (const auto& p : ports)
        connects += p->accepted.size();
    EXPECT_LE(connects, size_t(kIntervals + 2));
}

int descriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST_F(LineManagerTest, VoiceLinesRunNoThreadOfTheirOwn)
{
    // Every line's voice is read on the audio thread: lines, authorized or not, add no thread
    // (none to wake per datagram, none for a release to wait for).
    auto controller = HFXAudioControllerFactory::audioControllerForWifi();
    // What lives on once made (the shared voice sender, the release queue's thread) exists from here on.
    std::make_shared<WifiLine>(quint16(1000), controller).reset();
    HFXAceReceiver::drainReleased();
    spinFor(100);
    const int before = threadCount();
    std::vector<std::shared_ptr<WifiLine>> shells;
    for (int i = 0; i < 16; ++i)
        shells.push_back(std::make_shared<WifiLine>(quint16(1000), controller));
    EXPECT_EQ(threadCount(), before);
    for (const auto& shell : shells) {
        shell->aceReceiver()->setVoiceAllowed(true);
        EXPECT_TRUE(shell->aceReceiver()->engine().isListening());
    }
    EXPECT_EQ(threadCount(), before);
    shells.clear();
    HFXAceReceiver::drainReleased();
    EXPECT_EQ(threadCount(), before);
}

TEST_F(LineManagerTest, ARefusedConnectionIsTriedAgain)
{
    // Nothing listens on the peer's port at first; it listens a moment later.
    const QUuid id = hfx::Uuid::create();
    const HFXRevaClient c = refusingClient(id);
    const quint16 port = c.port;
    manager->connectToClient(c);
    spinFor(150);
    EXPECT_TRUE(manager->lineShellsById().isEmpty()) << "nothing per peer before its connection is up";
    Endpoint late;
    late.listener->close();
    ASSERT_TRUE(late.listener->listen(port));
    ASSERT_TRUE(spinUntil([&] { return late.accepted.size() == 1 && !late.received.empty(); }, 15000));
    EXPECT_EQ(late.received.front().value("action").toString(), "hello");
    EXPECT_TRUE(manager->lineShellsById().contains(id));
}

TEST_F(LineManagerTest, APeerWhoseAttemptsRanOutIsTriedAgainWhileItAnnouncesItself)
{
    hfx::TestClock clock;
    const QUuid id = hfx::Uuid::create();
    const HFXRevaClient c = refusingClient(id);
    const quint16 port = c.port;
    manager->connectToClient(c);
    // Every attempt is refused until they run out.
    for (int i = 0; i < 2 * HFXLineManager::kMaxConnectAttempts; ++i) {
        spinFor(60);
        clock.advance(HFXLineManager::kMaxReconnectDelay);
    }
    Endpoint late;
    late.listener->close();
    ASSERT_TRUE(late.listener->listen(port));
    clock.advance(HFXLineManager::kMaxReconnectDelay);
    spinFor(200);
    ASSERT_TRUE(late.accepted.empty()) << "the attempts had run out";
    // Its announcements go on: it is connected to again.
    for (int i = 0; i < 3 && late.accepted.empty(); ++i) {
        manager->clientUpdated(c);
        spinFor(60);
        clock.advance(HFXLineManager::kIdleRetryInterval);
    }
    ASSERT_TRUE(spinUntil([&] { return late.accepted.size() == 1 && !late.received.empty(); }, 15000));
    EXPECT_EQ(late.received.front().value("action").toString(), "hello");
    EXPECT_TRUE(manager->lineShellsById().contains(id));
}

TEST_F(LineManagerTest, AFailingPeerIsTriedAgainAfterGrowingDelaysAFewTimes)
{
    // The peer takes each connection and closes it at once: each attempt shows as one accept.
    hfx::TestClock clock;
    Endpoint closing;
    closing.onAccept = [](const std::shared_ptr<hfx::TcpSocket>& sock) { sock->disconnect(); };
    const QUuid id = hfx::Uuid::create();
    HFXRevaClient c = client(id);
    c.port = closing.listener->localPort();
    const auto attempts = [&] { return int(closing.accepted.size()); };
    // Each attempt comes once the delay after the failure before has passed, not earlier.
    const auto nextAttemptAfter = [&](double delay) {
        const int before = attempts();
        clock.advance(delay - 0.01);
        spinFor(100);
        EXPECT_EQ(attempts(), before) << "an attempt before its delay of " << delay << " s";
        clock.advance(0.01);
        EXPECT_TRUE(spinUntil([&] { return attempts() == before + 1; })) << "no attempt after " << delay << " s";
    };
    const auto noMoreAttempts = [&] {
        const int before = attempts();
        for (int i = 0; i < 3; ++i) {
            clock.advance(HFXLineManager::kMaxReconnectDelay);
            spinFor(60);
        }
        EXPECT_EQ(attempts(), before);
    };
    // Nothing of a failed attempt is kept.
    const auto failed = [&] {
        return spinUntil([&] { return !manager->outSocketsById().contains(id); }) && !manager->greetedOut().contains(id)
            && !manager->lineShellsById().contains(id);
    };

    manager->clientDiscovered(c);
    ASSERT_TRUE(spinUntil([&] { return attempts() == 1; }));
    for (int k = 0; k < HFXLineManager::kMaxConnectAttempts; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(failed());
        nextAttemptAfter(std::min(HFXLineManager::kReconnectDelay * double(1 << k), HFXLineManager::kMaxReconnectDelay));
    }
    ASSERT_TRUE(failed());
    noMoreAttempts();

    // While it announces itself it is tried again now and then: an attempt and its last retry.
    manager->clientUpdated(c);
    clock.advance(HFXLineManager::kIdleRetryInterval);
    manager->clientUpdated(c);
    ASSERT_TRUE(spinUntil([&] { return attempts() == HFXLineManager::kMaxConnectAttempts + 2; }));
    ASSERT_TRUE(failed());
    nextAttemptAfter(HFXLineManager::kMaxReconnectDelay);
    ASSERT_TRUE(failed());
    noMoreAttempts();

    // Heard anew, it has all its attempts again.
    manager->clientDiscovered(c);
    ASSERT_TRUE(spinUntil([&] { return attempts() == HFXLineManager::kMaxConnectAttempts + 4; }));
    ASSERT_TRUE(failed());
    nextAttemptAfter(HFXLineManager::kReconnectDelay);
    ASSERT_TRUE(failed());
    nextAttemptAfter(2 * HFXLineManager::kReconnectDelay);
}

TEST_F(LineManagerTest, AConnectionIsTakenForALineOnlyOnceOurHelloWentOnIt)
{
    // Our first connection reached an earlier run of the peer (its shell is made, our hello went
    // there); the hello comes from the run on the fake peer's port, so the manager connects
    // there. That connection is up, its connect not reported yet (the report is posted): asked
    // to make the line then, the manager waits for the report and writes our hello first.
    const QUuid id = hfx::Uuid::create();
    Endpoint earlierRun;
    HFXRevaClient c = client(id);
    c.port = earlierRun.listener->localPort();
    manager->connectToClient(c);
    ASSERT_TRUE(spinUntil([&] { return earlierRun.accepted.size() == 1 && !earlierRun.received.empty(); }));
    ASSERT_TRUE(manager->lineShellsById().contains(id));
    peerConnects(line(helloFrom(id)));
    const auto toPeer = [&]() -> std::shared_ptr<hfx::TcpSocket> {
        const auto out = manager->outSocketsById().value(id);
        const HFXRevaClient* target = out ? std::any_cast<HFXRevaClient>(&out->userData()) : nullptr;
        return target && target->port == peer.listener->localPort() ? out : nullptr;
    };
    QDeadlineTimer deadline(15000);
    while (!(toPeer() && toPeer()->isConnected()) && !manager->linesById().contains(id) && !deadline.hasExpired())
        QCoreApplication::processEvents(); // one pass at a time: the posted report comes in a later one
    ASSERT_TRUE(toPeer() && toPeer()->isConnected());
    if (manager->greetedOut().value(id).lock() == toPeer())
        GTEST_SKIP() << "the connect was reported in the same pass";
    manager->tryToCreateLine(id);
    EXPECT_FALSE(manager->linesById().contains(id));
    ASSERT_TRUE(spinUntil([&] { return manager->linesById().contains(id); }));
    ASSERT_TRUE(spinUntil([&] { return !peer.received.empty(); }));
    EXPECT_EQ(peer.received.front().value("action").toString(), "hello");
}

TEST_F(LineManagerTest, APeerIsNotGreetedWithoutAVoicePortWhileNoDescriptorIsLeft)
{
    // Our connection is up, its connect not reported yet; then the process has no descriptor
    // left, so the shell's voice socket cannot be made. The peer gets no hello without voice:
    // the connection is tried again, and greeted with a voice port once descriptors are free.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a process without any free descriptor trips the sanitizer runtime";
#endif
    const QUuid id = hfx::Uuid::create();
    manager->connectToClient(client(id));
    const auto out = manager->outSocketsById().value(id);
    ASSERT_TRUE(out);
    QDeadlineTimer deadline(15000);
    while (!out->isConnected() && !deadline.hasExpired())
        QCoreApplication::processEvents(); // one pass at a time: the posted report comes in a later one
    ASSERT_TRUE(out->isConnected());
    if (manager->greetedOut().contains(id))
        GTEST_SKIP() << "the connect was reported in the same pass";
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(descriptorCount() + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;)
        filler.push_back(fd);
    QCoreApplication::processEvents();
    const bool shellWithoutVoice = manager->lineShellsById().contains(id) && manager->lineShellsById().value(id)->myVoicePort() == 0;
    for (int fd : filler)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(shellWithoutVoice);
    ASSERT_TRUE(spinUntil([&] { return !peer.received.empty(); }));
    EXPECT_EQ(peer.received.front().value("action").toString(), "hello");
    EXPECT_NE(peer.received.front().value("voicePort").toInt(), 0);
}

TEST_F(LineManagerTest, ConnectionsToTwoRunsOfAPeerAreNotJoined)
{
    // Our connection reached an earlier run of the peer (another listener); the hello comes
    // from the run listening on the fake peer's port: the manager connects there instead.
    const QUuid id = hfx::Uuid::create();
    Endpoint earlierRun;
    HFXRevaClient c = client(id);
    c.port = earlierRun.listener->localPort();
    manager->connectToClient(c);
    ASSERT_TRUE(spinUntil([&] { return earlierRun.accepted.size() == 1; }));
    peerConnects(line(helloFrom(id)));
    ASSERT_TRUE(spinUntil([&] { return manager->linesById().contains(id); }));
    EXPECT_TRUE(spinUntil([&] { return peer.accepted.size() == 1; }));
    EXPECT_EQ(manager->revaClientsById().value(id).port, peer.listener->localPort());
}

// A plain connection to our listener from a loopback address of choice (a second "host").
class RawConnection {
public:
    RawConnection(const char* from, quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0
            && ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }
    void write(const QByteArray& data) { (void)::send(m_fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL); }
    // True once the other side closed (a read finds the end).
    bool closedByPeer() const
    {
        char byte;
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

TEST_F(LineManagerTest, ConnectionsWithoutHelloAreBoundedPerHost)
{
    hfx::TestClock clock;
    // One host fills the table; another host's connection still gets in, in place of the
    // first host's oldest.
    for (int i = 0; i < HFXLineManager::kMaxUnidentified + 3; ++i)
        peerConnects(QByteArray());
    ASSERT_TRUE(spinUntil([&] { return peerOutClosed == 3; }));
    EXPECT_EQ(manager->inSockets().size(), HFXLineManager::kMaxUnidentified);
    RawConnection other("127.0.0.2", ours.listener->localPort());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(spinUntil([&] { return peerOutClosed == 4; }));
    EXPECT_FALSE(other.closedByPeer());
    int fromOther = 0;
    for (const auto& sock : manager->inSockets())
        fromOther += sock->connectedHost() == QStringLiteral("127.0.0.2");
    EXPECT_EQ(fromOther, 1);
    // The silent ones go after their idle time.
    clock.advance(HFXLineManager::kUnidentifiedTimeout + 0.1);
    EXPECT_TRUE(manager->inSockets().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return peerOutClosed == HFXLineManager::kMaxUnidentified + 3; }));
    EXPECT_TRUE(spinUntil([&] { return other.closedByPeer(); }));
}

TEST_F(LineManagerTest, GreetedConnectionsWaitingForDiscoveryGo)
{
    hfx::TestClock clock;
    // A hello for an id discovery never heard: it leaves when its connection closes, or after
    // the idle time.
    const QUuid closing = hfx::Uuid::create();
    const QUuid silent = hfx::Uuid::create();
    auto sock = peerConnects(line(helloFrom(closing)));
    peerConnects(line(helloFrom(silent)));
    ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().size() == 2; }));
    sock->disconnect();
    ASSERT_TRUE(spinUntil([&] { return !manager->inSocketsById().contains(closing); }));
    EXPECT_TRUE(manager->inSocketsById().contains(silent));
    clock.advance(HFXLineManager::kUnidentifiedTimeout + 0.1);
    EXPECT_TRUE(manager->inSocketsById().isEmpty());
    EXPECT_TRUE(spinUntil([&] { return peerOutClosed == 2; }));
}

TEST_F(LineManagerTest, GreetedConnectionsWaitingAreBoundedAndAnotherHelloOfTheirIdReplacesThem)
{
    hfx::TestClock clock; // no idle time runs out meanwhile
    // A hello for an id that waits already takes its place: the earlier connection is closed.
    const QUuid again = hfx::Uuid::create();
    peerConnects(line(helloFrom(again)));
    ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(again); }));
    const auto first = manager->inSocketsById().value(again);
    peerConnects(line(helloFrom(again)));
    ASSERT_TRUE(spinUntil([&] { return peerOutClosed == 1; }));
    EXPECT_NE(manager->inSocketsById().value(again), first);
    EXPECT_TRUE(peerOut.back()->isConnected());

    // A full table makes room by closing one of the host that holds the most.
    for (int i = 1; i < HFXLineManager::kMaxIdentifiedWaiting; ++i)
        peerConnects(line(helloFrom(hfx::Uuid::create())));
    ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().size() == HFXLineManager::kMaxIdentifiedWaiting; }));
    EXPECT_EQ(peerOutClosed, 1);
    RawConnection other("127.0.0.2", ours.listener->localPort());
    ASSERT_TRUE(other.ok());
    const QUuid fromOther = hfx::Uuid::create();
    other.write(line(helloFrom(fromOther)));
    ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(fromOther); }));
    EXPECT_TRUE(spinUntil([&] { return peerOutClosed == 2; }));
    EXPECT_FALSE(other.closedByPeer());
    EXPECT_EQ(manager->inSocketsById().size(), HFXLineManager::kMaxIdentifiedWaiting);
}

TEST_F(LineManagerTest, AHelloForAKnownDeviceFromAnotherAddressLeavesTheOneWaiting)
{
    // The device was heard at 127.0.0.1 and its hello waits for our connection; another host
    // greets with its id: that one is closed, the device's own stays.
    const QUuid id = hfx::Uuid::create();
    const HFXRevaClient refusing = refusingClient(id);
    manager->connectToClient(refusing);
    g_peerPort = refusing.port;
    peerConnects(line(helloFrom(id)));
    ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(id); }));
    const auto own = manager->inSocketsById().value(id);
    RawConnection other("127.0.0.2", ours.listener->localPort());
    ASSERT_TRUE(other.ok());
    other.write(line(helloFrom(id)));
    EXPECT_TRUE(spinUntil([&] { return other.closedByPeer(); }));
    EXPECT_EQ(manager->inSocketsById().value(id), own);
    EXPECT_EQ(peerOutClosed, 0);
}

// A hello taken on arrival can still be refused once its line is due: it came before discovery
// heard the device, from another address than discovery then heard it at, or it cannot make a
// line. No line is made, the greeted connection is closed and its reason written.
TEST_F(LineManagerTest, AHelloRefusedWhenItsLineIsDueIsClosedWithItsReason)
{
    struct Case {
        const char* name;
        const char* from;
        std::function<void(QJsonObject&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"came before discovery, from elsewhere", "127.0.0.2", [](QJsonObject&) {}, "came from another address than 127.0.0.1"},
        {"a voice port that is no integer", "127.0.0.1", [](QJsonObject& h) { h["voicePort"] = 40000.5; }, "is unusable; no line"},
        {"no name", "127.0.0.1", [](QJsonObject& h) { h.remove("name"); }, "is unusable; no line"},
    };
    hfx::TestClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(1e6); // the reason of each case is written, not counted
        hfx::test::QtLogCapture log;
        const QUuid id = hfx::Uuid::create();
        QJsonObject hello = helloFrom(id);
        c.change(hello);
        RawConnection greeter(c.from, ours.listener->localPort());
        ASSERT_TRUE(greeter.ok());
        greeter.write(line(hello));
        ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(id); }));
        manager->connectToClient(client(id));
        EXPECT_TRUE(spinUntil([&] { return greeter.closedByPeer(); }));
        EXPECT_FALSE(manager->linesById().contains(id));
        EXPECT_FALSE(manager->inSocketsById().contains(id));
        EXPECT_TRUE(log.text().contains(QLatin1String(c.reason))) << log.text().right(2000).toStdString();
    }
}

TEST_F(LineManagerTest, PeersWaitingForTheirLineAreBoundedPerHostAndForgottenWithTheirRecord)
{
    // One address runs one app: many ids of one host keep only a few shells, the newest; every
    // other host still gets in, also when the table is full.
    std::vector<QUuid> ids;
    for (int i = 0; i < HFXLineManager::kMaxPerHost + 3; ++i) {
        ids.push_back(hfx::Uuid::create());
        manager->connectToClient(client(ids.back()));
        ASSERT_TRUE(spinUntil([&] { return manager->lineShellsById().contains(ids.back()); }));
    }
    EXPECT_EQ(manager->lineShellsById().size(), HFXLineManager::kMaxPerHost);
    EXPECT_FALSE(manager->lineShellsById().contains(ids.front()));
    EXPECT_TRUE(manager->lineShellsById().contains(ids.back()));
    std::vector<QUuid> others;
    for (int host = 2; others.size() < size_t(HFXLineManager::kMaxPendingShells); ++host) {
        others.push_back(hfx::Uuid::create());
        manager->connectToClient(client(others.back(), QStringLiteral("127.0.0.%1").arg(host)));
        ASSERT_TRUE(spinUntil([&] { return manager->lineShellsById().contains(others.back()); }));
    }
    EXPECT_EQ(manager->lineShellsById().size(), HFXLineManager::kMaxPendingShells);

    // Discovery forgets them: their shells, connections and records go.
    QList<HFXRevaClient> died;
    for (const QUuid& id : ids)
        died.append(client(id));
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kRevaClientsDied, &died);
    for (const QUuid& id : ids) {
        EXPECT_FALSE(manager->lineShellsById().contains(id));
        EXPECT_FALSE(manager->outSocketsById().contains(id));
        EXPECT_FALSE(manager->revaClientsById().contains(id));
    }
}

TEST_F(LineManagerTest, PeersHeardTogetherAllGetTheirLine)
{
    // More peers than shells may wait are heard at once (one host each, as on a LAN where all
    // start together); each greets back once our connection to it is up. None is dropped
    // on the way: every one ends with its line, made once.
    const int n = HFXLineManager::kMaxPendingShells + 16;
    std::vector<QUuid> ids;
    for (int i = 0; i < n; ++i) {
        ids.push_back(hfx::Uuid::create());
        manager->clientDiscovered(client(ids.back(), QStringLiteral("127.0.1.%1").arg(i + 1)));
    }
    std::vector<std::unique_ptr<RawConnection>> greetings(ids.size());
    const bool all = spinUntil([&] {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (greetings[i] || !manager->lineShellsById().contains(ids[i]))
                continue;
            greetings[i] = std::make_unique<RawConnection>(qPrintable(QStringLiteral("127.0.1.%1").arg(i + 1)),
                                                           ours.listener->localPort());
            greetings[i]->write(line(helloFrom(ids[i])));
        }
        return manager->linesById().size() == qsizetype(ids.size());
    }, 60000);
    EXPECT_TRUE(all) << manager->linesById().size() << " of " << n << " lines";
    EXPECT_EQ(created, n);
    EXPECT_TRUE(manager->lineShellsById().isEmpty());
}

// A manager made while the process may open only `limit` descriptors.
std::unique_ptr<HFXLineManager> managerUnderLimit(rlim_t limit)
{
    rlimit saved {};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min(limit, saved.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto made = std::make_unique<HFXLineManager>();
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    return made;
}

TEST_F(LineManagerTest, LinesNobodyAuthorizedStayWithinHalfTheDescriptorLimit)
{
    // The fewer descriptors the process may open, the fewer such lines; the tables of waiting
    // connections and shells come off the half first.
    struct Case {
        rlim_t limit;
        int lines;
    } cases[] = {{512, HFXLineManager::kMinUnauthorizedLines}, {1024, 48}, {4096, HFXLineManager::kMaxUnauthorizedLines}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(managerUnderLimit(c.limit)->maxUnauthorizedLines(), c.lines);
    }

    // At the cap, a line of a new host takes the place of the oldest; each line holds what the
    // cap counts for it (ours, and the fake peer's two ends here; what all lines share is made
    // with the first).
    manager = managerUnderLimit(512);
    const int cap = manager->maxUnauthorizedLines();
    int withFirst = 0;
    std::vector<QUuid> ids;
    std::vector<std::unique_ptr<RawConnection>> greetings;
    for (int i = 0; i < cap + 2; ++i) {
        ids.push_back(hfx::Uuid::create());
        const QString host = QStringLiteral("127.0.3.%1").arg(i + 1);
        manager->connectToClient(client(ids.back(), host));
        greetings.push_back(std::make_unique<RawConnection>(qPrintable(host), ours.listener->localPort()));
        greetings.back()->write(line(helloFrom(ids.back())));
        ASSERT_TRUE(spinUntil([&] { return manager->linesById().contains(ids.back()); }));
        if (i == 0)
            withFirst = descriptorCount();
        if (i == cap - 1) {
            EXPECT_LE(descriptorCount() - withFirst, (cap - 1) * (HFXLineManager::kDescriptorsPerLine + 2));
        }
    }
    EXPECT_EQ(manager->linesById().size(), cap);
    EXPECT_FALSE(manager->linesById().contains(ids[0]));
    EXPECT_FALSE(manager->linesById().contains(ids[1]));
    EXPECT_TRUE(manager->linesById().contains(ids[2]));
    EXPECT_TRUE(spinUntil([&] { return greetings[0]->closedByPeer() && greetings[1]->closedByPeer(); }));
    EXPECT_FALSE(greetings[2]->closedByPeer());
}

TEST_F(LineManagerTest, PeersHeardWhileManyConnectsAreUnderWayWaitTheirTurn)
{
    // Connections under way to peers that never greet back hold the turns for a while; a peer
    // heard meanwhile is connected to once a turn is over, a peer whose hello waits at once.
    hfx::TestClock clock;
    const auto hostOf = [](int i) { return QStringLiteral("127.0.4.%1").arg(i + 1); };
    for (int i = 0; i < HFXLineManager::kMaxConnectsUnderWay; ++i)
        manager->clientDiscovered(client(hfx::Uuid::create(), hostOf(i)));
    ASSERT_TRUE(spinUntil([&] { return int(peer.accepted.size()) == HFXLineManager::kMaxConnectsUnderWay; }));
    const int under = HFXLineManager::kMaxConnectsUnderWay;

    const QUuid greeted = hfx::Uuid::create();
    RawConnection greeting(qPrintable(hostOf(under)), ours.listener->localPort());
    greeting.write(line(helloFrom(greeted)));
    ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(greeted); }));
    manager->clientDiscovered(client(greeted, hostOf(under)));
    EXPECT_TRUE(spinUntil([&] { return int(peer.accepted.size()) == under + 1; })) << "the greeted peer waited";

    // Peers heard later listen elsewhere: their connections are counted apart.
    Endpoint later;
    const auto heardLater = [&](int host) {
        HFXRevaClient c = client(hfx::Uuid::create(), hostOf(host));
        c.port = later.listener->localPort();
        manager->clientDiscovered(c);
    };
    heardLater(under + 1);
    clock.advance(0.05);
    spinFor(100);
    EXPECT_TRUE(later.accepted.empty()) << "connected while every turn was taken";
    // A connection under way that fails gives its turn back.
    peer.accepted.front()->disconnect();
    ASSERT_TRUE(spinUntil([&] { return manager->outSocketsById().size() < under; }));
    clock.advance(0.05);
    EXPECT_TRUE(spinUntil([&] { return later.accepted.size() == 1; })) << "a failed connection kept its turn";
    // The others' turns are over after a while.
    heardLater(under + 2);
    clock.advance(HFXLineManager::kConnectTurn - 0.2);
    spinFor(100);
    EXPECT_EQ(later.accepted.size(), 1u) << "connected before a turn was over";
    clock.advance(0.2);
    EXPECT_TRUE(spinUntil([&] { return later.accepted.size() == 2; })) << "still waiting after the turns";
}

TEST_F(LineManagerTest, UpdatedClientReconnectsOnlyOnANewPort)
{
    const QUuid id = hfx::Uuid::create();
    HFXRevaClient c = client(id);
    manager->clientUpdated(c);
    EXPECT_FALSE(manager->revaClientsById().contains(id)) << "never connected: nothing";
    manager->connectToClient(c);
    ASSERT_TRUE(spinUntil([&] { return peer.accepted.size() == 1; }));
    manager->clientUpdated(c);
    spinFor(200);
    EXPECT_EQ(peer.accepted.size(), 1u) << "same port: nothing";
    Endpoint moved;
    c.port = moved.listener->localPort();
    manager->clientUpdated(c);
    ASSERT_TRUE(spinUntil([&] { return moved.accepted.size() == 1; }));
    EXPECT_EQ(manager->revaClientsById().value(id).port, c.port);
}

TEST_F(LineManagerTest, AGreetingOfTheLinesPeerIsTakenForItsLineOnlyWithProof)
{
    // A new connection of the peer that has the line, its hello naming the line's listener: taken
    // for the line when it names the voice port the line sends to (the peer's line itself greets),
    // or when the line's connection from the peer is closed or quiet. One naming another voice
    // port while that connection still talks (a forged announcement had the peer greet us for an
    // id it does not have) is closed; the line keeps its connection and its voice port.
    hfx::TestClock clock;
    enum class Old { Talks, Closed, Quiet };
    const struct {
        const char* what;
        bool linesVoicePort;
        Old old;
        bool taken;
    } cases[] = {
        {"the line's voice port while its connection talks", true, Old::Talks, true},
        {"another voice port while its connection talks", false, Old::Talks, false},
        {"another voice port, its connection closed", false, Old::Closed, true},
        {"another voice port, its connection quiet", false, Old::Quiet, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QUuid id = hfx::Uuid::create();
        const auto line0 = formAuthorizedLine(id);
        ASSERT_TRUE(line0);
        const auto oldIn = peerOut.back();
        const auto link = [&] { return std::dynamic_pointer_cast<NetworkManager>(line0->_networkManager()); };
        if (c.old == Old::Closed) {
            oldIn->disconnect();
            ASSERT_TRUE(spinUntil([&] { return link()->inSocket()->isDisconnected(); }));
        } else if (c.old == Old::Quiet) {
            clock.advance(KeepAliveProcessor::kQuietAfter + 0.1);
            ASSERT_TRUE(line0->isLinkQuiet());
        }
        QJsonObject hello = helloFrom(id);
        if (!c.linesVoicePort)
            hello["voicePort"] = 40001;
        const size_t accepted = ours.accepted.size();
        const auto renewed = peerConnects(line(hello));
        ASSERT_TRUE(spinUntil([&] { return ours.accepted.size() == accepted + 1; }));
        const auto theirs = ours.accepted.back();
        ASSERT_TRUE(spinUntil([&] { return link()->inSocket() == theirs || renewed->isDisconnected(); }));
        EXPECT_EQ(link()->inSocket() == theirs, c.taken);
        EXPECT_EQ(dynamic_cast<WifiLine&>(*line0).connectedVoicePort(), c.taken ? hello.value("voicePort").toInt() : 40000);
        EXPECT_EQ(manager->lineWithDeviceId(id), line0);
        EXPECT_FALSE(manager->inSocketsById().contains(id));
        // The line reads from the connection it kept.
        (c.taken ? renewed : oldIn)->write(line({{"action", "startPushToTalk"}}));
        EXPECT_TRUE(spinUntil([&] { return line0->state()->valueState() == HFXLineState::ReceivingPushToTalk; }));
    }
}

// A listener that never completes a connect: its backlog (one connection) is taken at once, so the
// system drops every further SYN to it. On all addresses, so any loopback address reaches it.
class Blackhole {
public:
    Blackhole()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any {};
        any.sin_family = AF_INET;
        socklen_t len = sizeof any;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::listen(m_listener, 0) == 0
            && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&any), &len) == 0)
            port = ntohs(any.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = any;
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        EXPECT_EQ(::connect(m_filler, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        EXPECT_NE(port, 0);
    }
    ~Blackhole()
    {
        ::close(m_filler);
        ::close(m_listener);
    }
    Blackhole(const Blackhole&) = delete;
    Blackhole& operator=(const Blackhole&) = delete;
    quint16 port = 0;

private:
    int m_listener = -1;
    int m_filler = -1;
};

TEST_F(LineManagerTest, AConnectNotUpInTimeEndsAndIsTriedAgainAsThePeerAnnouncesItself)
{
    // The system would wait minutes for a listener that never answers: our connect ends after its
    // time-out and gives its descriptor back. It is not tried again in a row, but as the peer goes
    // on announcing itself.
    hfx::TestClock clock;
    Blackhole hole;
    const QUuid id = hfx::Uuid::create();
    HFXRevaClient c = client(id);
    c.port = hole.port;
    const int before = descriptorCount();
    manager->clientDiscovered(c);
    ASSERT_TRUE(manager->outSocketsById().contains(id));
    clock.advance(HFXLineManager::kConnectTimeout - 0.1);
    spinFor(100);
    ASSERT_TRUE(manager->outSocketsById().contains(id)) << "ended before its time-out";
    clock.advance(0.1);
    EXPECT_FALSE(manager->outSocketsById().contains(id));
    // At most as many as before: one an earlier test left (in the whole program) may close meanwhile.
    EXPECT_TRUE(spinUntil([&] { return descriptorCount() <= before; })) << descriptorCount() << " descriptors, " << before << " before";
    for (int i = 0; i < 3; ++i) {
        clock.advance(HFXLineManager::kMaxReconnectDelay);
        spinFor(50);
    }
    EXPECT_FALSE(manager->outSocketsById().contains(id)) << "tried again in a row";
    manager->clientUpdated(c);
    clock.advance(HFXLineManager::kIdleRetryInterval);
    manager->clientUpdated(c);
    EXPECT_TRUE(manager->outSocketsById().contains(id)) << "not tried again as it announces itself";
}

TEST_F(LineManagerTest, ConnectsUnderWayAreBoundedPerHostAndInAll)
{
    // Connects that never complete (a host announcing listeners that drop every SYN): one host
    // holds at most a few, all hosts together at most the table of peers waiting for their line,
    // and the connect of a new host takes the place of the oldest of the host that holds the most.
    hfx::TestClock clock; // no time-out meanwhile
    Blackhole hole;
    const auto heardAt = [&](const QString& host) {
        HFXRevaClient c = client(hfx::Uuid::create(), host);
        c.port = hole.port;
        manager->connectToClient(c);
        clock.advance(0.001); // one after the other
        return c.clientId;
    };
    std::vector<QUuid> oneHost;
    for (int i = 0; i < HFXLineManager::kMaxPerHost + 2; ++i)
        oneHost.push_back(heardAt(QStringLiteral("127.0.7.1")));
    EXPECT_EQ(manager->outSocketsById().size(), HFXLineManager::kMaxPerHost);
    EXPECT_FALSE(manager->outSocketsById().contains(oneHost.front()));
    EXPECT_TRUE(manager->outSocketsById().contains(oneHost.back()));
    const int before = descriptorCount();
    std::vector<QUuid> manyHosts;
    for (int i = 0; i < HFXLineManager::kMaxPendingShells; ++i)
        manyHosts.push_back(heardAt(QStringLiteral("127.0.8.%1").arg(i + 1)));
    EXPECT_EQ(manager->outSocketsById().size(), HFXLineManager::kMaxPendingShells);
    EXPECT_LE(descriptorCount() - before, HFXLineManager::kMaxPendingShells - HFXLineManager::kMaxPerHost);
    for (const QUuid& id : oneHost)
        EXPECT_FALSE(manager->outSocketsById().contains(id)) << "the host that held the most did not make room";
    // A peer whose listener answers still gets its line.
    const QUuid id = hfx::Uuid::create();
    manager->connectToClient(client(id, QStringLiteral("127.0.0.1")));
    peerConnects(line(helloFrom(id)));
    EXPECT_TRUE(spinUntil([&] { return manager->linesById().contains(id); }));
    EXPECT_LE(manager->outSocketsById().size(), HFXLineManager::kMaxPendingShells);
}

TEST_F(LineManagerTest, APeerWaitingForItsTurnIsConnectedToOnlyWhileItIsHeard)
{
    // Behind many peers whose connects never complete (each holds a turn until it is over), a
    // peer heard once waits; when its turn comes it has not been heard for a while (a host that
    // announced once and is gone): it is not connected to then, but at its next announcement.
    hfx::TestClock clock;
    Blackhole hole;
    for (int i = 0; i < 3 * HFXLineManager::kMaxConnectsUnderWay; ++i) {
        HFXRevaClient c = client(hfx::Uuid::create(), QStringLiteral("127.0.9.%1").arg(i + 1));
        c.port = hole.port;
        manager->clientDiscovered(c);
    }
    Endpoint later;
    const QUuid id = hfx::Uuid::create();
    const auto heard = [&] {
        HFXRevaClient c = client(id, QStringLiteral("127.0.10.1"));
        c.port = later.listener->localPort();
        return c;
    };
    manager->clientDiscovered(heard());
    // Its turn comes after two turns of the others.
    for (int i = 0; i < 35; ++i) {
        clock.advance(HFXLineManager::kConnectTurn / 10);
        spinFor(5);
    }
    spinFor(100);
    EXPECT_TRUE(later.accepted.empty()) << "connected to long after it was heard";
    manager->clientUpdated(heard());
    EXPECT_TRUE(spinUntil([&] { return later.accepted.size() == 1; })) << "not connected to when heard again";
}

TEST_F(LineManagerTest, APortHeardWhileTheLineWorksTakesItsNextConnection)
{
    // The peer's listener moved while its line works (it renewed its listener): its announcements
    // name the new port. Nothing connects there while the line works, the change is written once,
    // and when the line's connection from us drops, its new one goes to the new port.
    hfx::TestClock clock;
    clock.advance(1e6); // the first line of each kind is written
    hfx::test::QtLogCapture log;
    const QUuid id = hfx::Uuid::create();
    const auto line0 = formAuthorizedLine(id);
    ASSERT_TRUE(line0);
    Endpoint moved;
    HFXRevaClient heard = client(id);
    heard.port = moved.listener->localPort();
    for (int i = 0; i < 12; ++i) {
        manager->clientUpdated(heard);
        clock.advance(1.0);
    }
    spinFor(100);
    EXPECT_TRUE(moved.accepted.empty());
    // Written once: no more lines of it, nor summaries, after the first (an earlier test may have
    // left a count of its own to report before it).
    QStringList replacing = log.lines().filter(QStringLiteral("Replacing Client Port"));
    while (!replacing.isEmpty() && replacing.front().contains(QStringLiteral(" more like it in the last ")))
        replacing.removeFirst();
    EXPECT_EQ(replacing.size(), 1) << log.text().right(2000).toStdString();
    const size_t accepted = peer.accepted.size();
    peer.accepted.back()->disconnect();
    ASSERT_TRUE(spinUntil([&] { return dynamic_cast<NetworkManager&>(*line0->_networkManager()).outSocket()->isDisconnected(); }));
    clock.advance(HFXLineManager::kReconnectDelay);
    ASSERT_TRUE(spinUntil([&] { return moved.accepted.size() == 1 && !moved.received.empty(); }));
    EXPECT_EQ(moved.received.front().value("action").toString(), "hello");
    EXPECT_EQ(moved.received.front().value("voicePort").toInt(), dynamic_cast<WifiLine&>(*line0).myVoicePort());
    EXPECT_EQ(peer.accepted.size(), accepted) << "connected to the old port";
    EXPECT_EQ(manager->lineWithDeviceId(id), line0);
}

TEST_F(LineManagerTest, AGreetingOfTheLinesRunRenewsItWhateverPortWasHeardSince)
{
    // Another port announced for the peer (by another host, from the peer's address) while the
    // line works; then the peer's line greets on a new connection, naming its listener: that is
    // the line's renewal, not a new run of the peer.
    const QUuid id = hfx::Uuid::create();
    const auto line0 = formAuthorizedLine(id);
    ASSERT_TRUE(line0);
    Endpoint elsewhere;
    HFXRevaClient claimed = client(id);
    claimed.port = elsewhere.listener->localPort();
    manager->clientUpdated(claimed);
    const size_t accepted = ours.accepted.size();
    const auto renewed = peerConnects(line(helloFrom(id)));
    ASSERT_TRUE(spinUntil([&] { return ours.accepted.size() == accepted + 1; }));
    const auto theirs = ours.accepted.back();
    EXPECT_TRUE(spinUntil([&] { return dynamic_cast<NetworkManager&>(*line0->_networkManager()).inSocket() == theirs; }));
    spinFor(200);
    EXPECT_EQ(manager->lineWithDeviceId(id), line0);
    EXPECT_TRUE(elsewhere.accepted.empty());
}

// A greeting can wait in a record that holds nothing else: the peer's connect failed and its retry
// is due when discovery forgets the peer, and the peer greets meanwhile. The due retry finds the
// peer gone and leaves the greeting; the line is made from it once the peer is heard again.
TEST_F(LineManagerTest, AGreetingHeldOnlyInItsRecordOutlastsADueRetry)
{
    hfx::TestClock clock;
    const QUuid id = hfx::Uuid::create();
    manager->connectToClient(refusingClient(id));
    ASSERT_TRUE(spinUntil([&] { return !manager->outSocketsById().contains(id); }));
    QList<HFXRevaClient> died {client(id)};
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kRevaClientsDied, &died);
    peerConnects(line(helloFrom(id)));
    ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(id); }));
    clock.advance(HFXLineManager::kMaxReconnectDelay);
    spinFor(50);
    EXPECT_TRUE(manager->inSocketsById().contains(id)) << "the greeting went with the retry";
    manager->clientDiscovered(client(id));
    EXPECT_TRUE(spinUntil([&] { return manager->linesById().contains(id); }));
}

// The echo line's record holds its line alone (no discovery record): a greeting that names its id
// waits, goes after its idle time, and the echo line stays.
TEST_F(LineManagerTest, TheEchoLineStaysWhenAGreetingForItsIdGoes)
{
    hfx::TestClock clock;
    manager->createEchoLine();
    const auto echo = manager->getEchoLine();
    ASSERT_TRUE(echo && echo->deviceId());
    const QUuid id = *echo->deviceId();
    peerConnects(line(helloFrom(id)));
    ASSERT_TRUE(spinUntil([&] { return manager->inSocketsById().contains(id); }));
    clock.advance(HFXLineManager::kUnidentifiedTimeout + 0.1);
    EXPECT_FALSE(manager->inSocketsById().contains(id));
    EXPECT_EQ(manager->linesById().value(id), echo);
}

// What tidy() keeps: a record that holds any one part, such as the count of failed attempts (the
// give-up) or a due retry of a peer that is not connected, is not empty.
TEST_F(LineManagerTest, APeerRecordHoldsNothingOnlyWithEachPartEmpty)
{
    auto controller = HFXAudioControllerFactory::audioControllerForWifi();
    const struct {
        const char* part;
        std::function<void(PeerRecord&)> set;
    } parts[] = {
        {"client", [&](PeerRecord& r) { r.client = client(hfx::Uuid::create()); }},
        {"pendingUpdate", [&](PeerRecord& r) { r.pendingUpdate = client(hfx::Uuid::create()); }},
        {"out", [](PeerRecord& r) { r.out = hfx::TcpSocket::create(); }},
        {"shell", [&](PeerRecord& r) { r.shell = std::make_shared<WifiLine>(quint16(1000), controller); }},
        {"in", [](PeerRecord& r) { r.in = hfx::TcpSocket::create(); }},
        {"line", [&](PeerRecord& r) { r.line = std::make_shared<WifiLine>(quint16(1000), controller); }},
        {"connectAttempts", [](PeerRecord& r) { r.connectAttempts = 1; }},
        {"reconnectDue", [](PeerRecord& r) { r.reconnectDue = true; }},
        {"waitingConnect", [](PeerRecord& r) { r.waitingConnect = true; }},
        {"idleRetryAt", [](PeerRecord& r) { r.idleRetryAt = 0.0; }},
        {"portChangeTakenAt", [](PeerRecord& r) { r.portChangeTakenAt = 0.0; }},
    };
    EXPECT_TRUE(PeerRecord().holdsNothing());
    for (const auto& p : parts) {
        SCOPED_TRACE(p.part);
        PeerRecord r;
        p.set(r);
        EXPECT_FALSE(r.holdsNothing());
    }
}

} // namespace
