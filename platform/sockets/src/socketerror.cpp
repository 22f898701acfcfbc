#include <platform/socketerror.h>

#include <cerrno>

namespace hfx {

QString socketErrorKindName(SocketErrorKind kind)
{
    switch (kind) {
    case SocketErrorKind::BadParameter: return QStringLiteral("BadParameter");
    case SocketErrorKind::AddressInUse: return QStringLiteral("AddressInUse");
    case SocketErrorKind::AddressNotAvailable: return QStringLiteral("AddressNotAvailable");
    case SocketErrorKind::ConnectionRefused: return QStringLiteral("ConnectionRefused");
    case SocketErrorKind::NetworkUnreachable: return QStringLiteral("NetworkUnreachable");
    case SocketErrorKind::HostUnreachable: return QStringLiteral("HostUnreachable");
    case SocketErrorKind::TimedOut: return QStringLiteral("TimedOut");
    case SocketErrorKind::ClosedByPeer: return QStringLiteral("ClosedByPeer");
    case SocketErrorKind::LineTooLong: return QStringLiteral("LineTooLong");
    case SocketErrorKind::Network: return QStringLiteral("Network");
    case SocketErrorKind::Other: break;
    }
    return QStringLiteral("Other");
}

QString SocketError::description() const
{
    return message.isEmpty() ? socketErrorKindName(kind) : socketErrorKindName(kind) + QStringLiteral(": ") + message;
}

SocketErrorKind socketErrorKindFromErrno(int err)
{
    switch (err) {
    case EADDRINUSE: return SocketErrorKind::AddressInUse;
    case EADDRNOTAVAIL: return SocketErrorKind::AddressNotAvailable;
    case ECONNREFUSED: return SocketErrorKind::ConnectionRefused;
    case ENETUNREACH:
    case ENETDOWN: return SocketErrorKind::NetworkUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN: return SocketErrorKind::HostUnreachable;
    case ETIMEDOUT: return SocketErrorKind::TimedOut;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED: return SocketErrorKind::ClosedByPeer;
    case EINVAL:
    case EAFNOSUPPORT: return SocketErrorKind::BadParameter;
    case ENETRESET:
    case ENOBUFS: return SocketErrorKind::Network;
    default: return SocketErrorKind::Other;
    }
}

} // namespace hfx
