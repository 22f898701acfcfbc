// The Wi-Fi observer's polls over scripted readings of the platform, one table row per story.
#include <network/hfxwifiobserver.h>

#include <platform/clock.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Drives the Wi-Fi observer with snapshots that the tests hand it through a lambda. The small
// builders make those snapshots, growing from off to on to joined. The table test swaps the
// snapshot, moves a test clock on and records which Wi-Fi notifications come out, then compares
// the record with the row. The accessor test swaps the snapshot and asks the observer directly.
hfx::WifiSnapshot off()
{
    hfx::WifiSnapshot s;
    s.listReadable = true;
    return s;
}
hfx::WifiSnapshot on()
{
    hfx::WifiSnapshot s = off();
    s.enabled = true;
    return s;
}
// The default BSSID stays the same between calls, so going from joined("home") to joined("work")
// changes the SSID alone, and that row expects no BSSID notification.
hfx::WifiSnapshot joined(const QString& ssid, const QString& bssid = QStringLiteral("aa:bb:cc:dd:ee:01"))
{
    hfx::WifiSnapshot s = on();
    s.network = hfx::WifiNetwork{QStringLiteral("wlan0"), ssid, bssid, true};
    return s;
}
hfx::WifiSnapshot unreadable()
{
    return hfx::WifiSnapshot{};
}

struct Story {
    const char* what;
    hfx::WifiSnapshot atStart;
    std::vector<hfx::WifiSnapshot> polls; // the platform's state during each further poll
    QStringList expected;                  // posted names, in order, "|" between polls
};

const QString kSep = QStringLiteral("|");

TEST(HFXWifiObserver, PollsPostWhatChanged)
{
    // One change may take two polls to be told: after joined then off, the disabled name is due in
    // the second poll and the disconnected name in the third, although both polls read the same
    // snapshot.
    const Story stories[] = {
        {"enabled and connected at start", joined("home"), {joined("home"), joined("home")}, {"|", "|"}},
        {"enabled, joined later", on(), {on(), joined("home"), joined("home")},
         {hfx::notification::kWifiEnabled, "|", hfx::notification::kWifiConnected, "|", "|"}},
        {"off until switched on", off(), {off(), off(), on()}, {"|", "|", hfx::notification::kWifiEnabled, "|"}},
        {"unreadable list counts as off", unreadable(), {unreadable(), on()}, {"|", hfx::notification::kWifiEnabled, "|"}},
        {"switched off while connected", joined("home"), {joined("home"), off(), off()},
         {"|", hfx::notification::kWifiDisabled, "|", hfx::notification::kWifiDisconnected, "|"}},
        {"left and rejoined the same network", joined("home"), {joined("home"), on(), on(), joined("home"), joined("home")},
         {"|", hfx::notification::kWifiDisconnected, "|", "|", hfx::notification::kWifiConnected, "|", "|"}},
        {"another network", joined("home"), {joined("home"), joined("work"), joined("work")},
         {"|", hfx::notification::kWifiSsidChange, "|", "|"}},
        {"another access point", joined("home"), {joined("home"), joined("home", "aa:bb:cc:dd:ee:02"), joined("home", "aa:bb:cc:dd:ee:02")},
         {"|", hfx::notification::kWifiBssidChange, "|", "|"}},
    };
    for (const Story& story : stories) {
        SCOPED_TRACE(story.what);
        hfx::TestClock clock;
        hfx::WifiSnapshot current = story.atStart;
        QStringList posted;
        hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
            QString(), nullptr, [&](const hfx::Notification& n) {
                if (n.name.startsWith(hfx::notification::kPrefix + "wifi"))
                    posted << n.name;
            }));
        // Built after the token, so names posted during construction are recorded as well; they
        // fall into the group before the first "|".
        HFXWifiObserver observer([&] { return current; });
        for (const auto& state : story.polls) {
            current = state;
            // The table counts on one poll per step. Two polls in one step would put the disabled
            // and disconnected names into the same group and fail the switched-off row.
            clock.advance(0.5);
            posted << kSep;
        }
        EXPECT_EQ(posted, story.expected) << posted.join(' ').toStdString();
    }
}

TEST(HFXWifiObserver, AccessorsFollowThePlatform)
{
    hfx::WifiSnapshot current = on();
    HFXWifiObserver observer([&] { return current; });
    EXPECT_TRUE(observer.isWiFiEnabled());
    EXPECT_FALSE(observer.isWiFiConnected());
    EXPECT_FALSE(observer.SSID());
    EXPECT_FALSE(observer.BSSID());
    current = joined("home");
    // No clock is moved after the swap, so the accessors must take a fresh reading instead of
    // repeating an earlier one.
    EXPECT_TRUE(observer.isWiFiConnected());
    // A missing SSID becomes an empty string here and fails the comparison, where dereferencing
    // the empty optional would be undefined.
    EXPECT_EQ(observer.SSID().value_or(QString()), "home");
    EXPECT_EQ(observer.BSSID().value_or(QString()), "aa:bb:cc:dd:ee:01");
}

} // namespace
