#pragma once
// The one way the app opens a web page: https addresses only, built on hosts from the settings; an
// empty host opens nothing.
#include <QString>
#include <QUrl>

#include <functional>

namespace hfx::shell {

class UrlOpener {
public:
    // https://<host><path> for a non-empty host that parses as one; else an empty URL.
    static QUrl pageOnHost(const QString& host, const QString& path);
    // Opens an https URL in the desktop's browser; anything else is refused. Answers whether it
    // was handed on.
    static bool open(const QUrl& url);
    // Where pages go instead of the browser (tests); nullptr restores the browser.
    static void setOpenerForTesting(std::function<void(const QUrl&)> opener);
};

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
