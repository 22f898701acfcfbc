/*
 * Builds a list of the host's network interfaces from the getifaddrs table, one entry per
 * interface name. s_getLocalInterfaceList walks the records, finds or creates the entry for each
 * through findEntry, and fills index, flags, link address and IP addresses from whichever record
 * carries them. A second pass, after the table has been freed, asks the kernel for each MTU
 * through readMtu. Entries are gathered in a local vector and moved to the caller's list at the
 * end, so a failed table read leaves that list empty.
 */
#include <mmtniti/socketinterface.h>

#include <mmtniti/log.h>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#define NETSOCK_DBG(level, msg) do { MMT_DLOG("netsocket", level) << msg; } while (0)

namespace mmt::niti {

namespace {

// Reads the MTU of the named interface through a temporary datagram socket; 0 when
// it cannot be read.
int readMtu(const std::string& name)
{
    struct ifreq request {};
    // The test is >= to keep room for the terminating zero: with the 16-byte ifr_name of Linux a
    // name of 15 characters passes and one of 16 is refused, so the copy of size() + 1 bytes stays
    // inside the field.
    if (name.size() >= sizeof(request.ifr_name)) {
        NETSOCK_DBG(3, "Warning! Unable to acquire MTU for socket " << name);
        return 0;
    }
    std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);

    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The ioctl needs a socket only as a way into the network stack, so an IPv6 one serves where
    // IPv4 sockets cannot be created.
    if (fd < 0)
        fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    int mtu = 0;
    if (fd < 0 || ::ioctl(fd, SIOCGIFMTU, &request) != 0)
        NETSOCK_DBG(3, "Warning! Unable to acquire MTU for socket " << name);
    else
        mtu = request.ifr_mtu;
    if (fd >= 0)
        ::close(fd);
    return mtu;
}

// The returned pointer refers into the vector and dies when emplace_back reallocates, so it must
// be looked up again for each record.
CSocketInterface* findEntry(std::vector<CSocketInterface>& entries, const char* name)
{
    for (CSocketInterface& entry : entries)
        if (entry.m_name == name)
            return &entry;
    return nullptr;
}

} // namespace

CSocketInterface::CSocketInterface() = default;

void CSocketInterface::s_getLocalInterfaceList(std::vector<CSocketInterface>& list, int family,
                                               bool admitUnnamed, bool includeDown)
{
    list.clear();
    // The family filters addresses, not interfaces: one without a matching address still gets its
    // entry.
    if (family != CSocketAddress::eFamilyNone && family != CSocketAddress::eFamilyIPv4
        && family != CSocketAddress::eFamilyIPv6) {
        NETSOCK_DBG(5, "getting interfaces for both IPv4 and IPv6");
        family = CSocketAddress::eFamilyNone;
    }

    struct ifaddrs* table = nullptr;
    if (::getifaddrs(&table) != 0) {
        NETSOCK_DBG(1, "Error in getting local interfaces - could not get interface table");
        return;
    }

    // getifaddrs yields one record per interface and address; gather them into one
    // entry per interface, in the order the interfaces first appear.
    std::vector<CSocketInterface> entries;
    for (const struct ifaddrs* record = table; record != nullptr; record = record->ifa_next) {
        const char* name = record->ifa_name ? record->ifa_name : "";
        const unsigned flags = record->ifa_flags;
        if (!(flags & IFF_UP) && !includeDown)
            continue;
        if (name[0] == '\0' && !admitUnnamed)
            continue;

        CSocketInterface* entry = findEntry(entries, name);
        if (entry == nullptr) {
            entries.emplace_back();
            entry = &entries.back();
            entry->m_name = name;
            entry->m_index = name[0] != '\0' ? int(::if_nametoindex(name)) : 0;
            entry->m_isUp = (flags & IFF_UP) != 0;
            entry->m_isLoopback = (flags & IFF_LOOPBACK) != 0;
            entry->m_isMulticast = (flags & IFF_MULTICAST) != 0;
        }

        const struct sockaddr* address = record->ifa_addr;
        // A record without an address still counts, because its name and flags have already been
        // stored above.
        if (address == nullptr)
            continue;
        switch (address->sa_family) {
        case AF_PACKET: {
            const auto* link = reinterpret_cast<const struct sockaddr_ll*>(address);
            // The link record carries the index itself and so replaces the one looked up by name.
            entry->m_index = link->sll_ifindex;
            // sll_addr holds 8 bytes while sll_halen may report more, such as 20 on InfiniBand;
            // the smaller of the two keeps the read inside the array.
            const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
            if (length > 0)
                entry->m_hardwareAddress = CByteBuffer(link->sll_addr, link->sll_addr + length);
            break;
        }
        case AF_INET6:
            if (family == CSocketAddress::eFamilyIPv4)
                break;
            if (entry->m_address.assign(address, sizeof(struct sockaddr_in6)))
                entry->m_address.setPort(0);
            break;
        case AF_INET:
            if (family == CSocketAddress::eFamilyIPv6)
                break;
            if (entry->m_address.assign(address, sizeof(struct sockaddr_in)))
                entry->m_address.setPort(0);
            // ifa_broadaddr shares its storage with the peer address of point-to-point links, so
            // the flag must be tested before the pointer is taken as a broadcast address.
            if ((flags & IFF_BROADCAST) && record->ifa_broadaddr != nullptr
                && record->ifa_broadaddr->sa_family == AF_INET
                && entry->m_broadcastAddress.assign(record->ifa_broadaddr,
                                                    sizeof(struct sockaddr_in)))
                entry->m_broadcastAddress.setPort(0);
            break;
        default:
            NETSOCK_DBG(3, "Could not get interface address - unsupported family!");
            break;
        }
    }
    ::freeifaddrs(table);

    for (CSocketInterface& entry : entries)
        entry.m_mtu = readMtu(entry.m_name);
    list = std::move(entries);
}

} // namespace mmt::niti
