/*
 * Holds one IPv4 or IPv6 endpoint, or the text of a host that could not be resolved, behind a
 * private data object. Both socket structures exist side by side, and the family field says which
 * one counts; the port is kept in host order and mirrored into both in network order. Host text
 * passes through getaddrinfo, while raw socket addresses are copied after a check of family and
 * length. Comparison treats a zero address or zero port as a wildcard, and text output depends on
 * the current family.
 */
#include <mmtniti/socketaddress.h>

#include <mmtniti/log.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/utsname.h>

#include <cstring>

#define NETSOCK_DBG(level, msg) do { MMT_DLOG("netsocket", level) << msg; } while (0)
#define NETSOCK_ERR(severity, msg) do { MMT_ELOG(severity) << msg; } while (0)

namespace mmt::niti {

class CSocketAddressPrivate
{
public:
    struct sockaddr_in m_ipv4 {};
    struct sockaddr_in6 m_ipv6 {};
    int m_family = CSocketAddress::eFamilyNone;
    uint16_t m_port = 0;
    // The text an unresolved address was made from; compared instead of an address.
    std::string m_unresolvedHost;

    // Writes both structures whatever the family, so neither ipv4() nor ipv6() shows an outdated
    // port after a change.
    void writePort()
    {
        m_ipv4.sin_port = htons(m_port);
        m_ipv6.sin6_port = htons(m_port);
    }
};

CSocketAddress::CSocketAddress() : CSocketAddress(uint16_t(0))
{
}

CSocketAddress::CSocketAddress(uint16_t port) : m_d(std::make_unique<CSocketAddressPrivate>())
{
    // Both structures are prepared as wildcard addresses, but IPv4 is the active family.
    m_d->m_ipv4.sin_family = AF_INET;
    m_d->m_ipv4.sin_addr.s_addr = htonl(INADDR_ANY);
    m_d->m_ipv6.sin6_family = AF_INET6;
    m_d->m_ipv6.sin6_addr = in6addr_any;
    m_d->m_family = eFamilyIPv4;
    m_d->m_port = port;
    m_d->writePort();
}

CSocketAddress::CSocketAddress(const std::string& host, uint16_t port, EResolve mode)
    : m_d(std::make_unique<CSocketAddressPrivate>())
{
    // The port must be stored before assign() runs, because assign() copies it into the resolved
    // structure.
    m_d->m_port = port;
    m_d->writePort();
    assign(host, mode);
}

CSocketAddress::CSocketAddress(const CSocketAddress& other)
    : m_d(std::make_unique<CSocketAddressPrivate>(*other.m_d))
{
}

CSocketAddress& CSocketAddress::operator=(const CSocketAddress& other)
{
    // Copies into the existing private object, so references handed out earlier by ipv4() or
    // ipv6() now see the new values.
    if (this != &other)
        *m_d = *other.m_d;
    return *this;
}

CSocketAddress::~CSocketAddress() = default;

bool CSocketAddress::assign(const std::string& hostText, EResolve mode)
{
    const std::string host = hostText.substr(0, hostText.find('/'));

    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Restricts getaddrinfo to literal addresses; in other modes it may do a name lookup, which
    // can block.
    if (mode == eNumericHost)
        hints.ai_flags = AI_NUMERICHOST;

    struct addrinfo* result = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        NETSOCK_DBG(1, "error in socket address translation for \"" << host << "\": "
                                                                     << gai_strerror(rc));
        // Failure replaces the former address with the unresolved state but keeps the port, which
        // operator== still compares.
        m_d->m_family = eFamilyNone;
        m_d->m_unresolvedHost = host;
        if (result)
            freeaddrinfo(result);
        return false;
    }

    if (result->ai_canonname)
        NETSOCK_DBG(5, "canonical name of socket: " << result->ai_canonname);

    m_d->m_unresolvedHost.clear();
    // Only the first result is used. No service was passed to getaddrinfo, so the copied structure
    // has no useful port and m_port is put back afterwards.
    if (result->ai_family == AF_INET6 && result->ai_addrlen >= sizeof(sockaddr_in6)) {
        std::memcpy(&m_d->m_ipv6, result->ai_addr, sizeof(sockaddr_in6));
        m_d->m_family = eFamilyIPv6;
        m_d->m_ipv6.sin6_port = htons(m_d->m_port);
    } else if (result->ai_family == AF_INET && result->ai_addrlen >= sizeof(sockaddr_in)) {
        std::memcpy(&m_d->m_ipv4, result->ai_addr, sizeof(sockaddr_in));
        m_d->m_family = eFamilyIPv4;
        m_d->m_ipv4.sin_port = htons(m_d->m_port);
    } else {
        m_d->m_family = eFamilyNone;
        m_d->m_unresolvedHost = host;
    }
    freeaddrinfo(result);
    return m_d->m_family != eFamilyNone;
}

// Takes the port from the given structure, unlike the host text overload, which keeps the current
// one. On a false return the object is unchanged.
bool CSocketAddress::assign(const struct sockaddr* address, socklen_t length)
{
    if (address == nullptr)
        return false;
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        std::memcpy(&m_d->m_ipv4, address, sizeof(sockaddr_in));
        m_d->m_family = eFamilyIPv4;
        m_d->m_port = ntohs(m_d->m_ipv4.sin_port);
    } else if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        std::memcpy(&m_d->m_ipv6, address, sizeof(sockaddr_in6));
        m_d->m_family = eFamilyIPv6;
        m_d->m_port = ntohs(m_d->m_ipv6.sin6_port);
    } else {
        return false;
    }
    m_d->m_unresolvedHost.clear();
    m_d->writePort();
    return true;
}

bool CSocketAddress::operator==(const CSocketAddress& other) const
{
    const CSocketAddressPrivate& a = *m_d;
    const CSocketAddressPrivate& b = *other.m_d;
    if (a.m_family != b.m_family)
        return false;

    if (a.m_family == eFamilyIPv6) {
        const bool aAny = IN6_IS_ADDR_UNSPECIFIED(&a.m_ipv6.sin6_addr);
        const bool bAny = IN6_IS_ADDR_UNSPECIFIED(&b.m_ipv6.sin6_addr);
        if (!aAny && !bAny && std::memcmp(&a.m_ipv6.sin6_addr, &b.m_ipv6.sin6_addr, 16) != 0)
            return false;
    } else if (a.m_family == eFamilyIPv4) {
        const uint32_t aAddr = a.m_ipv4.sin_addr.s_addr;
        const uint32_t bAddr = b.m_ipv4.sin_addr.s_addr;
        if (aAddr != 0 && bAddr != 0 && aAddr != bAddr)
            return false;
    } else {
        NETSOCK_ERR(3, "Error in socket address - family not supported!");
        // An unresolved address denotes no endpoint: it is neither a wildcard nor
        // matched by one. It only equals the same text with the same port, so that
        // a list can still find and remove exactly that entry.
        return a.m_unresolvedHost == b.m_unresolvedHost && a.m_port == b.m_port;
    }

    // Port 0 on either side matches any port: 0 equals 5000, but 5000 does not equal 5001.
    if (a.m_port == 0)
        return true;
    return a.m_port == b.m_port || b.m_port == 0;
}

int CSocketAddress::family() const
{
    return m_d->m_family;
}

uint16_t CSocketAddress::port() const
{
    return m_d->m_port;
}

void CSocketAddress::setPort(uint16_t port)
{
    m_d->m_port = port;
    m_d->writePort();
}

bool CSocketAddress::isMulticast() const
{
    if (m_d->m_family == eFamilyIPv6)
        return m_d->m_ipv6.sin6_addr.s6_addr[0] == 0xFF;
    if (m_d->m_family == eFamilyIPv4) {
        const uint8_t first = reinterpret_cast<const uint8_t*>(&m_d->m_ipv4.sin_addr.s_addr)[0];
        return first >= 224 && first <= 239;
    }
    return false;
}

bool CSocketAddress::isAnyAddress() const
{
    if (m_d->m_family == eFamilyIPv6)
        return IN6_IS_ADDR_UNSPECIFIED(&m_d->m_ipv6.sin6_addr);
    if (m_d->m_family == eFamilyIPv4)
        return m_d->m_ipv4.sin_addr.s_addr == 0;
    return false;
}

// Refers to internal storage and is meaningful only while family() is eFamilyIPv4; otherwise it
// may hold an earlier address.
const struct sockaddr_in& CSocketAddress::ipv4() const
{
    return m_d->m_ipv4;
}

const struct sockaddr_in6& CSocketAddress::ipv6() const
{
    return m_d->m_ipv6;
}

std::string CSocketAddress::hostText() const
{
    // This size fits the longest text of either family. The zeroed buffer yields an empty string
    // when there is no resolved family.
    char text[INET6_ADDRSTRLEN] = {};
    if (m_d->m_family == eFamilyIPv4)
        inet_ntop(AF_INET, &m_d->m_ipv4.sin_addr, text, sizeof(text));
    else if (m_d->m_family == eFamilyIPv6)
        inet_ntop(AF_INET6, &m_d->m_ipv6.sin6_addr, text, sizeof(text));
    return text;
}

std::string CSocketAddress::toString() const
{
    std::string text;
    if (m_d->m_family == eFamilyIPv4) {
        text = hostText();
    } else if (m_d->m_family == eFamilyIPv6) {
        // Brackets separate the colons of the address from the one before the port, as in
        // "[::1]:5000".
        text.append(1, '[').append(hostText()).append(1, ']');
    } else {
        text = "<unresolved>";
    }
    text.append(1, ':').append(std::to_string(m_d->m_port));
    return text;
}

std::string CSocketAddress::localHostName()
{
    struct utsname name {};
    // An empty string tells the caller that the name could not be read.
    if (uname(&name) != 0)
        return std::string();
    return name.nodename;
}

} // namespace mmt::niti
