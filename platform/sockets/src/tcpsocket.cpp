#include <platform/tcpsocket.h>

#include <platform/mainqueue.h>

#include "lineframer.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace hfx {

namespace {

// What is read ahead for us while no read is armed; beyond it the system's window holds the peer.
constexpr qint64 kReadAhead = 64 * 1024;
// Connections waiting to be accepted (the system caps it at net.core.somaxconn).
constexpr int kListenBacklog = 1024;
// After an accept failed, the listener tries again this much later.
constexpr int kAcceptRetryMs = 100;
// Our own close gives the peer this long to take what was written.
constexpr int kCloseLingerMs = 30000;
// Bytes taken from Qt at a time while looking for a delimiter.
constexpr qint64 kPull = 64 * 1024;

SocketErrorKind kindFromQt(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return SocketErrorKind::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return SocketErrorKind::ClosedByPeer;
    case QAbstractSocket::HostNotFoundError: return SocketErrorKind::HostUnreachable;
    case QAbstractSocket::SocketTimeoutError: return SocketErrorKind::TimedOut;
    case QAbstractSocket::AddressInUseError: return SocketErrorKind::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return SocketErrorKind::AddressNotAvailable;
    case QAbstractSocket::NetworkError: return SocketErrorKind::Network;
    default: return SocketErrorKind::Other;
    }
}

QString hostText(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return address.toString();
}

// Sends bytes from `at` on until all went or the system takes no more (at moves on); the
// failure's errno, or 0.
int sendFrom(int fd, const QByteArray& bytes, qsizetype& at)
{
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return n < 0 ? errno : EPIPE;
    }
    return 0;
}

QString hostText(const sockaddr_storage& ss)
{
    return hostText(QHostAddress(reinterpret_cast<const sockaddr*>(&ss)));
}

// The open connections of the process share one epoll set behind one notifier, so a wake-up of
// the event loop costs what is ready, not what is open. Main thread only.
class Reactor {
public:
    using Handler = std::function<void(uint32_t)>;

    static Reactor& instance()
    {
        static Reactor* r = new Reactor; // lives as long as the process
        return *r;
    }

    // An id for watch/unwatch; 0 when the set cannot be had.
    quint64 watch(int fd, uint32_t events, Handler handler)
    {
        if (m_epoll < 0)
            return 0;
        const quint64 id = ++m_lastId;
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
            return 0;
        m_handlers.emplace(id, std::move(handler));
        return id;
    }

    void change(int fd, quint64 id, uint32_t events)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
    }

    void unwatch(int fd, quint64 id)
    {
        if (id == 0)
            return;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_handlers.erase(id);
    }

    // Writes what is left, then closes fd; after kCloseLingerMs it is closed anyway.
    void closeAfterWrites(int fd, QByteArray rest)
    {
        auto pending = std::make_shared<std::pair<QByteArray, qsizetype>>(std::move(rest), 0);
        auto id = std::make_shared<quint64>(0);
        auto finish = [this, fd, id] {
            if (*id == 0)
                return;
            unwatch(fd, *id);
            *id = 0;
            ::close(fd);
        };
        *id = watch(fd, EPOLLOUT, [fd, pending, finish](uint32_t) {
            auto& [bytes, at] = *pending;
            if (sendFrom(fd, bytes, at) == 0 && at < bytes.size())
                return;
            finish();
        });
        if (*id == 0) {
            ::close(fd);
            return;
        }
        QTimer::singleShot(kCloseLingerMs, m_notifier.get(), finish);
    }

private:
    Reactor()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { dispatch(); });
    }

    void dispatch()
    {
        epoll_event events[64];
        const int n = ::epoll_wait(m_epoll, events, 64, 0);
        for (int i = 0; i < n; ++i) {
            // A handler may unwatch others (or itself): each is looked up when its turn comes.
            const auto it = m_handlers.find(events[i].data.u64);
            if (it == m_handlers.end())
                continue;
            const Handler handler = it->second;
            handler(events[i].events);
        }
    }

    int m_epoll = -1;
    quint64 m_lastId = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unordered_map<quint64, Handler> m_handlers;
};

} // namespace

// ---------------------------------------------------------------------------------------------

struct TcpSocket::CPrivate {
    enum class State { Idle, Connecting, Connected, Closed };

    std::weak_ptr<TcpSocket> self;
    TcpSocketDelegate* delegate = nullptr;
    State state = State::Idle;
    std::any userData;

    // Outgoing connect, done by hand so that its failure keeps its meaning (errno).
    int connectFd = -1;
    std::unique_ptr<QSocketNotifier> connectNotifier;
    QString connectHost;
    quint16 connectPort = 0;

    // The connection once it is up, watched in the shared epoll set.
    int fd = -1;
    quint64 watchId = 0;
    uint32_t watchedEvents = 0;
    QString peerHost;
    quint16 peerPort = 0;
    quint16 ownPort = 0;
    // Read ahead while no read is armed (at most kReadAhead), and what the system did not take yet.
    QByteArray readAhead;
    QByteArray unsent;
    std::optional<SocketError> pendingError;
    bool disconnectPosted = false;

    // Writes asked for before the connection was up, then the bytes handed over.
    std::deque<std::pair<QByteArray, long>> waitingWrites;
    qint64 bytesQueued = 0;
    qint64 bytesWritten = 0;
    std::deque<std::pair<qint64, long>> writeEnds; // (byte count at the end of a write, tag)

    bool armed = false;
    QByteArray delimiter;
    long readTag = 0;
    detail::LineFramer framer{kDefaultMaxReadLength};
    // What had arrived when the peer closed: later reads are still served from it.
    QByteArray closedTail;
    qsizetype closedTailPos = 0;
    bool drainingClosed = false;

    ~CPrivate()
    {
        stopConnecting();
        dropSocket();
    }

    void post(std::function<void(const std::shared_ptr<TcpSocket>&, TcpSocketDelegate*)> fn)
    {
        std::weak_ptr<TcpSocket> weak = self;
        MainQueue::post([weak, fn = std::move(fn)] {
            if (auto s = weak.lock()) {
                if (TcpSocketDelegate* dlg = s->d->delegate)
                    fn(s, dlg);
            }
        });
    }

    void stopConnecting()
    {
        if (connectNotifier) {
            // This may run inside the notifier's own signal: it goes later.
            connectNotifier->setEnabled(false);
            QObject::disconnect(connectNotifier.get(), nullptr, nullptr, nullptr);
            connectNotifier.release()->deleteLater();
        }
        if (connectFd >= 0) {
            ::close(connectFd);
            connectFd = -1;
        }
    }

    // Reading pauses while the read-ahead is full; writing is watched while bytes wait.
    void updateWatch()
    {
        if (fd < 0)
            return;
        const uint32_t wanted = (readAhead.size() < kReadAhead ? uint32_t(EPOLLIN) : 0u) |
            (unsent.isEmpty() ? 0u : uint32_t(EPOLLOUT));
        if (wanted == watchedEvents && watchId != 0)
            return;
        Reactor& reactor = Reactor::instance();
        if (wanted == 0) {
            // Out of the set altogether: a hang-up would be reported even without events.
            reactor.unwatch(fd, watchId);
            watchId = 0;
        } else if (watchId == 0) {
            watchId = reactor.watch(fd, wanted, [this](uint32_t events) { onEvents(events); });
        } else {
            reactor.change(fd, watchId, wanted);
        }
        watchedEvents = watchId != 0 ? wanted : 0;
    }

    void dropSocket()
    {
        if (fd < 0)
            return;
        Reactor::instance().unwatch(fd, watchId);
        watchId = 0;
        watchedEvents = 0;
        ::close(fd);
        fd = -1;
        readAhead.clear();
        unsent.clear();
    }

    // Our own close: what was written still goes out, then the connection closes; a peer that
    // never takes it is cut off after a while.
    void closeGracefully()
    {
        if (fd < 0)
            return;
        Reactor::instance().unwatch(fd, watchId);
        watchId = 0;
        watchedEvents = 0;
        const int closing = fd;
        fd = -1;
        readAhead.clear();
        if (unsent.isEmpty())
            ::close(closing);
        else
            Reactor::instance().closeAfterWrites(closing, std::exchange(unsent, QByteArray()));
    }

    void adopt(int connectedFd)
    {
        fd = connectedFd;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
            peerHost = hostText(ss);
            peerPort = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                                      : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        }
        len = sizeof ss;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
            ownPort = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        state = State::Connected;
        updateWatch();
        while (!waitingWrites.empty()) {
            auto [data, tag] = std::move(waitingWrites.front());
            waitingWrites.pop_front();
            queueOnSocket(data, tag);
        }
    }

    void onEvents(uint32_t events)
    {
        if (events & EPOLLOUT) {
            sendUnsent();
            if (fd < 0)
                return;
        }
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
            receive();
    }

    // A failure found while writing or reading ends the connection.
    void fail(int err)
    {
        if (!pendingError)
            pendingError = SocketError{socketErrorKindFromErrno(err), QString::fromLocal8Bit(std::strerror(err))};
        endConnection();
    }

    void receive()
    {
        while (fd >= 0 && readAhead.size() < kReadAhead) {
            char buf[16384];
            const qint64 room = std::min<qint64>(kReadAhead - readAhead.size(), qint64(sizeof buf));
            const ssize_t n = ::recv(fd, buf, size_t(room), 0);
            if (n > 0) {
                readAhead.append(buf, qsizetype(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n == 0) {
                if (!pendingError)
                    pendingError = SocketError{SocketErrorKind::ClosedByPeer, QStringLiteral("The remote host closed the connection")};
                endConnection();
            } else {
                fail(errno);
            }
            return;
        }
        updateWatch();
        processRead();
    }

    void queueOnSocket(const QByteArray& data, long tag)
    {
        bytesQueued += data.size();
        writeEnds.emplace_back(bytesQueued, tag);
        unsent.append(data);
        if (watchedEvents & EPOLLOUT)
            return;
        sendUnsent();
    }

    void sendUnsent()
    {
        qsizetype at = 0;
        const int err = sendFrom(fd, unsent, at);
        unsent.remove(0, at);
        onBytesWritten(at);
        if (err != 0) {
            // Reported from the event loop, as a failure found while reading would be.
            std::weak_ptr<TcpSocket> weak = self;
            MainQueue::post([weak, err] {
                if (auto s = weak.lock(); s && s->d->state == State::Connected)
                    s->d->fail(err);
            });
            return;
        }
        updateWatch();
    }

    void onBytesWritten(qint64 n)
    {
        bytesWritten += n;
        while (!writeEnds.empty() && writeEnds.front().first <= bytesWritten) {
            const long tag = writeEnds.front().second;
            writeEnds.pop_front();
            post([tag](const std::shared_ptr<TcpSocket>& s, TcpSocketDelegate* dlg) { dlg->socketDidWrite(s, tag); });
        }
    }

    // Serves the armed read from what has arrived; called when armed and when bytes arrive.
    void processRead()
    {
        if (!armed || !(state == State::Connected || (state == State::Closed && drainingClosed)))
            return;
        for (;;) {
            QByteArray line;
            switch (framer.next(delimiter, &line)) {
            case detail::LineFramer::Result::Line: {
                armed = false;
                const long tag = readTag;
                post([line = std::move(line), tag](const std::shared_ptr<TcpSocket>& s, TcpSocketDelegate* dlg) {
                    dlg->socketDidRead(s, line, tag);
                });
                return;
            }
            case detail::LineFramer::Result::TooLong:
                if (state == State::Closed) {
                    stopDraining();
                    return;
                }
                refuseLongLine();
                return;
            case detail::LineFramer::Result::NeedMore:
                break;
            }
            const qint64 room = std::min<qint64>(framer.room(delimiter.size()), kPull);
            if (state == State::Closed) {
                const qint64 n = std::min<qint64>(closedTail.size() - closedTailPos, room);
                if (n <= 0) {
                    stopDraining(); // no complete line is left
                    return;
                }
                framer.append(closedTail.mid(closedTailPos, n));
                closedTailPos += n;
                continue;
            }
            const qint64 n = std::min<qint64>(readAhead.size(), room);
            if (n <= 0)
                return;
            const bool wasFull = readAhead.size() >= kReadAhead;
            framer.append(readAhead.left(n));
            readAhead.remove(0, n);
            if (wasFull)
                updateWatch();
        }
    }

    void stopDraining()
    {
        drainingClosed = false;
        armed = false;
        framer.clear();
        closedTail.clear();
        closedTailPos = 0;
    }

    void refuseLongLine()
    {
        armed = false;
        framer.clear();
        pendingError = SocketError{SocketErrorKind::LineTooLong,
                                   QStringLiteral("more than %1 bytes before the delimiter").arg(framer.maxLength())};
        endConnection(false);
    }

    // The connection is over (peer, failure or refusal): close it and report once. Unless the
    // close refuses what came, the complete lines that arrived before it are still handed out,
    // to this read and to the reads armed after it.
    void endConnection(bool keepArrived = true)
    {
        if (state == State::Closed)
            return;
        if (state == State::Connected && fd >= 0 && keepArrived) {
            // At most the read-ahead: what is left is bounded.
            closedTail = std::exchange(readAhead, QByteArray());
            closedTailPos = 0;
            drainingClosed = framer.pending() > 0 || !closedTail.isEmpty();
        }
        state = State::Closed;
        if (drainingClosed)
            processRead();
        if (!drainingClosed)
            armed = false;
        stopConnecting();
        dropSocket();
        waitingWrites.clear();
        writeEnds.clear();
        reportDisconnect(pendingError);
    }

    void reportDisconnect(std::optional<SocketError> error)
    {
        if (disconnectPosted)
            return;
        disconnectPosted = true;
        post([error](const std::shared_ptr<TcpSocket>& s, TcpSocketDelegate* dlg) { dlg->socketDidDisconnect(s, error); });
    }

    void onConnectWritable()
    {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(connectFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err == EINPROGRESS || err == EALREADY)
            return;
        if (err != 0) {
            failConnect(err);
            return;
        }
        const int connected = connectFd;
        connectFd = -1;
        stopConnecting();
        adopt(connected);
        const QString host = connectHost;
        const quint16 port = connectPort;
        post([host, port](const std::shared_ptr<TcpSocket>& sk, TcpSocketDelegate* dlg) { dlg->socketDidConnect(sk, host, port); });
        processRead();
    }

    void failConnect(int err)
    {
        pendingError = SocketError{socketErrorKindFromErrno(err), QString::fromLocal8Bit(std::strerror(err))};
        endConnection();
    }
};

TcpSocket::TcpSocket() : d(std::make_unique<CPrivate>()) {}

TcpSocket::~TcpSocket() = default;

std::shared_ptr<TcpSocket> TcpSocket::create(TcpSocketDelegate* delegate)
{
    std::shared_ptr<TcpSocket> s(new TcpSocket);
    s->d->self = s;
    s->d->delegate = delegate;
    return s;
}

QByteArray TcpSocket::crlf()
{
    return QByteArrayLiteral("\r\n");
}

TcpSocketDelegate* TcpSocket::delegate() const
{
    return d->delegate;
}

void TcpSocket::setDelegate(TcpSocketDelegate* delegate)
{
    d->delegate = delegate;
}

bool TcpSocket::connectToHost(const QString& host, quint16 port, SocketError* error)
{
    auto fail = [error](QString message) {
        if (error)
            *error = SocketError{SocketErrorKind::BadParameter, std::move(message)};
        return false;
    };
    if (d->state != CPrivate::State::Idle)
        return fail(QStringLiteral("the socket is already connecting or was used"));
    QHostAddress address;
    if (!address.setAddress(host) || address.isNull())
        return fail(QStringLiteral("not a numeric address: ") + host);
    if (port == 0)
        return fail(QStringLiteral("port 0"));

    sockaddr_storage ss{};
    socklen_t len = 0;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        sin->sin_addr.s_addr = htonl(v4);
        len = sizeof(sockaddr_in);
    } else {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        const Q_IPV6ADDR a = address.toIPv6Address();
        std::memcpy(&sin6->sin6_addr, &a, sizeof a);
        sin6->sin6_scope_id = address.scopeId().toUInt();
        len = sizeof(sockaddr_in6);
    }

    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = SocketError{socketErrorKindFromErrno(errno), QString::fromLocal8Bit(std::strerror(errno))};
        return false;
    }
    d->connectFd = fd;
    d->connectHost = hostText(address);
    d->connectPort = port;
    d->state = CPrivate::State::Connecting;
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
    const int err = rc == 0 ? 0 : errno;
    if (rc != 0 && err != EINPROGRESS) {
        // The attempt started and failed: reported like every other outcome, from the event loop.
        d->failConnect(err);
        return true;
    }
    d->connectNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(d->connectNotifier.get(), &QSocketNotifier::activated, d->connectNotifier.get(),
                     [p = d.get()] { p->onConnectWritable(); });
    return true;
}

void TcpSocket::write(const QByteArray& data, long tag)
{
    switch (d->state) {
    case CPrivate::State::Idle:
    case CPrivate::State::Connecting:
        d->waitingWrites.emplace_back(data, tag);
        break;
    case CPrivate::State::Connected:
        d->queueOnSocket(data, tag);
        break;
    case CPrivate::State::Closed:
        break;
    }
}

bool TcpSocket::readToDelimiter(const QByteArray& delimiter, long tag)
{
    if (d->armed || delimiter.isEmpty())
        return false;
    d->armed = true;
    d->delimiter = delimiter;
    d->readTag = tag;
    // With nothing buffered the read is served when bytes arrive; otherwise from the event loop,
    // so the caller never hears of it inside this call.
    const bool buffered = !d->readAhead.isEmpty() || d->framer.pending() > 0;
    if ((d->state == CPrivate::State::Connected && buffered) || d->drainingClosed) {
        std::weak_ptr<TcpSocket> weak = d->self;
        MainQueue::post([weak] {
            if (auto s = weak.lock())
                s->d->processRead();
        });
    }
    return true;
}

bool TcpSocket::isReadArmed() const
{
    return d->armed;
}

qsizetype TcpSocket::maxReadLength() const
{
    return d->framer.maxLength();
}

void TcpSocket::setMaxReadLength(qsizetype bytes)
{
    d->framer.setMaxLength(bytes);
}

void TcpSocket::disconnect()
{
    d->stopDraining();
    if (d->state == CPrivate::State::Closed)
        return;
    const bool wasOpen = d->state != CPrivate::State::Idle;
    d->state = CPrivate::State::Closed;
    d->stopDraining();
    d->stopConnecting();
    d->closeGracefully();
    d->waitingWrites.clear();
    d->writeEnds.clear();
    if (wasOpen)
        d->reportDisconnect(std::nullopt);
}

bool TcpSocket::isConnected() const
{
    return d->state == CPrivate::State::Connected;
}

bool TcpSocket::isDisconnected() const
{
    return d->state == CPrivate::State::Idle || d->state == CPrivate::State::Closed;
}

std::optional<QString> TcpSocket::connectedHost() const
{
    if (d->state != CPrivate::State::Connected || d->fd < 0)
        return std::nullopt;
    return d->peerHost;
}

quint16 TcpSocket::connectedPort() const
{
    return d->state == CPrivate::State::Connected && d->fd >= 0 ? d->peerPort : 0;
}

quint16 TcpSocket::localPort() const
{
    return d->state == CPrivate::State::Connected && d->fd >= 0 ? d->ownPort : 0;
}

QString TcpSocket::description() const
{
    if (const auto host = connectedHost())
        return QStringLiteral("TcpSocket(%1:%2)").arg(*host).arg(connectedPort());
    switch (d->state) {
    case CPrivate::State::Idle: return QStringLiteral("TcpSocket(idle)");
    case CPrivate::State::Connecting:
        return QStringLiteral("TcpSocket(connecting to %1:%2)").arg(d->connectHost).arg(d->connectPort);
    case CPrivate::State::Connected:
    case CPrivate::State::Closed: break;
    }
    return QStringLiteral("TcpSocket(closed)");
}

const std::any& TcpSocket::userData() const
{
    return d->userData;
}

void TcpSocket::setUserData(std::any value)
{
    d->userData = std::move(value);
}

// ---------------------------------------------------------------------------------------------

namespace {
// Takes each accepted connection as it comes, without Qt's pending queue. Qt stops accepting
// when an accept fails (no descriptor left): it accepts again shortly, the connections waiting
// in the queue meanwhile.
class Server : public QTcpServer {
public:
    Server()
    {
        QObject::connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
            QTimer::singleShot(kAcceptRetryMs, this, [this] { resumeAccepting(); });
        });
    }
    std::function<void(int)> accepted;

protected:
    void incomingConnection(qintptr fd) override
    {
        if (accepted)
            accepted(int(fd));
        else
            ::close(int(fd));
    }
};
} // namespace

struct TcpListener::CPrivate {
    std::weak_ptr<TcpListener> self;
    TcpListenerDelegate* delegate = nullptr;
    std::unique_ptr<Server> server;

    void onAccepted(int fd)
    {
        std::shared_ptr<TcpSocket> s(new TcpSocket);
        s->d->self = s;
        s->d->adopt(fd);
        std::weak_ptr<TcpListener> weak = self;
        MainQueue::post([weak, s] {
            auto l = weak.lock();
            if (l && l->d->delegate)
                l->d->delegate->listenerDidAccept(l, s);
        });
    }
};

TcpListener::TcpListener() : d(std::make_unique<CPrivate>()) {}

TcpListener::~TcpListener()
{
    close();
}

std::shared_ptr<TcpListener> TcpListener::create(TcpListenerDelegate* delegate)
{
    std::shared_ptr<TcpListener> l(new TcpListener);
    l->d->self = l;
    l->d->delegate = delegate;
    return l;
}

TcpListenerDelegate* TcpListener::delegate() const
{
    return d->delegate;
}

void TcpListener::setDelegate(TcpListenerDelegate* delegate)
{
    d->delegate = delegate;
}

bool TcpListener::listen(quint16 port, SocketError* error)
{
    if (d->server && d->server->isListening()) {
        if (error)
            *error = SocketError{SocketErrorKind::BadParameter, QStringLiteral("already listening")};
        return false;
    }
    d->server = std::make_unique<Server>();
    d->server->accepted = [p = d.get()](int fd) { p->onAccepted(fd); };
    // Many peers starting together connect at once: a short queue would drop their first tries.
    d->server->setListenBacklogSize(kListenBacklog);
    if (!d->server->listen(QHostAddress::AnyIPv4, port)) {
        if (error)
            *error = SocketError{kindFromQt(d->server->serverError()), d->server->errorString()};
        d->server.reset();
        return false;
    }
    return true;
}

bool TcpListener::isListening() const
{
    return d->server && d->server->isListening();
}

quint16 TcpListener::localPort() const
{
    return isListening() ? d->server->serverPort() : 0;
}

void TcpListener::close()
{
    if (!d->server)
        return;
    d->server->accepted = nullptr;
    d->server->close();
    d->server.release()->deleteLater();
}

} // namespace hfx
