#pragma once
// The addresses the shell opens, built on hosts from the settings; an empty host gives no address
// (and the app's URL opener opens nothing for it).
#include <QString>
#include <QUrl>

namespace hfx::shell {

// https://<host><path> for a non-empty host that parses as one (a port allowed); else an empty URL.
QUrl pageOnHost(const QString& host, const QString& path);
// Hands an address to the app's URL opener (https only); answers whether it was opened.
bool openPage(const QUrl& url);

// Settings of the app (user defaults; empty by default, which switches the feature off).
class AppSettings {
public:
    // Host (and optional port) of the store's lookup service.
    static QString storeLookupHost();
    // Host of the product site (terms and FAQ pages).
    static QString productSiteHost();
    // Full https address of the accessory page.
    static QUrl accessoryShopUrl();

    static QString storeLookupHostKey() { return QStringLiteral("storeLookupHost"); }
    static QString productSiteHostKey() { return QStringLiteral("productSiteHost"); }
    static QString accessoryShopUrlKey() { return QStringLiteral("accessoryShopUrl"); }

    // The app's bundle identifier and version as the store knows them.
    static QString bundleIdentifier();
    static QString currentVersion();
};

} // namespace hfx::shell
