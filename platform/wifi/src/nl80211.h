#pragma once
// nl80211 queries over generic netlink (inside the Wi-Fi information; open to its tests).
#include <QString>

#include <optional>
#include <utility>

namespace hfx::detail {

// The generic netlink family id for name, or nothing when the kernel has no such family.
std::optional<quint16> genericNetlinkFamily(const char* name);
// SSID and BSSID of the network the wireless interface is associated with; nothing for an
// interface that is not wireless, not associated or not there. Waits at most about a second.
std::optional<std::pair<QString, QString>> associatedNetwork(const QString& ifname);

} // namespace hfx::detail
