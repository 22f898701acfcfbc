#pragma once
// Watches the current network every 0.5 s and posts, with the observer as object:
// "hfxnet.wifi.enabled", "hfxnet.wifi.disabled", "hfxnet.wifi.ssidChange",
// "hfxnet.wifi.bssidChange", "hfxnet.wifiobserver.connected", "hfxnet.wifiobserver.disconnected".
// Main thread only.
#include <platform/wifiinfo.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace hfx {
class Timer;
}

class HFXWifiObserver {
public:
    using Source = std::function<hfx::WifiSnapshot()>;

    // The app's observer over the shared Wi-Fi monitor, created on first use.
    static HFXWifiObserver& sharedObserver();

    // source: one query of the platform (each call a fresh reading).
    explicit HFXWifiObserver(Source source);
    ~HFXWifiObserver();
    HFXWifiObserver(const HFXWifiObserver&) = delete;
    HFXWifiObserver& operator=(const HFXWifiObserver&) = delete;

    bool isWiFiEnabled() const;
    bool isWiFiConnected() const;
    std::optional<hfx::WifiNetwork> wifiDetails() const;
    std::optional<QString> SSID() const;
    std::optional<QString> BSSID() const;

    // One poll; the timer calls it.
    void checkWifiState();

private:
    void post(const QString& name);

    Source m_source;
    std::shared_ptr<hfx::Timer> m_checkTimer;
    std::optional<QString> m_lastSSID;
    std::optional<QString> m_lastBSSID;
    bool m_lastStateWasWifiEnabled = false;
    bool m_lastStateWasWifiConnected = false;
};
