// The line manager between real TCP connections on loopback: a fake peer (a listener of its own
// and a connection to "our" listener) speaks the first packets by hand.
#include <lines/hfxlinemanager.h>

#include <platform/audio/nullbackend.h>
#include <platform/clock.h>
#include <platform/notificationcenter.h>
#include <platform/uuid.h>

#include "HFXAudioController.h"

#include <hfxtest/qtspin.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>

using hfx::test::spinFor;
using hfx::test::spinUntil;

namespace {

// Everything the tests write (preferences, saved states) goes to a folder of their own.
const bool kHome = [] {
    static QTemporaryDir dir;
    ::setenv("HARPFOX_HOME", dir.path().toLocal8Bit().constData(), 1);
    return true;
}();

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

TEST_F(LineManagerTest, ReplacedLineIsClosedDown)
{
    const QUuid id = hfx::Uuid::create();
    manager->connectToClient(client(id));
    peerConnects(line(helloFrom(id)));
    ASSERT_TRUE(spinUntil([&] { return manager->linesById().contains(id); }));
    const std::weak_ptr<HFXLine> old = manager->lineWithDeviceId(id);
    ASSERT_TRUE(spinUntil([&] { return peer.accepted.size() == 1 && peer.accepted[0]->isConnected(); }));

    // A new hello on a new connection: the line leaves at once, and its connections close.
    peerConnects(line(helloFrom(id)));
    ASSERT_TRUE(spinUntil([&] { return !manager->linesById().contains(id); }));
    ASSERT_TRUE(spinUntil([&] { return peerOutClosed == 1 && peer.disconnects == 1; }));
    ASSERT_TRUE(spinUntil([&] { return old.expired(); }));
    EXPECT_TRUE(manager->inSocketsById().contains(id));
    // Connecting again makes the line anew.
    manager->connectToClient(client(id));
    ASSERT_TRUE(spinUntil([&] { return manager->linesById().contains(id); }));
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

TEST_F(LineManagerTest, ConnectionsWithoutHelloAreBounded)
{
    hfx::TestClock clock;
    for (int i = 0; i < HFXLineManager::kMaxUnidentified + 3; ++i)
        peerConnects(QByteArray());
    ASSERT_TRUE(spinUntil([&] { return peerOutClosed == 3; }));
    EXPECT_EQ(manager->inSockets().size(), HFXLineManager::kMaxUnidentified);
    // The silent ones go after their idle time.
    clock.advance(HFXLineManager::kUnidentifiedTimeout + 0.1);
    EXPECT_TRUE(manager->inSockets().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return peerOutClosed == HFXLineManager::kMaxUnidentified + 3; }));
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

} // namespace
