// TCP adapters on loopback: connect reports, delimiter reads across segments, the line limit,
// ordered writes, delegate changes and disconnects.
#include <platform/tcpsocket.h>

#include <hfxtest/qtspin.h>

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using hfx::SocketErrorKind;
using hfx::TcpListener;
using hfx::TcpSocket;
using hfx::test::spinFor;
using hfx::test::spinUntil;

namespace {

// Callbacks are only counted and stored here, so a test runs the event loop with spinUntil or
// spinFor and then compares the totals. Counting disconnects apart from lastError matters: an
// empty lastError means either no disconnect yet or one without an error.
struct Recorder : hfx::TcpSocketDelegate {
    bool rearm = false; // arm the next read from inside each read callback
    int connects = 0;
    QString connectHost;
    quint16 connectPort = 0;
    int disconnects = 0;
    std::optional<hfx::SocketError> lastError;
    std::vector<QByteArray> lines;
    std::vector<long> readTags;
    std::vector<long> writeTags;

    void socketDidConnect(const std::shared_ptr<TcpSocket>&, const QString& host, quint16 port) override
    {
        ++connects;
        connectHost = host;
        connectPort = port;
    }
    void socketDidDisconnect(const std::shared_ptr<TcpSocket>&, const std::optional<hfx::SocketError>& error) override
    {
        ++disconnects;
        lastError = error;
    }
    void socketDidRead(const std::shared_ptr<TcpSocket>& sock, const QByteArray& data, long tag) override
    {
        lines.push_back(data);
        readTags.push_back(tag);
        // Raising the tag by one numbers the lines: when the first read is armed with tag 0, the
        // third line must carry tag 2, so a skipped or repeated completion shows up in readTags.
        if (rearm)
            sock->readToDelimiter(TcpSocket::crlf(), tag + 1);
    }
    void socketDidWrite(const std::shared_ptr<TcpSocket>&, long tag) override { writeTags.push_back(tag); }
};

struct Acceptor : hfx::TcpListenerDelegate {
    std::vector<std::shared_ptr<TcpSocket>> accepted;
    void listenerDidAccept(const std::shared_ptr<TcpListener>&, const std::shared_ptr<TcpSocket>& s) override
    {
        // An accepted socket comes without a delegate. Whoever takes it must set one before
        // expecting any callbacks.
        EXPECT_EQ(s->delegate(), nullptr);
        // This reference stays in the vector even after a test has copied the pointer, so letting
        // go of a server socket completely also means clearing accepted.
        accepted.push_back(s);
    }
};

// A connected pair on loopback: client (outgoing) and server (accepted) side.
struct Pair {
    // The order of the members matters: listener and client are initialised with the addresses of
    // acceptor and clientRec, which must be declared above them. Destruction runs in reverse, so
    // those two references are given up before the delegates they point to are destroyed.
    Acceptor acceptor;
    std::shared_ptr<TcpListener> listener = TcpListener::create(&acceptor);
    Recorder clientRec;
    Recorder serverRec;
    std::shared_ptr<TcpSocket> client = TcpSocket::create(&clientRec);
    std::shared_ptr<TcpSocket> server;

    bool open()
    {
        hfx::SocketError err;
        // Port 0 lets the system choose a free port, which keeps parallel runs apart. The port
        // actually chosen is read back through localPort().
        if (!listener->listen(0, &err) || listener->localPort() == 0)
            return false;
        if (!client->connectToHost(QStringLiteral("127.0.0.1"), listener->localPort(), &err))
            return false;
        // The two ends are reported by separate callbacks, in no order to rely on, so both are
        // awaited; accepted.front() below needs the second one.
        if (!spinUntil([&] { return clientRec.connects == 1 && !acceptor.accepted.empty(); }))
            return false;
        server = acceptor.accepted.front();
        server->setDelegate(&serverRec);
        return true;
    }

    // Writes and waits until the bytes have left, so that each write is its own segment.
    void send(const QByteArray& data)
    {
        // The count of finished writes serves both as the tag and as the mark to wait past. This
        // works while no other write is pending on the client, since any completion would end the
        // wait.
        const size_t before = clientRec.writeTags.size();
        client->write(data, long(before));
        // A fatal assertion leaves this helper but not the calling test, which goes on with its
        // next statement.
        ASSERT_TRUE(spinUntil([&] { return clientRec.writeTags.size() > before; }));
        // A finished write says that the bytes left the client, not that the server has read them.
        // The pause lets the server take them before the next write could join them in the stream.
        spinFor(20);
    }
};

std::vector<QByteArray> bytesList(std::initializer_list<const char*> items)
{
    // Each item is converted as a C string, so an expected line ends at its first NUL byte.
    std::vector<QByteArray> out;
    for (const char* s : items)
        out.emplace_back(s);
    return out;
}

TEST(TcpSocket, ConnectReportsOnceAndNamesBothEnds)
{
    Pair p;
    ASSERT_TRUE(p.open());
    EXPECT_EQ(p.clientRec.connectHost, "127.0.0.1");
    // The connect callback names the remote end, hence the listener's port and not the client's
    // own.
    EXPECT_EQ(p.clientRec.connectPort, p.listener->localPort());
    EXPECT_EQ(p.client->connectedHost().value_or(""), "127.0.0.1");
    EXPECT_EQ(p.server->connectedHost().value_or(""), "127.0.0.1");
    // The two ends see the same connection mirrored: the server's remote port is the client's
    // local one.
    EXPECT_EQ(p.server->connectedPort(), p.client->localPort());
    EXPECT_TRUE(p.client->isConnected());
    EXPECT_EQ(p.client->description(), QStringLiteral("TcpSocket(127.0.0.1:%1)").arg(p.listener->localPort()));
    // open() returned at the first connect report; the extra time lets a second report or a stray
    // disconnect arrive and be counted.
    spinFor(50);
    EXPECT_EQ(p.clientRec.connects, 1);
    EXPECT_EQ(p.clientRec.disconnects, 0);

    // A second connect on a used socket is refused at once.
    hfx::SocketError err;
    EXPECT_FALSE(p.client->connectToHost(QStringLiteral("127.0.0.1"), p.listener->localPort(), &err));
    EXPECT_EQ(err.kind, SocketErrorKind::BadParameter);
}

TEST(TcpSocket, ConnectFailuresAreReportedByMeaning)
{
    // Calls that cannot start fail at once and report nothing later.
    struct Case {
        const char* host;
        quint16 port;
    };
    // The last case is a well-formed host name and is still refused at once as a bad parameter:
    // the call takes numeric addresses and does no name lookup.
    for (const Case& c : {Case{"not an address", 80}, Case{"", 80}, Case{"127.0.0.1", 0}, Case{"example.invalid", 80}}) {
        Recorder rec;
        auto s = TcpSocket::create(&rec);
        hfx::SocketError err;
        EXPECT_FALSE(s->connectToHost(QString::fromLatin1(c.host), c.port, &err)) << c.host;
        EXPECT_EQ(err.kind, SocketErrorKind::BadParameter) << c.host;
        spinFor(20);
        EXPECT_EQ(rec.connects + rec.disconnects, 0) << c.host;
    }

    // A port nobody listens on: one disconnect, refused, no connect.
    quint16 closedPort = 0;
    {
        // Listening on port 0 and closing again yields a port number that was free a moment ago,
        // so that the connect below meets a refusal.
        auto l = TcpListener::create();
        ASSERT_TRUE(l->listen(0));
        closedPort = l->localPort();
        l->close();
    }
    Recorder rec;
    auto s = TcpSocket::create(&rec);
    // The call succeeds although the connection will fail: true means that the attempt has
    // started, and the refusal follows as a disconnect from the event loop.
    ASSERT_TRUE(s->connectToHost(QStringLiteral("127.0.0.1"), closedPort));
    EXPECT_EQ(rec.disconnects, 0) << "never reported from inside the call";
    ASSERT_TRUE(spinUntil([&] { return rec.disconnects == 1; }));
    spinFor(50);
    EXPECT_EQ(rec.disconnects, 1);
    EXPECT_EQ(rec.connects, 0);
    ASSERT_TRUE(rec.lastError.has_value());
    EXPECT_EQ(rec.lastError->kind, SocketErrorKind::ConnectionRefused);
    EXPECT_FALSE(s->connectedHost().has_value());
}

TEST(TcpSocket, CrLfLinesSplitAndMergedAcrossSegments)
{
    Pair p;
    ASSERT_TRUE(p.open());
    p.serverRec.rearm = true;
    ASSERT_TRUE(p.server->readToDelimiter(TcpSocket::crlf(), 0));

    // Each entry is written as its own segment.
    for (const char* segment : {"{\"a\":1}\r\n", "{\"b\"", ":2}\r", "\n", "\r", "\n", "x\ry\r\nm1\r\nm2\r\n", "\r\n", "tail"})
        p.send(QByteArray(segment));
    // Eight segments give seven lines. The second to fourth join into one, the lone CR and LF form
    // an empty line, and the sixth holds three lines, the first with a bare CR kept as data.
    // "tail" has no delimiter and stays buffered.
    ASSERT_TRUE(spinUntil([&] { return p.serverRec.lines.size() == 7; }));
    EXPECT_EQ(p.serverRec.lines,
              bytesList({"{\"a\":1}\r\n", "{\"b\":2}\r\n", "\r\n", "x\ry\r\n", "m1\r\n", "m2\r\n", "\r\n"}));
    EXPECT_EQ(p.serverRec.readTags, (std::vector<long>{0, 1, 2, 3, 4, 5, 6}));

    // The delimiter arrives one segment after the start of its line, so the buffered "tail" must
    // be kept and put in front of the new bytes.
    p.send("!\r\n");
    ASSERT_TRUE(spinUntil([&] { return p.serverRec.lines.size() == 8; }));
    EXPECT_EQ(p.serverRec.lines.back(), "tail!\r\n");
}

TEST(TcpSocket, ReadIsPostedAndUnarmedBytesSurviveADelegateChange)
{
    Pair p;
    ASSERT_TRUE(p.open());
    p.send("first\r\nsecond\r\nthird\r\n");
    spinFor(50);
    EXPECT_TRUE(p.serverRec.lines.empty()) << "nothing is read while no read is armed";

    // serverRec does not rearm, so this one read takes "first" and leaves the other two lines
    // buffered for the next delegate.
    ASSERT_TRUE(p.server->readToDelimiter(TcpSocket::crlf(), 7));
    EXPECT_FALSE(p.server->readToDelimiter(TcpSocket::crlf(), 8)) << "one armed read at a time";
    EXPECT_TRUE(p.serverRec.lines.empty()) << "completion never inside the arming call";
    ASSERT_TRUE(spinUntil([&] { return p.serverRec.lines.size() == 1; }));
    EXPECT_EQ(p.serverRec.lines[0], "first\r\n");
    // Tag 7 also shows that the refused call with tag 8 did not disturb the read already armed.
    EXPECT_EQ(p.serverRec.readTags[0], 7);

    Recorder other;
    other.rearm = true;
    p.server->setDelegate(&other);
    ASSERT_TRUE(p.server->readToDelimiter(TcpSocket::crlf(), 0));
    // After these two lines the callback has armed one more read, with tag 2, which "fourth" below
    // completes.
    ASSERT_TRUE(spinUntil([&] { return other.lines.size() == 2; }));
    EXPECT_EQ(other.lines, bytesList({"second\r\n", "third\r\n"}));
    EXPECT_EQ(p.serverRec.lines.size(), 1u);

    // A delegate replaced while a completion is on its way: the new one gets it.
    p.send("fourth\r\n");
    ASSERT_TRUE(spinUntil([&] { return other.lines.size() == 3; }));
    other.rearm = false;
    p.send("fifth\r\n"); // completes the read armed by the third callback
    ASSERT_TRUE(spinUntil([&] { return other.lines.size() == 4; }));
    EXPECT_FALSE(p.server->isReadArmed());
    // No read is armed at this point, so the line is waiting when the next call arms one and its
    // completion can be posted straight away.
    p.send("sixth\r\n");
    ASSERT_TRUE(p.server->readToDelimiter(TcpSocket::crlf(), 0));
    // The event loop has not run since the read was armed. The completion therefore has to look up
    // the delegate when it is delivered, not when the read was armed.
    p.server->setDelegate(&p.serverRec);
    ASSERT_TRUE(spinUntil([&] { return p.serverRec.lines.size() == 2; }));
    EXPECT_EQ(p.serverRec.lines[1], "sixth\r\n");
}

TEST(TcpSocket, LineLimitClosesTheConnection)
{
    struct Case {
        const char* name;
        QByteArray data;
        bool refused;
    };
    // The limit counts the bytes before the delimiter: 16 bytes plus CR LF, 18 in all, still pass.
    // Without a delimiter, 18 bytes are the first length that is too long whatever follows,
    // because 17 could still be 16 and a CR.
    const qsizetype limit = 16;
    const std::vector<Case> cases = {
        {"exactly the limit", QByteArray(limit, 'a') + "\r\n", false},
        {"one byte over, delimiter present", QByteArray(limit + 1, 'b') + "\r\n", true},
        {"over the limit, no delimiter yet", QByteArray(limit + 2, 'c'), true},
        {"far over, in pieces", QByteArray(4096, 'd'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        ASSERT_TRUE(p.open());
        // The limit is set before the read is armed and before any data is sent, so no byte is
        // judged by another limit.
        p.server->setMaxReadLength(limit);
        ASSERT_TRUE(p.server->readToDelimiter(TcpSocket::crlf(), 0));
        p.client->write(c.data);
        if (c.refused) {
            ASSERT_TRUE(spinUntil([&] { return p.serverRec.disconnects == 1; }));
            ASSERT_TRUE(p.serverRec.lastError.has_value());
            EXPECT_EQ(p.serverRec.lastError->kind, SocketErrorKind::LineTooLong);
            EXPECT_TRUE(p.serverRec.lines.empty());
            EXPECT_TRUE(p.server->isDisconnected());
            ASSERT_TRUE(spinUntil([&] { return p.clientRec.disconnects == 1; }));
            ASSERT_TRUE(p.clientRec.lastError.has_value());
            // The reason stays local: the side that enforces the limit reports LineTooLong, while
            // the sender merely sees its peer close.
            EXPECT_EQ(p.clientRec.lastError->kind, SocketErrorKind::ClosedByPeer);
        } else {
            ASSERT_TRUE(spinUntil([&] { return p.serverRec.lines.size() == 1; }));
            EXPECT_EQ(p.serverRec.lines[0], c.data);
            EXPECT_EQ(p.serverRec.disconnects, 0);
        }
    }
}

TEST(TcpSocket, UnarmedFloodIsHeldBackNotBuffered)
{
    // A peer that keeps sending to a socket nobody reads ends up blocked by the window; reading
    // afterwards still yields its lines in order.
    // More than the system's largest receive and send windows can hold between them.
    auto maxWindow = [](const char* path) {
        // These files hold three numbers, the minimum, default and maximum. simplified() turns the
        // tabs between them into single spaces for the split, and v[2] is the maximum; if the file
        // cannot be read that way, 8 MiB is assumed.
        QFile f(QString::fromLatin1(path));
        const QList<QByteArray> v = f.open(QIODevice::ReadOnly) ? f.readAll().simplified().split(' ') : QList<QByteArray>();
        return v.size() == 3 ? v[2].toLongLong() : 8ll << 20;
    };
    const qint64 windows = maxWindow("/proc/sys/net/ipv4/tcp_rmem") + maxWindow("/proc/sys/net/ipv4/tcp_wmem");
    if (windows > (256ll << 20))
        GTEST_SKIP() << "the system's TCP windows are too large to fill in a test";
    Pair p;
    ASSERT_TRUE(p.open());
    const QByteArray line = QByteArray(2000, 'z') + "\r\n";
    // The 4 MiB on top also cover what the receiving socket reads ahead. With the fallback of 8
    // MiB for each window, 20971520 / 2002 gives 10475 lines; rounding down loses less than one
    // line of the margin.
    const int count = int((windows + (4 << 20)) / line.size());
    QByteArray lots;
    lots.reserve(qsizetype(count) * line.size());
    for (int i = 0; i < count; ++i)
        lots += line;
    // All the lines go out as a single write, so its tag appears once the last byte has left. An
    // empty writeTags thus proves that part of the data is still held on the client side.
    p.client->write(lots, 1);
    spinFor(300);
    EXPECT_TRUE(p.clientRec.writeTags.empty()) << "the peer must be held back while nothing is read";
    p.serverRec.rearm = true;
    ASSERT_TRUE(p.server->readToDelimiter(TcpSocket::crlf(), 0));
    ASSERT_TRUE(spinUntil([&] { return p.serverRec.lines.size() == size_t(count); }, 120000));
    // The lines are identical, so the count shows that none was lost and this comparison shows
    // that the last one is whole.
    EXPECT_EQ(p.serverRec.lines.back(), line);
    ASSERT_TRUE(spinUntil([&] { return p.clientRec.writeTags.size() == 1; }));
}

QList<int> openFds()
{
    QList<int> fds;
    // The entries are links, many to sockets or anonymous inodes that exist under no path; without
    // QDir::System Qt would leave such links out. The list can also hold the descriptor that
    // served the listing itself, closed by now, so callers must cope with calls that fail on an
    // entry.
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        fds.append(name.toInt());
    return fds;
}

// The descriptor of this process's connection from localPort to peerPort, or -1.
int connectionFd(quint16 localPort, quint16 peerPort)
{
    // Both ends of a loopback connection live in this process with their ports swapped, so both
    // ports are compared to pick the right end. Descriptors that are not sockets fail
    // getsockname(), and a listening socket fails getpeername().
    for (const int fd : openFds()) {
        sockaddr_in own{}, peer{};
        // Both calls overwrite the lengths, so they are set afresh for each descriptor.
        socklen_t a = sizeof own, b = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &a) == 0 && own.sin_family == AF_INET
            && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) == 0 && ntohs(own.sin_port) == localPort
            && ntohs(peer.sin_port) == peerPort)
            return fd;
    }
    return -1;
}

// The process's epoll sets: each one's descriptor and the descriptors it watches.
std::vector<std::pair<int, QList<int>>> epollSets()
{
    std::vector<std::pair<int, QList<int>>> sets;
    for (const int fd : openFds()) {
        // readlink() writes no terminating NUL. The zeroed buffer, with one byte held back from
        // the call, supplies it.
        char target[64] = {};
        const QByteArray link = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
        if (::readlink(link.constData(), target, sizeof target - 1) <= 0 || QByteArray(target) != "anon_inode:[eventpoll]")
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        // The kernel lists each watched descriptor on a line such as "tfd: 5 events: 19 ...".
        // Cutting off the first four characters and the padding leaves the number as the first
        // word, here 5.
        QList<int> watched;
        for (const QByteArray& l : info.readAll().split('\n'))
            if (l.startsWith("tfd:"))
                watched.append(l.mid(4).trimmed().split(' ').value(0).toInt());
        sets.push_back({fd, watched});
    }
    return sets;
}

// A connection that filled its 64 KiB read-ahead while no read is armed leaves the level-triggered
// set: nothing wakes the event loop for it until a read is armed, and then its bytes come in order.
TEST(TcpSocket, AFullReadAheadLeavesTheWatchedSet)
{
    Pair p;
    ASSERT_TRUE(p.open());
    // Taking the ports from the server's point of view selects its descriptor and not the
    // client's, which is open in the same process.
    const int fd = connectionFd(p.server->localPort(), p.server->connectedPort());
    ASSERT_GE(fd, 0);
    constexpr int kReadAhead = 64 * 1024, kRest = 32 * 1024;
    // The whole is one line of 98304 bytes, 65536 for the read-ahead and 32768 for the system's
    // buffer. Its delimiter lies at the very end, so the line cannot complete unless reading
    // resumes.
    QByteArray bytes(kReadAhead + kRest - 2, 'r');
    bytes += "\r\n";
    p.client->write(bytes, 1);
    // FIONREAD gives the bytes that the system holds for the socket and the program has not read
    // yet. A failed call yields -1, which cannot be mistaken for the expected rest.
    auto queued = [&] {
        int n = -1;
        return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
    };
    ASSERT_TRUE(spinUntil([&] { return queued() == kRest; })) << "in the system: " << queued();
    // The count could pass through the expected value while data is still moving; checking again
    // after a pause shows that it has settled there.
    spinFor(50);
    EXPECT_EQ(queued(), kRest) << "read beyond the read-ahead";
    const auto sets = epollSets();
    ASSERT_FALSE(sets.empty());
    for (const auto& [epollFd, watched] : sets) {
        EXPECT_FALSE(watched.contains(fd)) << "still watched by epoll set " << epollFd;
        // An epoll descriptor is itself readable while one of its watched descriptors has an
        // event. Polling it with a zero timeout asks for that without waiting or consuming the
        // event.
        pollfd ready {epollFd, POLLIN, 0};
        EXPECT_EQ(::poll(&ready, 1, 0), 0) << "epoll set " << epollFd << " is ready: the event loop would spin";
    }
    // Arming the read has to put the descriptor back under watch, otherwise the 32 KiB left in the
    // system would never be fetched and the line would not complete.
    ASSERT_TRUE(p.server->readToDelimiter(TcpSocket::crlf(), 0));
    ASSERT_TRUE(spinUntil([&] { return p.serverRec.lines.size() == 1; }));
    EXPECT_EQ(p.serverRec.lines[0], bytes);
}

TEST(TcpSocket, WritesAreOrderedAndQueuedBeforeTheConnect)
{
    Acceptor acceptor;
    auto listener = TcpListener::create(&acceptor);
    ASSERT_TRUE(listener->listen());
    Recorder clientRec;
    auto client = TcpSocket::create(&clientRec);
    client->write("hello\r\n", 10); // before the connect, as the line manager does
    ASSERT_TRUE(client->connectToHost(QStringLiteral("127.0.0.1"), listener->localPort()));
    // The event loop has not run since connectToHost(), so these 49 writes are queued before the
    // connect is reported, behind the "hello" one: 50 in all, tagged 10 to 59.
    for (int i = 11; i < 60; ++i)
        client->write(QByteArray::number(i) + "\r\n", i);
    ASSERT_TRUE(spinUntil([&] { return !acceptor.accepted.empty(); }));
    Recorder serverRec;
    serverRec.rearm = true;
    acceptor.accepted[0]->setDelegate(&serverRec);
    acceptor.accepted[0]->readToDelimiter(TcpSocket::crlf(), 0);
    ASSERT_TRUE(spinUntil([&] { return serverRec.lines.size() == 50 && clientRec.writeTags.size() == 50; }));
    EXPECT_EQ(serverRec.lines[0], "hello\r\n");
    for (int i = 11; i < 60; ++i)
        EXPECT_EQ(serverRec.lines[i - 10], QByteArray::number(i) + "\r\n");
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(clientRec.writeTags[i], i + 10);
}

TEST(TcpSocket, DisconnectReportsOnceOnEachSide)
{
    Pair p;
    ASSERT_TRUE(p.open());
    ASSERT_TRUE(p.server->readToDelimiter(TcpSocket::crlf(), 0));
    p.client->write("last\r\n");
    // The disconnect follows the write directly, yet "last" must still reach the server. The
    // second disconnect must add no report, and the write after it must send nothing.
    p.client->disconnect();
    p.client->disconnect();
    p.client->write("dropped\r\n");
    // The state changes inside disconnect() itself, while the delegate hears of it later from the
    // event loop.
    EXPECT_TRUE(p.client->isDisconnected());
    EXPECT_FALSE(p.client->connectedHost().has_value());
    EXPECT_EQ(p.client->description(), "TcpSocket(closed)");
    ASSERT_TRUE(spinUntil([&] { return p.clientRec.disconnects == 1 && p.serverRec.disconnects == 1; }));
    spinFor(50);
    EXPECT_EQ(p.clientRec.disconnects, 1);
    EXPECT_FALSE(p.clientRec.lastError.has_value()) << "our own disconnect carries no error";
    EXPECT_EQ(p.serverRec.disconnects, 1);
    ASSERT_TRUE(p.serverRec.lastError.has_value());
    EXPECT_EQ(p.serverRec.lastError->kind, SocketErrorKind::ClosedByPeer);
    EXPECT_EQ(p.serverRec.lines, bytesList({"last\r\n"}));
}

// Lines written in one go just before the peer closes: each complete one is handed out, in order,
// to a reader that arms the next read from its read callback; the unterminated rest is not.
TEST(TcpSocket, EveryCompleteLineBeforeTheCloseIsHandedOut)
{
    for (const int count : {3, 5}) {
        SCOPED_TRACE(count);
        Pair p;
        ASSERT_TRUE(p.open());
        p.serverRec.rearm = true;
        ASSERT_TRUE(p.server->readToDelimiter(TcpSocket::crlf(), 0));
        QByteArray burst;
        std::vector<QByteArray> expected;
        for (int i = 0; i < count; ++i) {
            expected.push_back(QByteArray("{\"n\":") + QByteArray::number(i) + "}\r\n");
            burst += expected.back();
        }
        p.client->write(burst + "{\"cut\":", 0);
        p.client->disconnect();
        ASSERT_TRUE(spinUntil([&] { return p.serverRec.disconnects == 1; }));
        // Lines are awaited separately after the disconnect, so the test accepts complete lines
        // that are handed out once the close has been reported.
        ASSERT_TRUE(spinUntil([&] { return p.serverRec.lines.size() >= expected.size(); }))
            << p.serverRec.lines.size() << " lines arrived";
        // The wait above ends as soon as enough lines are there; this pause would reveal a surplus
        // one, such as the cut-off rest.
        spinFor(50);
        EXPECT_EQ(p.serverRec.lines, expected);
        EXPECT_EQ(p.serverRec.disconnects, 1);
    }
}

TEST(TcpSocket, NothingArrivesAfterTheSocketOrItsDelegateIsGone)
{
    Pair p;
    ASSERT_TRUE(p.open());
    p.server->readToDelimiter(TcpSocket::crlf(), 0);
    p.client->write("x\r\n");
    ASSERT_TRUE(spinUntil([&] { return p.serverRec.lines.size() == 1; }));

    // Completions on their way when the socket goes: dropped without harm.
    p.server->readToDelimiter(TcpSocket::crlf(), 0);
    p.client->write("y\r\n");
    p.client.reset();
    p.server.reset();
    // The acceptor holds the other reference to the server socket, so resetting p.server alone
    // would leave it alive. serverRec remains, and its unchanged line count shows that "y" was not
    // delivered.
    p.acceptor.accepted.clear();
    spinFor(100);
    EXPECT_EQ(p.serverRec.lines.size(), 1u);
}

TEST(TcpListener, AcceptsAgainOnceADescriptorIsFree)
{
    // A connection comes while the process has no descriptor left: it waits, and is taken once
    // one is free again.
    Acceptor acceptor;
    auto listener = TcpListener::create(&acceptor);
    ASSERT_TRUE(listener->listen(0));
    // The client socket is created before the limit drops, because connect() later needs no new
    // descriptor.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener->localPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        highest = std::max(highest, name.toInt());
    rlimit low = saved;
    // The soft limit is one above the highest descriptor number allowed. With 12 as the highest in
    // use it becomes 20, so numbers up to 19 can be handed out and a few dup() calls use them up.
    low.rlim_cur = rlim_t(highest + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(client)) >= 0;)
        filler.push_back(fd);
    // The system completes the handshake from the listen backlog, so this blocking call returns
    // although nobody has accepted the connection.
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    // The listener sees it and cannot take it.
    spinFor(300);
    EXPECT_TRUE(acceptor.accepted.empty());
    for (int fd : filler)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    // No further connection is made to wake the listener: it has to come back by itself to the one
    // that is waiting.
    EXPECT_TRUE(spinUntil([&] { return acceptor.accepted.size() == 1; }));
    ::close(client);
}

TEST(TcpListener, AcceptsManyAndStopsOnClose)
{
    Acceptor acceptor;
    auto listener = TcpListener::create(&acceptor);
    hfx::SocketError err;
    ASSERT_TRUE(listener->listen(0, &err)) << err.description().toStdString();
    // Listening twice is refused, and the first listen stays in force: the port read next is the
    // one the clients connect to.
    EXPECT_FALSE(listener->listen(0, &err));
    const quint16 port = listener->localPort();
    ASSERT_NE(port, 0);

    // A port that is taken is reported.
    auto second = TcpListener::create();
    EXPECT_FALSE(second->listen(port, &err));
    EXPECT_EQ(err.kind, SocketErrorKind::AddressInUse);

    std::vector<std::shared_ptr<TcpSocket>> clients;
    // The sockets keep plain pointers to their recorders. Allocating each one separately keeps its
    // address fixed while the vector grows.
    std::vector<std::unique_ptr<Recorder>> recs;
    for (int i = 0; i < 5; ++i) {
        recs.push_back(std::make_unique<Recorder>());
        clients.push_back(TcpSocket::create(recs.back().get()));
        ASSERT_TRUE(clients.back()->connectToHost(QStringLiteral("127.0.0.1"), port));
    }
    ASSERT_TRUE(spinUntil([&] { return acceptor.accepted.size() == 5; }));

    listener->close();
    EXPECT_FALSE(listener->isListening());
    EXPECT_EQ(listener->localPort(), 0);
    // Accepted connections outlive the listener.
    Recorder serverRec;
    // Pairing accepted[0] with clients[0] relies on connections being accepted in the order in
    // which they were made.
    acceptor.accepted[0]->setDelegate(&serverRec);
    acceptor.accepted[0]->readToDelimiter(TcpSocket::crlf(), 0);
    clients[0]->write("still here\r\n");
    ASSERT_TRUE(spinUntil([&] { return serverRec.lines.size() == 1; }));

    Recorder late;
    auto lateClient = TcpSocket::create(&late);
    ASSERT_TRUE(lateClient->connectToHost(QStringLiteral("127.0.0.1"), port));
    ASSERT_TRUE(spinUntil([&] { return late.disconnects == 1; }));
    EXPECT_EQ(late.lastError->kind, SocketErrorKind::ConnectionRefused);

    // A new listen picks a new port.
    ASSERT_TRUE(listener->listen(0, &err));
    EXPECT_NE(listener->localPort(), 0);
}

} // namespace
