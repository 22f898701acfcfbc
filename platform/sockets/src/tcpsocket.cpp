#include <platform/tcpsocket.h>

#include <platform/mainqueue.h>

#include "lineframer.h"

#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hfx {

namespace {

// What Qt keeps read ahead for us while no read is armed; beyond it the system's window holds the peer.
constexpr qint64 kQtReadAhead = 64 * 1024;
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

    QTcpSocket* sock = nullptr; // owned; deleted later, it may be inside its own signal
    std::optional<SocketError> pendingError;
    bool disconnectPosted = false;

    // Writes asked for before the connection was up, then the bytes handed to Qt.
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

    void dropSocket()
    {
        if (!sock)
            return;
        QObject::disconnect(sock, nullptr, nullptr, nullptr);
        sock->abort();
        sock->deleteLater();
        sock = nullptr;
    }

    // Our own close: what was written still goes out, then the connection closes; a peer that
    // never takes it is cut off after a while.
    void closeGracefully()
    {
        QTcpSocket* s = sock;
        sock = nullptr;
        QObject::disconnect(s, nullptr, nullptr, nullptr);
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::errorOccurred, s, [s] {
            s->abort();
            s->deleteLater();
        });
        QTimer::singleShot(30000, s, [s] {
            s->abort();
            s->deleteLater();
        });
        s->disconnectFromHost();
        if (s->state() == QAbstractSocket::UnconnectedState)
            s->deleteLater();
    }

    void adopt(QTcpSocket* s)
    {
        sock = s;
        sock->setParent(nullptr);
        sock->setReadBufferSize(kQtReadAhead);
        state = State::Connected;
        QObject::connect(sock, &QTcpSocket::readyRead, sock, [this] { processRead(); });
        QObject::connect(sock, &QTcpSocket::bytesWritten, sock, [this](qint64 n) { onBytesWritten(n); });
        QObject::connect(sock, &QTcpSocket::errorOccurred, sock, [this](QAbstractSocket::SocketError e) {
            if (!pendingError)
                pendingError = SocketError{kindFromQt(e), sock ? sock->errorString() : QString()};
            if (sock && sock->state() == QAbstractSocket::UnconnectedState)
                endConnection();
        });
        QObject::connect(sock, &QTcpSocket::disconnected, sock, [this] { endConnection(); });
        while (!waitingWrites.empty()) {
            auto [data, tag] = std::move(waitingWrites.front());
            waitingWrites.pop_front();
            queueOnSocket(data, tag);
        }
    }

    void queueOnSocket(const QByteArray& data, long tag)
    {
        const qint64 n = sock->write(data);
        if (n != data.size())
            return; // the socket is failing; its error report follows
        bytesQueued += n;
        writeEnds.emplace_back(bytesQueued, tag);
        if (n == 0)
            onBytesWritten(0);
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
            const qint64 n = std::min<qint64>(sock ? sock->bytesAvailable() : 0, room);
            if (n <= 0)
                return;
            framer.append(sock->read(n));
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
        if (state == State::Connected && sock && keepArrived) {
            // Qt holds at most its read-ahead: what is left is bounded.
            closedTail = sock->read(kQtReadAhead + framer.maxLength());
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
        auto* s = new QTcpSocket;
        const int fd = connectFd;
        connectFd = -1;
        stopConnecting();
        if (!s->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(fd);
            pendingError = SocketError{SocketErrorKind::Other, s->errorString()};
            delete s;
            endConnection();
            return;
        }
        adopt(s);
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
    if (d->state == CPrivate::State::Connected || d->drainingClosed) {
        // Served from the event loop, so the caller never hears of it inside this call.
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
    if (d->sock)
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
    if (d->state != CPrivate::State::Connected || !d->sock)
        return std::nullopt;
    return hostText(d->sock->peerAddress());
}

quint16 TcpSocket::connectedPort() const
{
    return d->state == CPrivate::State::Connected && d->sock ? d->sock->peerPort() : 0;
}

quint16 TcpSocket::localPort() const
{
    return d->state == CPrivate::State::Connected && d->sock ? d->sock->localPort() : 0;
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

struct TcpListener::CPrivate {
    std::weak_ptr<TcpListener> self;
    TcpListenerDelegate* delegate = nullptr;
    std::unique_ptr<QTcpServer> server;

    void onNewConnection()
    {
        while (server && server->hasPendingConnections()) {
            QTcpSocket* qs = server->nextPendingConnection();
            if (!qs)
                break;
            std::shared_ptr<TcpSocket> s(new TcpSocket);
            s->d->self = s;
            s->d->adopt(qs);
            std::weak_ptr<TcpListener> weak = self;
            MainQueue::post([weak, s] {
                auto l = weak.lock();
                if (l && l->d->delegate)
                    l->d->delegate->listenerDidAccept(l, s);
            });
        }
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
    d->server = std::make_unique<QTcpServer>();
    QObject::connect(d->server.get(), &QTcpServer::newConnection, d->server.get(), [p = d.get()] { p->onNewConnection(); });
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
    QObject::disconnect(d->server.get(), nullptr, nullptr, nullptr);
    d->server->close();
    d->server.release()->deleteLater();
}

} // namespace hfx
