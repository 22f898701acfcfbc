#include <ui/app/applifecycle.h>

#include <platform/hfxsystemlog.h>

#include <QDesktopServices>
#include <QUrl>

namespace hfx::ui {

namespace {
std::function<void(const QUrl&)>& handler()
{
    static std::function<void(const QUrl&)> h;
    return h;
}
} // namespace

bool UrlOpener::isWellFormedHttps(const QString& address)
{
    if (address.isEmpty())
        return false;
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty();
}

bool UrlOpener::open(const QString& address)
{
    if (!isWellFormedHttps(address)) {
        if (!address.isEmpty())
            HFXLog::warning(HFXLog::ui(), QStringLiteral("Not opening an address that is no well-formed https address"));
        return false;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (handler())
        handler()(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

void UrlOpener::setHandlerForTesting(std::function<void(const QUrl&)> h)
{
    handler() = std::move(h);
}

} // namespace hfx::ui
