#pragma once
// Socket failures by meaning. Callers test the kind (for example NetworkUnreachable, on which the
// line manager reconnects), never a platform's error number.
#include <QString>

namespace hfx {

enum class SocketErrorKind {
    BadParameter,       // not an address, port 0 where a port is needed, a call in the wrong state
    AddressInUse,       // the local port is taken by another socket
    AddressNotAvailable,// the local address does not exist on this machine
    ConnectionRefused,  // the peer answered, nobody listens on that port
    NetworkUnreachable, // no route to the peer's network
    HostUnreachable,    // the peer's network is there, the peer is not
    TimedOut,           // the peer never answered
    ClosedByPeer,       // the peer closed or reset the connection
    LineTooLong,        // a delimiter read saw more bytes than allowed before the delimiter
    Network,            // another failure of the network
    Other,
};

struct SocketError {
    SocketErrorKind kind = SocketErrorKind::Other;
    QString message;

    // "<kind name>: <message>", for log lines.
    QString description() const;
};

// The name of a kind, for log lines ("NetworkUnreachable").
QString socketErrorKindName(SocketErrorKind kind);

// The kind for a POSIX error number (used inside the adapters only).
SocketErrorKind socketErrorKindFromErrno(int err);

} // namespace hfx
