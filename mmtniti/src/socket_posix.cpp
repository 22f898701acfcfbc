/*
 * Implements CSocket on POSIX sockets: connections, datagrams, options, multicast membership and
 * waiting on several sockets. Most operations first set m_error to their own failure code and
 * reset it to eNoError only on success, so an early return already reports the right error. The
 * send overloads meet in sendData, the receive overloads in receiveInto, and joins and leaves in
 * changeMembership. Options are described by constant tables that setOption and getOption
 * interpret for the socket's family. The descriptor, family and joined groups live in CPrivate,
 * and m_open tells whether the descriptor may be used.
 */
#include <mmtniti/socket.h>

#include <mmtniti/log.h>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

// The do-while form makes the macro a single statement, usable in an if without braces. msg stays
// without parentheses because it may be a whole chain of << operands.
#define NETSOCK_DBG(level, msg) do { MMT_DLOG("netsocket", level) << msg; } while (0)
#define NETSOCK_ERR(severity, msg) do { MMT_ELOG(severity) << msg; } while (0)

namespace mmt::niti {

namespace {

using Clock = std::chrono::steady_clock;

// Writes text followed by the system's text for errno, read before the log can change it.
void logErrno(int level, const char* text)
{
    const int error = errno;
    NETSOCK_DBG(level, text << std::strerror(error));
}

int systemFamily(int family)
{
    if (family == CSocketAddress::eFamilyIPv6)
        return AF_INET6;
    if (family == CSocketAddress::eFamilyIPv4)
        return AF_INET;
    // Any other family maps to 0, the system's unspecified family.
    return 0;
}

// The form of the address that matches the socket's family, with its length.
const struct sockaddr* systemAddress(const CSocketAddress& address, int family, socklen_t& length)
{
    // Everything that is not IPv6 is treated as IPv4, so callers check the family first, mostly
    // through acceptsAddress. The pointer refers to the address passed in, which must outlive its
    // use.
    if (family == CSocketAddress::eFamilyIPv6) {
        length = sizeof(struct sockaddr_in6);
        return reinterpret_cast<const struct sockaddr*>(&address.ipv6());
    }
    length = sizeof(struct sockaddr_in);
    return reinterpret_cast<const struct sockaddr*>(&address.ipv4());
}

// The any-address (port 0) of an engine family.
CSocketAddress anyAddress(int family)
{
    CSocketAddress address;
    // Only IPv6 has to be built; a default CSocketAddress serves as the IPv4 any-address.
    if (family == CSocketAddress::eFamilyIPv6) {
        struct sockaddr_in6 any {};
        any.sin6_family = AF_INET6;
        address.assign(reinterpret_cast<const struct sockaddr*>(&any), sizeof(any));
    }
    return address;
}

// Calls poll, again when a signal interrupts it while time remains. timeoutMs (not
// negative) becomes the time left, 0 on time-out. Returns poll's result, errno kept.
int pollRetrying(struct pollfd* entries, nfds_t count, int& timeoutMs)
{
    // The deadline is fixed once, so repeated signals cannot stretch the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int rc = ::poll(entries, count, timeoutMs);
        const int error = errno;
        // Rounded up so that a remaining fraction still counts as a millisecond: after a signal at
        // 30.2 ms of 100, the next poll waits 70 ms. Rounding down could report a time-out early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        timeoutMs = left.count() > 0 ? int(left.count()) : 0;
        // A signal that arrives just as the time runs out counts as a time-out, not as an error.
        if (rc == 0 || (rc < 0 && error == EINTR && timeoutMs == 0)) {
            timeoutMs = 0;
            return 0;
        }
        if (rc > 0 || error != EINTR) {
            // Put back because the clock and arithmetic in between are not bound to preserve
            // errno, and callers may log it.
            errno = error;
            return rc;
        }
    }
}

// Waits on one descriptor for the given events at most timeoutMs (> 0). Returns poll's
// result (0 on time-out) and the events seen.
int waitForDescriptor(int fd, short events, int timeoutMs, short& seen)
{
    struct pollfd entry {fd, events, 0};
    const int rc = pollRetrying(&entry, 1, timeoutMs);
    // Events are passed on only when poll reported some; callers treat 0 here as a failed wait.
    seen = rc > 0 ? entry.revents : 0;
    return rc;
}

// Same family and same host address (ports and scope are not looked at).
bool sameHost(const CSocketAddress& a, const CSocketAddress& b)
{
    if (a.family() != b.family())
        return false;
    if (a.family() == CSocketAddress::eFamilyIPv6)
        return std::memcmp(&a.ipv6().sin6_addr, &b.ipv6().sin6_addr, 16) == 0;
    // Testing for IPv4 explicitly means two addresses without a family never count as the same
    // host.
    return a.family() == CSocketAddress::eFamilyIPv4
           && a.ipv4().sin_addr.s_addr == b.ipv4().sin_addr.s_addr;
}

// Walks every address of the up local interfaces (all of them, not only the one a
// listing keeps per interface) until visit returns true; returns that interface's
// index, 0 when none matched.
template <typename Visit>
int findLocalInterface(Visit&& visit)
{
    struct ifaddrs* table = nullptr;
    // A failed listing looks like no match, since index 0 is never a real interface.
    if (::getifaddrs(&table) != 0)
        return 0;
    int index = 0;
    // The loop ends through index instead of returning, so the table is freed on every path.
    for (const struct ifaddrs* record = table; record != nullptr && index == 0;
         record = record->ifa_next) {
        // Interfaces can be listed without an address, so the pointer has to be tested before the
        // family is read.
        if (!(record->ifa_flags & IFF_UP) || record->ifa_name == nullptr || record->ifa_addr == nullptr)
            continue;
        const sa_family_t family = record->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        CSocketAddress held;
        if (!held.assign(record->ifa_addr, family == AF_INET6 ? sizeof(struct sockaddr_in6)
                                                              : sizeof(struct sockaddr_in)))
            continue;
        const int candidate = int(::if_nametoindex(record->ifa_name));
        // Index 0 means the name could not be resolved, for instance because the interface has
        // just gone; visit is not asked then.
        if (candidate != 0 && visit(held, candidate))
            index = candidate;
    }
    ::freeifaddrs(table);
    return index;
}

// Index of the up local interface that holds the host address; 0 when none does.
int interfaceIndexOf(const CSocketAddress& address)
{
    return findLocalInterface([&](const CSocketAddress& held, int) { return sameHost(held, address); });
}

// An IPv6 address of the interface with that index; the IPv6 any-address when it has none.
CSocketAddress ipv6AddressOf(int index)
{
    CSocketAddress found = anyAddress(CSocketAddress::eFamilyIPv6);
    // The address leaves through found; the returned index is ignored because the caller already
    // has it. The first IPv6 address in the system's order wins.
    findLocalInterface([&](const CSocketAddress& held, int candidate) {
        if (candidate != index || held.family() != CSocketAddress::eFamilyIPv6)
            return false;
        found = held;
        return true;
    });
    return found;
}

// An IPv4 address of the interface with that index; the IPv4 any-address when it has none.
CSocketAddress ipv4AddressOf(int index)
{
    CSocketAddress found = anyAddress(CSocketAddress::eFamilyIPv4);
    // Works like ipv6AddressOf. changeMembership takes an any-address from here as a sign that the
    // interface has no IPv4 address.
    findLocalInterface([&](const CSocketAddress& held, int candidate) {
        if (candidate != index || held.family() != CSocketAddress::eFamilyIPv4)
            return false;
        found = held;
        return true;
    });
    return found;
}

// A view of the string's bytes (nothing copied).
CByteBuffer viewOf(const std::string& text)
{
    // The cast only satisfies the constructor: the view is meant for sending, which reads the
    // bytes. The string must stay alive and unchanged while the view is in use.
    return CByteBuffer(reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), uint32_t(text.size()));
}

} // namespace

// One socket option in the form each family uses; a form of level -1 does not exist,
// so that family leaves the option's error code without a system call.
struct SSocketOption
{
    struct SForm
    {
        int level;
        int name;
        bool oneByte; // the value travels as one byte instead of an int
        // Logged when the system call fails. Options that are only read have no text for setting.
        const char* setFailText;
        const char* getFailText;
    };
    // The value m_error takes until the option call has succeeded.
    int code;
    SForm ipv4;
    SForm ipv6;
};

namespace {

// Marks a family that lacks the option; CPrivate::form turns the level -1 into a null pointer.
constexpr SSocketOption::SForm kNoForm{-1, 0, false, nullptr, nullptr};

// An option with the same socket-level form for both families.
constexpr SSocketOption socketLevel(int name, int code, const char* setFailText, const char* getFailText)
{
    return {code, {SOL_SOCKET, name, false, setFailText, getFailText},
            {SOL_SOCKET, name, false, setFailText, getFailText}};
}

constexpr SSocketOption kReuseAddress = socketLevel(SO_REUSEADDR, CSocket::eErrorReuse,
                                              "Error in setting reuse option!", "Error in getting reuse option!");
constexpr SSocketOption kReusePort = socketLevel(SO_REUSEPORT, CSocket::eErrorReuse,
                                           "Error in setting reuse option!", "Error in getting reuse option!");
constexpr SSocketOption kBroadcast = socketLevel(SO_BROADCAST, CSocket::eErrorBroadcast,
                                           "Error in setting broadcasting!", "Error in getting broadcasting!");
constexpr SSocketOption kKeepalive = socketLevel(SO_KEEPALIVE, CSocket::eErrorOption,
                                           "Error in setting keepalive!", "Error in getting keepalive!");
constexpr SSocketOption kReceiveBuffer = socketLevel(SO_RCVBUF, CSocket::eErrorOption,
                                               "Error in setting receiver buffer size!",
                                               "Error in getting receiver buffer size!");
constexpr SSocketOption kSendBuffer = socketLevel(SO_SNDBUF, CSocket::eErrorOption,
                                            "Error in setting sender buffer size!",
                                            "Error in getting sender buffer size!");
// The socket type is fixed at creation and can only be read, so this entry is for getOption alone.
constexpr SSocketOption kSocketType = socketLevel(SO_TYPE, CSocket::eErrorOption, nullptr,
                                            "Error in getting socket type!");
// There is no IPv6 form, so on an IPv6 socket setTos fails with eErrorOption before any system
// call.
constexpr SSocketOption kTos{CSocket::eErrorOption,
                       {IPPROTO_IP, IP_TOS, false, "Error in setting tos!", "Error in getting tos!"},
                       kNoForm};
constexpr SSocketOption kTtl{CSocket::eErrorOption,
                       {IPPROTO_IP, IP_TTL, false, "Error in setting ttl!", "Error in getting ttl!"},
                       {IPPROTO_IPV6, IPV6_UNICAST_HOPS, false, "Error in setting default hops!",
                        "Error in getting default hops!"}};
// Only the IPv6 form is in the table because it takes an int index. The IPv4 option takes an
// address structure, which setMulticastInterface and multicastInterface handle themselves.
constexpr SSocketOption kMulticastInterface6{CSocket::eErrorMulticast, kNoForm,
                                       {IPPROTO_IPV6, IPV6_MULTICAST_IF, false,
                                        "Error in setting IPv6 multicast interface!",
                                        "Error in getting IPv6 multicast interface!"}};
// The IPv4 form travels as one byte, the traditional type of this option, while the IPv6 form
// takes an int. kMulticastLoopback differs between families in the same way.
constexpr SSocketOption kMulticastTtl{CSocket::eErrorMulticast,
                                {IPPROTO_IP, IP_MULTICAST_TTL, true, "Error in setting multicast ttl!",
                                 "Error in getting multicast ttl!"},
                                {IPPROTO_IPV6, IPV6_MULTICAST_HOPS, false,
                                 "Error in setting multicast default hops!",
                                 "Error in getting multicast default hops!"}};
constexpr SSocketOption kMulticastLoopback{CSocket::eErrorMulticast,
                                     {IPPROTO_IP, IP_MULTICAST_LOOP, true,
                                      "Error in setting IPv4 multicast loopback!",
                                      "Error in getting IPv4 multicast loopback!"},
                                     {IPPROTO_IPV6, IPV6_MULTICAST_LOOP, false,
                                      "Error in setting IPv6 multicast loopback!",
                                      "Error in getting IPv6 multicast loopback!"}};

} // namespace

struct CSocket::CPrivate
{
    // One joined group and the interface it was joined on, so that leaving drops
    // that very membership.
    struct SMembership
    {
        CSocketAddress m_group;
        // Used to leave an IPv6 group; 0 stands for the system's default interface.
        int m_interfaceIndex = 0;
        // Used to leave an IPv4 group, where the interface is named by its address; all zeros
        // leave the choice to the system.
        struct in_addr m_interfaceAddress {};
    };

    int m_fd = -1;
    // Set by open even if the system call then fails, and kept after close, so a family here does
    // not mean the socket is open.
    int m_family = CSocketAddress::eFamilyNone;
    std::vector<SMembership> m_memberships;

    // The recorded membership of exactly this group, or the end.
    std::vector<SMembership>::iterator membership(const CSocketAddress& group)
    {
        // Compared with sameHost, so a different port in the group address still finds the entry.
        return std::find_if(m_memberships.begin(), m_memberships.end(),
                            [&](const SMembership& entry) { return sameHost(entry.m_group, group); });
    }

    // The option's form for this socket's family; nullptr when it has none.
    const SSocketOption::SForm* form(const SSocketOption& option) const
    {
        const SSocketOption::SForm* chosen = m_family == CSocketAddress::eFamilyIPv6   ? &option.ipv6
                                       : m_family == CSocketAddress::eFamilyIPv4 ? &option.ipv4
                                                                                 : nullptr;
        return chosen && chosen->level != -1 ? chosen : nullptr;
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
    // The -1 for a closed socket matters to s_select, which hands it to poll as an entry to skip.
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

bool CSocket::acceptsAddress(const CSocketAddress& address) const
{
    // systemAddress picks the address form by the socket's family, not the address's own, so both
    // must agree before an address goes to the system. This test also covers a closed socket.
    return m_open && m_d->m_family != CSocketAddress::eFamilyNone && address.family() == m_d->m_family;
}

bool CSocket::open(int family, int type, int protocol)
{
    // An open socket is closed first, otherwise its descriptor would be lost. A failure of that
    // close is overwritten by the next line and not reported.
    if (m_open)
        close();
    m_error = eErrorOpen;
    if (family == 0 || type == 0)
        return false;
    if (type > 3 || type < 0)
        type = 0;
    // A protocol outside this list becomes 0, which asks the system for its default protocol for
    // the type.
    if (protocol != 0 && protocol != 1 && protocol != 2 && protocol != 6 && protocol != 17)
        protocol = 0;

    m_d->m_family = family;
    const int fd = ::socket(systemFamily(family), type, protocol);
    if (fd < 0) {
        logErrno(1, "Error in opening socket: ");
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
    // Saved at once because clearing the list below could change errno before it is logged.
    const int error = errno;
    // The socket counts as closed even if the system reports an error: the number may already
    // belong to another file, so it must not be closed or used again. The groups go too, as the
    // system ends memberships with the socket.
    m_open = false;
    m_d->m_fd = -1;
    m_d->m_memberships.clear();
    if (rc != 0) {
        errno = error;
        logErrno(1, "error in closing socket: ");
        return false;
    }
    m_error = eNoError;
    return true;
}

bool CSocket::bind(const CSocketAddress& address)
{
    m_error = eErrorBind;
    if (!acceptsAddress(address))
        return false;
    socklen_t length = 0;
    const struct sockaddr* form = systemAddress(address, m_d->m_family, length);
    // The length has to be that of the family's own structure, which is why systemAddress supplies
    // it along with the pointer.
    if (::bind(m_d->m_fd, form, length) != 0) {
        logErrno(1, "Error in bind: ");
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
        logErrno(1, "Error in listen: ");
        return false;
    }
    m_error = eNoError;
    return true;
}

bool CSocket::connect(const CSocketAddress& address, int timeoutMs)
{
    m_error = eErrorConnect;
    if (!acceptsAddress(address))
        return false;

    const int fd = m_d->m_fd;
    // The descriptor is made non-blocking so that ::connect returns at once and the waiting is
    // done by poll, which can keep to timeoutMs.
    const int savedFlags = ::fcntl(fd, F_GETFL, 0);
    if (savedFlags < 0 || ::fcntl(fd, F_SETFL, savedFlags | O_NONBLOCK) != 0) {
        logErrno(1, "Error in connect: ");
        return false;
    }
    // Restores the saved flags on every return below, success included. It is created only after
    // the flags were changed, and it puts back what was there, so a descriptor that was already
    // non-blocking stays so.
    struct FlagsRestorer
    {
        int fd;
        int flags;
        ~FlagsRestorer() { ::fcntl(fd, F_SETFL, flags); }
    } restorer{fd, savedFlags};

    socklen_t length = 0;
    const struct sockaddr* form = systemAddress(address, m_d->m_family, length);
    // An immediate success is normal for datagram sockets, where connecting only sets the peer and
    // exchanges nothing.
    if (::connect(fd, form, length) == 0) {
        m_error = eNoError;
        return true;
    }
    // EALREADY: an earlier call with a shorter limit left this connection pending;
    // wait for it like for a new one.
    if (errno != EINPROGRESS && errno != EALREADY) {
        logErrno(1, "Error in connect: ");
        return false;
    }

    NETSOCK_DBG(3, "connect in progress...");
    short seen = 0;
    // A limit of 0 or less does not wait at all and goes straight to the time-out branch;
    // pollRetrying must not be given a negative time.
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
    // A ready descriptor shows only that the attempt has ended, not how. SO_ERROR holds the
    // outcome: 0 for a connection, otherwise the error number, such as ECONNREFUSED.
    int pending = 0;
    socklen_t pendingLength = sizeof(pending);
    // If the outcome cannot even be read, the error of that call takes its place, so the attempt
    // is not reported as a success.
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
    // Looks at the next byte without removing it or waiting. A byte means data is there, a
    // would-block error means an idle connection, and 0 means the peer has closed its side; other
    // errors count as not connected.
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
    // The new descriptor is stored in the target's private part, so it has to be a CSocket, and a
    // closed one, since an open one would lose the descriptor it holds.
    CSocket* target = dynamic_cast<CSocket*>(&connection);
    if (target == nullptr || !target->isClosed()) {
        NETSOCK_DBG(5, "connection not of type CSocket!!! check your parameters!");
        return false;
    }
    // Without a positive limit there is no wait here, and ::accept itself blocks until a
    // connection comes, if the descriptor is in blocking mode.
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
    if (m_d->m_family == CSocketAddress::eFamilyNone)
        return false;

    struct sockaddr_storage from {};
    socklen_t fromLength = sizeof(from);
    const int fd = ::accept(m_d->m_fd, reinterpret_cast<struct sockaddr*>(&from), &fromLength);
    if (fd < 0) {
        // The peer address stays as it was.
        logErrno(3, "accept error: ");
        return false;
    }
    // Filled as a fresh object so that nothing of the caller's previous peer address can remain in
    // the result.
    CSocketAddress accepted;
    accepted.assign(reinterpret_cast<const struct sockaddr*>(&from), fromLength);
    peer = accepted;
    target->m_d->m_fd = fd;
    // An accepted connection has the family of its listener; the target needs it for its options
    // and address checks.
    target->m_d->m_family = m_d->m_family;
    target->m_open = true;
    target->m_error = eNoError;
    m_error = eNoError;
    return true;
}

uint32_t CSocket::sendData(const CSocketAddress* destination, const CByteBuffer& data, bool blocking,
                           bool dontRoute)
{
    m_error = eErrorSend;
    // With a destination both the open state and the family are checked; without one the socket
    // only has to be open, and the system uses the connected peer.
    if (destination ? !acceptsAddress(*destination) : !m_open)
        return 0;
    // MSG_NOSIGNAL: a stream whose peer has gone reports EPIPE instead of ending the process.
    const int flags = (blocking ? 0 : MSG_DONTWAIT) | (dontRoute ? MSG_DONTROUTE : 0) | MSG_NOSIGNAL;
    ssize_t rc = 0;
    if (destination != nullptr) {
        socklen_t length = 0;
        const struct sockaddr* form = systemAddress(*destination, m_d->m_family, length);
        rc = ::sendto(m_d->m_fd, data.data(0), data.size(), flags, form, length);
    } else {
        rc = ::send(m_d->m_fd, data.data(0), data.size(), flags);
    }
    if (rc < 0) {
        logErrno(3, destination ? "sendto error: " : "send error: ");
        return 0;
    }
    m_error = eNoError;
    // A stream may take fewer bytes than offered, so callers compare this with the size. 0 is
    // returned for a failure and for empty data alike; m_error tells them apart.
    return uint32_t(rc);
}

uint32_t CSocket::send(const CByteBuffer& data, bool blocking, bool dontRoute)
{
    return sendData(nullptr, data, blocking, dontRoute);
}

uint32_t CSocket::send(const std::string& data, bool blocking, bool dontRoute)
{
    return sendData(nullptr, viewOf(data), blocking, dontRoute);
}

uint32_t CSocket::sendto(const CSocketAddress& address, const CByteBuffer& data, bool blocking,
                         bool dontRoute)
{
    return sendData(&address, data, blocking, dontRoute);
}

uint32_t CSocket::sendto(const CSocketAddress& address, const std::string& data, bool blocking,
                         bool dontRoute)
{
    return sendData(&address, viewOf(data), blocking, dontRoute);
}

bool CSocket::receiveInto(CSocketAddress* sender, CByteBuffer& data, uint32_t maxBytes,
                          bool blocking, bool peek, bool waitAll, CTime* arrival)
{
    m_error = eErrorReceive;
    if (!m_open || (sender != nullptr && m_d->m_family == CSocketAddress::eFamilyNone))
        return false;
    // The buffer is not enlarged here, so the caller must provide the capacity beforehand. This
    // return and the one above leave data as it was, whereas failures after the system call empty
    // it.
    if (data.capacity() < maxBytes) {
        m_error = eErrorBufferTooSmall;
        return false;
    }
    // 0 means as much as the buffer can hold.
    if (maxBytes == 0)
        maxBytes = data.capacity();

    const char* failText = sender ? "recvfrom error in receive: " : "recv error in receive: ";
    struct sockaddr_storage from {};
    // The system writes straight into the buffer's storage; its size is set only later, once the
    // number of bytes is known.
    struct iovec vector {data.data(0), maxBytes};
    struct msghdr message {};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    if (sender != nullptr) {
        from.ss_family = sa_family_t(systemFamily(m_d->m_family));
        // The name length works both ways: it states the room now and holds the actual address
        // length after the call, which is then passed to assign.
        message.msg_name = &from;
        message.msg_namelen = m_d->m_family == CSocketAddress::eFamilyIPv6
                                  ? sizeof(struct sockaddr_in6)
                                  : sizeof(struct sockaddr_in);
    }
    // Room for the arrival stamp the system adds when asked to.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timeval))];
    // Without a control buffer the system has nowhere to put the stamp, so it is supplied only
    // when an arrival time is wanted.
    if (arrival != nullptr) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    const int flags = (peek ? MSG_PEEK : 0) | (blocking ? 0 : MSG_DONTWAIT) | (waitAll ? MSG_WAITALL : 0);
    const ssize_t rc = ::recvmsg(m_d->m_fd, &message, flags);
    // Only a caller that asks for the arrival time gets this separate code, and nothing is logged:
    // for recvfromWaiting an empty queue is the normal end of a round. Other non-blocking reads
    // report eErrorReceive.
    if (rc < 0 && arrival != nullptr && !blocking && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        data.clear();
        m_error = eErrorWouldBlock;
        return false;
    }
    if (rc <= 0) {
        // 0: an empty datagram or a stream closed by its peer; errno says nothing then.
        if (rc == 0)
            NETSOCK_DBG(3, failText << "no data");
        else
            logErrno(3, failText);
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
    if (arrival != nullptr) {
        *arrival = CTime();
        bool stamped = false;
        // The stamp arrives as one of possibly several control messages, so they are searched by
        // level and type, and the length is checked before the data is read.
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP
                && c->cmsg_len >= CMSG_LEN(sizeof(struct timeval))) {
                struct timeval tv;
                // Copied bytewise because the control data need not be aligned for a timeval.
                std::memcpy(&tv, CMSG_DATA(c), sizeof tv);
                *arrival = CTime(uint32_t(tv.tv_sec), uint32_t(tv.tv_usec));
                stamped = true;
            }
        }
        // With stamps switched off, or none delivered, the current time stands in, so arrival is
        // set after every success.
        if (!stamped)
            *arrival = CTime::s_systemTime();
    }
    // A sender address the system did not fill in leaves the caller's address as it was.
    if (sender != nullptr)
        sender->assign(reinterpret_cast<const struct sockaddr*>(&from), message.msg_namelen);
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

bool CSocket::recvfromWaiting(CSocketAddress& sender, CByteBuffer& data, uint32_t maxBytes, CTime& arrival)
{
    // Never waits. The arrival argument is what makes receiveInto tell an empty queue apart as
    // eErrorWouldBlock; the other flags are non-blocking, no peek and no wait for the full amount.
    return receiveInto(&sender, data, maxBytes, false, false, false, &arrival);
}

void CSocket::setReceiveTimestamps(bool on)
{
    m_error = eErrorOption;
    // The option makes the system attach a time to received messages, which receiveInto looks for
    // when an arrival time is requested.
    const int value = on ? 1 : 0;
    if (!m_open || ::setsockopt(m_d->m_fd, SOL_SOCKET, SO_TIMESTAMP, &value, sizeof value) != 0) {
        logErrno(2, "Error in setting receive time stamps: ");
        return;
    }
    m_error = eNoError;
}

namespace {

// Receives into the string's storage up to its capacity, then cuts it to the bytes
// received.
template <typename Receive>
bool receiveIntoString(std::string& text, Receive&& receive)
{
    // Growing to the capacity makes all the storage writable without a new allocation. The
    // caller's reserve therefore sets the limit: a maxBytes above the capacity ends in
    // eErrorBufferTooSmall.
    text.resize(text.capacity());
    CByteBuffer view(reinterpret_cast<uint8_t*>(text.data()), uint32_t(text.size()));
    const bool ok = receive(view);
    // receiveInto has resized the view to the bytes received, and the string follows it. On any
    // failure the string ends up empty.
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

namespace {

// The address getsockname or getpeername reports for the descriptor; false when the call
// fails or gives no IPv4 or IPv6 address.
bool addressOf(int (*query)(int, struct sockaddr*, socklen_t*), int fd, CSocketAddress& address)
{
    // Large enough for either family, so the system cannot cut the address short. getsockname and
    // getpeername share one signature, which lets both be passed in as query.
    struct sockaddr_storage form {};
    socklen_t length = sizeof(form);
    if (query(fd, reinterpret_cast<struct sockaddr*>(&form), &length) != 0)
        return false;
    return address.assign(reinterpret_cast<const struct sockaddr*>(&form), length);
}

} // namespace

uint16_t CSocket::localPort() const
{
    CSocketAddress local;
    // 0 stands for a closed socket, a failed query and a socket not yet bound to a port.
    return m_open && addressOf(::getsockname, m_d->m_fd, local) ? local.port() : 0;
}

CSocketAddress CSocket::remoteAddress() const
{
    CSocketAddress peer; // the any-address unless the peer can be read
    if (m_open && m_d->m_family != CSocketAddress::eFamilyNone)
        addressOf(::getpeername, m_d->m_fd, peer);
    return peer;
}

// --- options ---

bool CSocket::setOption(const SSocketOption& option, int value)
{
    m_error = option.code;
    // A closed socket and an option unknown to the family both end here with the option's code set
    // and no system call.
    const SSocketOption::SForm* form = m_open ? m_d->form(option) : nullptr;
    if (form == nullptr)
        return false;
    // The one-byte form carries only the low eight bits, so such values belong in 0 to 255.
    const unsigned char byte = static_cast<unsigned char>(value);
    const int rc = form->oneByte ? ::setsockopt(m_d->m_fd, form->level, form->name, &byte, sizeof(byte))
                                 : ::setsockopt(m_d->m_fd, form->level, form->name, &value, sizeof(value));
    if (rc != 0) {
        NETSOCK_DBG(1, form->setFailText);
        return false;
    }
    m_error = eNoError;
    return true;
}

// 0 is returned on failure and can also be a real value, so callers that need the difference look
// at m_error, as socketType and multicastInterface do.
int CSocket::getOption(const SSocketOption& option)
{
    m_error = option.code;
    const SSocketOption::SForm* form = m_open ? m_d->form(option) : nullptr;
    if (form == nullptr)
        return 0;
    int value = 0;
    unsigned char byte = 0;
    // The length has to match the variable handed over. Reading a one-byte option into an int
    // would leave the value's position dependent on byte order.
    socklen_t length = form->oneByte ? sizeof(byte) : sizeof(value);
    if (::getsockopt(m_d->m_fd, form->level, form->name, form->oneByte ? static_cast<void*>(&byte) : &value,
                     &length)
        != 0) {
        NETSOCK_DBG(1, form->getFailText);
        return 0;
    }
    m_error = eNoError;
    return form->oneByte ? byte : value;
}

void CSocket::setReusableAddress(int on)
{
    setOption(kReuseAddress, on);
}

bool CSocket::reusableAddress()
{
    // False means either switched off or not readable; the other yes-or-no getters follow the same
    // pattern.
    return getOption(kReuseAddress) != 0;
}

void CSocket::setReusablePort(int on)
{
    setOption(kReusePort, on);
}

bool CSocket::reuseablePort()
{
    return getOption(kReusePort) != 0;
}

void CSocket::setBroadcasting(int on)
{
    setOption(kBroadcast, on);
}

bool CSocket::broadcasting()
{
    return getOption(kBroadcast) != 0;
}

void CSocket::setKeepalive(int on)
{
    setOption(kKeepalive, on);
}

bool CSocket::keepalive()
{
    return getOption(kKeepalive) != 0;
}

void CSocket::setReceiveBuffer(int bytes)
{
    // Linux doubles the size for its own bookkeeping and limits it, so receiveBuffer may return
    // another number: 65536 reads back as 131072 if the limit allows.
    setOption(kReceiveBuffer, bytes);
}

int CSocket::receiveBuffer()
{
    return getOption(kReceiveBuffer);
}

void CSocket::setSendBuffer(int bytes)
{
    setOption(kSendBuffer, bytes);
}

int CSocket::sendBuffer()
{
    return getOption(kSendBuffer);
}

int CSocket::socketType()
{
    const int type = getOption(kSocketType);
    // The range is judged only after a successful read, so an earlier error code is kept. A type
    // outside 1 to 3 becomes an error with result 0.
    if (m_error == eNoError && (type < 1 || type > 3)) {
        m_error = eErrorOption;
        return 0;
    }
    return type;
}

void CSocket::setTos(int tos)
{
    setOption(kTos, tos);
}

uint16_t CSocket::tos()
{
    return uint16_t(getOption(kTos));
}

void CSocket::setDscp(int dscp)
{
    // The code point fills the upper six bits of the TOS byte: 46 becomes 184. The lower two bits
    // are written as 0.
    setTos(int(uint16_t(dscp << 2)));
}

uint16_t CSocket::dscp()
{
    // Drops the lower two bits, so 184 and 186 both give 46. An IPv6 socket yields 0, as kTos has
    // no form for it.
    return uint16_t(tos() >> 2);
}

void CSocket::setTtl(int ttl)
{
    setOption(kTtl, ttl);
}

uint16_t CSocket::ttl()
{
    return uint16_t(getOption(kTtl));
}

void CSocket::setMulticastInterface(const CSocketAddress& address)
{
    m_error = eErrorMulticast;
    if (!acceptsAddress(address))
        return;
    if (m_d->m_family == CSocketAddress::eFamilyIPv6) {
        // The option takes an interface index: that of the interface holding the address.
        const int index = address.isAnyAddress() ? 0 : interfaceIndexOf(address);
        // Index 0 selects the system's default interface, which is right for the any-address. An
        // address that no active interface holds must stop here, or the default would be chosen
        // unnoticed.
        if (!address.isAnyAddress() && index == 0) {
            NETSOCK_DBG(1, kMulticastInterface6.ipv6.setFailText);
            return;
        }
        // setOption also sets m_error, so nothing is left to do after it.
        setOption(kMulticastInterface6, index);
        return;
    }
    // IPv4 names the interface by its address, with no lookup needed; the any-address returns the
    // choice to the system.
    const struct in_addr interfaceAddress = address.ipv4().sin_addr;
    if (::setsockopt(m_d->m_fd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof(interfaceAddress)) != 0) {
        NETSOCK_DBG(1, "Error in setting IPv4 multicast interface!");
        return;
    }
    m_error = eNoError;
}

CSocketAddress CSocket::multicastInterface()
{
    m_error = eErrorMulticast;
    if (!m_open || m_d->m_family == CSocketAddress::eFamilyNone)
        return CSocketAddress();
    if (m_d->m_family == CSocketAddress::eFamilyIPv6) {
        // The system knows only the index, so it is translated back into an address of that
        // interface. With several IPv6 addresses this may not be the one given to
        // setMulticastInterface.
        const int index = getOption(kMulticastInterface6);
        if (m_error != eNoError)
            return CSocketAddress();
        return index == 0 ? anyAddress(CSocketAddress::eFamilyIPv6) : ipv6AddressOf(index);
    }
    struct sockaddr_in form {};
    socklen_t length = sizeof(form.sin_addr);
    if (::getsockopt(m_d->m_fd, IPPROTO_IP, IP_MULTICAST_IF, &form.sin_addr, &length) != 0) {
        NETSOCK_DBG(1, "Error in getting IPv4 multicast interface!");
        return CSocketAddress();
    }
    // The query fills in only the bare address; without the family assign could not tell what kind
    // it is.
    form.sin_family = AF_INET;
    CSocketAddress result;
    result.assign(reinterpret_cast<const struct sockaddr*>(&form), sizeof(form));
    m_error = eNoError;
    return result;
}

void CSocket::setMulticastTtl(int ttl)
{
    setOption(kMulticastTtl, ttl);
}

uint16_t CSocket::multicastTtl()
{
    return uint16_t(getOption(kMulticastTtl));
}

void CSocket::setMulticastLoopback(int on)
{
    setOption(kMulticastLoopback, on);
}

bool CSocket::multicastLoopback()
{
    return getOption(kMulticastLoopback) != 0;
}

// --- multicast membership ---

bool CSocket::changeMembership(const CSocketAddress& group, const CSocketInterface* localInterface,
                               bool join)
{
    // Joins or leaves in three steps: settle the interface, make the family's system call, then
    // update the record. The interface is kept both as an index for IPv6 and as an address for
    // IPv4.
    m_error = eErrorMulticast;
    if (!acceptsAddress(group) || !group.isMulticast())
        return false;

    int interfaceIndex = 0;
    struct in_addr interfaceAddress {};
    interfaceAddress.s_addr = htonl(INADDR_ANY);
    if (localInterface != nullptr) {
        // Works on a copy, because the address may be exchanged below while the caller's listing
        // stays unchanged.
        CSocketAddress wanted = localInterface->m_address;
        // A listing of both families keeps one address per interface, often the IPv6 one: an
        // IPv4 membership takes the interface's IPv4 address instead.
        if (m_d->m_family == CSocketAddress::eFamilyIPv4 && wanted.family() == CSocketAddress::eFamilyIPv6
            && localInterface->m_index > 0) {
            wanted = ipv4AddressOf(localInterface->m_index);
            if (wanted.isAnyAddress()) {
                NETSOCK_DBG(1, "not a local interface in join Multicast");
                return false;
            }
        }
        // Any address of an up local interface will do, of the group's family: a listing
        // keeps only one address per interface and would hide the others.
        if (!wanted.isAnyAddress()
            && (wanted.family() != m_d->m_family || interfaceIndexOf(wanted) == 0)) {
            NETSOCK_DBG(1, "not a local interface in join Multicast");
            return false;
        }
        interfaceIndex = localInterface->m_index;
        // Only the IPv4 call uses this address. An any-address leaves it at zero and so lets the
        // system pick the interface.
        if (wanted.family() == CSocketAddress::eFamilyIPv4)
            interfaceAddress = wanted.ipv4().sin_addr;
    } else if (!join) {
        // Leave on the interface the group was joined on; the default interface
        // would not find a membership made elsewhere.
        const auto joined = m_d->membership(group);
        // Without a record the defaults remain, and the system decides whether there is a
        // membership to drop.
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
    // A refused call leaves the list alone: a failed join adds no entry, and a failed leave keeps
    // the one needed for another attempt.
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
    // Giving no interface makes changeMembership use the one recorded at the join.
    return changeMembership(group, nullptr, false);
}

// --- waiting on several sockets ---

void CSocket::s_select(std::vector<CSocket*>* readList, std::vector<CSocket*>* writeList,
                       int& timeoutMs)
{
    // The lists serve as input and output: afterwards each holds only its ready sockets, in their
    // former order, and timeoutMs the time left. A time-out or an error empties both.
    const size_t readCount = readList ? readList->size() : 0;
    const size_t writeCount = writeList ? writeList->size() : 0;
    // With nothing to watch the call returns at once and does not sleep for the given time.
    if (readCount == 0 && writeCount == 0)
        return;

    auto clearBoth = [&] {
        if (readList)
            readList->clear();
        if (writeList)
            writeList->clear();
    };
    // A negative time would make poll wait without end, and pollRetrying does not accept one.
    if (timeoutMs < 0) {
        NETSOCK_DBG(1, "Error in calling select");
        clearBoth();
        return;
    }

    // poll has no descriptor limit; a closed socket is entered as -1, which poll
    // skips, so it is never reported ready.
    std::vector<struct pollfd> entries;
    // Read entries come first and write entries after them. With two read sockets and one write
    // socket, the write socket is entry 2. A socket in both lists gets an entry in each part.
    entries.reserve(readCount + writeCount);
    for (size_t i = 0; i < readCount; ++i) {
        const CSocket* socket = (*readList)[i];
        entries.push_back({socket ? socket->descriptor() : -1, POLLIN, 0});
    }
    for (size_t i = 0; i < writeCount; ++i) {
        const CSocket* socket = (*writeList)[i];
        entries.push_back({socket ? socket->descriptor() : -1, POLLOUT, 0});
    }

    const int rc = pollRetrying(entries.data(), nfds_t(entries.size()), timeoutMs);
    // After a time-out timeoutMs is already 0, set by pollRetrying, so only the lists remain to be
    // emptied.
    if (rc <= 0) {
        if (rc < 0)
            NETSOCK_DBG(1, "Error in calling select");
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
        // Null and closed sockets have a negative descriptor in their entry and drop out here.
        // Collecting into a new list keeps i in step with the entries, which erasing in place
        // would not.
        std::vector<CSocket*> kept;
        for (size_t i = 0; i < list->size(); ++i)
            if (entries[offset + i].fd >= 0 && (entries[offset + i].revents & ready))
                kept.push_back((*list)[i]);
        list->swap(kept);
    };
    keepReady(readList, 0, readReady);
    // The offset is the count saved at the start, because readList may already have shrunk in the
    // line above and its present size would point at the wrong entries.
    keepReady(writeList, readCount, writeReady);
}

} // namespace mmt::niti
