/*
 * Polls the Wi-Fi state every half second and posts a notification through the default
 * notification center when it differs from the last poll. Each query calls the injected source
 * afresh, so one poll may read several snapshots. checkWifiState() handles the enabled flag first
 * and then the network, comparing both with the last-state members, which it updates after
 * posting. The constructor starts the timer and the destructor stops it.
 */
#include <network/hfxwifiobserver.h>

#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/timer.h>

HFXWifiObserver& HFXWifiObserver::sharedObserver()
{
    // Allocated once and not deleted here, so the destructor does not run at program exit.
    static HFXWifiObserver* shared = new HFXWifiObserver([] { return hfx::WifiMonitor::shared().latest(); });
    return *shared;
}

HFXWifiObserver::HFXWifiObserver(Source source) : m_source(std::move(source))
{
    // Starting on a connected network counts as already known, so the first poll posts neither
    // enabled nor connected for it.
    if (isWiFiEnabled() && isWiFiConnected()) {
        m_lastStateWasWifiEnabled = true;
        m_lastStateWasWifiConnected = true;
    }
    m_checkTimer = hfx::Timer::schedule(0.5, true, [this] { checkWifiState(); });
}

HFXWifiObserver::~HFXWifiObserver()
{
    m_checkTimer->invalidate();
}

bool HFXWifiObserver::isWiFiEnabled() const
{
    const hfx::WifiSnapshot s = m_source();
    return s.listReadable && s.enabled;
}

std::optional<hfx::WifiNetwork> HFXWifiObserver::wifiDetails() const
{
    return m_source().network;
}

bool HFXWifiObserver::isWiFiConnected() const
{
    return wifiDetails().has_value();
}

std::optional<QString> HFXWifiObserver::SSID() const
{
    const auto details = wifiDetails();
    return details ? std::optional<QString>(details->ssid) : std::nullopt;
}

std::optional<QString> HFXWifiObserver::BSSID() const
{
    const auto details = wifiDetails();
    return details ? std::optional<QString>(details->bssid) : std::nullopt;
}

void HFXWifiObserver::post(const QString& name)
{
    hfx::NotificationCenter::defaultCenter().post(name, this);
}

void HFXWifiObserver::checkWifiState()
{
    if (isWiFiEnabled() && !m_lastStateWasWifiEnabled) {
        post(hfx::notification::kWifiEnabled);
        m_lastStateWasWifiEnabled = true;
    } else if (isWiFiEnabled()) {
        // enabled as before
    } else if (m_lastStateWasWifiEnabled) {
        post(hfx::notification::kWifiDisabled);
        m_lastStateWasWifiEnabled = false;
        // A disconnect that comes with this is posted on the next poll, half a second later, since
        // this one ends here.
        return;
    }

    const auto details = wifiDetails();
    if (details) {
        // The first values are taken on the first connected poll, so a change is a change
        // from a network that was seen.
        if (m_lastSSID && *m_lastSSID != details->ssid) {
            // m_lastSSID survives a disconnect: rejoining with the same SSID and BSSID posts
            // connected, while joining another network posts the SSID change instead.
            post(hfx::notification::kWifiSsidChange);
            m_lastSSID = details->ssid;
            m_lastBSSID = details->bssid;
        } else if (m_lastBSSID && *m_lastBSSID != details->bssid) {
            post(hfx::notification::kWifiBssidChange);
            m_lastBSSID = details->bssid;
        } else {
            if (!m_lastStateWasWifiConnected)
                post(hfx::notification::kWifiConnected);
            m_lastSSID = details->ssid;
            m_lastBSSID = details->bssid;
        }
        m_lastStateWasWifiEnabled = true;
        m_lastStateWasWifiConnected = true;
        return;
    }
    if (isWiFiConnected())
        return;
    if (m_lastStateWasWifiConnected) {
        post(hfx::notification::kWifiDisconnected);
        m_lastStateWasWifiConnected = false;
    }
}
