// The far side of the socket tests, run inside a network namespace with `ip netns exec`.
//   socket_peer mcast <group> <port> <payload>: joins the group on <port>, sends <payload> to the
//       group every 100 ms, prints "got <host> <port> <data>" for each other datagram, and ends
//       after two different ones.
//   socket_peer connect <host> <port>: prints "connected" or "disconnected <error kind>".
#include <platform/tcpsocket.h>
#include <platform/udpsocket.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

void finish(const QString& text, int code)
{
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
    QCoreApplication::exit(code);
}

struct McastPeer : hfx::UdpSocketDelegate {
    QByteArray payload;
    QList<QByteArray> seen;
    void socketDidReceive(const std::shared_ptr<hfx::UdpSocket>&, const QByteArray& data, const QString& host,
                          quint16 port) override
    {
        if (data == payload || seen.contains(data))
            return;
        seen.append(data);
        std::printf("got %s %u %s\n", host.toLatin1().constData(), unsigned(port), data.constData());
        std::fflush(stdout);
        if (seen.size() == 2)
            QCoreApplication::exit(0);
    }
};

struct ConnectPeer : hfx::TcpSocketDelegate {
    void socketDidConnect(const std::shared_ptr<hfx::TcpSocket>&, const QString&, quint16) override
    {
        finish(QStringLiteral("connected"), 0);
    }
    void socketDidDisconnect(const std::shared_ptr<hfx::TcpSocket>&, const std::optional<hfx::SocketError>& e) override
    {
        finish(QStringLiteral("disconnected ") + (e ? hfx::socketErrorKindName(e->kind) : QStringLiteral("none")), 0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTimer::singleShot(20000, [] { finish(QStringLiteral("timeout"), 3); });

    McastPeer mcast;
    ConnectPeer connectPeer;
    std::shared_ptr<hfx::UdpSocket> udp;
    std::shared_ptr<hfx::TcpSocket> tcp;
    QTimer sendTimer;
    hfx::SocketError err;

    if (args.size() == 5 && args[1] == "mcast") {
        const QString group = args[2];
        const quint16 port = quint16(args[3].toUInt());
        mcast.payload = args[4].toLatin1();
        udp = hfx::UdpSocket::create(&mcast);
        if (!udp->bind(port, &err) || !udp->joinMulticastGroup(group, &err) || !udp->beginReceiving(&err)) {
            finish(QStringLiteral("fail ") + err.description(), 2);
            return 2;
        }
        QObject::connect(&sendTimer, &QTimer::timeout, [&udp, &mcast, group, port] { udp->send(mcast.payload, group, port); });
        sendTimer.start(100);
    } else if (args.size() == 4 && args[1] == "connect") {
        tcp = hfx::TcpSocket::create(&connectPeer);
        if (!tcp->connectToHost(args[2], quint16(args[3].toUInt()), &err)) {
            finish(QStringLiteral("fail ") + err.description(), 2);
            return 2;
        }
    } else {
        std::fprintf(stderr, "usage: socket_peer mcast <group> <port> <payload> | connect <host> <port>\n");
        return 1;
    }
    return app.exec();
}
