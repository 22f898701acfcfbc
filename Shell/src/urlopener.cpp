#include <shell/urlopener.h>

#include <platform/userdefaults.h>

#include <QCoreApplication>
#include <QDesktopServices>

namespace hfx::shell {
namespace {

std::function<void(const QUrl&)>& testOpener()
{
    static std::function<void(const QUrl&)> opener;
    return opener;
}

QString setting(const QString& key)
{
    return hfx::UserDefaults::standard().stringValue(key).value_or(QString()).trimmed();
}

} // namespace

QUrl UrlOpener::pageOnHost(const QString& host, const QString& path)
{
    if (host.trimmed().isEmpty())
        return {};
    QUrl url(QStringLiteral("https://") + host.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return {};
    url.setPath(path);
    return url;
}

bool UrlOpener::open(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return false;
    if (testOpener()) {
        testOpener()(url);
        return true;
    }
    return QDesktopServices::openUrl(url);
}

void UrlOpener::setOpenerForTesting(std::function<void(const QUrl&)> opener)
{
    testOpener() = std::move(opener);
}

QString AppSettings::storeLookupHost() { return setting(storeLookupHostKey()); }
QString AppSettings::productSiteHost() { return setting(productSiteHostKey()); }

QUrl AppSettings::accessoryShopUrl()
{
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
