#pragma once
// The current network, read from the interface list (getifaddrs) and, for a wireless
// interface, from nl80211.
//
// The "current network" is the up, running, multicast-capable, non-loopback interface with an
// IPv4 address: the one pinned by the user default "wifiInterface" when that is set (and then
// only that one), else the one that holds the IPv4 default route, else an associated wireless
// one, else the first such interface. On a wireless interface the SSID and BSSID are the
// associated network's (none while not associated); on a wired or virtual interface its name
// stands in for the SSID and its hardware address ("aa:bb:cc:dd:ee:ff") for the BSSID.
//
//   hfx::WifiSnapshot s = hfx::WifiInfo::readNow();     // blocking read, any thread
//   hfx::WifiMonitor& m = hfx::WifiMonitor::shared();   // polls on its own thread every 0.5 s
//   m.latest().connected(); m.latest().ssid();          // main thread: the cached result, at once
//
// A WifiMonitor reads in the network namespace of the thread that made it.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace hfx {

struct WifiNetwork {
    QString interfaceName;
    QString ssid;
    QString bssid;
    bool wireless = false;
};

struct WifiSnapshot {
    bool listReadable = false;  // the interface list could be read
    bool enabled = false;       // some usable interface (or the pinned one) is up
    std::optional<WifiNetwork> network; // the current network, none when not connected

    bool connected() const { return network.has_value(); }
    std::optional<QString> ssid() const { return network ? std::optional<QString>(network->ssid) : std::nullopt; }
    std::optional<QString> bssid() const { return network ? std::optional<QString>(network->bssid) : std::nullopt; }
};

class WifiInfo {
public:
    // The user default that pins the interface by name.
    static QString pinnedInterfaceKey();
    // Reads the interfaces now (blocks for at most about a second on a wireless query).
    // pinned: an interface name, or empty for the automatic choice.
    static WifiSnapshot readNow(const QString& pinned);
    // As above with the pin from the user defaults.
    static WifiSnapshot readNow();
};

class WifiMonitor {
public:
    // The app's monitor, started on first use.
    static WifiMonitor& shared();

    // Reads once on the calling thread, then polls every interval seconds on its own thread.
    explicit WifiMonitor(double interval = 0.5);
    ~WifiMonitor();
    WifiMonitor(const WifiMonitor&) = delete;
    WifiMonitor& operator=(const WifiMonitor&) = delete;

    // The result of the last completed read.
    WifiSnapshot latest() const;
    // Number of reads completed so far.
    quint64 generation() const;
    // Asks for a read now, without waiting for it.
    void refresh();
    // Replaces the pin from the user defaults (nothing or empty text: automatic); takes effect at
    // the next read, which it asks for.
    void setPinnedInterface(std::optional<QString> name);

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> d;
};

} // namespace hfx
