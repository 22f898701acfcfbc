#pragma once

// One local network interface and the listing of the machine's interfaces.

#include <mmtniti/bytebuffer.h>
#include <mmtniti/socketaddress.h>

#include <string>
#include <vector>

namespace mmt::niti {

class CSocketInterface
{
public:
    // Index 0, empty name, any-addresses with port 0, no hardware address, MTU 0,
    // all flags false.
    CSocketInterface();

    // Fills the list with one entry per local interface (cleared first).
    // family: 1 IPv4 addresses only, 2 IPv6 only, 0 both (any other value counts as
    // 0). admitUnnamed: list interfaces without a name. includeDown: list
    // interfaces that are not up. Never fails as a whole: whatever could be read is
    // listed.
    static void s_getLocalInterfaceList(std::vector<CSocketInterface>& list, int family,
                                        bool admitUnnamed, bool includeDown);

    int m_index = 0;
    std::string m_name;
    // Interface address; any-address (port 0) when it has none. With several
    // addresses the one listed last is kept.
    CSocketAddress m_address;
    // IPv4 broadcast address when the interface can broadcast, else any-address.
    CSocketAddress m_broadcastAddress;
    // Link-layer address bytes; empty when the interface has none.
    CByteBuffer m_hardwareAddress;
    // 0 when it could not be read.
    int m_mtu = 0;
    // Kept for the record layout; the listing never sets it.
    bool m_reservedFlag = false;
    bool m_isUp = false;
    bool m_isLoopback = false;
    bool m_isMulticast = false;
};

} // namespace mmt::niti
