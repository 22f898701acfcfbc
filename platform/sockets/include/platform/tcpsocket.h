#pragma once
// TCP connections and listeners on the main thread's event loop.
//
//   auto sock = hfx::TcpSocket::create(&delegate);
//   hfx::SocketError err;
//   if (!sock->connectToHost("192.168.1.20", 4711, &err)) { ... fails at once: err ... }
//   sock->write(bytes, /*tag*/ 0);                       // queued in order, also before the connect
//   sock->readToDelimiter(hfx::TcpSocket::crlf(), 0);    // one armed read at a time
//
// Delegate callbacks always come later from the event loop, never from inside the call that
// caused them, on the delegate set at the moment of delivery:
//   - socketDidConnect(sock, host, port) once when an outgoing connection is up;
//   - socketDidDisconnect(sock, error) once when a connection ends: error is empty after our own
//     disconnect(), otherwise it says why (ClosedByPeer, ConnectionRefused, NetworkUnreachable,
//     LineTooLong, ...). A connect attempt ends with exactly one of the two first reports;
//   - socketDidRead(sock, data, tag) for an armed delimiter read: data ends with the delimiter;
//   - socketDidWrite(sock, tag) when a write has been handed to the system.
// Bytes that arrive while no read is armed stay in the socket (bounded: the system's window stops
// the peer) and serve the next armed read, whoever the delegate is by then. When the peer ends
// the connection, every complete line that came before the end still serves the armed read and
// the reads armed after it (also after the disconnect report); an unterminated rest is dropped,
// and so is everything after our own disconnect(). A line longer than
// maxReadLength() bytes before its delimiter is refused: the connection is closed with LineTooLong.
// There are no time-outs: reads and writes wait as long as the connection lives.
//
// A TcpListener accepts on all IPv4 addresses; each accepted connection is handed to the
// listener's delegate as a TcpSocket without a delegate, which the taker sets.
//
// Sockets are shared objects (std::shared_ptr); a delegate must outlive its socket or clear
// itself with setDelegate(nullptr) before it goes away. Everything here is main-thread only.
#include <platform/socketerror.h>

#include <QByteArray>
#include <QString>

#include <any>
#include <memory>
#include <optional>

namespace hfx {

class TcpSocket;
class TcpListener;

class TcpSocketDelegate {
public:
    virtual ~TcpSocketDelegate() = default;
    virtual void socketDidConnect(const std::shared_ptr<TcpSocket>& /*sock*/, const QString& /*host*/,
                                  quint16 /*port*/) {}
    virtual void socketDidDisconnect(const std::shared_ptr<TcpSocket>& /*sock*/,
                                     const std::optional<SocketError>& /*error*/) {}
    virtual void socketDidRead(const std::shared_ptr<TcpSocket>& /*sock*/, const QByteArray& /*data*/,
                               long /*tag*/) {}
    virtual void socketDidWrite(const std::shared_ptr<TcpSocket>& /*sock*/, long /*tag*/) {}
};

class TcpSocket : public std::enable_shared_from_this<TcpSocket> {
public:
    static constexpr qsizetype kDefaultMaxReadLength = 1 << 20;

    static std::shared_ptr<TcpSocket> create(TcpSocketDelegate* delegate = nullptr);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // The two bytes CR LF.
    static QByteArray crlf();

    TcpSocketDelegate* delegate() const;
    // Takes effect at once, also for callbacks already on their way.
    void setDelegate(TcpSocketDelegate* delegate);

    // host: a numeric IPv4 or IPv6 address. False (and *error) when the attempt cannot start:
    // a bad address or port, or a socket already connected or connecting.
    bool connectToHost(const QString& host, quint16 port, SocketError* error = nullptr);

    // Queues data; writes go out in the order asked for, once the connection is up.
    // Writes on a socket that is closed are dropped.
    void write(const QByteArray& data, long tag = 0);

    // Arms the read up to and including delimiter (not empty). False, and nothing armed, when a
    // read is armed already or the delimiter is empty.
    bool readToDelimiter(const QByteArray& delimiter, long tag = 0);
    bool isReadArmed() const;

    qsizetype maxReadLength() const;
    void setMaxReadLength(qsizetype bytes);

    // Closes the connection after what was written so far has gone out; reads end now, later
    // writes are dropped, and the delegate hears socketDidDisconnect without an error (once, if
    // it was open). Destroying the socket instead cuts the connection at once.
    void disconnect();

    bool isConnected() const;
    bool isDisconnected() const;
    // The peer's address as text (dotted for IPv4, also for an IPv4-mapped IPv6 address), or
    // nothing while not connected.
    std::optional<QString> connectedHost() const;
    quint16 connectedPort() const;
    quint16 localPort() const;
    // For log lines: "TcpSocket(<host>:<port>)" while connected, else "TcpSocket(<state>)".
    QString description() const;

    // A slot for the owner's own value (for example the peer record of an outgoing connection).
    const std::any& userData() const;
    void setUserData(std::any value);

private:
    friend class TcpListener;
    struct CPrivate;
    TcpSocket();
    std::unique_ptr<CPrivate> d;
};

class TcpListenerDelegate {
public:
    virtual ~TcpListenerDelegate() = default;
    // newSocket is connected and has no delegate.
    virtual void listenerDidAccept(const std::shared_ptr<TcpListener>& /*listener*/,
                                   const std::shared_ptr<TcpSocket>& /*newSocket*/) {}
};

class TcpListener : public std::enable_shared_from_this<TcpListener> {
public:
    static std::shared_ptr<TcpListener> create(TcpListenerDelegate* delegate = nullptr);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    TcpListenerDelegate* delegate() const;
    void setDelegate(TcpListenerDelegate* delegate);

    // Accepts on all IPv4 addresses; port 0 lets the system choose (read it with localPort()).
    bool listen(quint16 port = 0, SocketError* error = nullptr);
    bool isListening() const;
    quint16 localPort() const;
    // Stops accepting; connections accepted before stay open.
    void close();

private:
    struct CPrivate;
    TcpListener();
    std::unique_ptr<CPrivate> d;
};

} // namespace hfx
