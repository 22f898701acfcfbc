/*
 * Builds and opens web pages from hosts and addresses kept in the user defaults, and supplies the
 * app's identifier and version. Values are trimmed and checked on each read; an unusable one
 * yields an empty URL, which openPage() refuses.
 */
#include <shell/urlopener.h>

#include <platform/userdefaults.h>

#include <ui/app/applifecycle.h>

#include <QCoreApplication>

namespace hfx::shell {
namespace {

QString setting(const QString& key)
{
    return hfx::UserDefaults::standard().stringValue(key).value_or(QString()).trimmed();
}

} // namespace

QUrl pageOnHost(const QString& host, const QString& path)
{
    if (host.trimmed().isEmpty())
        return {};
    QUrl url(QStringLiteral("https://") + host.trimmed(), QUrl::StrictMode);
    // Accepts a bare host, optionally with a port. Even a trailing slash is refused, since it
    // gives the URL a path.
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return {};
    url.setPath(path);
    return url;
}

bool openPage(const QUrl& url)
{
    return !url.isEmpty() && hfx::ui::UrlOpener::open(url.toString(QUrl::FullyEncoded));
}

QString AppSettings::storeLookupHost() { return setting(storeLookupHostKey()); }
QString AppSettings::productSiteHost() { return setting(productSiteHostKey()); }

QUrl AppSettings::accessoryShopUrl()
{
    // Unlike pageOnHost(), a whole address with path and query is allowed, but it must be https
    // and name a host.
    const QUrl url(setting(accessoryShopUrlKey()), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() ? url : QUrl();
}

QString AppSettings::bundleIdentifier()
{
    return QStringLiteral("net.harpfox.desktop");
}

QString AppSettings::currentVersion()
{
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral("1.0") : v;
}

} // namespace hfx::shell
