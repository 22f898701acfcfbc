/*
 * Checks how a socket address is built from a port, from text or from a system structure, and what
 * its family, port, host text and two system forms hold afterwards. The tests share no state and
 * can run in any order. Tables of cases drive the parsing, comparison and multicast checks, with a
 * trace naming the failing row. Where a log message is expected, the capture is created before the
 * address, because translation can log while the constructor runs.
 */
#include <mmtniti/socketaddress.h>

#include <hfxtest/logcapture.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using hfx::test::CLogCapture;
using mmt::niti::CSocketAddress;

namespace {

// The socket module's debug messages (all levels) and the error log.
const std::vector<std::string> kSocketLogs = {"netsocket"};

// True when /etc/hosts names localhost, so that resolving it asks no name server.
bool hostsFileNamesLocalhost()
{
    // A file that cannot be opened fails the first read, so the answer is false and the caller
    // skips its lookup.
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        // On a blank line this extraction fails and leaves the stream failed, so the loop below
        // does not run.
        words >> word; // the address
        while (words >> word)
            if (word == "localhost")
                return true;
    }
    return false;
}

// Gives an empty string if the conversion fails, since the buffer starts zeroed. INET_ADDRSTRLEN
// already counts the terminator.
std::string ipv4Text(const sockaddr_in& form)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &form.sin_addr, text, sizeof(text));
    return text;
}

} // namespace

TEST(SocketAddress, PortAloneIsTheAnyAddressInBothForms)
{
    const CSocketAddress address(uint16_t(5055));
    EXPECT_EQ(address.family(), CSocketAddress::eFamilyIPv4);
    EXPECT_EQ(address.port(), 5055);
    EXPECT_TRUE(address.isAnyAddress());
    EXPECT_EQ(address.ipv4().sin_family, AF_INET);
    EXPECT_EQ(address.ipv4().sin_addr.s_addr, htonl(INADDR_ANY));
    // port() is in host byte order while the system forms hold network order, hence the ntohs here
    // and below.
    EXPECT_EQ(ntohs(address.ipv4().sin_port), 5055);
    EXPECT_EQ(address.ipv6().sin6_family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&address.ipv6().sin6_addr));
    EXPECT_EQ(ntohs(address.ipv6().sin6_port), 5055);

    const CSocketAddress defaulted;
    EXPECT_EQ(defaulted.family(), CSocketAddress::eFamilyIPv4);
    EXPECT_EQ(defaulted.port(), 0);
    EXPECT_TRUE(defaulted.isAnyAddress());
}

TEST(SocketAddress, NumericTextsResolve)
{
    struct SCase
    {
        const char* text;
        uint16_t port;
        int family;
        const char* host;
    };
    const SCase cases[] = {
        {"192.168.1.20", 5004, CSocketAddress::eFamilyIPv4, "192.168.1.20"},
        {"10.0.0.7/24", 9000, CSocketAddress::eFamilyIPv4, "10.0.0.7"},
        {"0.0.0.0", 0, CSocketAddress::eFamilyIPv4, "0.0.0.0"},
        {"fe80::1/64", 7, CSocketAddress::eFamilyIPv6, "fe80::1"},
        {"::1", 5055, CSocketAddress::eFamilyIPv6, "::1"},
        {"ff02::1", 1, CSocketAddress::eFamilyIPv6, "ff02::1"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        const CSocketAddress address(c.text, c.port);
        EXPECT_EQ(address.family(), c.family);
        EXPECT_EQ(address.port(), c.port);
        EXPECT_EQ(address.hostText(), c.host);
        if (c.family == CSocketAddress::eFamilyIPv4)
            EXPECT_EQ(ntohs(address.ipv4().sin_port), c.port);
        else
            EXPECT_EQ(ntohs(address.ipv6().sin6_port), c.port);
    }

    // The IPv4 result leaves the IPv6 form holding only the port.
    const CSocketAddress v4("192.168.1.20", 5004);
    EXPECT_EQ(ipv4Text(v4.ipv4()), "192.168.1.20");
    // Family 0 marks the form that does not apply, yet the port is written to both forms, so a
    // caller must look at the family before using either.
    EXPECT_EQ(v4.ipv6().sin6_family, 0);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&v4.ipv6().sin6_addr));
    EXPECT_EQ(ntohs(v4.ipv6().sin6_port), 5004);
    EXPECT_EQ(v4.toString(), "192.168.1.20:5004");
    // The brackets keep the colons of an IPv6 host apart from the one before the port.
    EXPECT_EQ(CSocketAddress("::1", 80).toString(), "[::1]:80");
}

TEST(SocketAddress, NamesAreNotLookedUpByDefault)
{
    // Text that may come from a peer is taken as a numeric address only: a host name
    // is never sent to a name server and gives an unusable address.
    CLogCapture logs(kSocketLogs);
    const CSocketAddress address("localhost", 5004);
    EXPECT_EQ(address.family(), CSocketAddress::eFamilyNone);
    EXPECT_EQ(address.port(), 5004);
    // The reason is taken from the C library at run time, so the expected text follows the wording
    // of the platform.
    const std::string expected = std::string("error in socket address translation for \"localhost\": ")
                                 + gai_strerror(EAI_NONAME);
    EXPECT_TRUE(logs.has(expected)) << logs.debug();

    // Starting from a usable address shows that a failed assign does not keep the old host: family
    // and host text are cleared, and only port 5 survives.
    CSocketAddress reassigned("10.1.2.3", 5);
    EXPECT_FALSE(reassigned.assign("10.1.2.3.4"));
    EXPECT_EQ(reassigned.family(), CSocketAddress::eFamilyNone);
    EXPECT_EQ(reassigned.port(), 5);
    EXPECT_EQ(reassigned.hostText(), "");
}

TEST(SocketAddress, ResolvingFormLooksUpNames)
{
    if (!hostsFileNamesLocalhost())
        GTEST_SKIP() << "/etc/hosts does not name localhost (resolving it could ask a name server)";
    const CSocketAddress address("localhost", 5004, CSocketAddress::eResolveHostName);
    // Even with the hosts file naming localhost, the system's resolver settings may not consult
    // it, so a failed lookup skips the test.
    if (address.family() == CSocketAddress::eFamilyNone)
        GTEST_SKIP() << "the resolver does not know localhost here";
    EXPECT_EQ(address.port(), 5004);
    const std::string host = address.hostText();
    EXPECT_TRUE(host == "::1" || host.rfind("127.", 0) == 0) << host;
}

TEST(SocketAddress, WildcardComparison)
{
    struct SCase
    {
        CSocketAddress a;
        CSocketAddress b;
        bool equal;
    };
    // The loop compares a with b only, so the wildcard rows appear in both orders to show that the
    // side does not matter.
    const SCase cases[] = {
        {CSocketAddress(uint16_t(0)), CSocketAddress("10.0.0.1", 9000), true},
        {CSocketAddress("10.0.0.1", 9000), CSocketAddress(uint16_t(0)), true},
        {CSocketAddress("10.0.0.1", 0), CSocketAddress("10.0.0.1", 9000), true},
        {CSocketAddress("10.0.0.1", 9000), CSocketAddress("10.0.0.1", 0), true},
        {CSocketAddress("10.0.0.1", 9000), CSocketAddress("10.0.0.1", 9000), true},
        {CSocketAddress("10.0.0.1", 9000), CSocketAddress("10.0.0.2", 9000), false},
        {CSocketAddress("10.0.0.1", 9000), CSocketAddress("10.0.0.1", 9001), false},
        {CSocketAddress(uint16_t(9000)), CSocketAddress("10.0.0.1", 9001), false},
        {CSocketAddress("0.0.0.0", 0), CSocketAddress("::", 0), false},
        {CSocketAddress("127.0.0.1", 5), CSocketAddress("::1", 5), false},
        {CSocketAddress("::", 0), CSocketAddress("fe80::1", 7), true},
        {CSocketAddress("::1", 7), CSocketAddress("::1", 7), true},
        {CSocketAddress("::1", 7), CSocketAddress("::2", 7), false},
        {CSocketAddress("::1", 7), CSocketAddress("::1", 8), false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.a.toString() + " vs " + c.b.toString());
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(SocketAddress, UnresolvedAddressesAreNoWildcards)
{
    CLogCapture logs(kSocketLogs);
    // Port 0 would be a wildcard on a usable address, which makes this the entry most likely to
    // match too much.
    const CSocketAddress bad("no-such-host", 0);
    const CSocketAddress otherBad("other-host", 5004);
    const CSocketAddress samePort("third-host", 5004);
    ASSERT_EQ(bad.family(), CSocketAddress::eFamilyNone);

    // Port 0 on an unresolved address does not match every unresolved destination,
    // nor does a shared port make two different texts equal.
    EXPECT_FALSE(bad == otherBad);
    EXPECT_FALSE(otherBad == bad);
    EXPECT_FALSE(otherBad == samePort);
    // The same text is not enough either: with ports 0 and 5004 the two stay different, as port 0
    // loses its wildcard meaning here.
    EXPECT_FALSE(CSocketAddress("no-such-host", 0) == CSocketAddress("no-such-host", 5004));
    // Never equal to a usable address, not even the any-address.
    EXPECT_FALSE(bad == CSocketAddress(uint16_t(0)));
    EXPECT_FALSE(CSocketAddress(uint16_t(0)) == bad);
    // The very same entry is still found again (a list can remove it).
    EXPECT_TRUE(otherBad == CSocketAddress("other-host", 5004));

    // Searched as a part of the text, since the captured log may hold other messages too.
    EXPECT_NE(logs.error().find("Error in socket address - family not supported!"), std::string::npos)
        << logs.error();
}

TEST(SocketAddress, Multicast)
{
    struct SCase
    {
        const char* text;
        bool multicast;
    };
    const SCase cases[] = {
        {"239.255.255.250", true}, {"224.0.0.1", true},   {"226.1.1.1", true},
        {"240.0.0.1", false},      {"223.255.255.255", false}, {"127.0.0.1", false},
        {"ff02::1", true},         {"fe80::1", false},     {"::1", false},
        {"not-an-address", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CSocketAddress(c.text, 0).isMulticast(), c.multicast);
    }
}

TEST(SocketAddress, CopiesAreIndependent)
{
    CSocketAddress original("10.0.0.1", 9000);
    CSocketAddress copy(original);
    CSocketAddress assigned(uint16_t(1));
    assigned = original;
    // The original changes only after both copies exist, so any storage shared with them would
    // show up below. The text form of assign keeps the port, so 1234 set here must survive the
    // move to IPv6.
    original.setPort(1234);
    original.assign("::1");

    for (const CSocketAddress* address : {&copy, &assigned}) {
        EXPECT_EQ(address->family(), CSocketAddress::eFamilyIPv4);
        EXPECT_EQ(address->port(), 9000);
        EXPECT_EQ(address->hostText(), "10.0.0.1");
    }
    EXPECT_EQ(original.family(), CSocketAddress::eFamilyIPv6);
    EXPECT_EQ(original.port(), 1234);
    EXPECT_EQ(ntohs(original.ipv6().sin6_port), 1234);

    // Assigning an object to itself must not clear the host or port it is about to read.
    assigned = assigned;
    EXPECT_EQ(assigned.toString(), "10.0.0.1:9000");
}

TEST(SocketAddress, AssignFromSystemForm)
{
    sockaddr_in6 form {};
    form.sin6_family = AF_INET6;
    form.sin6_port = htons(4242);
    inet_pton(AF_INET6, "fd00::7", &form.sin6_addr);
    CSocketAddress address;
    // Unlike the text form, this assign takes the port from the structure too, converting 4242
    // from network order.
    ASSERT_TRUE(address.assign(reinterpret_cast<const sockaddr*>(&form), sizeof(form)));
    EXPECT_EQ(address.toString(), "[fd00::7]:4242");

    // Too short for its family, or another family: refused, address untouched.
    EXPECT_FALSE(address.assign(reinterpret_cast<const sockaddr*>(&form), sizeof(sockaddr_in)));
    sockaddr unknown {};
    unknown.sa_family = AF_UNIX;
    EXPECT_FALSE(address.assign(&unknown, sizeof(unknown)));
    EXPECT_FALSE(address.assign(nullptr, 0));
    // Three refusals in a row, the null pointer included, must leave host and port as first
    // assigned.
    EXPECT_EQ(address.toString(), "[fd00::7]:4242");
}

TEST(SocketAddress, LocalHostName)
{
    // The buffer is zeroed and its last byte withheld from the call, because gethostname need not
    // terminate a name it had to cut.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
    EXPECT_EQ(CSocketAddress::localHostName(), name);
}
