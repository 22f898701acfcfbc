// The voice socket device over real loopback sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <mmtniti/socket.h>

#include <voice/ACESocketIODevice.h>

using mmt::ace::ACESocketIODevice;
using mmt::ace::CByteBufferDataUnit;
using mmt::niti::CByteBuffer;
using mmt::niti::CSocket;
using mmt::niti::CSocketAddress;
using mmt::niti::CTime;

namespace {

CByteBuffer bytesOf(size_t n, char fill = 'v')
{
    const std::string s(n, fill);
    return CByteBuffer(s);
}

// A bound receiving device on loopback.
struct SReceiver {
    ACESocketIODevice device;
    SReceiver() { EXPECT_EQ(device.bind(CSocketAddress("127.0.0.1", 0)), ACESocketIODevice::eOk); }
    CSocketAddress address() const { return CSocketAddress("127.0.0.1", device.localPort()); }

    // Waits for and reads one datagram; false when none came or read refused it.
    bool receive(CByteBuffer& out, CSocketAddress* from = nullptr)
    {
        uint32_t timeout = 5000;
        if (!device.waitForData(timeout))
            return false;
        CTime t;
        CByteBufferDataUnit unit;
        CSocketAddress sender;
        if (!device.read(t, unit, sender))
            return false;
        EXPECT_FALSE(t.isZero());
        if (from)
            *from = sender;
        return unit.byteBuffer(out);
    }
};

CByteBufferDataUnit unitWith(const CByteBuffer& bytes)
{
    CByteBufferDataUnit unit;
    unit.setByteBuffer(bytes);
    return unit;
}

// A plain loopback socket that reports the type-of-service byte each datagram arrived with.
struct STosListener {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t port = 0;
    STosListener()
    {
        const int on = 1;
        EXPECT_EQ(::setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on), 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~STosListener() { ::close(fd); }
    // The TOS byte of the next datagram; -1 when none came within 5 s or it carried none.
    int nextTos()
    {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return -1;
        char data[3000];
        iovec iov {data, sizeof data};
        alignas(cmsghdr) char control[64];
        msghdr m {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        if (::recvmsg(fd, &m, 0) < 0)
            return -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
                return *reinterpret_cast<const uint8_t*>(CMSG_DATA(c));
        return -1;
    }
};

} // namespace

TEST(SocketIODevice, VoiceDatagramsLeaveMarkedExpeditedForwarding)
{
    // DSCP 46 in the type-of-service byte (46 << 2): the sender's socket and a receiver's bound one.
    STosListener listener;
    struct SCase {
        const char* name;
        bool bound;
    } cases[] = {{"opened for sending", false}, {"bound", true}};
    for (const auto& c : cases) {
        ACESocketIODevice device;
        ASSERT_EQ(c.bound ? device.bind(CSocketAddress("127.0.0.1", 0)) : device.openForSending(1),
                  ACESocketIODevice::eOk)
            << c.name;
        device.addDestination(CSocketAddress("127.0.0.1", listener.port));
        ASSERT_TRUE(device.write(unitWith(bytesOf(40)))) << c.name;
        EXPECT_EQ(listener.nextTos(), 184) << c.name;
    }
}

TEST(SocketIODevice, DestinationListMatchesAnyPortAndAnyAddress)
{
    ACESocketIODevice device;
    EXPECT_TRUE(device.hasNoDestinations());
    EXPECT_TRUE(device.addDestination(CSocketAddress("10.0.0.1", 5000)));
    EXPECT_TRUE(device.addDestination(CSocketAddress("10.0.0.1", 5002)));
    EXPECT_TRUE(device.addDestination(CSocketAddress("10.0.0.2", 5000)));

    struct SCase {
        const char* host;
        uint16_t port;
        bool added;
    } cases[] = {
        {"10.0.0.1", 5000, false}, // listed
        {"10.0.0.1", 0, false},    // port 0 matches any listed port of the host
        {"10.0.0.3", 5000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device.addDestination(CSocketAddress(c.host, c.port)), c.added) << c.host << ":" << c.port;
    EXPECT_EQ(device.destinations().size(), 4u);

    EXPECT_TRUE(device.removeDestination(CSocketAddress("10.9.9.9", 1))); // not listed: true, no change
    EXPECT_EQ(device.destinations().size(), 4u);
    EXPECT_TRUE(device.removeDestination(CSocketAddress("10.0.0.1", 0))); // every port of the host
    ASSERT_EQ(device.destinations().size(), 2u);
    EXPECT_EQ(device.destinations()[0].hostText(), "10.0.0.2");
    device.clearDestinations();
    EXPECT_TRUE(device.hasNoDestinations());
}

TEST(SocketIODevice, WritesEveryPacketToEachDestinationInOrder)
{
    SReceiver first, second;
    ACESocketIODevice sender;
    ASSERT_EQ(sender.openForSending(1), ACESocketIODevice::eOk);
    EXPECT_FALSE(sender.write(unitWith(bytesOf(10)))); // no destination: nothing sent

    // An unresolved destination is skipped without stopping the others.
    sender.addDestination(CSocketAddress("not-an-address", 4000));
    sender.addDestination(first.address());
    sender.addDestination(second.address());
    EXPECT_TRUE(sender.write(unitWith(bytesOf(100, 'a'))));
    EXPECT_TRUE(sender.write(unitWith(bytesOf(3, 'b'))));

    for (SReceiver* r : {&first, &second}) {
        CByteBuffer got;
        CSocketAddress from;
        ASSERT_TRUE(r->receive(got, &from));
        EXPECT_EQ(got.toString(), std::string(100, 'a'));
        EXPECT_EQ(from.hostText(), "127.0.0.1");
        ASSERT_TRUE(r->receive(got));
        EXPECT_EQ(got.toString(), "bbb");
    }
}

TEST(SocketIODevice, ReadPassesTheSenderAndDropsCutDatagrams)
{
    SReceiver receiver;
    CSocket raw;
    ASSERT_TRUE(raw.open(1, 2, 0));
    ASSERT_TRUE(raw.bind(CSocketAddress("127.0.0.1", 0)));
    const uint16_t rawPort = raw.localPort();

    struct SCase {
        size_t size;
        bool delivered;
    } cases[] = {{3000, true}, {3001, false}, {8000, false}, {0, true}, {1, true}};
    for (const auto& c : cases) {
        const uint32_t dropped = receiver.device.truncatedCount();
        ASSERT_EQ(raw.sendto(receiver.address(), bytesOf(c.size), true, false), c.size) << c.size;
        CByteBuffer got;
        CSocketAddress from;
        EXPECT_EQ(receiver.receive(got, &from), c.delivered) << c.size;
        if (c.delivered) {
            EXPECT_EQ(got.size(), c.size);
            if (c.size > 0) { // an empty datagram counts as a failed receive: no sender
                EXPECT_EQ(from.port(), rawPort);
            }
            EXPECT_EQ(receiver.device.truncatedCount(), dropped);
        } else {
            EXPECT_EQ(receiver.device.truncatedCount(), dropped + 1);
        }
    }
    raw.close();
}

TEST(SocketIODevice, ReadWaitingKeepsTheTimeEachDatagramArrived)
{
    // Datagrams read together, long after they came, still carry their own arrival times (the
    // jitter buffer measures the network by them), and nothing waiting is told apart from a drop.
    SReceiver receiver;
    CSocket raw;
    ASSERT_TRUE(raw.open(1, 2, 0));
    CTime t;
    CByteBufferDataUnit unit;
    CSocketAddress from;
    EXPECT_EQ(receiver.device.readWaiting(t, unit, from), ACESocketIODevice::eNothing);

    const CTime beforeFirst = CTime::s_systemTime();
    ASSERT_EQ(raw.sendto(receiver.address(), bytesOf(100, 'a'), true, false), 100u);
    const CTime afterFirst = CTime::s_systemTime();
    // The second datagram at least 80 ms later.
    while ((CTime::s_systemTime() - afterFirst).toMilliseconds() < 80)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(raw.sendto(receiver.address(), bytesOf(200, 'b'), true, false), 200u);
    ASSERT_EQ(raw.sendto(receiver.address(), bytesOf(4000), true, false), 4000u); // cut: dropped
    // Read only after all three are queued (waiting for the last one to be there).
    uint32_t timeout = 5000;
    ASSERT_TRUE(receiver.device.waitForData(timeout));
    // Read well after: a stamp taken late by a busy kernel (its receive work deferred) is still
    // told apart from one taken when read.
    while ((CTime::s_systemTime() - afterFirst).toMilliseconds() < 400)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    CTime first, second;
    CByteBuffer bytes;
    ASSERT_EQ(receiver.device.readWaiting(first, unit, from), ACESocketIODevice::eDatagram);
    ASSERT_TRUE(unit.byteBuffer(bytes));
    EXPECT_EQ(bytes.size(), 100u);
    EXPECT_EQ(from.port(), raw.localPort());
    EXPECT_GE(first.toMicroseconds(), beforeFirst.toMicroseconds());
    EXPECT_LE(first.toMicroseconds(), afterFirst.toMicroseconds() + 250000) << "stamped when read, not when it came";
    ASSERT_EQ(receiver.device.readWaiting(second, unit, from), ACESocketIODevice::eDatagram);
    ASSERT_TRUE(unit.byteBuffer(bytes));
    EXPECT_EQ(bytes.size(), 200u);
    EXPECT_GE((second - first).toMilliseconds(), 70u);
    const uint32_t dropped = receiver.device.truncatedCount();
    EXPECT_EQ(receiver.device.readWaiting(t, unit, from), ACESocketIODevice::eDropped);
    EXPECT_EQ(receiver.device.truncatedCount(), dropped + 1);
    EXPECT_EQ(receiver.device.readWaiting(t, unit, from), ACESocketIODevice::eNothing);
    raw.close();
}

TEST(SocketIODevice, ReadWaitingReusesOnlyAUnitNobodyElseHolds)
{
    SReceiver receiver;
    CSocket raw;
    ASSERT_TRUE(raw.open(1, 2, 0));
    CTime t;
    CSocketAddress from;
    CByteBufferDataUnit unit;
    CByteBuffer bytes;
    ASSERT_EQ(raw.sendto(receiver.address(), bytesOf(100, 'a'), true, false), 100u);
    uint32_t timeout = 5000;
    ASSERT_TRUE(receiver.device.waitForData(timeout));
    ASSERT_EQ(receiver.device.readWaiting(t, unit, from), ACESocketIODevice::eDatagram);
    const auto* first = unit.get();

    // Nobody else holds it: the next datagram goes into the same unit.
    ASSERT_EQ(raw.sendto(receiver.address(), bytesOf(50, 'b'), true, false), 50u);
    timeout = 5000;
    ASSERT_TRUE(receiver.device.waitForData(timeout));
    ASSERT_EQ(receiver.device.readWaiting(t, unit, from), ACESocketIODevice::eDatagram);
    EXPECT_EQ(unit.get(), first);
    ASSERT_TRUE(unit.byteBuffer(bytes));
    EXPECT_EQ(bytes, bytesOf(50, 'b'));

    // Held elsewhere (kept by whoever took it): a new unit, the kept one keeps its datagram.
    const CByteBufferDataUnit kept(unit);
    ASSERT_EQ(raw.sendto(receiver.address(), bytesOf(70, 'c'), true, false), 70u);
    timeout = 5000;
    ASSERT_TRUE(receiver.device.waitForData(timeout));
    ASSERT_EQ(receiver.device.readWaiting(t, unit, from), ACESocketIODevice::eDatagram);
    EXPECT_NE(unit.get(), kept.get());
    ASSERT_TRUE(kept.byteBuffer(bytes));
    EXPECT_EQ(bytes, bytesOf(50, 'b'));
    ASSERT_TRUE(unit.byteBuffer(bytes));
    EXPECT_EQ(bytes, bytesOf(70, 'c'));
    raw.close();
}

TEST(SocketIODevice, BindAndWaitEdges)
{
    ACESocketIODevice unopened;
    uint32_t timeout = 10;
    EXPECT_FALSE(unopened.waitForData(timeout)); // never waits on a closed socket
    EXPECT_EQ(unopened.localPort(), 0);

    ACESocketIODevice any;
    EXPECT_EQ(any.bind(CSocketAddress(uint16_t(0))), ACESocketIODevice::eOk);
    EXPECT_NE(any.localPort(), 0);

    ACESocketIODevice taken;
    EXPECT_EQ(taken.bind(CSocketAddress("127.0.0.1", any.localPort())), ACESocketIODevice::eBindFailed);
    EXPECT_FALSE(taken.isOpen());

    timeout = 20;
    EXPECT_FALSE(any.waitForData(timeout)); // nothing arrives: time-out
}

// An interrupt ends one wait, however often it was asked for: the next wait waits again, for a
// datagram or to its time-out (which leaves no time).
TEST(SocketIODevice, AnInterruptEndsOneWaitOnly)
{
    SReceiver receiver;
    CSocket peer;
    ASSERT_TRUE(peer.open(1, 2, 0));
    for (int interrupts : {1, 3}) {
        SCOPED_TRACE(interrupts);
        for (int i = 0; i < interrupts; ++i)
            receiver.device.interruptWait();
        uint32_t timeout = 5000;
        EXPECT_FALSE(receiver.device.waitForData(timeout)) << "not interrupted";
        EXPECT_GT(timeout, 0u);
        timeout = 20;
        EXPECT_FALSE(receiver.device.waitForData(timeout));
        EXPECT_EQ(timeout, 0u) << "ended by an interrupt already used up";
        ASSERT_EQ(peer.sendto(receiver.address(), bytesOf(10), true, false), 10u);
        CByteBuffer got;
        EXPECT_TRUE(receiver.receive(got));
        EXPECT_EQ(got, bytesOf(10));
    }
}

// Datagrams of other hosts fill a small receive buffer; with the filter on the peer's address
// they are dropped before they take room, and the peer's all arrive. Lifted, others come again.
TEST(SocketIODevice, AFilterOnThePeersAddressKeepsOtherHostsOutOfTheBuffer)
{
    SReceiver r;
    const int small = 8192; // the system doubles it: a few datagrams of 1000 bytes fill it
    ASSERT_EQ(::setsockopt(r.device.descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const auto sendFrom = [&](const char* host, int n, char fill) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from {};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &from.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << host;
        sockaddr_in to = r.address().ipv4();
        const std::string data(1000, fill);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(data.size()));
        ::close(fd);
    };
    // What is queued: datagrams of each fill byte.
    const auto drain = [&] {
        std::map<char, int> got;
        CByteBuffer b;
        uint32_t none = 200;
        while (r.device.waitForData(none)) {
            CTime t;
            CByteBufferDataUnit unit;
            CSocketAddress sender;
            if (r.device.readWaiting(t, unit, sender) == ACESocketIODevice::eDatagram && unit.byteBuffer().size() > 0)
                ++got[char(unit.byteBuffer()[0])];
            none = 200;
        }
        return got;
    };

    ASSERT_TRUE(r.device.acceptOnlyFrom(CSocketAddress("127.0.0.1", 0)));
    sendFrom("127.0.0.2", 200, 's');
    sendFrom("127.0.0.1", 3, 'p');
    auto got = drain();
    EXPECT_EQ(got['p'], 3);
    EXPECT_EQ(got['s'], 0);

    ASSERT_TRUE(r.device.acceptOnlyFrom(CSocketAddress("0.0.0.0", 0)));
    sendFrom("127.0.0.2", 200, 's');
    sendFrom("127.0.0.1", 3, 'p');
    got = drain();
    EXPECT_GT(got['s'], 0) << "lifted: other hosts are queued again";
    EXPECT_LT(got['p'], 3) << "the buffer filled with the other host's datagrams";

    ACESocketIODevice closed;
    EXPECT_FALSE(closed.acceptOnlyFrom(CSocketAddress("127.0.0.1", 0)));
}
