// Faults mended in the socket adapters and the tests that guard them. Each has its test beside
// the behaviour it breaks; a mended fault without one gets its test here.
//
//   UDP: receiving stopped for good after a burst longer than one turn of reading (a read
//        notification found the datagrams already taken and read nothing)
//          UdpSocket.KeepsReceivingAfterBurstsLongerThanOneTurn (udpsocket_test.cpp)
//   UDP: datagrams already read were still delivered after pauseReceiving()
//          UdpSocket.PauseStopsDatagramsAlreadyQueued (udpsocket_test.cpp)
//   UDP: a socket that sent without bind() was bound by Qt, which ignored the broadcast switch
//        set before
//          UdpSocketRegressions.AnUnboundSenderKeepsItsBroadcastSwitch (here)
//   TCP: complete lines that arrived before the peer closed were lost to reads armed later
//          TcpSocket.EveryCompleteLineBeforeTheCloseIsHandedOut (tcpsocket_test.cpp)
//   TCP: line framing split and merged across segments, checked against a plain split
//          TcpSocket.CrLfLinesSplitAndMergedAcrossSegments (tcpsocket_test.cpp), fuzz_lineframer
//
// Without a test of its own so far: the connect notifier deleted inside its own signal (now
// deleted later); only the sanitizer build's runs of the connect tests would notice it.

#include <platform/udpsocket.h>

#include <hfxtest/qtspin.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Inbox : hfx::UdpSocketDelegate {
    std::vector<QByteArray> got;
    void socketDidReceive(const std::shared_ptr<hfx::UdpSocket>&, const QByteArray& data, const QString&, quint16) override
    {
        got.push_back(data);
    }
};

} // namespace

// The loopback network's broadcast address takes datagrams only from a socket with the broadcast
// switch on. Switched off before the first send, it must hold once that send binds the socket
// (Qt switches it on for the sockets it binds itself).
TEST(UdpSocketRegressions, AnUnboundSenderKeepsItsBroadcastSwitch)
{
    Inbox inbox;
    auto rx = hfx::UdpSocket::create(&inbox);
    hfx::SocketError err;
    ASSERT_TRUE(rx->bind(0, &err)) << err.description().toStdString();
    ASSERT_TRUE(rx->beginReceiving(&err));

    auto tx = hfx::UdpSocket::create();
    ASSERT_TRUE(tx->enableBroadcast(false, &err));
    tx->send("to all", QStringLiteral("127.255.255.255"), rx->localPort());
    tx->send("to one", QStringLiteral("127.0.0.1"), rx->localPort());
    ASSERT_TRUE(hfx::test::spinUntil([&] { return !inbox.got.empty(); }));
    EXPECT_EQ(inbox.got, std::vector<QByteArray>{"to one"}) << "the broadcast went out with the switch off";

    // Switched on, the same socket reaches the broadcast address.
    ASSERT_TRUE(tx->enableBroadcast(true, &err));
    tx->send("to all", QStringLiteral("127.255.255.255"), rx->localPort());
    ASSERT_TRUE(hfx::test::spinUntil([&] { return inbox.got.size() == 2; }));
    EXPECT_EQ(inbox.got.back(), "to all");
}
