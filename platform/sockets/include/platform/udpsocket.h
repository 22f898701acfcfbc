#pragma once
// UDP sockets on the main thread's event loop: bind, multicast join, send-to, continuous receive.
//
//   auto rx = hfx::UdpSocket::create(&delegate);
//   hfx::SocketError err;
//   rx->bind(5055, &err) && rx->joinMulticastGroup("226.1.1.1", &err) && rx->beginReceiving(&err);
//   auto tx = hfx::UdpSocket::create();
//   tx->enableBroadcast(true, &err);
//   tx->send(datagram, "226.1.1.1", 5055);        // failures are ignored
//
// bind() takes all IPv4 addresses and never shares the port: a port that another socket holds
// is reported as AddressInUse. A socket that sends without bind() gets a port from the system.
// While receiving, every datagram (at most kMaxDatagramSize bytes are kept) reaches
// socketDidReceive(sock, data, host, port) from the event loop, host as dotted IPv4 text,
// on the delegate set at delivery. Main-thread only; a delegate must outlive the socket or clear
// itself with setDelegate(nullptr).
#include <platform/socketerror.h>

#include <QByteArray>
#include <QString>

#include <memory>

namespace hfx {

class UdpSocket;

class UdpSocketDelegate {
public:
    virtual ~UdpSocketDelegate() = default;
    virtual void socketDidReceive(const std::shared_ptr<UdpSocket>& /*sock*/, const QByteArray& /*data*/,
                                  const QString& /*host*/, quint16 /*port*/) {}
};

class UdpSocket : public std::enable_shared_from_this<UdpSocket> {
public:
    static constexpr qsizetype kMaxDatagramSize = 65536;

    static std::shared_ptr<UdpSocket> create(UdpSocketDelegate* delegate = nullptr);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    UdpSocketDelegate* delegate() const;
    void setDelegate(UdpSocketDelegate* delegate);

    // All IPv4 addresses, the given port (0: the system chooses), no address sharing.
    bool bind(quint16 port, SocketError* error = nullptr);
    // group: IPv4 multicast address text. Needs bind() first.
    bool joinMulticastGroup(const QString& group, SocketError* error = nullptr);
    bool leaveMulticastGroup(const QString& group, SocketError* error = nullptr);
    // Needs bind() first; datagrams that arrived since bind() are delivered too.
    bool beginReceiving(SocketError* error = nullptr);
    void pauseReceiving();
    bool enableBroadcast(bool on, SocketError* error = nullptr);

    // Sends one datagram to host (numeric address) and port; every failure is ignored.
    void send(const QByteArray& data, const QString& host, quint16 port);

    quint16 localPort() const;
    bool isClosed() const;
    void close();

private:
    struct CPrivate;
    UdpSocket();
    std::unique_ptr<CPrivate> d;
};

} // namespace hfx
