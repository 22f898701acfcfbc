#pragma once

// Endpoint address of the engine's sockets: an IPv4 or IPv6 host address with a
// port, kept in both system address forms.

#include <cstdint>
#include <memory>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

namespace mmt::niti {

class CSocketAddressPrivate;

class CSocketAddress
{
public:
    // Engine family codes (not the system's AF_* values).
    enum EFamily
    {
        eFamilyNone = 0, // unresolved, unusable for any socket call
        eFamilyIPv4 = 1,
        eFamilyIPv6 = 2
    };

    // How a host text is turned into an address.
    enum EResolve
    {
        // Numeric addresses only (AI_NUMERICHOST): never asks a name server, never
        // blocks. Use this for every text that may come from a peer.
        eNumericHost = 0,
        // Full resolver lookup: may block while a name server is asked. Only for
        // host names the local user configured.
        eResolveHostName = 1
    };

    // The IPv4 any-address 0.0.0.0 with port 0.
    CSocketAddress();
    // The any-address with the given port (IPv4 form 0.0.0.0, IPv6 form ::).
    explicit CSocketAddress(uint16_t port);
    // Host text and port; the text is cut at its first '/' and resolved as asked.
    // A text that does not resolve gives an address of family eFamilyNone.
    CSocketAddress(const std::string& host, uint16_t port, EResolve mode = eNumericHost);
    CSocketAddress(const CSocketAddress& other);
    CSocketAddress& operator=(const CSocketAddress& other);
    virtual ~CSocketAddress();

    // Resolves a host text (cut at its first '/'), keeping the port. Returns
    // whether the address is usable afterwards.
    bool assign(const std::string& host, EResolve mode = eNumericHost);

    // Takes a system socket address (AF_INET or AF_INET6) with its address and
    // port. Returns false, leaving this address untouched, for any other family or
    // a length too short for the family.
    bool assign(const struct sockaddr* address, socklen_t length);

    // Wildcard comparison: same family; equal addresses unless either side is an
    // any-address; equal ports unless either side is 0. Unresolved addresses match
    // only an unresolved address made from the same text with the same port.
    bool operator==(const CSocketAddress& other) const;
    bool operator!=(const CSocketAddress& other) const { return !(*this == other); }

    int family() const;
    uint16_t port() const;
    void setPort(uint16_t port);

    bool isMulticast() const;
    // True when the address of its family is all zeros (0.0.0.0 or ::).
    bool isAnyAddress() const;

    // The system forms; the one matching family() is the meaningful one.
    const struct sockaddr_in& ipv4() const;
    const struct sockaddr_in6& ipv6() const;

    // Numeric host text ("10.0.0.7", "fe80::1"); empty for an unresolved address.
    std::string hostText() const;
    // Host and port for messages: "10.0.0.7:5004", "[::1]:5004", "<unresolved>:5004".
    std::string toString() const;

    // The node name reported by uname, or an empty text when that fails.
    static std::string localHostName();

private:
    std::unique_ptr<CSocketAddressPrivate> m_d;
};

} // namespace mmt::niti
