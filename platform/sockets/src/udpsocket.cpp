#include <platform/udpsocket.h>

#include <platform/mainqueue.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <sys/socket.h>

#include <deque>

namespace hfx {

namespace {

// Datagrams handled per turn of the event loop; the rest wait for the next turn.
constexpr int kDatagramsPerTurn = 64;
// Within this time of the last read, the next one waits until it is up, and takes what came
// meanwhile: a datagram that comes alone is read at once, a steady stream (an announcement a
// second from each of many peers) costs at most one wake-up per this time.
constexpr qint64 kGatherMs = 20;

SocketErrorKind kindFromQt(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::AddressInUseError: return SocketErrorKind::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return SocketErrorKind::AddressNotAvailable;
    case QAbstractSocket::NetworkError: return SocketErrorKind::Network;
    case QAbstractSocket::UnsupportedSocketOperationError: return SocketErrorKind::BadParameter;
    default: return SocketErrorKind::Other;
    }
}

bool setError(SocketError* error, SocketErrorKind kind, QString message)
{
    if (error)
        *error = SocketError{kind, std::move(message)};
    return false;
}

} // namespace

struct UdpSocket::CPrivate {
    std::weak_ptr<UdpSocket> self;
    UdpSocketDelegate* delegate = nullptr;
    std::unique_ptr<QUdpSocket> sock = std::make_unique<QUdpSocket>();
    struct Received {
        QByteArray data;
        QString host;
        quint16 port;
    };
    std::deque<Received> inbox;
    bool receiving = false;
    bool gathering = false;
    QElapsedTimer sinceRead;
    bool deliveryPosted = false;
    bool broadcastSet = false;
    bool broadcast = false;
    bool closed = false;

    CPrivate()
    {
        QObject::connect(sock.get(), &QUdpSocket::readyRead, sock.get(), [this] { gather(); });
        sinceRead.start();
    }

    // Qt reports nothing more until a read: the datagrams wait in the kernel meanwhile.
    void gather()
    {
        if (gathering || !receiving || closed)
            return;
        const qint64 since = sinceRead.elapsed();
        if (since >= kGatherMs) {
            onReadyRead();
            return;
        }
        gathering = true;
        QTimer::singleShot(kGatherMs - since, sock.get(), [this] {
            gathering = false;
            onReadyRead();
        });
    }

    void applyBroadcast()
    {
        const auto fd = sock->socketDescriptor();
        if (fd < 0 || !broadcastSet)
            return;
        const int on = broadcast ? 1 : 0;
        ::setsockopt(int(fd), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }

    // Qt wants the datagrams read inside its readyRead (it stays silent until they are), so they
    // are taken at once, a bounded number per turn, and handed to the delegate from a posted call.
    // Each turn reads until a read finds nothing: after a readyRead whose datagram an earlier
    // turn already took, only a read tells Qt to report the next one (a check of
    // hasPendingDatagrams() does not, and receiving would stop for good).
    void onReadyRead()
    {
        if (!receiving || closed)
            return;
        sinceRead.restart();
        bool more = true;
        for (int i = 0; i < kDatagramsPerTurn; ++i) {
            const QNetworkDatagram dg = sock->receiveDatagram(kMaxDatagramSize);
            if (!dg.isValid()) {
                more = false;
                break;
            }
            bool isV4 = false;
            const quint32 v4 = dg.senderAddress().toIPv4Address(&isV4);
            const QString host = isV4 ? QHostAddress(v4).toString() : dg.senderAddress().toString();
            inbox.push_back({dg.data(), host, quint16(dg.senderPort())});
        }
        std::weak_ptr<UdpSocket> weak = self;
        if (!inbox.empty() && !deliveryPosted) {
            deliveryPosted = true;
            MainQueue::post([weak] {
                if (auto s = weak.lock())
                    s->d->deliver(s);
            });
        }
        if (more)
            MainQueue::post([weak] {
                if (auto s = weak.lock())
                    s->d->onReadyRead();
            });
    }

    void deliver(const std::shared_ptr<UdpSocket>& s)
    {
        deliveryPosted = false;
        std::deque<Received> batch;
        batch.swap(inbox);
        for (const Received& r : batch) {
            if (!receiving || closed)
                return;
            if (delegate)
                delegate->socketDidReceive(s, r.data, r.host, r.port);
        }
    }
};

UdpSocket::UdpSocket() : d(std::make_unique<CPrivate>()) {}

UdpSocket::~UdpSocket()
{
    close();
}

std::shared_ptr<UdpSocket> UdpSocket::create(UdpSocketDelegate* delegate)
{
    std::shared_ptr<UdpSocket> s(new UdpSocket);
    s->d->self = s;
    s->d->delegate = delegate;
    return s;
}

UdpSocketDelegate* UdpSocket::delegate() const
{
    return d->delegate;
}

void UdpSocket::setDelegate(UdpSocketDelegate* delegate)
{
    d->delegate = delegate;
}

bool UdpSocket::bind(quint16 port, SocketError* error)
{
    if (d->closed || d->sock->state() != QAbstractSocket::UnconnectedState)
        return setError(error, SocketErrorKind::BadParameter, QStringLiteral("socket closed or already bound"));
    if (!d->sock->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress))
        return setError(error, kindFromQt(d->sock->error()), d->sock->errorString());
    d->applyBroadcast();
    return true;
}

bool UdpSocket::joinMulticastGroup(const QString& group, SocketError* error)
{
    QHostAddress address;
    if (!address.setAddress(group) || !address.isMulticast() || address.protocol() != QAbstractSocket::IPv4Protocol)
        return setError(error, SocketErrorKind::BadParameter, QStringLiteral("not an IPv4 multicast group: ") + group);
    if (d->sock->state() != QAbstractSocket::BoundState)
        return setError(error, SocketErrorKind::BadParameter, QStringLiteral("not bound"));
    if (!d->sock->joinMulticastGroup(address))
        return setError(error, kindFromQt(d->sock->error()), d->sock->errorString());
    return true;
}

bool UdpSocket::leaveMulticastGroup(const QString& group, SocketError* error)
{
    QHostAddress address;
    if (!address.setAddress(group) || !address.isMulticast())
        return setError(error, SocketErrorKind::BadParameter, QStringLiteral("not a multicast group: ") + group);
    if (!d->sock->leaveMulticastGroup(address))
        return setError(error, kindFromQt(d->sock->error()), d->sock->errorString());
    return true;
}

bool UdpSocket::beginReceiving(SocketError* error)
{
    if (d->closed || d->sock->state() != QAbstractSocket::BoundState)
        return setError(error, SocketErrorKind::BadParameter, QStringLiteral("not bound"));
    d->receiving = true;
    d->onReadyRead(); // what arrived since bind()
    return true;
}

void UdpSocket::pauseReceiving()
{
    d->receiving = false;
}

bool UdpSocket::enableBroadcast(bool on, SocketError* error)
{
    if (d->closed)
        return setError(error, SocketErrorKind::BadParameter, QStringLiteral("socket closed"));
    d->broadcast = on;
    d->broadcastSet = true;
    d->applyBroadcast();
    return true;
}

void UdpSocket::send(const QByteArray& data, const QString& host, quint16 port)
{
    QHostAddress address;
    if (d->closed || port == 0 || !address.setAddress(host))
        return;
    if (d->sock->state() == QAbstractSocket::UnconnectedState) {
        // A socket that was never bound gets an IPv4 port from the system now (left to Qt it
        // would become an IPv6 socket).
        if (!d->sock->bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress))
            return;
        d->applyBroadcast();
    }
    d->sock->writeDatagram(data, address, port);
}

quint16 UdpSocket::localPort() const
{
    return d->sock->localPort();
}

bool UdpSocket::isClosed() const
{
    return d->closed;
}

void UdpSocket::close()
{
    if (d->closed)
        return;
    d->closed = true;
    d->receiving = false;
    d->sock->close();
}

} // namespace hfx
