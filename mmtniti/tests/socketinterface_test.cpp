/*
 * Compares the list of local network interfaces with what the system reports by other routes: the
 * files under /sys/class/net, getifaddrs, interface ioctls and if_nameindex. The tests get their
 * lists through one helper, whose family argument is 1 for IPv4, 2 for IPv6 and 0 for both. As
 * interfaces can vanish between two queries, several comparisons first check that the name still
 * exists.
 */
#include <mmtniti/socketinterface.h>

#include <hfxtest/logcapture.h>

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using hfx::test::CLogCapture;
using mmt::niti::CSocketAddress;
using mmt::niti::CSocketInterface;

namespace {

std::vector<CSocketInterface> listing(int family, bool admitUnnamed = false, bool includeDown = false)
{
    // Starting with three blank entries makes a missing clear visible, as their empty names would
    // fail the checks on the result.
    std::vector<CSocketInterface> list(3); // the listing clears what was there
    CSocketInterface::s_getLocalInterfaceList(list, family, admitUnnamed, includeDown);
    return list;
}

// The pointer refers into the given list, so the list must outlive it and stay unchanged; callers
// keep the listing in a named variable for this reason. Null means no entry has that name.
const CSocketInterface* find(const std::vector<CSocketInterface>& list, const std::string& name)
{
    for (const CSocketInterface& entry : list)
        if (entry.m_name == name)
            return &entry;
    return nullptr;
}

// Interfaces may come and go while a test runs (other programs create and remove
// virtual ones); such an interface is left out of the comparisons.
bool stillPresent(const std::string& name)
{
    return if_nametoindex(name.c_str()) != 0;
}

// Gives the first line without its newline, or an empty string when the file cannot be read, for
// instance because the interface is gone.
std::string readSysFile(const std::string& name, const char* file)
{
    std::ifstream in("/sys/class/net/" + name + "/" + file);
    std::string value;
    std::getline(in, value);
    return value;
}

std::string hexColon(const mmt::niti::CByteBuffer& bytes)
{
    std::string text;
    // Room for a colon, two hex digits and the terminator. The bytes 0x00 and 0x1a give "00:1a",
    // as the first one gets no colon.
    char part[4];
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof(part), i ? ":%02x" : "%02x", bytes[i]);
        text += part;
    }
    return text;
}

} // namespace

TEST(SocketInterface, DefaultEntry)
{
    const CSocketInterface entry;
    EXPECT_EQ(entry.m_index, 0);
    EXPECT_TRUE(entry.m_name.empty());
    EXPECT_TRUE(entry.m_address.isAnyAddress());
    EXPECT_EQ(entry.m_address.port(), 0);
    EXPECT_TRUE(entry.m_broadcastAddress.isAnyAddress());
    EXPECT_EQ(entry.m_hardwareAddress.size(), 0u);
    EXPECT_EQ(entry.m_mtu, 0);
    EXPECT_FALSE(entry.m_reservedFlag || entry.m_isUp || entry.m_isLoopback || entry.m_isMulticast);
}

TEST(SocketInterface, OneEntryPerInterfaceMatchingTheSystem)
{
    for (int family : {0, 1, 2}) {
        SCOPED_TRACE(family);
        const std::vector<CSocketInterface> list = listing(family);
        ASSERT_FALSE(list.empty());
        std::set<std::string> names;
        for (const CSocketInterface& entry : list) {
            SCOPED_TRACE(entry.m_name);
            EXPECT_TRUE(names.insert(entry.m_name).second) << "listed twice";
            EXPECT_FALSE(entry.m_name.empty());
            EXPECT_TRUE(entry.m_isUp);
            EXPECT_FALSE(entry.m_reservedFlag);
            EXPECT_EQ(entry.m_address.port(), 0);
            // Both files are read before the presence check, so that an interface removed during
            // the reads is skipped rather than compared with empty text.
            const std::string sysMtu = readSysFile(entry.m_name, "mtu");
            const std::string sysAddress = readSysFile(entry.m_name, "address");
            if (!stillPresent(entry.m_name))
                continue;
            EXPECT_EQ(entry.m_index, int(if_nametoindex(entry.m_name.c_str())));
            EXPECT_EQ(std::to_string(entry.m_mtu), sysMtu);
            // An empty text means there is nothing to compare with, so the hardware address is
            // then left unchecked.
            if (!sysAddress.empty()) {
                EXPECT_EQ(hexColon(entry.m_hardwareAddress), sysAddress);
            }
            if (family == 1) {
                EXPECT_EQ(entry.m_address.family(), CSocketAddress::eFamilyIPv4);
            }
            // An interface without an IPv6 address is still listed, holding the any-address of a
            // default entry, whose family is IPv4. The IPv4 check above needs no such exception.
            if (family == 2 && !entry.m_address.isAnyAddress()) {
                EXPECT_EQ(entry.m_address.family(), CSocketAddress::eFamilyIPv6);
            }
        }
    }
}

TEST(SocketInterface, LoopbackAddressFollowsTheFamilyFilter)
{
    const std::vector<CSocketInterface> v4 = listing(1);
    const CSocketInterface* lo = find(v4, "lo");
    if (lo == nullptr)
        GTEST_SKIP() << "no up interface named lo";
    EXPECT_TRUE(lo->m_isLoopback);
    EXPECT_EQ(lo->m_address.hostText(), "127.0.0.1");
    // The loopback interface cannot broadcast.
    EXPECT_TRUE(lo->m_broadcastAddress.isAnyAddress());

    const std::vector<CSocketInterface> v6 = listing(2);
    const CSocketInterface* lo6 = find(v6, "lo");
    ASSERT_NE(lo6, nullptr);
    if (lo6->m_address.isAnyAddress())
        GTEST_SKIP() << "lo has no IPv6 address";
    EXPECT_EQ(lo6->m_address.hostText(), "::1");

    // Without a filter the one entry holds the address the system lists last; an unknown
    // family counts as both.
    std::string last;
    // The system table has one record per address, so lo can appear several times. Overwriting the
    // text on each pass leaves the last one, which is the address the single list entry must show.
    struct ifaddrs* table = nullptr;
    ASSERT_EQ(getifaddrs(&table), 0);
    for (const struct ifaddrs* record = table; record != nullptr; record = record->ifa_next) {
        // A record may carry no address at all, so the pointer is tested before its family is
        // read.
        if (record->ifa_addr == nullptr || std::string(record->ifa_name) != "lo")
            continue;
        const int family = record->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        CSocketAddress address;
        // The length must fit the family, as assign refuses a structure that is too short for it.
        ASSERT_TRUE(address.assign(record->ifa_addr, family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)));
        last = address.hostText();
    }
    freeifaddrs(table);
    // Both values must give the same list; only the unknown family 7 also logs that it was treated
    // as both.
    for (int family : {0, 7}) {
        SCOPED_TRACE(family);
        CLogCapture logs({"netsocket"});
        const std::vector<CSocketInterface> both = listing(family);
        EXPECT_EQ(logs.has("getting interfaces for both IPv4 and IPv6"), family == 7) << logs.debug();
        const CSocketInterface* loBoth = find(both, "lo");
        ASSERT_NE(loBoth, nullptr);
        EXPECT_EQ(loBoth->m_address.hostText(), last);
        EXPECT_EQ(std::count_if(both.begin(), both.end(),
                                [](const CSocketInterface& entry) { return entry.m_name == "lo"; }),
                  1);
    }
}

TEST(SocketInterface, BroadcastAddressOfIPv4Interfaces)
{
    // The socket sends nothing; it only serves as the handle that the interface ioctls need.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(probe, 0);
    for (const CSocketInterface& entry : listing(1)) {
        SCOPED_TRACE(entry.m_name);
        ifreq request {};
        // Copying one byte less than the field holds keeps the terminator from the zeroed
        // structure.
        std::strncpy(request.ifr_name, entry.m_name.c_str(), sizeof(request.ifr_name) - 1);
        // A failure is forgiven only if the interface is gone. If it still exists, the repeated
        // call in the assertion below decides.
        if (ioctl(probe, SIOCGIFFLAGS, &request) != 0 && !stillPresent(entry.m_name))
            continue;
        ASSERT_EQ(ioctl(probe, SIOCGIFFLAGS, &request), 0);
        // The flag is saved now because flags and broadcast address share one union in ifreq, and
        // the next ioctl overwrites it.
        const bool canBroadcast = (request.ifr_flags & IFF_BROADCAST) != 0;
        if (!canBroadcast || entry.m_address.isAnyAddress()) {
            EXPECT_TRUE(entry.m_broadcastAddress.isAnyAddress());
            continue;
        }
        if (ioctl(probe, SIOCGIFBRDADDR, &request) != 0 && !stillPresent(entry.m_name))
            continue;
        ASSERT_EQ(ioctl(probe, SIOCGIFBRDADDR, &request), 0);
        CSocketAddress expected;
        ASSERT_TRUE(expected.assign(&request.ifr_broadaddr, sizeof(sockaddr_in)));
        EXPECT_EQ(entry.m_broadcastAddress.hostText(), expected.hostText());
        EXPECT_EQ(entry.m_broadcastAddress.port(), 0);
    }
    close(probe);
}

// The array ends with an entry of index 0. If the call fails it returns null and the set stays
// empty, which the caller's assertion on the first snapshot catches.
std::set<std::string> systemInterfaceNames()
{
    std::set<std::string> result;
    struct if_nameindex* names = if_nameindex();
    for (struct if_nameindex* n = names; n != nullptr && n->if_index != 0; ++n)
        result.insert(n->if_name);
    if_freenameindex(names);
    return result;
}

TEST(SocketInterface, DownInterfacesOnlyWhenAsked)
{
    // The two name snapshots enclose both listings, so a name found in both is taken to have been
    // present throughout.
    const std::set<std::string> before = systemInterfaceNames();
    const std::vector<CSocketInterface> up = listing(0, false, false);
    const std::vector<CSocketInterface> all = listing(0, false, true);
    const std::set<std::string> after = systemInterfaceNames();
    ASSERT_FALSE(before.empty());

    for (const CSocketInterface& entry : up) {
        // The list of up interfaces was taken first, so an entry may have vanished before the full
        // list was made; only names still known afterwards are required there.
        if (after.count(entry.m_name)) {
            EXPECT_NE(find(all, entry.m_name), nullptr) << entry.m_name;
        }
    }
    for (const CSocketInterface& entry : all) {
        // The reverse check: what the full list reports as down must be missing from the list made
        // without down interfaces.
        if (!entry.m_isUp) {
            EXPECT_EQ(find(up, entry.m_name), nullptr) << entry.m_name;
        }
    }

    // Every interface the system names throughout is listed when down ones are included.
    for (const std::string& name : before) {
        if (after.count(name)) {
            EXPECT_NE(find(all, name), nullptr) << name;
        }
    }
}
