#include <mmtniti/socket.h>

#include <mmtniti/log.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#define NETSOCK_DBG(level, msg) do { MMT_DLOG("netsocket", level) << msg; } while (0)
#define NETSOCK_ERR(severity, msg) do { MMT_ELOG(severity) << msg; } while (0)

namespace mmt::niti {

namespace {

using Clock = std::chrono::steady_clock;

int systemFamily(int family)
{
    if (family == CSocketAddress::eFamilyIPv6)
        return AF_INET6;
    if (family == CSocketAddress::eFamilyIPv4)
        return AF_INET;
    return 0;
}

// The form of the address that matches the socket's family, with its length.
const struct sockaddr* systemAddress(const CSocketAddress& address, int family, socklen_t& length)
{
    if (family == CSocketAddress::eFamilyIPv6) {
        length = sizeof(struct sockaddr_in6);
        return reinterpret_cast<const struct sockaddr*>(&address.ipv6());
    }
    length = sizeof(struct sockaddr_in);
    return reinterpret_cast<const struct sockaddr*>(&address.ipv4());
}

// Waits on one descriptor for the given poll events; retries when interrupted while
// time remains. Returns poll's result (0 on time-out) and the events seen.
int waitForDescriptor(int fd, short events, int timeoutMs, short& seen)
{
    seen = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int remaining = timeoutMs;
    for (;;) {
        struct pollfd entry {fd, events, 0};
        const int rc = ::poll(&entry, 1, remaining);
        if (rc >= 0) {
            seen = entry.revents;
            return rc;
        }
        if (errno != EINTR)
            return rc;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return 0;
        remaining = int(left.count());
    }
}

// Same family and same host address (ports and scope are not looked at).
bool sameHost(const CSocketAddress& a, const CSocketAddress& b)
{
    if (a.family() != b.family())
        return false;
    if (a.family() == CSocketAddress::eFamilyIPv6)
        return std::memcmp(&a.ipv6().sin6_addr, &b.ipv6().sin6_addr, 16) == 0;
    return a.family() == CSocketAddress::eFamilyIPv4
           && a.ipv4().sin_addr.s_addr == b.ipv4().sin_addr.s_addr;
}

} // namespace

struct CSocket::CPrivate
{
    // One joined group and the interface it was joined on, so that leaving drops
    // that very membership.
    struct SMembership
    {
        CSocketAddress m_group;
        int m_interfaceIndex = 0;
        struct in_addr m_interfaceAddress {};
    };

    int m_fd = -1;
    int m_family = CSocketAddress::eFamilyNone;
    std::vector<SMembership> m_memberships;

    // The recorded membership of exactly this group, or the end.
    std::vector<SMembership>::iterator membership(const CSocketAddress& group)
    {
        return std::find_if(m_memberships.begin(), m_memberships.end(),
                            [&](const SMembership& entry) { return sameHost(entry.m_group, group); });
    }
};

CSocket::CSocket() : m_d(std::make_unique<CPrivate>())
{
}

CSocket::~CSocket()
{
    if (m_open) {
        NETSOCK_ERR(3, "Socket still open in destructor! "
                           << "Closing it, but should better be done explicitely!");
        close();
    }
}

int CSocket::descriptor() const
{
    return m_open ? m_d->m_fd : -1;
}

int CSocket::family() const
{
    return m_d->m_family;
}

bool CSocket::isClosed() const
{
    return !m_open;
}

bool CSocket::open(int family, int type, int protocol)
{
    if (m_open)
        close();
    m_error = eErrorOpen;
    if (family == 0 || type == 0)
        return false;
    if (type > 3 || type < 0)
        type = 0;
    if (protocol != 0 && protocol != 1 && protocol != 2 && protocol != 6 && protocol != 17)
        protocol = 0;

    m_d->m_family = family;
    const int fd = ::socket(systemFamily(family), type, protocol);
    if (fd < 0) {
        NETSOCK_DBG(1, "Error in opening socket: " << std::strerror(errno));
        return false;
    }
    // Descriptor 0 is as valid as any other.
    m_d->m_fd = fd;
    m_open = true;
    m_error = eNoError;
    return true;
}

bool CSocket::close()
{
    m_error = eErrorClose;
    if (!m_open)
        return false;
    const int rc = ::close(m_d->m_fd);
    m_open = false;
    m_d->m_fd = -1;
    m_d->m_memberships.clear();
    if (rc != 0) {
        NETSOCK_DBG(1, "error in closing socket: " << std::strerror(errno));
        return false;
    }
    m_error = eNoError;
    return true;
}

bool CSocket::bind(const CSocketAddress& address)
{
    m_error = eErrorBind;
    if (!m_open || m_d->m_family == 0 || address.family() != m_d->m_family)
        return false;
    socklen_t length = 0;
    const struct sockaddr* form = systemAddress(address, m_d->m_family, length);
    if (::bind(m_d->m_fd, form, length) != 0) {
        NETSOCK_DBG(1, "Error in bind: " << std::strerror(errno));
        return false;
    }
    m_error = eNoError;
    return true;
}

bool CSocket::listen(int backlog)
{
    m_error = eErrorListen;
    if (!m_open)
        return false;
    if (::listen(m_d->m_fd, backlog) != 0) {
        NETSOCK_DBG(1, "Error in listen: " << std::strerror(errno));
        return false;
    }
    m_error = eNoError;
    return true;
}

bool CSocket::connect(const CSocketAddress& address, int timeoutMs)
{
    m_error = eErrorConnect;
    if (!m_open || m_d->m_family == 0 || address.family() != m_d->m_family)
        return false;

    const int fd = m_d->m_fd;
    const int savedFlags = ::fcntl(fd, F_GETFL, 0);
    if (savedFlags < 0 || ::fcntl(fd, F_SETFL, savedFlags | O_NONBLOCK) != 0) {
        NETSOCK_DBG(1, "Error in connect: " << std::strerror(errno));
        return false;
    }
    struct FlagsRestorer
    {
        int fd;
        int flags;
        ~FlagsRestorer() { ::fcntl(fd, F_SETFL, flags); }
    } restorer{fd, savedFlags};

    socklen_t length = 0;
    const struct sockaddr* form = systemAddress(address, m_d->m_family, length);
    if (::connect(fd, form, length) == 0) {
        m_error = eNoError;
        return true;
    }
    // EALREADY: an earlier call with a shorter limit left this connection pending;
    // wait for it like for a new one.
    if (errno != EINPROGRESS && errno != EALREADY) {
        NETSOCK_DBG(1, "Error in connect: " << std::strerror(errno));
        return false;
    }

    NETSOCK_DBG(3, "connect in progress...");
    if (timeoutMs < 0)
        timeoutMs = 0;
    short seen = 0;
    const int rc = timeoutMs > 0 ? waitForDescriptor(fd, POLLIN | POLLOUT, timeoutMs, seen) : 0;
    if (rc == 0) {
        // Not connected within the limit (with a limit of 0 the connection may still
        // complete later; it is not reported as made).
        NETSOCK_DBG(3, "connect timed out");
        m_error = eErrorTimeout;
        return false;
    }
    if (rc < 0 || seen == 0) {
        NETSOCK_DBG(3, "select error in connect - fd not set!!!");
        return false;
    }
    int pending = 0;
    socklen_t pendingLength = sizeof(pending);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &pendingLength) != 0)
        pending = errno;
    if (pending != 0) {
        NETSOCK_DBG(3, "socket connect error: " << pending);
        return false;
    }
    NETSOCK_DBG(3, "connect finished");
    m_error = eNoError;
    return true;
}

bool CSocket::isConnected() const
{
    if (!m_open)
        return false;
    char byte = 0;
    const ssize_t rc = ::recv(m_d->m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (rc > 0)
        return true;
    return rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool CSocket::accept(CSocketAddress& peer, ISocket& connection, int timeoutMs)
{
    m_error = eErrorAccept;
    if (!m_open)
        return false;
    CSocket* target = dynamic_cast<CSocket*>(&connection);
    if (target == nullptr || !target->isClosed() || target == this) {
        NETSOCK_DBG(5, "connection not of type CSocket!!! check your parameters!");
        return false;
    }
    if (timeoutMs > 0) {
        short seen = 0;
        const int rc = waitForDescriptor(m_d->m_fd, POLLIN, timeoutMs, seen);
        if (rc == 0) {
            NETSOCK_DBG(5, "accept timed out");
            m_error = eErrorTimeout;
            return false;
        }
        if (rc < 0 || seen == 0) {
            NETSOCK_DBG(3, "select error in accept - fd not set!!!");
            return false;
        }
    }
    if (m_d->m_family == 0)
        return false;

    struct sockaddr_storage from {};
    socklen_t fromLength = sizeof(from);
    const int fd = ::accept(m_d->m_fd, reinterpret_cast<struct sockaddr*>(&from), &fromLength);
    if (fd < 0) {
        // The peer address stays as it was.
        NETSOCK_DBG(3, "accept error: " << std::strerror(errno));
        return false;
    }
    CSocketAddress accepted;
    if (!accepted.assign(reinterpret_cast<const struct sockaddr*>(&from), fromLength))
        accepted.setPort(0);
    peer = accepted;
    target->m_d->m_fd = fd;
    target->m_d->m_family = m_d->m_family;
    target->m_open = true;
    target->m_error = eNoError;
    m_error = eNoError;
    return true;
}

uint32_t CSocket::send(const CByteBuffer& data, bool blocking, bool dontRoute)
{
    m_error = eErrorSend;
    if (!m_open)
        return 0;
    const int flags = (blocking ? 0 : MSG_DONTWAIT) | (dontRoute ? MSG_DONTROUTE : 0) | MSG_NOSIGNAL;
    const ssize_t rc = ::send(m_d->m_fd, data.data(0), data.size(), flags);
    if (rc < 0) {
        NETSOCK_DBG(3, "send error: " << std::strerror(errno));
        return 0;
    }
    m_error = eNoError;
    return uint32_t(rc);
}

uint32_t CSocket::send(const std::string& data, bool blocking, bool dontRoute)
{
    const CByteBuffer view(reinterpret_cast<uint8_t*>(const_cast<char*>(data.data())),
                           uint32_t(data.size()));
    return send(view, blocking, dontRoute);
}

uint32_t CSocket::sendto(const CSocketAddress& address, const CByteBuffer& data, bool blocking,
                         bool dontRoute)
{
    m_error = eErrorSend;
    if (!m_open || m_d->m_family == 0 || address.family() != m_d->m_family)
        return 0;
    const int flags = (blocking ? 0 : MSG_DONTWAIT) | (dontRoute ? MSG_DONTROUTE : 0) | MSG_NOSIGNAL;
    socklen_t length = 0;
    const struct sockaddr* form = systemAddress(address, m_d->m_family, length);
    const ssize_t rc = ::sendto(m_d->m_fd, data.data(0), data.size(), flags, form, length);
    if (rc < 0) {
        NETSOCK_DBG(3, "sendto error: " << std::strerror(errno));
        return 0;
    }
    m_error = eNoError;
    return uint32_t(rc);
}

uint32_t CSocket::sendto(const CSocketAddress& address, const std::string& data, bool blocking,
                         bool dontRoute)
{
    const CByteBuffer view(reinterpret_cast<uint8_t*>(const_cast<char*>(data.data())),
                           uint32_t(data.size()));
    return sendto(address, view, blocking, dontRoute);
}

bool CSocket::receiveInto(CSocketAddress* sender, CByteBuffer& data, uint32_t maxBytes,
                          bool blocking, bool peek, bool waitAll)
{
    m_error = eErrorReceive;
    if (!m_open)
        return false;
    if (sender != nullptr && m_d->m_family == 0)
        return false;
    if (data.capacity() < maxBytes) {
        m_error = eErrorBufferTooSmall;
        return false;
    }
    if (maxBytes == 0)
        maxBytes = data.capacity();

    const char* failText = sender ? "recvfrom error in receive: " : "recv error in receive: ";
    struct sockaddr_storage from {};
    struct iovec vector {data.data(0), maxBytes};
    struct msghdr message {};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    if (sender != nullptr) {
        from.ss_family = sa_family_t(systemFamily(m_d->m_family));
        message.msg_name = &from;
        message.msg_namelen = m_d->m_family == CSocketAddress::eFamilyIPv6
                                  ? sizeof(struct sockaddr_in6)
                                  : sizeof(struct sockaddr_in);
    }
    const int flags = (peek ? MSG_PEEK : 0) | (blocking ? 0 : MSG_DONTWAIT) | (waitAll ? MSG_WAITALL : 0);
    const ssize_t rc = ::recvmsg(m_d->m_fd, &message, flags);
    if (rc <= 0) {
        if (rc == 0)
            NETSOCK_DBG(3, failText << "no data");
        else
            NETSOCK_DBG(3, failText << std::strerror(errno));
        data.clear();
        return false;
    }
    if (message.msg_flags & MSG_TRUNC) {
        // The datagram was larger than the buffer: its tail is lost, so the bytes
        // that arrived are not handed out as if they were the whole datagram.
        NETSOCK_DBG(3, failText << "datagram truncated to " << maxBytes << " bytes");
        data.clear();
        m_error = eErrorTruncated;
        return false;
    }
    data.resize(uint32_t(rc));
    if (sender != nullptr) {
        CSocketAddress received;
        if (received.assign(reinterpret_cast<const struct sockaddr*>(&from), message.msg_namelen))
            *sender = received;
    }
    m_error = eNoError;
    return true;
}

bool CSocket::receive(CByteBuffer& data, uint32_t maxBytes, bool blocking, bool peek, bool waitAll)
{
    return receiveInto(nullptr, data, maxBytes, blocking, peek, waitAll);
}

bool CSocket::recvfrom(CSocketAddress& sender, CByteBuffer& data, uint32_t maxBytes, bool blocking,
                       bool peek, bool waitAll)
{
    return receiveInto(&sender, data, maxBytes, blocking, peek, waitAll);
}

namespace {

// Receives into the string's storage up to its capacity, then cuts it to the bytes
// received.
template <typename Receive>
bool receiveIntoString(std::string& text, Receive&& receive)
{
    text.resize(text.capacity());
    CByteBuffer view(reinterpret_cast<uint8_t*>(text.data()), uint32_t(text.size()));
    const bool ok = receive(view);
    text.resize(ok ? view.size() : 0);
    return ok;
}

} // namespace

bool CSocket::receive(std::string& data, uint32_t maxBytes, bool blocking, bool peek, bool waitAll)
{
    return receiveIntoString(data, [&](CByteBuffer& view) {
        return receiveInto(nullptr, view, maxBytes, blocking, peek, waitAll);
    });
}

bool CSocket::recvfrom(CSocketAddress& sender, std::string& data, uint32_t maxBytes, bool blocking,
                       bool peek, bool waitAll)
{
    return receiveIntoString(data, [&](CByteBuffer& view) {
        return receiveInto(&sender, view, maxBytes, blocking, peek, waitAll);
    });
}

uint16_t CSocket::localPort() const
{
    if (!m_open)
        return 0;
    struct sockaddr_storage local {};
    socklen_t length = sizeof(local);
    if (::getsockname(m_d->m_fd, reinterpret_cast<struct sockaddr*>(&local), &length) != 0)
        return 0;
    CSocketAddress address;
    if (!address.assign(reinterpret_cast<const struct sockaddr*>(&local), length))
        return 0;
    return address.port();
}

CSocketAddress CSocket::remoteAddress() const
{
    CSocketAddress result;
    if (!m_open || m_d->m_family == 0)
        return result;
    struct sockaddr_storage remote {};
    socklen_t length = sizeof(remote);
    if (::getpeername(m_d->m_fd, reinterpret_cast<struct sockaddr*>(&remote), &length) != 0)
        return result;
    CSocketAddress peer;
    if (peer.assign(reinterpret_cast<const struct sockaddr*>(&remote), length))
        result = peer;
    return result;
}

// --- options ---

bool CSocket::setIntOption(int level, int option, int value, int code, const char* failText)
{
    m_error = code;
    if (!m_open)
        return false;
    if (::setsockopt(m_d->m_fd, level, option, &value, sizeof(value)) != 0) {
        NETSOCK_DBG(1, failText);
        return false;
    }
    m_error = eNoError;
    return true;
}

bool CSocket::getIntOption(int level, int option, int& value, int code, const char* failText)
{
    m_error = code;
    value = 0;
    if (!m_open)
        return false;
    socklen_t length = sizeof(value);
    if (::getsockopt(m_d->m_fd, level, option, &value, &length) != 0) {
        NETSOCK_DBG(1, failText);
        value = 0;
        return false;
    }
    m_error = eNoError;
    return true;
}

void CSocket::setReusableAddress(int on)
{
    setIntOption(SOL_SOCKET, SO_REUSEADDR, on, eErrorReuse, "Error in setting reuse option!");
}

bool CSocket::reusableAddress()
{
    int value = 0;
    getIntOption(SOL_SOCKET, SO_REUSEADDR, value, eErrorReuse, "Error in getting reuse option!");
    return value != 0;
}

void CSocket::setReusablePort(int on)
{
    setIntOption(SOL_SOCKET, SO_REUSEPORT, on, eErrorReuse, "Error in setting reuse option!");
}

bool CSocket::reuseablePort()
{
    int value = 0;
    getIntOption(SOL_SOCKET, SO_REUSEPORT, value, eErrorReuse, "Error in getting reuse option!");
    return value != 0;
}

void CSocket::setBroadcasting(int on)
{
    setIntOption(SOL_SOCKET, SO_BROADCAST, on, eErrorBroadcast, "Error in setting broadcasting!");
}

bool CSocket::broadcasting()
{
    int value = 0;
    getIntOption(SOL_SOCKET, SO_BROADCAST, value, eErrorBroadcast, "Error in getting broadcasting!");
    return value != 0;
}

void CSocket::setKeepalive(int on)
{
    setIntOption(SOL_SOCKET, SO_KEEPALIVE, on, eErrorOption, "Error in setting keepalive!");
}

bool CSocket::keepalive()
{
    int value = 0;
    getIntOption(SOL_SOCKET, SO_KEEPALIVE, value, eErrorOption, "Error in getting keepalive!");
    return value != 0;
}

void CSocket::setReceiveBuffer(int bytes)
{
    setIntOption(SOL_SOCKET, SO_RCVBUF, bytes, eErrorOption, "Error in setting receiver buffer size!");
}

int CSocket::receiveBuffer()
{
    int value = 0;
    getIntOption(SOL_SOCKET, SO_RCVBUF, value, eErrorOption, "Error in getting receiver buffer size!");
    return value;
}

void CSocket::setSendBuffer(int bytes)
{
    setIntOption(SOL_SOCKET, SO_SNDBUF, bytes, eErrorOption, "Error in setting sender buffer size!");
}

int CSocket::sendBuffer()
{
    int value = 0;
    getIntOption(SOL_SOCKET, SO_SNDBUF, value, eErrorOption, "Error in getting sender buffer size!");
    return value;
}

int CSocket::socketType()
{
    int value = 0;
    if (!getIntOption(SOL_SOCKET, SO_TYPE, value, eErrorOption, "Error in getting socket type!"))
        return 0;
    if (value < 1 || value > 3) {
        m_error = eErrorOption;
        return 0;
    }
    return value;
}

void CSocket::setTos(int tos)
{
    m_error = eErrorOption;
    if (!m_open || m_d->m_family != CSocketAddress::eFamilyIPv4)
        return;
    setIntOption(IPPROTO_IP, IP_TOS, tos, eErrorOption, "Error in setting tos!");
}

uint16_t CSocket::tos()
{
    m_error = eErrorOption;
    if (!m_open || m_d->m_family != CSocketAddress::eFamilyIPv4)
        return 0;
    int value = 0;
    getIntOption(IPPROTO_IP, IP_TOS, value, eErrorOption, "Error in getting tos!");
    return uint16_t(value);
}

void CSocket::setDscp(int dscp)
{
    setTos(int(uint16_t(dscp << 2)));
}

uint16_t CSocket::dscp()
{
    return uint16_t(tos() >> 2);
}

void CSocket::setTtl(int ttl)
{
    m_error = eErrorOption;
    if (m_d->m_family == CSocketAddress::eFamilyIPv6)
        setIntOption(IPPROTO_IPV6, IPV6_UNICAST_HOPS, ttl, eErrorOption, "Error in setting default hops!");
    else if (m_d->m_family == CSocketAddress::eFamilyIPv4)
        setIntOption(IPPROTO_IP, IP_TTL, ttl, eErrorOption, "Error in setting ttl!");
}

uint16_t CSocket::ttl()
{
    m_error = eErrorOption;
    int value = 0;
    if (m_d->m_family == CSocketAddress::eFamilyIPv6)
        getIntOption(IPPROTO_IPV6, IPV6_UNICAST_HOPS, value, eErrorOption, "Error in getting default hops!");
    else if (m_d->m_family == CSocketAddress::eFamilyIPv4)
        getIntOption(IPPROTO_IP, IP_TTL, value, eErrorOption, "Error in getting ttl!");
    return uint16_t(value);
}

namespace {

// Index of the up local interface that holds the address; 0 when none does.
int interfaceIndexOf(const CSocketAddress& address)
{
    std::vector<CSocketInterface> interfaces;
    CSocketInterface::s_getLocalInterfaceList(interfaces, CSocketAddress::eFamilyIPv6, false, false);
    for (const CSocketInterface& entry : interfaces)
        if (sameHost(entry.m_address, address))
            return entry.m_index;
    return 0;
}

CSocketAddress interfaceAddressOf(int index)
{
    std::vector<CSocketInterface> interfaces;
    CSocketInterface::s_getLocalInterfaceList(interfaces, CSocketAddress::eFamilyIPv6, false, false);
    for (const CSocketInterface& entry : interfaces)
        if (entry.m_index == index && entry.m_address.family() == CSocketAddress::eFamilyIPv6)
            return entry.m_address;
    return CSocketAddress();
}

} // namespace

void CSocket::setMulticastInterface(const CSocketAddress& address)
{
    m_error = eErrorMulticast;
    if (!m_open || address.family() != m_d->m_family)
        return;
    if (m_d->m_family == CSocketAddress::eFamilyIPv6) {
        const int index = address.isAnyAddress() ? 0 : interfaceIndexOf(address);
        if (!address.isAnyAddress() && index == 0) {
            NETSOCK_DBG(1, "Error in setting IPv6 multicast interface!");
            return;
        }
        setIntOption(IPPROTO_IPV6, IPV6_MULTICAST_IF, index, eErrorMulticast,
                     "Error in setting IPv6 multicast interface!");
    } else if (m_d->m_family == CSocketAddress::eFamilyIPv4) {
        const struct in_addr interfaceAddress = address.ipv4().sin_addr;
        if (::setsockopt(m_d->m_fd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress,
                         sizeof(interfaceAddress))
            != 0) {
            NETSOCK_DBG(1, "Error in setting IPv4 multicast interface!");
            return;
        }
        m_error = eNoError;
    }
}

CSocketAddress CSocket::multicastInterface()
{
    m_error = eErrorMulticast;
    CSocketAddress result;
    if (!m_open)
        return result;
    if (m_d->m_family == CSocketAddress::eFamilyIPv6) {
        int index = 0;
        if (!getIntOption(IPPROTO_IPV6, IPV6_MULTICAST_IF, index, eErrorMulticast,
                          "Error in getting IPv6 multicast interface!"))
            return result;
        if (index == 0)
            return CSocketAddress(std::string("::"), 0);
        return interfaceAddressOf(index);
    }
    if (m_d->m_family == CSocketAddress::eFamilyIPv4) {
        struct in_addr interfaceAddress {};
        socklen_t length = sizeof(interfaceAddress);
        if (::getsockopt(m_d->m_fd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, &length) != 0) {
            NETSOCK_DBG(1, "Error in getting IPv4 multicast interface!");
            return result;
        }
        struct sockaddr_in form {};
        form.sin_family = AF_INET;
        form.sin_addr = interfaceAddress;
        result.assign(reinterpret_cast<const struct sockaddr*>(&form), sizeof(form));
        m_error = eNoError;
    }
    return result;
}

void CSocket::setMulticastTtl(int ttl)
{
    m_error = eErrorMulticast;
    if (!m_open)
        return;
    if (m_d->m_family == CSocketAddress::eFamilyIPv6) {
        setIntOption(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, ttl, eErrorMulticast,
                     "Error in setting multicast default hops!");
    } else if (m_d->m_family == CSocketAddress::eFamilyIPv4) {
        const unsigned char value = static_cast<unsigned char>(ttl);
        if (::setsockopt(m_d->m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value)) != 0) {
            NETSOCK_DBG(1, "Error in setting multicast ttl!");
            return;
        }
        m_error = eNoError;
    }
}

uint16_t CSocket::multicastTtl()
{
    m_error = eErrorMulticast;
    if (!m_open)
        return 0;
    if (m_d->m_family == CSocketAddress::eFamilyIPv6) {
        int value = 0;
        getIntOption(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, value, eErrorMulticast,
                     "Error in getting multicast default hops!");
        return uint16_t(value);
    }
    if (m_d->m_family == CSocketAddress::eFamilyIPv4) {
        unsigned char value = 0;
        socklen_t length = sizeof(value);
        if (::getsockopt(m_d->m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, &length) != 0) {
            NETSOCK_DBG(1, "Error in getting multicast ttl!");
            return 0;
        }
        m_error = eNoError;
        return value;
    }
    return 0;
}

void CSocket::setMulticastLoopback(int on)
{
    m_error = eErrorMulticast;
    if (!m_open)
        return;
    if (m_d->m_family == CSocketAddress::eFamilyIPv6) {
        setIntOption(IPPROTO_IPV6, IPV6_MULTICAST_LOOP, on, eErrorMulticast,
                     "Error in setting IPv6 multicast loopback!");
    } else if (m_d->m_family == CSocketAddress::eFamilyIPv4) {
        const unsigned char value = static_cast<unsigned char>(on);
        if (::setsockopt(m_d->m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value)) != 0) {
            NETSOCK_DBG(1, "Error in setting IPv4 multicast loopback!");
            return;
        }
        m_error = eNoError;
    }
}

bool CSocket::multicastLoopback()
{
    m_error = eErrorMulticast;
    if (!m_open)
        return false;
    if (m_d->m_family == CSocketAddress::eFamilyIPv6) {
        int value = 0;
        getIntOption(IPPROTO_IPV6, IPV6_MULTICAST_LOOP, value, eErrorMulticast,
                     "Error in getting IPv6 multicast loopback!");
        return value != 0;
    }
    if (m_d->m_family == CSocketAddress::eFamilyIPv4) {
        unsigned char value = 0;
        socklen_t length = sizeof(value);
        if (::getsockopt(m_d->m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &value, &length) != 0) {
            NETSOCK_DBG(1, "Error in getting IPv4 multicast loopback!");
            return false;
        }
        m_error = eNoError;
        return value != 0;
    }
    return false;
}

// --- multicast membership ---

bool CSocket::changeMembership(const CSocketAddress& group, const CSocketInterface* localInterface,
                               bool join)
{
    m_error = eErrorMulticast;
    if (!m_open || m_d->m_family == 0 || group.family() != m_d->m_family || !group.isMulticast())
        return false;

    int interfaceIndex = 0;
    struct in_addr interfaceAddress {};
    interfaceAddress.s_addr = htonl(INADDR_ANY);
    if (localInterface != nullptr) {
        const CSocketAddress& wanted = localInterface->m_address;
        if (!wanted.isAnyAddress()) {
            // Listed for the group's family: a listing of both families keeps only one
            // address per interface, which would hide the other family's address.
            std::vector<CSocketInterface> interfaces;
            CSocketInterface::s_getLocalInterfaceList(interfaces, m_d->m_family, false, false);
            bool found = false;
            for (const CSocketInterface& entry : interfaces)
                if (entry.m_address == wanted) {
                    found = true;
                    break;
                }
            if (!found) {
                NETSOCK_DBG(1, "not a local interface in join Multicast");
                return false;
            }
        }
        interfaceIndex = localInterface->m_index;
        if (wanted.family() == CSocketAddress::eFamilyIPv4)
            interfaceAddress = wanted.ipv4().sin_addr;
    } else if (!join) {
        // Leave on the interface the group was joined on; the default interface
        // would not find a membership made elsewhere.
        const auto joined = m_d->membership(group);
        if (joined != m_d->m_memberships.end()) {
            interfaceIndex = joined->m_interfaceIndex;
            interfaceAddress = joined->m_interfaceAddress;
        }
    }

    int rc = 0;
    if (m_d->m_family == CSocketAddress::eFamilyIPv6) {
        struct ipv6_mreq request {};
        request.ipv6mr_multiaddr = group.ipv6().sin6_addr;
        request.ipv6mr_interface = unsigned(interfaceIndex);
        rc = ::setsockopt(m_d->m_fd, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP,
                          &request, sizeof(request));
        if (rc != 0)
            NETSOCK_DBG(1, (join ? "Error in adding to IPv6 multicast"
                                 : "Error in dropping IPv6 multicast membership"));
    } else {
        struct ip_mreq request {};
        request.imr_multiaddr = group.ipv4().sin_addr;
        request.imr_interface = interfaceAddress;
        rc = ::setsockopt(m_d->m_fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                          &request, sizeof(request));
        if (rc != 0)
            NETSOCK_DBG(1, (join ? "Error in adding to IPv4 multicast"
                                 : "Error in dropping IPv4 multicast membership"));
    }
    if (rc != 0)
        return false;

    auto recorded = m_d->membership(group);
    if (!join) {
        if (recorded != m_d->m_memberships.end())
            m_d->m_memberships.erase(recorded);
    } else if (recorded == m_d->m_memberships.end()) {
        // The system bounds the memberships of a socket, so this list stays small.
        m_d->m_memberships.push_back({group, interfaceIndex, interfaceAddress});
    }
    m_error = eNoError;
    return true;
}

bool CSocket::joinMulticast(const CSocketAddress& group)
{
    return changeMembership(group, nullptr, true);
}

bool CSocket::joinMulticast(const CSocketAddress& group, const CSocketInterface& localInterface)
{
    return changeMembership(group, &localInterface, true);
}

bool CSocket::leaveMulticast(const CSocketAddress& group)
{
    return changeMembership(group, nullptr, false);
}

// --- waiting on several sockets ---

void CSocket::s_select(std::vector<CSocket*>* readList, std::vector<CSocket*>* writeList,
                       int& timeoutMs)
{
    const size_t readCount = readList ? readList->size() : 0;
    const size_t writeCount = writeList ? writeList->size() : 0;
    if (readCount == 0 && writeCount == 0)
        return;

    auto clearBoth = [&] {
        if (readList)
            readList->clear();
        if (writeList)
            writeList->clear();
    };
    if (timeoutMs < 0) {
        NETSOCK_DBG(1, "Error in calling select");
        clearBoth();
        return;
    }

    // poll has no descriptor limit; a closed socket is entered as -1, which poll
    // skips, so it is never reported ready.
    std::vector<struct pollfd> entries;
    entries.reserve(readCount + writeCount);
    for (size_t i = 0; i < readCount; ++i) {
        const CSocket* socket = (*readList)[i];
        entries.push_back({socket ? socket->descriptor() : -1, POLLIN, 0});
    }
    for (size_t i = 0; i < writeCount; ++i) {
        const CSocket* socket = (*writeList)[i];
        entries.push_back({socket ? socket->descriptor() : -1, POLLOUT, 0});
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int remaining = timeoutMs;
    int rc = 0;
    for (;;) {
        rc = ::poll(entries.data(), nfds_t(entries.size()), remaining);
        const int pollErrno = errno;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        remaining = left.count() > 0 ? int(left.count()) : 0;
        if (rc >= 0 || pollErrno != EINTR)
            break;
        if (remaining == 0) {
            rc = 0;
            break;
        }
    }
    timeoutMs = rc == 0 ? 0 : remaining;

    if (rc < 0) {
        NETSOCK_DBG(1, "Error in calling select");
        clearBoth();
        return;
    }
    if (rc == 0) {
        clearBoth();
        return;
    }

    // Ready as select would report it: readable/writable, or an error or hang-up
    // pending (the next call on the socket returns it at once).
    const short readReady = POLLIN | POLLERR | POLLHUP;
    const short writeReady = POLLOUT | POLLERR | POLLHUP;
    auto keepReady = [&](std::vector<CSocket*>* list, size_t offset, short ready) {
        if (!list)
            return;
        std::vector<CSocket*> kept;
        for (size_t i = 0; i < list->size(); ++i)
            if (entries[offset + i].fd >= 0 && (entries[offset + i].revents & ready))
                kept.push_back((*list)[i]);
        list->swap(kept);
    };
    keepReady(readList, 0, readReady);
    keepReady(writeList, readCount, writeReady);
}

} // namespace mmt::niti
