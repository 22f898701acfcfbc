/*
 * Exercises CSocket, with CSocketAddress and CSocketInterface, against the real network stack,
 * using loopback and system-chosen ports instead of a remote peer. Tests typically make a call,
 * compare its result with errorState(), and look for text in a CLogCapture of the "netsocket" log.
 * Helpers open bound datagram sockets or a connected TCP pair, and s_select waits for data to
 * arrive where a later check depends on it. Sockets are closed explicitly, because a CSocket
 * destroyed while open writes an error. Checks that need IPv6, multicast membership or many
 * descriptors are skipped where the host lacks them.
 */
#include <mmtniti/socket.h>

#include <hfxtest/logcapture.h>
#include <hfxtest/wait.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using mmt::niti::CByteBuffer;
using mmt::niti::CSocket;
using mmt::niti::CSocketAddress;
using mmt::niti::CSocketInterface;
using hfx::test::CLogCapture;
using hfx::test::kLongWaitMs;
using hfx::test::waitFor;

namespace {

// Plain int copies of the enumerators. A list such as {kFamilyIPv4, 0} in the multicast test needs
// all its elements to have one type, and the helpers take the family as an int.
constexpr int kFamilyIPv4 = CSocketAddress::eFamilyIPv4;
constexpr int kFamilyIPv6 = CSocketAddress::eFamilyIPv6;
constexpr int kStream = SOCK_STREAM;
constexpr int kDatagram = SOCK_DGRAM;
// The socket module's debug messages (all levels) and the error log.
const std::vector<std::string> kSocketLogs = {"netsocket"};

// With the default port 0 a bind lets the system choose a free port, which the caller then reads
// with localPort(). Any family other than kFamilyIPv6 gives 127.0.0.1.
CSocketAddress loopback(int family, uint16_t port = 0)
{
    return CSocketAddress(family == kFamilyIPv6 ? "::1" : "127.0.0.1", port);
}

// A datagram socket bound to the loopback address on a system-chosen port.
void openBoundUdp(CSocket& socket, int family = kFamilyIPv4)
{
    // A failed ASSERT returns from this helper only, so the calling test still runs on after it.
    ASSERT_TRUE(socket.open(family, kDatagram, 0));
    ASSERT_TRUE(socket.bind(loopback(family)));
    // The bind asked for port 0, so a nonzero result shows that localPort() reports what the
    // system chose and not what was requested.
    ASSERT_NE(socket.localPort(), 0);
}

// Selects the CByteBuffer overloads of send and sendto; passing a std::string directly selects the
// text overloads instead.
CByteBuffer bytes(const std::string& text)
{
    return CByteBuffer(text);
}

// Tries a real bind to ::1 instead of asking for a setting, since a system can create IPv6 sockets
// and still have no IPv6 address on loopback.
bool ipv6Available()
{
    CSocket probe;
    const bool ok = probe.open(kFamilyIPv6, kDatagram, 0) && probe.bind(loopback(kFamilyIPv6));
    // Runs whether or not the probe succeeded. A socket that opened but failed to bind would
    // otherwise reach its destructor open and log an error; on a socket that never opened, close
    // just returns false.
    probe.close();
    return ok;
}

// A TCP listener on loopback with one accepted connection and its client.
struct STcpPair
{
    // Stays open after the accept, so tests can still ask it for the port that the client
    // connected to.
    CSocket listener;
    CSocket client;
    CSocket server;
    // Filled by accept with the client's address as the server side sees it; its port equals
    // client.localPort().
    CSocketAddress peer;

    // Call it once per object, inside ASSERT_NO_FATAL_FAILURE, because its own ASSERTs end only
    // this method. The listener must be bound and listening before the client connects, as its
    // port is unknown until then. One thread is enough: the system completes the handshake through
    // the listen queue, so connect returns before accept is called.
    void setUp(int family = kFamilyIPv4)
    {
        ASSERT_TRUE(listener.open(family, kStream, 0));
        listener.setReusableAddress(1);
        ASSERT_TRUE(listener.bind(loopback(family)));
        ASSERT_TRUE(listener.listen(4));
        ASSERT_TRUE(client.open(family, kStream, 0));
        ASSERT_TRUE(client.connect(loopback(family, listener.localPort()), kLongWaitMs))
            << client.errorState();
        ASSERT_TRUE(listener.accept(peer, server, kLongWaitMs)) << listener.errorState();
    }
    // Closes all three sockets even when setUp stopped halfway or the test has closed one already.
    // Closing a closed socket only returns false and sets its error state, whereas leaving one
    // open would make the CSocket destructor complain.
    ~STcpPair()
    {
        server.close();
        client.close();
        listener.close();
    }
};

} // namespace

// --- closed sockets ---

struct SClosedCase
{
    // Shown by SCOPED_TRACE, so a failure inside the shared loop tells which row it belongs to.
    const char* name;
    // The value errorState() must hold after the operation. Codes belong to groups of operations,
    // so several rows share one: 7 for all four receive forms, 12 for everything about multicast.
    int code;
    // Runs the operation and tells whether its result is the failure result.
    std::function<bool(CSocket&)> failed;
};

// The parameter tells how the socket came to be closed: false for one that was never opened, true
// for one that was opened, bound and closed again.
class SocketClosed : public ::testing::TestWithParam<bool>
{
};

// Runs each table row on a fresh closed socket and expects the failure result, the row's code, an
// unchanged closed state and silent logs. Setters have no result, so their rows return true and
// are judged by the error state alone.
TEST_P(SocketClosed, EveryOperationFailsWithItsCodeAndNoLog)
{
    const CSocketAddress v4 = loopback(kFamilyIPv4, 5004);
    // A real multicast group, so that the join and leave rows fail because the socket is closed
    // and not because the address is unsuitable.
    const CSocketAddress group("239.255.42.1", 5004);
    const CSocketInterface someInterface;
    const std::vector<SClosedCase> cases = {
        {"close", 2, [](CSocket& s) { return !s.close(); }},
        {"bind", 3, [&](CSocket& s) { return !s.bind(v4); }},
        {"connect", 4, [&](CSocket& s) { return !s.connect(v4, 100); }},
        {"listen", 5, [](CSocket& s) { return !s.listen(1); }},
        {"accept", 6,
         [](CSocket& s) {
             CSocket other;
             CSocketAddress peer("10.9.8.7", 1234);
             return !s.accept(peer, other, 100) && other.isClosed() && peer.toString() == "10.9.8.7:1234";
         }},
        {"receive", 7,
         [](CSocket& s) {
             // The buffer keeps its size of 16 here. On an open socket a failed read empties the
             // buffer instead, as the datagram tests below check.
             CByteBuffer buffer(16);
             return !s.receive(buffer, 0, false, false, false) && buffer.size() == 16;
         }},
        {"receive text", 7,
         [](CSocket& s) {
             std::string text;
             // Gives the string room for data. A maximum of 0 means the whole capacity, so the
             // read has somewhere to write and only the closed socket is left as the cause of
             // failure.
             text.reserve(32);
             return !s.receive(text, 0, false, false, false);
         }},
        {"recvfrom", 7,
         [](CSocket& s) {
             CByteBuffer buffer(16);
             CSocketAddress from("10.9.8.7", 1234);
             return !s.recvfrom(from, buffer, 0, false, false, false)
                    && from.toString() == "10.9.8.7:1234";
         }},
        {"recvfrom text", 7,
         [](CSocket& s) {
             std::string text;
             CSocketAddress from;
             return !s.recvfrom(from, text, 0, false, false, false);
         }},
        {"send", 8, [](CSocket& s) { return s.send(bytes("abc"), true, false) == 0; }},
        {"send text", 8, [](CSocket& s) { return s.send(std::string("abc"), true, false) == 0; }},
        {"sendto", 8, [&](CSocket& s) { return s.sendto(v4, bytes("abc"), true, false) == 0; }},
        {"sendto text", 8, [&](CSocket& s) { return s.sendto(v4, std::string("abc"), true, false) == 0; }},
        {"setReusableAddress", 11, [](CSocket& s) { s.setReusableAddress(1); return true; }},
        {"reusableAddress", 11, [](CSocket& s) { return !s.reusableAddress(); }},
        {"setReusablePort", 11, [](CSocket& s) { s.setReusablePort(1); return true; }},
        {"reuseablePort", 11, [](CSocket& s) { return !s.reuseablePort(); }},
        {"setBroadcasting", 10, [](CSocket& s) { s.setBroadcasting(1); return true; }},
        {"broadcasting", 10, [](CSocket& s) { return !s.broadcasting(); }},
        {"setKeepalive", 9, [](CSocket& s) { s.setKeepalive(1); return true; }},
        {"keepalive", 9, [](CSocket& s) { return !s.keepalive(); }},
        {"setReceiveBuffer", 9, [](CSocket& s) { s.setReceiveBuffer(65536); return true; }},
        {"receiveBuffer", 9, [](CSocket& s) { return s.receiveBuffer() == 0; }},
        {"setSendBuffer", 9, [](CSocket& s) { s.setSendBuffer(65536); return true; }},
        {"sendBuffer", 9, [](CSocket& s) { return s.sendBuffer() == 0; }},
        {"socketType", 9, [](CSocket& s) { return s.socketType() == 0; }},
        {"setTos", 9, [](CSocket& s) { s.setTos(184); return true; }},
        {"tos", 9, [](CSocket& s) { return s.tos() == 0; }},
        {"setDscp", 9, [](CSocket& s) { s.setDscp(46); return true; }},
        {"dscp", 9, [](CSocket& s) { return s.dscp() == 0; }},
        {"setTtl", 9, [](CSocket& s) { s.setTtl(9); return true; }},
        {"ttl", 9, [](CSocket& s) { return s.ttl() == 0; }},
        {"setMulticastInterface", 12, [&](CSocket& s) { s.setMulticastInterface(v4); return true; }},
        {"multicastInterface", 12, [](CSocket& s) { return s.multicastInterface().isAnyAddress(); }},
        {"setMulticastTtl", 12, [](CSocket& s) { s.setMulticastTtl(1); return true; }},
        {"multicastTtl", 12, [](CSocket& s) { return s.multicastTtl() == 0; }},
        {"setMulticastLoopback", 12, [](CSocket& s) { s.setMulticastLoopback(1); return true; }},
        {"multicastLoopback", 12, [](CSocket& s) { return !s.multicastLoopback(); }},
        {"joinMulticast", 12, [&](CSocket& s) { return !s.joinMulticast(group); }},
        {"joinMulticast on interface", 12,
         [&](CSocket& s) { return !s.joinMulticast(group, someInterface); }},
        {"leaveMulticast", 12, [&](CSocket& s) { return !s.leaveMulticast(group); }},
    };

    // A new socket for each row keeps the error state of one operation from passing for that of
    // the next.
    for (const SClosedCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSocket socket;
        if (GetParam()) {
            // Opened, bound and closed again.
            ASSERT_TRUE(socket.open(kFamilyIPv4, kDatagram, 0));
            ASSERT_TRUE(socket.bind(loopback(kFamilyIPv4)));
            ASSERT_TRUE(socket.close());
        }
        // Starts after the preparation above, so that only messages from the operation itself
        // count.
        CLogCapture logs(kSocketLogs);
        EXPECT_TRUE(c.failed(socket));
        EXPECT_EQ(socket.errorState(), c.code);
        EXPECT_TRUE(socket.isClosed());
        // The closed descriptor is -1 and not 0, because 0 is a valid descriptor number that a
        // socket can receive.
        EXPECT_EQ(socket.descriptor(), -1);
        EXPECT_EQ(logs.debug(), "");
        EXPECT_EQ(logs.error(), "");
    }

    // The queries leave the error state alone.
    CSocket socket;
    EXPECT_FALSE(socket.bind(v4)); // never opened
    // The failed bind left state 3. Each query below meets a socket without a descriptor, answers
    // with an empty value, and must leave that 3 in place for the last check.
    EXPECT_EQ(socket.localPort(), 0);
    EXPECT_TRUE(socket.remoteAddress().isAnyAddress());
    EXPECT_EQ(socket.remoteAddress().port(), 0);
    EXPECT_FALSE(socket.isConnected());
    EXPECT_EQ(socket.errorState(), 3);
}

// Bool() yields false and then true, so the whole table runs twice, once for each way of being
// closed.
INSTANTIATE_TEST_SUITE_P(NeverOpenedAndClosedAgain, SocketClosed, ::testing::Bool());

// --- open, close, destructor ---

TEST(Socket, OpenArguments)
{
    {
        // The blocks each use their own socket: a normal open followed by a second open, an
        // unknown protocol, and arguments that are refused.
        CSocket socket;
        ASSERT_TRUE(socket.open(kFamilyIPv4, kDatagram, 0));
        EXPECT_EQ(socket.errorState(), 0);
        EXPECT_EQ(socket.socketType(), kDatagram);
        EXPECT_EQ(socket.family(), kFamilyIPv4);
        // Opening again closes the old descriptor first.
        const int first = socket.descriptor();
        ASSERT_TRUE(socket.open(kFamilyIPv4, kStream, 0));
        EXPECT_EQ(socket.socketType(), kStream);
        // The system hands out the lowest free descriptor, so the new socket often gets the number
        // just released. The old number must therefore either be unused or belong to the new
        // socket; any other outcome means that the first descriptor leaked.
        EXPECT_EQ(fcntl(first, F_GETFD) == -1 || first == socket.descriptor(), true);
        EXPECT_TRUE(socket.close());
    }
    {
        // An unknown protocol falls back to the default one.
        CSocket socket;
        // Protocol 99 does not fit a datagram socket. Success with the datagram type still in
        // place shows that only the protocol was replaced, not the type.
        ASSERT_TRUE(socket.open(kFamilyIPv4, kDatagram, 99));
        EXPECT_EQ(socket.socketType(), kDatagram);
        socket.close();
    }
    {
        CLogCapture logs(kSocketLogs);
        CSocket socket;
        // Type 0 and family 0 fail with state 1 but leave the log empty, unlike the type 7 further
        // down, whose failure is logged with the system's text.
        EXPECT_FALSE(socket.open(kFamilyIPv4, 0, 0));
        EXPECT_FALSE(socket.open(0, kDatagram, 0));
        EXPECT_TRUE(socket.isClosed());
        EXPECT_EQ(socket.errorState(), 1);
        EXPECT_EQ(logs.debug(), "");

        // A type beyond raw reaches the system, which refuses it.
        EXPECT_FALSE(socket.open(kFamilyIPv4, 7, 0));
        EXPECT_TRUE(socket.isClosed());
        EXPECT_EQ(socket.errorState(), 1);
        EXPECT_NE(logs.debug().find("Error in opening socket: "), std::string::npos);
    }
}

// Guards against code that takes descriptor 0 for "no socket". Standard input is closed for a
// moment so that the next descriptor handed out is 0, and the socket then goes through bind,
// receive and close with it.
TEST(Socket, DescriptorZeroIsAValidSocket)
{
    // Keeps a duplicate of standard input, to be put back once the socket has released descriptor
    // 0.
    const int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(close(0), 0);

    CSocket socket;
    // Results are only stored until standard input is back. An assertion that ended the test in
    // between would leave the rest of the program without its descriptor 0.
    const bool opened = socket.open(kFamilyIPv4, kDatagram, 0);
    const int fd = socket.descriptor();
    const bool bound = opened && socket.bind(loopback(kFamilyIPv4));
    const uint16_t port = socket.localPort();
    CSocket sender;
    openBoundUdp(sender);
    sender.sendto(loopback(kFamilyIPv4, port), bytes("zero"), true, false);
    CByteBuffer buffer(64);
    CSocketAddress from;
    const bool received = socket.recvfrom(from, buffer, 0, true, false, false);
    const bool closed = socket.close();
    sender.close();

    // Must come after socket.close(): dup2 first closes whatever holds descriptor 0, which would
    // pull it away from a socket still in use.
    ASSERT_EQ(dup2(savedStdin, 0), 0);
    close(savedStdin);

    EXPECT_TRUE(opened);
    EXPECT_EQ(fd, 0);
    EXPECT_TRUE(bound);
    EXPECT_NE(port, 0);
    EXPECT_TRUE(received);
    EXPECT_EQ(buffer.toString(), "zero");
    EXPECT_TRUE(closed);
}

// Checks both halves of the destructor's behaviour: an open socket is closed and reported in the
// error log, a closed one produces no message.
TEST(Socket, DestructorClosesAnOpenSocketAndComplains)
{
    CLogCapture logs(kSocketLogs);
    // The number is kept outside the block because it is needed once the socket object is gone.
    int fd = -1;
    {
        CSocket socket;
        ASSERT_TRUE(socket.open(kFamilyIPv4, kDatagram, 0));
        fd = socket.descriptor();
        ASSERT_GE(fcntl(fd, F_GETFD), 0);
    }
    // F_GETFD fails on a number that is not open, which shows that the destructor released the
    // descriptor. Nothing opens a file in between that could have taken the number over.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_NE(logs.error().find("severe: Socket still open in destructor! Closing it, but should "
                                "better be done explicitely!"),
              std::string::npos)
        << logs.error();

    // A closed socket goes quietly.
    CLogCapture quiet(kSocketLogs);
    {
        CSocket socket;
        ASSERT_TRUE(socket.open(kFamilyIPv4, kDatagram, 0));
        socket.close();
    }
    EXPECT_EQ(quiet.error(), "");
}

// Uses an IPv4 socket with an IPv6 address and with a host name that does not resolve. Bind,
// connect, sendto and join each have to refuse both with their own code.
TEST(Socket, AddressOfAnotherFamilyIsRefusedWithoutACall)
{
    CLogCapture logs(kSocketLogs);
    CSocket socket;
    ASSERT_TRUE(socket.open(kFamilyIPv4, kDatagram, 0));
    const CSocketAddress v6("::1", 5004);
    const CSocketAddress unresolved("no-such-host", 5004);
    // The same socket serves both rounds. Each refused call overwrites the error state of the
    // previous one, so the codes run 3, 4, 8, 12 and then start again.
    for (const CSocketAddress* address : {&v6, &unresolved}) {
        SCOPED_TRACE(address->toString());
        EXPECT_FALSE(socket.bind(*address));
        EXPECT_EQ(socket.errorState(), 3);
        EXPECT_FALSE(socket.connect(*address, 100));
        EXPECT_EQ(socket.errorState(), 4);
        EXPECT_EQ(socket.sendto(*address, bytes("x"), true, false), 0u);
        EXPECT_EQ(socket.errorState(), 8);
        EXPECT_FALSE(socket.joinMulticast(*address));
        EXPECT_EQ(socket.errorState(), 12);
    }
    // A bind that reached the system and failed would have logged "Error in bind: ", so the
    // absence of "Error in" shows that the address was turned away earlier.
    EXPECT_EQ(logs.debug().find("Error in"), std::string::npos) << logs.debug();
    socket.close();
}

// Complements the silent refusals above: here the arguments get as far as the system, its call
// fails, and both the code and a log line with the system's reason must appear.
TEST(Socket, SystemCallFailuresAreLoggedWithTheSystemText)
{
    struct SCase
    {
        const char* name;
        // Must hold after the last call made by fail, not after its preparation, which sets the
        // state as well.
        int code;
        std::string text; // the expected line: the operation's words and the system's text
        // Sets up and makes the failing call on the given (closed) socket.
        std::function<bool(CSocket&)> fail;
    };
    // The expected text is built with strerror at run time, so the table does not depend on how a
    // particular system words its errors. Each row joins its preparation and the failing call with
    // &&, so a preparation step that fails also makes the row fail.
    const std::vector<SCase> cases = {
        {"open of an unknown family", 1, std::string("Error in opening socket: ") + std::strerror(EAFNOSUPPORT),
         [](CSocket& s) { return !s.open(3, kDatagram, 0); }},
        {"bind twice", 3, std::string("Error in bind: ") + std::strerror(EINVAL),
         [](CSocket& s) {
             // The second bind is refused with EINVAL because the socket already has an address;
             // the first must succeed for the row to mean anything.
             return s.open(kFamilyIPv4, kDatagram, 0) && s.bind(loopback(kFamilyIPv4))
                    && !s.bind(loopback(kFamilyIPv4));
         }},
        {"listen on a datagram socket", 5, std::string("Error in listen: ") + std::strerror(EOPNOTSUPP),
         [](CSocket& s) { return s.open(kFamilyIPv4, kDatagram, 0) && !s.listen(1); }},
        {"send without a peer", 8, std::string("send error: ") + std::strerror(EDESTADDRREQ),
         [](CSocket& s) { return s.open(kFamilyIPv4, kDatagram, 0) && s.send(bytes("x"), true, false) == 0; }},
        {"sendto port 0", 8, std::string("sendto error: ") + std::strerror(EINVAL),
         [](CSocket& s) {
             return s.open(kFamilyIPv4, kDatagram, 0) && s.sendto(loopback(kFamilyIPv4, 0), bytes("x"), true, false) == 0;
         }},
        {"receive with nothing queued", 7, std::string("recv error in receive: ") + std::strerror(EAGAIN),
         [](CSocket& s) {
             // The socket is bound but nobody sends to it. With the blocking flag false the read
             // returns at once with EAGAIN instead of hanging the test.
             CByteBuffer buffer(16);
             return s.open(kFamilyIPv4, kDatagram, 0) && s.bind(loopback(kFamilyIPv4))
                    && !s.receive(buffer, 0, false, false, false);
         }},
        {"recvfrom with nothing queued", 7, std::string("recvfrom error in receive: ") + std::strerror(EAGAIN),
         [](CSocket& s) {
             CByteBuffer buffer(16);
             CSocketAddress from;
             return s.open(kFamilyIPv4, kDatagram, 0) && s.bind(loopback(kFamilyIPv4))
                    && !s.recvfrom(from, buffer, 0, false, false, false);
         }},
        {"close of a descriptor closed behind its back", 2,
         std::string("error in closing socket: ") + std::strerror(EBADF),
         [](CSocket& s) { return s.open(kFamilyIPv4, kDatagram, 0) && ::close(s.descriptor()) == 0 && !s.close(); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSocket socket;
        CLogCapture logs(kSocketLogs);
        EXPECT_TRUE(c.fail(socket));
        EXPECT_EQ(socket.errorState(), c.code);
        EXPECT_TRUE(logs.has(c.text)) << logs.debug();
        socket.close();
    }
}

// Writing to a connection that the peer has closed raises SIGPIPE, which by default ends the
// process. The test passes only if send turns that into a plain failure with code 8.
TEST(Socket, SendToAGonePeerFailsWithoutEndingTheProcess)
{
    // With the default action a SIGPIPE would end this test program.
    struct sigaction defaultAction {};
    // Holds the handling found at the start, which is put back at the end so that later tests see
    // what they had before.
    struct sigaction previous {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &defaultAction, &previous), 0);

    STcpPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.setUp());
    // Closes only the accepted side. The client's first write can still succeed, and the reset
    // that answers it makes a later one fail, which is why the send is repeated under waitFor.
    pair.server.close();
    CLogCapture logs(kSocketLogs);
    // The first sends may still be taken before the peer's reset arrives.
    EXPECT_TRUE(waitFor([&] { return pair.client.send(std::string("anyone?"), true, false) == 0; }));
    EXPECT_EQ(pair.client.errorState(), 8);
    EXPECT_TRUE(logs.has("send error: ")) << logs.debug();
    sigaction(SIGPIPE, &previous, nullptr);
}

// Asking for the peer of a bound but unconnected socket is no error: the result is the any address
// with port 0, and the error state stays as it was.
TEST(Socket, RemoteAddressOfAnUnconnectedSocket)
{
    CSocket socket;
    openBoundUdp(socket);
    // A call that succeeds gives a known state of 0. The refused bind then sets 3, so the last
    // check can tell an untouched state from one reset to 0 or set to another code.
    socket.setTos(0);
    ASSERT_EQ(socket.errorState(), 0);
    EXPECT_FALSE(socket.bind(CSocketAddress("::1", 0))); // leaves state 3
    const CSocketAddress remote = socket.remoteAddress();
    EXPECT_TRUE(remote.isAnyAddress());
    EXPECT_EQ(remote.port(), 0);
    EXPECT_EQ(socket.errorState(), 3);
    socket.close();
}

// --- options ---

TEST(Socket, DscpIsWrittenAsTos)
{
    CSocket socket;
    ASSERT_TRUE(socket.open(kFamilyIPv4, kDatagram, 0));
    // DSCP is the upper six bits of the TOS byte, so 46 is written as 46 * 4 = 184, and reading
    // divides again: 184 / 4 = 46.
    socket.setDscp(46);
    EXPECT_EQ(socket.errorState(), 0);
    EXPECT_EQ(socket.tos(), 184);
    EXPECT_EQ(socket.dscp(), 46);
    EXPECT_EQ(socket.errorState(), 0);
    // The reverse direction: a TOS of 0x20 is 32, and 32 / 4 gives DSCP 8.
    socket.setTos(0x20);
    EXPECT_EQ(socket.dscp(), 8);
    socket.close();

    // The IPv4 checks have already run at this point; a skip leaves out only the IPv6 part.
    if (!ipv6Available())
        GTEST_SKIP() << "no IPv6 on loopback";
    CSocket v6;
    ASSERT_TRUE(v6.open(kFamilyIPv6, kDatagram, 0));
    // On an IPv6 socket both directions fail with the general option code 9, and the getter
    // returns 0 as on a closed socket.
    v6.setDscp(46);
    EXPECT_EQ(v6.errorState(), 9);
    EXPECT_EQ(v6.dscp(), 0);
    EXPECT_EQ(v6.errorState(), 9);
    v6.close();
}

// Sets each option, reads it back through the system and compares. The error state is checked
// after both steps, because a getter that fails returns 0, which would pass for the right answer
// where 0 is expected.
TEST(Socket, OptionsReadBackWhatWasSet)
{
    struct SOption
    {
        const char* name;
        std::function<void(CSocket&)> set;
        std::function<int(CSocket&)> get;
        // The getters return different types, so they are converted to int to fit one table; a
        // flag that is on reads as 1.
        int expected;
    };
    // The values differ from the usual defaults, so that reading one back proves it was set.
    // Multicast loopback is normally on, which is why its row switches it off and expects 0.
    const std::vector<SOption> options = {
        {"reusableAddress", [](CSocket& s) { s.setReusableAddress(1); }, [](CSocket& s) { return int(s.reusableAddress()); }, 1},
        {"reuseablePort", [](CSocket& s) { s.setReusablePort(1); }, [](CSocket& s) { return int(s.reuseablePort()); }, 1},
        {"keepalive", [](CSocket& s) { s.setKeepalive(1); }, [](CSocket& s) { return int(s.keepalive()); }, 1},
        {"ttl", [](CSocket& s) { s.setTtl(17); }, [](CSocket& s) { return int(s.ttl()); }, 17},
        {"multicastTtl", [](CSocket& s) { s.setMulticastTtl(3); }, [](CSocket& s) { return int(s.multicastTtl()); }, 3},
        {"multicastLoopback", [](CSocket& s) { s.setMulticastLoopback(0); }, [](CSocket& s) { return int(s.multicastLoopback()); }, 0},
    };
    std::vector<int> families = {kFamilyIPv4};
    if (ipv6Available())
        families.push_back(kFamilyIPv6);
    for (int family : families) {
        for (const SOption& option : options) {
            SCOPED_TRACE(std::string(option.name) + (family == kFamilyIPv6 ? " IPv6" : " IPv4"));
            // A new socket for each option and family, so that no option set earlier can influence
            // the result.
            CSocket socket;
            ASSERT_TRUE(socket.open(family, kDatagram, 0));
            option.set(socket);
            EXPECT_EQ(socket.errorState(), 0);
            EXPECT_EQ(option.get(socket), option.expected);
            EXPECT_EQ(socket.errorState(), 0);
            socket.close();
        }
    }

    // Broadcasting is tested on IPv4 only, as IPv6 has no broadcast.
    CSocket socket;
    ASSERT_TRUE(socket.open(kFamilyIPv4, kDatagram, 0));
    socket.setBroadcasting(1);
    EXPECT_EQ(socket.errorState(), 0);
    EXPECT_TRUE(socket.broadcasting());
    socket.setSendBuffer(32768);
    EXPECT_EQ(socket.errorState(), 0);
    // Only a lower bound is checked, because the system may grant more than was asked for; Linux,
    // for example, doubles the requested size to cover its own bookkeeping.
    EXPECT_GE(socket.sendBuffer(), 32768);
    socket.setReceiveBuffer(32768);
    EXPECT_EQ(socket.errorState(), 0);
    EXPECT_GE(socket.receiveBuffer(), 32768);
    socket.close();
}

TEST(Socket, MulticastInterface)
{
    CSocket socket;
    ASSERT_TRUE(socket.open(kFamilyIPv4, kDatagram, 0));
    // IPv4 names the outgoing multicast interface by one of its addresses, so the same address is
    // expected back.
    socket.setMulticastInterface(loopback(kFamilyIPv4));
    EXPECT_EQ(socket.errorState(), 0);
    const CSocketAddress chosen = socket.multicastInterface();
    EXPECT_EQ(socket.errorState(), 0);
    EXPECT_EQ(chosen.family(), kFamilyIPv4);
    EXPECT_EQ(chosen.hostText(), "127.0.0.1");
    socket.close();

    if (!ipv6Available())
        GTEST_SKIP() << "no IPv6 on loopback";
    CSocket v6;
    ASSERT_TRUE(v6.open(kFamilyIPv6, kDatagram, 0));
    // Before an interface is chosen the answer is the any address with state 0. "None chosen" can
    // thus be told from a failure, which would set state 12.
    EXPECT_TRUE(v6.multicastInterface().isAnyAddress());
    EXPECT_EQ(v6.errorState(), 0);
    v6.setMulticastInterface(loopback(kFamilyIPv6));
    EXPECT_EQ(v6.errorState(), 0);
    EXPECT_EQ(v6.multicastInterface().hostText(), "::1");
    // An address that no local interface holds is refused.
    v6.setMulticastInterface(CSocketAddress("fd00:dead::1", 0));
    EXPECT_EQ(v6.errorState(), 12);
    v6.close();
}

// --- datagrams ---

TEST(Socket, UdpLoopbackRoundTrip)
{
    // One pass per family: send a large datagram, wait for it, peek at it, read it, find the queue
    // empty, and finish with an empty datagram. The steps build on each other, because a peek
    // leaves the datagram in place for the next read.
    std::vector<int> families = {kFamilyIPv4};
    if (ipv6Available())
        families.push_back(kFamilyIPv6);
    for (int family : families) {
        SCOPED_TRACE(family);
        CSocket receiver;
        CSocket sender;
        openBoundUdp(receiver, family);
        openBoundUdp(sender, family);
        const CSocketAddress destination = loopback(family, receiver.localPort());

        // 1200 bytes fit into the buffer of 3000 with room to spare, so neither truncation nor the
        // capacity limit interferes with the reads below.
        const std::string payload(1200, 'p');
        EXPECT_EQ(sender.sendto(destination, bytes(payload), true, false), payload.size());
        EXPECT_EQ(sender.errorState(), 0);

        // Both arguments of s_select are also results: the list keeps only the ready sockets, and
        // ms is reduced to the time left. A remainder above 0 shows that it returned because of
        // the datagram and not because of the limit.
        std::vector<CSocket*> readList = {&receiver};
        int ms = kLongWaitMs;
        CSocket::s_select(&readList, nullptr, ms);
        ASSERT_EQ(readList.size(), 1u);
        EXPECT_GT(ms, 0);
        EXPECT_LE(ms, kLongWaitMs);

        // Asking for more than the buffer holds reads nothing.
        CByteBuffer buffer(3000);
        CSocketAddress from;
        EXPECT_FALSE(receiver.recvfrom(from, buffer, 4000, true, false, false));
        // 4000 is more than the capacity of 3000, so the call is refused with 14 before any data
        // is taken. The datagram is still there for the peek that follows.
        EXPECT_EQ(receiver.errorState(), 14);

        // Maximum 0: the whole capacity. A peek leaves the datagram queued.
        ASSERT_TRUE(receiver.recvfrom(from, buffer, 0, true, true, false));
        EXPECT_EQ(buffer.size(), payload.size());
        // A maximum of exactly the capacity is allowed.
        ASSERT_TRUE(receiver.recvfrom(from, buffer, buffer.capacity(), true, true, false));
        EXPECT_EQ(buffer.size(), payload.size());
        ASSERT_TRUE(receiver.recvfrom(from, buffer, 0, true, false, false));
        EXPECT_EQ(receiver.errorState(), 0);
        EXPECT_EQ(buffer.toString(), payload);
        // Reading changes the size to the 1200 bytes received but keeps the capacity, so the same
        // buffer can take a larger datagram next time.
        EXPECT_EQ(buffer.capacity(), 3000u);
        EXPECT_EQ(from.family(), family);
        EXPECT_EQ(from.port(), sender.localPort());
        // Compares the whole address, port included: the receiver must see the address and port
        // that the sender is bound to.
        EXPECT_EQ(from, loopback(family, sender.localPort()));

        // Nothing left: a non-blocking read fails and empties the buffer.
        EXPECT_FALSE(receiver.recvfrom(from, buffer, 0, false, false, false));
        EXPECT_EQ(receiver.errorState(), 7);
        EXPECT_EQ(buffer.size(), 0u);

        // An empty datagram is sent, but reads like a failure.
        EXPECT_EQ(sender.sendto(destination, std::string(), true, false), 0u);
        EXPECT_EQ(sender.errorState(), 0);
        // s_select rewrites the list and the time, so both are set afresh before each wait.
        readList = {&receiver};
        ms = kLongWaitMs;
        CSocket::s_select(&readList, nullptr, ms);
        ASSERT_EQ(readList.size(), 1u);
        // Gives the buffer a size of 10 first. Without it the size would still be 0 from the
        // previous read, and the check below could not show that this read empties the buffer.
        buffer.resize(10);
        CLogCapture logs(kSocketLogs);
        EXPECT_FALSE(receiver.recvfrom(from, buffer, 0, true, false, false));
        EXPECT_EQ(receiver.errorState(), 7);
        EXPECT_EQ(buffer.size(), 0u);
        EXPECT_TRUE(logs.has("recvfrom error in receive: ")) << logs.debug();

        receiver.close();
        sender.close();
    }
}

// The text overloads write into the string's own storage: the capacity limits the read, and the
// length is then set to the number of bytes received. A caller must therefore reserve enough room
// beforehand.
TEST(Socket, TextFormsUseTheStringStorage)
{
    CSocket receiver;
    CSocket sender;
    openBoundUdp(receiver);
    openBoundUdp(sender);
    EXPECT_EQ(sender.sendto(loopback(kFamilyIPv4, receiver.localPort()), std::string("hello there"),
                            true, false),
              11u);

    std::string text;
    text.reserve(64);
    CSocketAddress from;
    ASSERT_TRUE(receiver.recvfrom(from, text, 0, true, false, false));
    EXPECT_EQ(text, "hello there");
    EXPECT_EQ(from.port(), sender.localPort());

    // Exactly what the string can hold is allowed, more is refused.
    EXPECT_EQ(sender.sendto(loopback(kFamilyIPv4, receiver.localPort()), std::string("again"), true, false), 5u);
    // reserve may give more than 32, so the maximum is taken from capacity() itself to hit the
    // limit exactly.
    std::string exact;
    exact.reserve(32);
    ASSERT_TRUE(receiver.recvfrom(from, exact, uint32_t(exact.capacity()), true, false, false));
    EXPECT_EQ(exact, "again");
    // A default string may still have some capacity of its own, hence capacity() + 1 instead of a
    // fixed number. The refusal with 14 depends only on that comparison; nothing is queued at this
    // point.
    std::string small;
    EXPECT_FALSE(receiver.recvfrom(from, small, uint32_t(small.capacity() + 1), false, false, false));
    EXPECT_EQ(receiver.errorState(), 14);
    receiver.close();
    sender.close();
}

// A datagram larger than the buffer must not pass for a complete shorter one. The read fails with
// eErrorTruncated, the buffer ends up empty and the sender's address is not handed out.
TEST(Socket, OversizedDatagramIsReportedAsTruncated)
{
    CSocket receiver;
    CSocket sender;
    openBoundUdp(receiver);
    openBoundUdp(sender);
    const CSocketAddress destination = loopback(kFamilyIPv4, receiver.localPort());
    // 100 bytes against a buffer of 50. The second datagram is sent right away, so that the test
    // can show that only the oversized one is lost.
    ASSERT_EQ(sender.sendto(destination, bytes(std::string(100, 'x')), true, false), 100u);
    ASSERT_EQ(sender.sendto(destination, bytes("fits"), true, false), 4u);

    CByteBuffer buffer(50);
    // A recognizable address that has to survive both failed reads.
    CSocketAddress from("10.9.8.7", 1);
    // Peeking sees the truncation too, and leaves the datagram queued.
    EXPECT_FALSE(receiver.recvfrom(from, buffer, 0, true, true, false));
    EXPECT_EQ(receiver.errorState(), CSocket::eErrorTruncated);
    EXPECT_FALSE(receiver.recvfrom(from, buffer, 0, true, false, false));
    EXPECT_EQ(receiver.errorState(), CSocket::eErrorTruncated);
    // The 50 bytes that did fit are not offered to the caller. This second read was no peek, so
    // the rest of the datagram is gone too and "fits" is next in the queue.
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(from.toString(), "10.9.8.7:1");

    // The next datagram is unaffected.
    ASSERT_TRUE(receiver.recvfrom(from, buffer, 0, true, false, false));
    EXPECT_EQ(buffer.toString(), "fits");

    // Also on a connected datagram socket through receive, and into a string.
    ASSERT_TRUE(receiver.connect(loopback(kFamilyIPv4, sender.localPort()), 1000));
    ASSERT_EQ(sender.sendto(destination, bytes(std::string(100, 'y')), true, false), 100u);
    // The string has room for at least 40 bytes. The 100 that arrive are too many for it unless
    // reserve grants far more than it was asked for.
    std::string text;
    text.reserve(40);
    EXPECT_FALSE(receiver.receive(text, 0, true, false, false));
    EXPECT_EQ(receiver.errorState(), CSocket::eErrorTruncated);
    EXPECT_TRUE(text.empty());
    receiver.close();
    sender.close();
}

// --- waiting ---

TEST(Socket, SelectTimesOutOnAQuietSocket)
{
    // With nothing sent to the socket, the wait must use up its whole limit, return an empty list
    // and leave 0 as the remaining time.
    CSocket quiet;
    openBoundUdp(quiet);
    std::vector<CSocket*> readList = {&quiet};
    int ms = 200;
    const auto start = std::chrono::steady_clock::now();
    CSocket::s_select(&readList, nullptr, ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(readList.empty());
    EXPECT_EQ(ms, 0);
    // Five milliseconds less than the limit of 200, to allow for rounding between the wait and the
    // clock used here.
    EXPECT_GE(elapsed, std::chrono::milliseconds(195));
    quiet.close();
}

// Covers how s_select filters its lists, what it does with closed sockets, and its special cases:
// no sockets at all, only closed sockets, and a negative limit.
TEST(Socket, SelectKeepsOnlyReadySocketsInOrder)
{
    CSocket a, b, c, closed;
    openBoundUdp(a);
    openBoundUdp(b);
    openBoundUdp(c);
    CSocket sender;
    openBoundUdp(sender);
    // c gets its datagram before a, yet the result must list a first: the order follows the list
    // that was passed in, not the order of arrival.
    sender.sendto(loopback(kFamilyIPv4, c.localPort()), bytes("c"), true, false);
    sender.sendto(loopback(kFamilyIPv4, a.localPort()), bytes("a"), true, false);

    // Wait until both datagrams are there.
    for (CSocket* target : {&a, &c}) {
        // Each target is awaited alone. A single wait on both would return as soon as one was
        // ready, and the check below could then find only that one.
        std::vector<CSocket*> one = {target};
        int ms = kLongWaitMs;
        CSocket::s_select(&one, nullptr, ms);
        ASSERT_EQ(one.size(), 1u);
    }

    // b has no data and the closed socket can never be ready, so the read list shrinks to a and c.
    // In the write list b stays, since an idle datagram socket can be written to.
    std::vector<CSocket*> readList = {&a, &closed, &b, &c};
    std::vector<CSocket*> writeList = {&closed, &b};
    int ms = kLongWaitMs;
    CSocket::s_select(&readList, &writeList, ms);
    EXPECT_EQ(readList, (std::vector<CSocket*>{&a, &c}));
    EXPECT_EQ(writeList, (std::vector<CSocket*>{&b}));
    EXPECT_GT(ms, 0);

    // No lists, or empty ones: nothing happens, the time stays.
    ms = 1234;
    // With nothing to wait for, the call returns without using up any time, so it cannot serve as
    // a plain sleep.
    CSocket::s_select(nullptr, nullptr, ms);
    std::vector<CSocket*> empty;
    CSocket::s_select(&empty, &empty, ms);
    EXPECT_EQ(ms, 1234);

    // Only closed sockets: never ready, both lists emptied at the time limit.
    std::vector<CSocket*> onlyClosed = {&closed};
    // Not used by the call just below. It is passed along with the negative limit further down,
    // where it must be emptied as well.
    std::vector<CSocket*> writes = {&a};
    ms = 50;
    CSocket::s_select(&onlyClosed, nullptr, ms);
    EXPECT_TRUE(onlyClosed.empty());
    EXPECT_EQ(ms, 0);

    // A negative limit is an error: both lists emptied.
    onlyClosed = {&a};
    // a still has its datagram queued and would be ready at once. That it is dropped nevertheless
    // shows that the lists are cleared because of the error and not for lack of data.
    ms = -1;
    CLogCapture logs(kSocketLogs);
    CSocket::s_select(&onlyClosed, &writes, ms);
    EXPECT_TRUE(onlyClosed.empty());
    EXPECT_TRUE(writes.empty());
    EXPECT_NE(logs.debug().find("Error in calling select"), std::string::npos);

    for (CSocket* s : {&a, &b, &c, &sender})
        s->close();
}

namespace {
// An empty function instead of SIG_IGN, because an ignored signal does not interrupt a blocking
// call and the test would check nothing.
void ignoreSignal(int)
{
}
} // namespace

// Signals hit the waiting thread while s_select runs. It has to resume with the time that is left,
// so the wait neither ends early nor reports the socket as ready.
TEST(Socket, SelectGoesOnWaitingWhenInterrupted)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: poll returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    CSocket quiet;
    openBoundUdp(quiet);
    std::atomic<bool> done{false};
    // Taken before the other thread starts, so that pthread_kill reaches the thread inside
    // s_select; a signal sent to the process as a whole could be delivered to either.
    const pthread_t waiter = pthread_self();
    std::thread interrupter([&] {
        // Up to five signals 40 ms apart fall into roughly the first 200 ms of the 400 ms limit,
        // so the last part of the wait runs undisturbed. done stops the loop if s_select returns
        // too early.
        for (int i = 0; i < 5 && !done.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pthread_kill(waiter, SIGUSR1);
        }
    });

    std::vector<CSocket*> readList = {&quiet};
    int ms = 400;
    const auto start = std::chrono::steady_clock::now();
    CSocket::s_select(&readList, nullptr, ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    done = true;
    // Join before the old handling is restored. A SIGUSR1 that arrived after that would meet the
    // default action, which ends the process.
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(readList.empty());
    EXPECT_EQ(ms, 0);
    // Five milliseconds of tolerance below the limit. Returning at the first interruption would
    // give only about 40.
    EXPECT_GE(elapsed, std::chrono::milliseconds(395));
    quiet.close();
}

// select() with an fd_set cannot describe descriptors from FD_SETSIZE upwards. The test forces a
// socket above that number and checks that waiting and reading still work.
TEST(Socket, SelectHandlesDescriptorsBeyondTheSelectLimit)
{
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // 1200 leaves room for FD_SETSIZE, which is 1024 on Linux, plus the 10 extra fillers and the
    // sockets themselves.
    if (limit.rlim_cur < 1200)
        GTEST_SKIP() << "descriptor limit " << limit.rlim_cur << " too low";

    // Fill the low descriptors so that the socket lands above FD_SETSIZE.
    std::vector<int> fillers;
    // The lowest free number is given out each time, so the loop leaves no gap below FD_SETSIZE +
    // 10. Testing empty() first keeps back() from being called on an empty vector.
    while (fillers.empty() || fillers.back() < FD_SETSIZE + 10) {
        const int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
    }
    CSocket high;
    openBoundUdp(high);
    EXPECT_GT(high.descriptor(), FD_SETSIZE);
    // The socket keeps its high number when the fillers go. Closing them here gives the low
    // numbers back to the sender and to later tests.
    for (int fd : fillers)
        close(fd);

    CSocket sender;
    openBoundUdp(sender);
    sender.sendto(loopback(kFamilyIPv4, high.localPort()), bytes("high"), true, false);
    std::vector<CSocket*> readList = {&high};
    int ms = kLongWaitMs;
    CSocket::s_select(&readList, nullptr, ms);
    ASSERT_EQ(readList.size(), 1u);
    CByteBuffer buffer(16);
    CSocketAddress from;
    EXPECT_TRUE(high.recvfrom(from, buffer, 0, false, false, false));
    EXPECT_EQ(buffer.toString(), "high");
    high.close();
    sender.close();
}

// --- streams ---

TEST(Socket, TcpLoopbackConnection)
{
    // Follows one connection per family from both ends: the addresses must mirror each other, data
    // goes from client to server, and then the client closes.
    std::vector<int> families = {kFamilyIPv4};
    if (ipv6Available())
        families.push_back(kFamilyIPv6);
    for (int family : families) {
        SCOPED_TRACE(family);
        STcpPair pair;
        ASSERT_NO_FATAL_FAILURE(pair.setUp(family));
        EXPECT_FALSE(pair.server.isClosed());
        EXPECT_EQ(pair.server.errorState(), 0);
        EXPECT_EQ(pair.server.family(), family);
        EXPECT_EQ(pair.peer.family(), family);
        // Ties the accepted connection to this very client: the port that accept reported is the
        // one the client was given locally.
        EXPECT_EQ(pair.peer.port(), pair.client.localPort());
        EXPECT_EQ(pair.client.remoteAddress(), loopback(family, pair.listener.localPort()));
        EXPECT_EQ(pair.server.remoteAddress().port(), pair.client.localPort());
        EXPECT_EQ(pair.client.socketType(), kStream);

        // Nothing waiting yet, but alive.
        EXPECT_TRUE(pair.server.isConnected());

        EXPECT_EQ(pair.client.send(std::string("line one\r\n"), true, false), 10u);
        EXPECT_EQ(pair.client.send(bytes("line two\r\n"), true, false), 10u);
        CByteBuffer buffer(64);
        // TCP keeps no message boundaries, so the two sends of 10 bytes are read as one run of 20.
        // This is the one read with the last flag set; an ordinary stream read may return as soon
        // as the first 10 bytes are there.
        ASSERT_TRUE(pair.server.receive(buffer, 20, true, false, true));
        EXPECT_EQ(buffer.toString(), "line one\r\nline two\r\n");

        // Peer gone: no longer connected, reads end.
        pair.client.close();
        // The end of the stream makes the server readable. Waiting for that first keeps
        // isConnected from being asked before the close has arrived.
        std::vector<CSocket*> readList = {&pair.server};
        int ms = kLongWaitMs;
        CSocket::s_select(&readList, nullptr, ms);
        ASSERT_EQ(readList.size(), 1u);
        EXPECT_FALSE(pair.server.isConnected());
        EXPECT_FALSE(pair.server.receive(buffer, 0, true, false, false));
        // An orderly end of the stream counts as a failed receive with the general code 7, and the
        // buffer is emptied.
        EXPECT_EQ(pair.server.errorState(), 7);
        EXPECT_EQ(buffer.size(), 0u);
    }
}

// Goes through the ways accept can fail: a socket that does not listen, nobody connecting, and an
// unsuitable connection object. peer keeps its first value in the cases where it is checked, and
// only running out of time gives 13.
TEST(Socket, AcceptFailuresLeaveThePeerAlone)
{
    CSocket listener;
    ASSERT_TRUE(listener.open(kFamilyIPv4, kStream, 0));
    ASSERT_TRUE(listener.bind(loopback(kFamilyIPv4)));
    // A recognizable value; accept may overwrite it only when it succeeds.
    CSocketAddress peer("10.9.8.7", 1234);
    CSocket connection;

    CLogCapture logs(kSocketLogs);

    // Not listening: the system call fails.
    EXPECT_FALSE(listener.accept(peer, connection, 0));
    EXPECT_EQ(listener.errorState(), 6);
    EXPECT_TRUE(connection.isClosed());
    EXPECT_EQ(peer.toString(), "10.9.8.7:1234");
    EXPECT_TRUE(logs.has(std::string("accept error: ") + std::strerror(EINVAL))) << logs.debug();

    // Listening, but nobody comes.
    ASSERT_TRUE(listener.listen(1));
    EXPECT_FALSE(listener.accept(peer, connection, 100));
    EXPECT_EQ(listener.errorState(), 13);
    EXPECT_TRUE(connection.isClosed());
    EXPECT_EQ(peer.toString(), "10.9.8.7:1234");
    EXPECT_TRUE(logs.has("accept timed out"));

    // The connection object must be a closed socket, and not the listener itself.
    CSocket open;
    ASSERT_TRUE(open.open(kFamilyIPv4, kStream, 0));
    // Remembered to show later that the refused accept neither closed nor replaced the socket that
    // was passed in.
    const int openFd = open.descriptor();
    for (CSocket* connectionSocket : {&open, &listener}) {
        // Both rounds expect the same message, so without this the second would find the one
        // logged by the first.
        logs.clear();
        EXPECT_FALSE(listener.accept(peer, *connectionSocket, 100));
        EXPECT_EQ(listener.errorState(), 6);
        EXPECT_TRUE(logs.has("connection not of type CSocket!!! check your parameters!"));
    }
    EXPECT_EQ(open.descriptor(), openFd);
    // In the second round the listener was its own connection argument, and the refusal must not
    // have closed it.
    EXPECT_FALSE(listener.isClosed());
    open.close();
    listener.close();
}

TEST(Socket, ConnectRefusedAndTimedOut)
{
    // A bound but not listening port refuses.
    CSocket closedPort;
    ASSERT_TRUE(closedPort.open(kFamilyIPv4, kStream, 0));
    ASSERT_TRUE(closedPort.bind(loopback(kFamilyIPv4)));
    // Refusal and running out of time are told apart: a refused connection gives the connect code
    // 4, one that stays unanswered gives 13.
    CSocket client;
    ASSERT_TRUE(client.open(kFamilyIPv4, kStream, 0));
    EXPECT_FALSE(client.connect(loopback(kFamilyIPv4, closedPort.localPort()), kLongWaitMs));
    EXPECT_EQ(client.errorState(), 4);
    client.close();
    closedPort.close();

    // A listener whose accept queue is full drops further handshakes, so the next
    // connection stays in progress.
    CSocket listener;
    ASSERT_TRUE(listener.open(kFamilyIPv4, kStream, 0));
    ASSERT_TRUE(listener.bind(loopback(kFamilyIPv4)));
    // On Linux a backlog of 0 still admits one finished connection, and the first client takes
    // that place. Since accept is never called here, the queue stays full for the clients that
    // follow.
    ASSERT_TRUE(listener.listen(0));
    const CSocketAddress target = loopback(kFamilyIPv4, listener.localPort());
    CSocket first;
    ASSERT_TRUE(first.open(kFamilyIPv4, kStream, 0));
    ASSERT_TRUE(first.connect(target, kLongWaitMs));
    // The queue is full once the listener can accept the first connection.
    std::vector<CSocket*> readable = {&listener};
    // The list and the time are passed by pointer and reference and come back changed, so they
    // need variables of their own.
    int waitMs = kLongWaitMs;
    CSocket::s_select(&readable, nullptr, waitMs);
    ASSERT_EQ(readable.size(), 1u);

    CSocket waiting;
    ASSERT_TRUE(waiting.open(kFamilyIPv4, kStream, 0));
    // The descriptor flags as they are after open. Comparing them after the failed connect shows
    // that non-blocking mode, if it was switched on for the timed wait, has been taken back.
    const int flagsBefore = fcntl(waiting.descriptor(), F_GETFL);
    {
        CLogCapture logs(kSocketLogs);
        EXPECT_FALSE(waiting.connect(target, 150));
        EXPECT_EQ(waiting.errorState(), 13);
        EXPECT_TRUE(logs.has("connect in progress..."));
        EXPECT_TRUE(logs.has("connect timed out"));
    }
    EXPECT_EQ(fcntl(waiting.descriptor(), F_GETFL), flagsBefore);
    // Gives up the unfinished attempt, so that the next client starts with a new socket and a new
    // handshake.
    waiting.close();

    // With no time at all an unfinished connection is not reported as made.
    CSocket immediate;
    ASSERT_TRUE(immediate.open(kFamilyIPv4, kStream, 0));
    EXPECT_FALSE(immediate.connect(target, 0));
    EXPECT_EQ(immediate.errorState(), 13);
    // Compares with the flags of the other socket, which is valid because both were opened with
    // the same arguments.
    EXPECT_EQ(fcntl(immediate.descriptor(), F_GETFL), flagsBefore);
    immediate.close();
    first.close();
    listener.close();
}

// A connect with a limit of 0 starts the handshake and may return before it is done. Calling it
// again on the same socket with time to spare must pick up that attempt instead of failing because
// one is already under way.
TEST(Socket, ConnectWithoutWaitingCanBeWaitedForLater)
{
    CSocket listener;
    ASSERT_TRUE(listener.open(kFamilyIPv4, kStream, 0));
    ASSERT_TRUE(listener.bind(loopback(kFamilyIPv4)));
    ASSERT_TRUE(listener.listen(4));
    const CSocketAddress target = loopback(kFamilyIPv4, listener.localPort());

    CSocket client;
    ASSERT_TRUE(client.open(kFamilyIPv4, kStream, 0));
    if (client.connect(target, 0)) {
        // Made at once: then it really is connected.
        EXPECT_EQ(client.remoteAddress().port(), listener.localPort());
    } else {
        // 13 means that time ran out, here at once. The socket stays open and the attempt goes on
        // in the system.
        EXPECT_EQ(client.errorState(), 13);
        // Asking again with time waits for the pending connection.
        EXPECT_TRUE(client.connect(target, kLongWaitMs)) << client.errorState();
        EXPECT_EQ(client.errorState(), 0);
        EXPECT_EQ(client.remoteAddress().port(), listener.localPort());
    }
    CSocketAddress peer;
    CSocket server;
    // Either way exactly this client must have arrived, which the port comparison confirms.
    EXPECT_TRUE(listener.accept(peer, server, kLongWaitMs));
    EXPECT_EQ(peer.port(), client.localPort());
    server.close();
    client.close();
    listener.close();
}

// --- multicast ---

// The loopback entry of an interface listing of one family (0: both).
bool loopbackEntry(int family, CSocketInterface& out)
{
    // The first loopback entry wins. When there is none, out stays as the caller passed it and the
    // result is false.
    std::vector<CSocketInterface> interfaces;
    CSocketInterface::s_getLocalInterfaceList(interfaces, family, false, false);
    for (const CSocketInterface& entry : interfaces) {
        if (entry.m_isLoopback) {
            out = entry;
            return true;
        }
    }
    return false;
}

// mayRefuse: a refused membership skips the test instead of failing it.
void joinAndReceiveOnLoopback(const CSocketInterface& lo, bool mayRefuse)
{
    // Port 0, because the receiver's port is chosen at bind time and put into the destination
    // further down.
    const CSocketAddress group("239.255.42.99", 0);
    CSocket receiver;
    ASSERT_TRUE(receiver.open(kFamilyIPv4, kDatagram, 0));
    // Has to be set before bind, as it takes effect there.
    receiver.setReusableAddress(1);
    ASSERT_TRUE(receiver.bind(group));
    if (!receiver.joinMulticast(group, lo)) {
        receiver.close();
        // ASSERT and GTEST_SKIP return from this helper only. The caller has to check
        // HasFatalFailure() and IsSkipped() itself before it goes on.
        ASSERT_TRUE(mayRefuse) << "refused with the entry of " << lo.m_address.hostText();
        GTEST_SKIP() << "the system refuses multicast membership on loopback (state "
                     << receiver.errorState() << ")";
    }
    EXPECT_EQ(receiver.errorState(), 0);

    // Send on loopback only, and never beyond this host.
    CSocket sender;
    openBoundUdp(sender);
    sender.setMulticastInterface(loopback(kFamilyIPv4));
    ASSERT_EQ(sender.errorState(), 0);
    // A TTL of 0 keeps the datagram on this host. Multicast loopback must then be on, or the
    // receiver on the same host would get nothing.
    sender.setMulticastTtl(0);
    ASSERT_EQ(sender.errorState(), 0);
    sender.setMulticastLoopback(1);
    // The group with the port that the system gave the receiver; the group as declared above has
    // port 0 and cannot be sent to.
    CSocketAddress destination(group);
    destination.setPort(receiver.localPort());
    if (sender.sendto(destination, bytes("to the group"), true, false) == 0) {
        receiver.close();
        sender.close();
        GTEST_SKIP() << "multicast sending on loopback refused";
    }

    std::vector<CSocket*> readList = {&receiver};
    int ms = kLongWaitMs;
    CSocket::s_select(&readList, nullptr, ms);
    ASSERT_EQ(readList.size(), 1u);
    CByteBuffer buffer(64);
    CSocketAddress from;
    // No blocking is needed, because s_select has just reported the datagram.
    ASSERT_TRUE(receiver.recvfrom(from, buffer, 0, false, false, false));
    EXPECT_EQ(buffer.toString(), "to the group");
    EXPECT_EQ(from.port(), sender.localPort());

    // Names only the group, although the join also named an interface. The socket has to find the
    // membership on the interface where it was made.
    EXPECT_TRUE(receiver.leaveMulticast(group));
    EXPECT_EQ(receiver.errorState(), 0);
    // Leaving twice fails.
    EXPECT_FALSE(receiver.leaveMulticast(group));
    EXPECT_EQ(receiver.errorState(), 12);
    receiver.close();
    sender.close();
}

// Runs the join and receive helper twice, with loopback entries from two kinds of listing, to show
// that an IPv4 join works with either of them.
TEST(Socket, MulticastOnLoopback)
{
    // The interface entry of an IPv4-only listing, and of a listing of both families, whose
    // entry may carry the interface's IPv6 address.
    for (int family : {kFamilyIPv4, 0}) {
        SCOPED_TRACE(family);
        CSocketInterface lo;
        if (!loopbackEntry(family, lo))
            GTEST_SKIP() << "no loopback interface";
        if (family == kFamilyIPv4 && lo.m_address.hostText() != "127.0.0.1")
            GTEST_SKIP() << "no loopback interface with 127.0.0.1";
        // Once the system took a membership on loopback, the second entry must work too.
        joinAndReceiveOnLoopback(lo, family == kFamilyIPv4);
        // Stops after a failure or a skip in the helper, as neither ends this function by itself.
        if (HasFatalFailure() || IsSkipped())
            return;
    }
}

// Covers joins that must be refused, and then an IPv6 join and leave where the system allows one.
// The refusals share code 12 and are told apart by the log.
TEST(Socket, MulticastJoinChecks)
{
    CLogCapture logs(kSocketLogs);
    CSocket socket;
    ASSERT_TRUE(socket.open(kFamilyIPv4, kDatagram, 0));

    // Not a group address: refused silently.
    CSocketInterface lo;
    lo.m_address = loopback(kFamilyIPv4);
    EXPECT_FALSE(socket.joinMulticast(CSocketAddress("127.0.0.1", 0), lo));
    EXPECT_EQ(socket.errorState(), 12);
    EXPECT_EQ(logs.debug(), "");

    // An interface address that no local interface has.
    CSocketInterface stranger;
    stranger.m_address = CSocketAddress("127.0.0.2", 0);
    EXPECT_FALSE(socket.joinMulticast(CSocketAddress("239.255.42.98", 0), stranger));
    EXPECT_EQ(socket.errorState(), 12);
    EXPECT_NE(logs.debug().find("not a local interface in join Multicast"), std::string::npos);
    socket.close();

    if (!ipv6Available())
        return;
    CSocket v6;
    ASSERT_TRUE(v6.open(kFamilyIPv6, kDatagram, 0));
    // A bind to the any address, so the membership does not depend on one particular local
    // address.
    ASSERT_TRUE(v6.bind(CSocketAddress("::", 0)));
    CSocketInterface lo6;
    std::vector<CSocketInterface> interfaces;
    CSocketInterface::s_getLocalInterfaceList(interfaces, kFamilyIPv6, false, false);
    for (const CSocketInterface& entry : interfaces)
        if (entry.m_isLoopback && entry.m_address.hostText() == "::1")
            lo6 = entry;
    // The prefix ff01 stands for interface-local scope, so this group never reaches a network.
    const CSocketAddress group6("ff01::4242", 0);
    // lo6 keeps its default values when the listing had no ::1 entry, and an index of 0 is taken
    // as a sign of that. The join is then not tried.
    if (lo6.m_index == 0 || !v6.joinMulticast(group6, lo6)) {
        v6.close();
        GTEST_SKIP() << "no IPv6 multicast membership on loopback";
    }
    EXPECT_EQ(v6.errorState(), 0);
    // fe80::1 is a unicast address and is refused. The membership made before must survive this,
    // as the leave below still succeeds.
    EXPECT_FALSE(v6.joinMulticast(CSocketAddress("fe80::1", 0), lo6));
    EXPECT_EQ(v6.errorState(), 12);
    // Leaving finds the membership on the interface it was made on.
    EXPECT_TRUE(v6.leaveMulticast(group6));
    EXPECT_EQ(v6.errorState(), 0);
    EXPECT_FALSE(v6.leaveMulticast(group6));
    EXPECT_EQ(v6.errorState(), 12);
    v6.close();
}

// IPv6 selects the multicast interface by index and not by address. Any address of an interface
// must therefore work as its name, and the address read back may be a different one of the same
// interface.
TEST(Socket, Ipv6MulticastInterfaceByAnyOfTheInterfaceAddresses)
{
    if (!ipv6Available())
        GTEST_SKIP() << "no IPv6 on loopback";
    // An up interface with several IPv6 addresses: each of them names the interface.
    struct ifaddrs* table = nullptr;
    ASSERT_EQ(getifaddrs(&table), 0);
    // Groups the addresses by interface name, so that an interface with two or more of them can be
    // picked out below.
    std::map<std::string, std::vector<CSocketAddress>> addresses;
    for (const struct ifaddrs* record = table; record != nullptr; record = record->ifa_next) {
        // getifaddrs also lists interfaces without an address, where ifa_addr is null, so that
        // test has to come before the family is read.
        if (record->ifa_addr == nullptr || record->ifa_addr->sa_family != AF_INET6
            || !(record->ifa_flags & IFF_UP))
            continue;
        CSocketAddress address;
        ASSERT_TRUE(address.assign(record->ifa_addr, sizeof(sockaddr_in6)));
        addresses[record->ifa_name].push_back(address);
    }
    // The records end here; the rest of the test works with the map alone.
    freeifaddrs(table);
    const auto several = std::find_if(addresses.begin(), addresses.end(),
                                      [](const auto& entry) { return entry.second.size() > 1; });
    if (several == addresses.end())
        GTEST_SKIP() << "no up interface with several IPv6 addresses";

    CSocket socket;
    ASSERT_TRUE(socket.open(kFamilyIPv6, kDatagram, 0));
    for (const CSocketAddress& address : several->second) {
        SCOPED_TRACE(several->first + " " + address.hostText());
        socket.setMulticastInterface(address);
        EXPECT_EQ(socket.errorState(), 0);
        const CSocketAddress chosen = socket.multicastInterface();
        EXPECT_EQ(socket.errorState(), 0);
        EXPECT_EQ(chosen.family(), kFamilyIPv6);
        // Accepts any address held by the chosen interface, since the index says which interface
        // it is but not which of its addresses was used to set it.
        EXPECT_TRUE(std::any_of(several->second.begin(), several->second.end(),
                                [&](const CSocketAddress& held) { return held.hostText() == chosen.hostText(); }))
            << chosen.hostText();
    }
    socket.close();
}
