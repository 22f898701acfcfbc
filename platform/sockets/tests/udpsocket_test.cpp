// UDP adapters: loopback send and receive with the sender's address, the port that is taken,
// ignored send failures, and multicast between two network namespaces.
#include <platform/tcpsocket.h>
#include <platform/udpsocket.h>

#include <hfxtest/qtspin.h>

#include <hfxtest/netns.h>

#include <gmock/gmock.h>

#include <QProcess>

#include <vector>

using hfx::SocketErrorKind;
using hfx::UdpSocket;
using hfx::test::spinFor;
using hfx::test::spinUntil;

namespace {

struct Datagram {
    QByteArray data;
    QString host;
    quint16 port;
};

struct Inbox : hfx::UdpSocketDelegate {
    std::vector<Datagram> got;
    void socketDidReceive(const std::shared_ptr<UdpSocket>&, const QByteArray& data, const QString& host,
                          quint16 port) override
    {
        got.push_back({data, host, port});
    }
};

TEST(UdpSocket, ReceivesWithTheSendersDottedAddress)
{
    Inbox inbox;
    auto rx = UdpSocket::create(&inbox);
    hfx::SocketError err;
    ASSERT_TRUE(rx->bind(0, &err)) << err.description().toStdString();
    ASSERT_NE(rx->localPort(), 0);

    auto tx = UdpSocket::create(); // never bound: the system picks its port on the first send
    ASSERT_TRUE(tx->enableBroadcast(true, &err));
    tx->send("early", QStringLiteral("127.0.0.1"), rx->localPort());
    spinFor(50);
    EXPECT_TRUE(inbox.got.empty()) << "nothing is delivered before receiving begins";

    ASSERT_TRUE(rx->beginReceiving(&err));
    const std::vector<QByteArray> payloads = {QByteArray(18, '\x01'), QByteArray(), QByteArray(9000, 'p')};
    for (const QByteArray& p : payloads)
        tx->send(p, QStringLiteral("127.0.0.1"), rx->localPort());
    ASSERT_TRUE(spinUntil([&] { return inbox.got.size() == 1 + payloads.size(); }));
    EXPECT_EQ(inbox.got[0].data, "early");
    for (size_t i = 0; i < payloads.size(); ++i)
        EXPECT_EQ(inbox.got[i + 1].data, payloads[i]);
    for (const Datagram& d : inbox.got) {
        EXPECT_EQ(d.host, "127.0.0.1");
        EXPECT_EQ(d.port, tx->localPort());
    }

    rx->pauseReceiving();
    tx->send("paused", QStringLiteral("127.0.0.1"), rx->localPort());
    spinFor(50);
    EXPECT_EQ(inbox.got.size(), 4u);
    rx->beginReceiving();
    ASSERT_TRUE(spinUntil([&] { return inbox.got.size() == 5; }));
    EXPECT_EQ(inbox.got.back().data, "paused");
}

// A burst longer than one turn of reading leaves a continuation and a read notification that
// both find the same datagrams; the one that comes second finds none. Receiving must go on
// after that: every later datagram still arrives.
TEST(UdpSocket, KeepsReceivingAfterBurstsLongerThanOneTurn)
{
    Inbox inbox;
    auto rx = UdpSocket::create(&inbox);
    auto tx = UdpSocket::create();
    hfx::SocketError err;
    ASSERT_TRUE(rx->bind(0, &err)) << err.description().toStdString();
    ASSERT_TRUE(rx->beginReceiving(&err));
    size_t sent = 0;
    for (int round = 0; round < 20; ++round) {
        const int burst = 65 + (round * 7) % 60;
        for (int i = 0; i < burst; ++i, ++sent)
            tx->send(QByteArray::number(qulonglong(sent)), QStringLiteral("127.0.0.1"), rx->localPort());
        ASSERT_TRUE(spinUntil([&] { return inbox.got.size() == sent; })) << "round " << round << ": " << inbox.got.size() << " of " << sent;
        tx->send(QByteArray::number(qulonglong(sent++)), QStringLiteral("127.0.0.1"), rx->localPort());
        ASSERT_TRUE(spinUntil([&] { return inbox.got.size() == sent; })) << "round " << round << ": the datagram after the burst is lost";
    }
    for (size_t i = 0; i < inbox.got.size(); ++i)
        ASSERT_EQ(inbox.got[i].data, QByteArray::number(qulonglong(i)));
}

// Datagrams already read from the socket but not yet handed over stay undelivered once receiving
// is paused: paused before the posted delivery, or by the delegate in the middle of a batch.
TEST(UdpSocket, PauseStopsDatagramsAlreadyQueued)
{
    struct PausingInbox : Inbox {
        std::shared_ptr<UdpSocket> rx;
        bool pauseOnFirst = false;
        void socketDidReceive(const std::shared_ptr<UdpSocket>& s, const QByteArray& data, const QString& host, quint16 port) override
        {
            Inbox::socketDidReceive(s, data, host, port);
            if (pauseOnFirst)
                rx->pauseReceiving();
        }
    };
    struct Case {
        const char* what;
        bool pauseOnFirst;
        size_t delivered;
    } cases[] = {
        {"paused before the delivery runs", false, 0},
        {"paused by the delegate at the first", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PausingInbox inbox;
        inbox.pauseOnFirst = c.pauseOnFirst;
        inbox.rx = UdpSocket::create(&inbox);
        auto tx = UdpSocket::create();
        ASSERT_TRUE(inbox.rx->bind(0));
        for (int i = 0; i < 5; ++i)
            tx->send(QByteArray::number(i), QStringLiteral("127.0.0.1"), inbox.rx->localPort());
        spinFor(100); // all five wait in the kernel
        ASSERT_TRUE(inbox.rx->beginReceiving()); // reads them at once and posts their delivery
        if (!c.pauseOnFirst)
            inbox.rx->pauseReceiving();
        spinFor(200);
        EXPECT_EQ(inbox.got.size(), c.delivered);
        inbox.rx->close();
    }
}

TEST(UdpSocket, ATakenPortIsAFailure)
{
    auto first = UdpSocket::create();
    hfx::SocketError err;
    ASSERT_TRUE(first->bind(0, &err));
    auto second = UdpSocket::create();
    EXPECT_FALSE(second->bind(first->localPort(), &err));
    EXPECT_EQ(err.kind, SocketErrorKind::AddressInUse) << err.description().toStdString();
    EXPECT_FALSE(second->beginReceiving(&err)) << "an unbound socket cannot receive";
    EXPECT_FALSE(second->joinMulticastGroup(QStringLiteral("226.1.1.1"), &err));
    EXPECT_FALSE(first->bind(0, &err)) << "a bound socket cannot bind again";
}

TEST(UdpSocket, BadGroupsAndFailedSendsAreHarmless)
{
    auto s = UdpSocket::create();
    hfx::SocketError err;
    ASSERT_TRUE(s->bind(0, &err));
    for (const char* group : {"10.0.0.1", "not a group", "ff02::1", ""}) {
        EXPECT_FALSE(s->joinMulticastGroup(QString::fromLatin1(group), &err)) << group;
        EXPECT_EQ(err.kind, SocketErrorKind::BadParameter) << group;
    }
    // Sends that cannot go anywhere are ignored, without a report.
    s->send("x", QStringLiteral("not an address"), 5055);
    s->send("x", QStringLiteral("127.0.0.1"), 0);
    s->send(QByteArray(70000, 'x'), QStringLiteral("127.0.0.1"), s->localPort());
    s->close();
    EXPECT_TRUE(s->isClosed());
    s->send("x", QStringLiteral("127.0.0.1"), 9);
    EXPECT_FALSE(s->beginReceiving(&err));
}

// Two namespaces on one bridge: this process receives in the first (its socket made there), the
// helper program runs in the second; each hears the other's multicast and the answer comes by unicast.
TEST(UdpSocket, MulticastBetweenTwoNamespaces)
{
    if (!hfx::test::isRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    hfx::test::CNetnsLab lab(QStringLiteral("u"), 2);
    ASSERT_TRUE(lab.ok()) << lab.error().toStdString();

    Inbox inbox;
    std::shared_ptr<UdpSocket> rx;
    std::shared_ptr<UdpSocket> tx;
    {
        hfx::test::CNetnsEnter inside(lab.peer(0));
        ASSERT_TRUE(inside.ok());
        hfx::SocketError err;
        rx = UdpSocket::create(&inbox);
        ASSERT_TRUE(rx->bind(5055, &err)) << err.description().toStdString();
        ASSERT_TRUE(rx->joinMulticastGroup(QStringLiteral("226.1.1.1"), &err)) << err.description().toStdString();
        ASSERT_TRUE(rx->beginReceiving(&err));
        // An unbound sender, as discovery has: its first send makes its socket, here in this namespace.
        tx = UdpSocket::create();
        ASSERT_TRUE(tx->enableBroadcast(true, &err));
        tx->send("warm-up", QStringLiteral("226.1.1.1"), 5055);
    }
    ASSERT_NE(tx->localPort(), 0);

    QProcess peer;
    peer.start(QStringLiteral("ip"), {"netns", "exec", lab.peer(1), HFX_SOCKETS_PEER, "mcast", "226.1.1.1", "5055", "from-b"});
    ASSERT_TRUE(peer.waitForStarted());
    auto fromB = [&]() -> const Datagram* {
        for (const Datagram& d : inbox.got)
            if (d.data == "from-b")
                return &d;
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return fromB() != nullptr; })) << peer.readAll().toStdString();
    EXPECT_EQ(fromB()->host, lab.address(1));
    EXPECT_EQ(fromB()->port, 5055) << "the peer sends from its bound receiving port";

    // Our multicast reaches the peer, and so does an answer by unicast to its port 5055.
    const QString peerHost = fromB()->host;
    tx->send("answer-a", peerHost, 5055);
    QStringList lines;
    ASSERT_TRUE(spinUntil([&] {
        if (peer.state() == QProcess::Running) // the peer may miss a first multicast while it starts
            tx->send("mcast-a", QStringLiteral("226.1.1.1"), 5055);
        lines += QString::fromLocal8Bit(peer.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        return peer.state() == QProcess::NotRunning;
    })) << lines.join('|').toStdString() << peer.readAllStandardError().toStdString();
    lines += QString::fromLocal8Bit(peer.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QString from = QStringLiteral("got %1 %2 ").arg(lab.address(0)).arg(tx->localPort());
    EXPECT_THAT(lines, testing::UnorderedElementsAre(from + "answer-a", from + "mcast-a"));
    EXPECT_EQ(peer.exitCode(), 0);
}

// A namespace without any route: the connect attempt ends with the network unreachable, which
// the line manager tells apart from every other failure.
TEST(TcpSocketInNamespace, NoRouteIsNetworkUnreachable)
{
    if (!hfx::test::isRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    hfx::test::CNetnsLab lab(QStringLiteral("t"), 1);
    ASSERT_TRUE(lab.ok()) << lab.error().toStdString();
    QProcess peer;
    peer.start(QStringLiteral("ip"), {"netns", "exec", lab.peer(0), HFX_SOCKETS_PEER, "connect", "10.99.0.1", "4000"});
    ASSERT_TRUE(peer.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return peer.state() == QProcess::NotRunning; }));
    EXPECT_EQ(QString::fromLocal8Bit(peer.readAllStandardOutput()).trimmed(), "disconnected NetworkUnreachable");
}

} // namespace
