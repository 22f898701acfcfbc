// The current network on this machine and inside a network namespace with one veth.
#include <platform/wifiinfo.h>

#include "../src/nl80211.h"

#include <hfxtest/netns.h>
#include <hfxtest/wait.h>

#include <gmock/gmock.h>

#include <QDir>

#include <linux/genetlink.h>
#include <QRegularExpression>
#include <QTemporaryDir>

using hfx::WifiInfo;
using hfx::WifiMonitor;
using hfx::WifiSnapshot;

namespace {

// Checks network reading from a single read on the host up to a monitor that keeps polling. The
// first two tests run anywhere: one reads the machine's own network, the other asks the kernel
// over netlink. The last two need root and skip without it; they build a namespace in which a veth
// end called eth0 plays the network, change it with ip commands and compare the next snapshot.
const QRegularExpression kMac(QStringLiteral("^[0-9a-f]{2}(:[0-9a-f]{2}){5}$"));

TEST(WifiInfo, ReadsThisMachine)
{
    const WifiSnapshot s = WifiInfo::readNow(QString());
    // Asserted before the early return, so even a machine without a network has to deliver a
    // readable interface list.
    ASSERT_TRUE(s.listReadable);
    if (!s.connected())
        return; // a machine without a LAN interface: nothing more to compare
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.network->interfaceName.isEmpty());
    EXPECT_NE(s.network->interfaceName, "lo");
    if (!s.network->wireless) {
        // A wired network has no SSID or access point, so the interface name and its MAC address
        // fill those two fields.
        EXPECT_EQ(s.ssid(), s.network->interfaceName);
        EXPECT_TRUE(kMac.match(s.network->bssid).hasMatch()) << s.network->bssid.toStdString();
    }
    // Pinned to the interface found, the same network; pinned to loopback or to nothing that
    // exists, no network.
    EXPECT_EQ(WifiInfo::readNow(s.network->interfaceName).ssid(), s.ssid());
    EXPECT_FALSE(WifiInfo::readNow(QStringLiteral("lo")).connected());
    EXPECT_FALSE(WifiInfo::readNow(QStringLiteral("hfx-no-such-if")).connected());
    EXPECT_FALSE(WifiInfo::readNow(QStringLiteral("hfx-no-such-if")).enabled);
}

TEST(WifiNetlink, QueriesTheKernelAndAnswersNothingForWiredInterfaces)
{
    // The controller family always exists under its fixed id; a made-up one does not.
    EXPECT_EQ(hfx::detail::genericNetlinkFamily("nlctrl"), std::optional<quint16>(GENL_ID_CTRL));
    EXPECT_FALSE(hfx::detail::genericNetlinkFamily("hfx-no-such-family").has_value());
    // Not wireless, not there: no network, and no hang.
    EXPECT_FALSE(hfx::detail::associatedNetwork(QStringLiteral("lo")).has_value());
    EXPECT_FALSE(hfx::detail::associatedNetwork(QStringLiteral("hfx-no-such-if")).has_value());
}

TEST(WifiInfo, VethInANamespaceStandsInForTheNetwork)
{
    if (!hfx::test::isRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    hfx::test::CNetnsLab lab(QStringLiteral("w"), 1);
    ASSERT_TRUE(lab.ok()) << lab.error().toStdString();
    QString linkText;
    ASSERT_TRUE(hfx::test::runIp({"-n", lab.peer(0), "-o", "link", "show", "eth0"}, &linkText));
    // captured(1) is an empty string when nothing matches, which the next assertion turns into a
    // failure that shows the ip output.
    const QString mac = QRegularExpression(QStringLiteral("link/ether ([0-9a-f:]{17})")).match(linkText).captured(1);
    ASSERT_FALSE(mac.isEmpty()) << linkText.toStdString();

    struct Case {
        const char* name;
        QStringList ipBefore; // run in the namespace before the read
        QString pinned;
        bool enabled;
        bool connected;
    };
    // The order matters, because all cases share one namespace and nothing is undone between them.
    // The flushed address is still gone when the interface goes down, so the cases that expect a
    // connection come first.
    const std::vector<Case> cases = {
        {"automatic", {}, {}, true, true},
        {"pinned to eth0", {}, QStringLiteral("eth0"), true, true},
        {"pinned to loopback", {}, QStringLiteral("lo"), false, false},
        {"no IPv4 address", {"addr", "flush", "dev", "eth0"}, {}, true, false},
        {"interface down", {"link", "set", "eth0", "down"}, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.ipBefore.isEmpty()) {
            ASSERT_TRUE(hfx::test::runIp(QStringList{"-n", lab.peer(0)} + c.ipBefore));
        }
        // Made after the ip command and destroyed at the end of each pass, so the guard covers
        // just the read and its checks.
        hfx::test::CNetnsEnter inside(lab.peer(0));
        ASSERT_TRUE(inside.ok());
        const WifiSnapshot s = WifiInfo::readNow(c.pinned);
        EXPECT_TRUE(s.listReadable);
        EXPECT_EQ(s.enabled, c.enabled);
        // Fatal on a mismatch, because the branch below dereferences s.network.
        ASSERT_EQ(s.connected(), c.connected);
        if (c.connected) {
            EXPECT_EQ(s.network->interfaceName, "eth0");
            EXPECT_EQ(s.ssid(), "eth0");
            EXPECT_EQ(s.bssid(), mac);
            EXPECT_FALSE(s.network->wireless);
        } else {
            EXPECT_FALSE(s.ssid().has_value());
            EXPECT_FALSE(s.bssid().has_value());
        }
    }
}

TEST(WifiMonitor, PollsInItsNamespaceAndFollowsThePin)
{
    if (!hfx::test::isRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    // Declared before the lab and the monitor, so the directory is removed after both are gone.
    QTemporaryDir home;
    qputenv("HARPFOX_HOME", home.path().toLocal8Bit());
    hfx::test::CNetnsLab lab(QStringLiteral("m"), 1);
    ASSERT_TRUE(lab.ok()) << lab.error().toStdString();

    // Declared outside the block so that the monitor outlives the guard: it is made inside the
    // namespace, and its later polls must still see eth0 there.
    std::unique_ptr<WifiMonitor> monitor;
    {
        hfx::test::CNetnsEnter inside(lab.peer(0));
        ASSERT_TRUE(inside.ok());
        monitor = std::make_unique<WifiMonitor>(0.05);
    }
    // A generation above zero shows that a poll has delivered, so latest() holds a real snapshot
    // from here on.
    ASSERT_TRUE(hfx::test::waitFor([&] { return monitor->generation() > 0; }));
    EXPECT_EQ(monitor->latest().ssid(), "eth0");

    monitor->setPinnedInterface(QStringLiteral("lo"));
    ASSERT_TRUE(hfx::test::waitFor([&] { return !monitor->latest().connected(); }));
    // An empty optional lifts the pin, and the automatic choice finds eth0 again.
    monitor->setPinnedInterface(std::nullopt);
    ASSERT_TRUE(hfx::test::waitFor([&] { return monitor->latest().connected(); }));

    // A change in the namespace shows in a later poll.
    ASSERT_TRUE(hfx::test::runIp({"-n", lab.peer(0), "link", "set", "eth0", "down"}));
    ASSERT_TRUE(hfx::test::waitFor([&] { return !monitor->latest().enabled; }));
    // Ends the monitor while the lab's namespace still exists.
    monitor.reset();
}

} // namespace
