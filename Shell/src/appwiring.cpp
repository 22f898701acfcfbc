#include <shell/appwiring.h>

#include <shell/appdelegate.h>
#include <shell/howtoquit.h>
#include <shell/settings.h>
#include <shell/walkthrough.h>
#include <shell/shellservices.h>

#include <HFXAudioController.h>
#include <lines/hfxlinemanager.h>
#include <lines/hfxlineme.h>
#include <network/hfxreva.h>
#include <network/hfxwifiobserver.h>
#include <ui/alertmanager.h>
#include <ui/drawercontainer.h>
#include <ui/onlineviewcontroller.h>
#include <ui/storyboard.h>
#include <ui/texts.h>

#include <QPointer>

namespace hfx::shell {

namespace {
HFXReva* discovery()
{
    const std::optional<QUuid> id = HFXLineMe::globalMe().deviceId();
    return id ? HFXReva::sharedRevaOnMainQueueWithMyId(*id) : nullptr;
}
} // namespace

void wireAppServices()
{
    Services& s = services();
    s.showAlertUpdateReminder = [](QWidget* v) { AlertManager::showAlertUpdateReminder(v); };
    s.showAlertNewVersionAvailable = [](QWidget* v, const QString& url, const QString& version) {
        AlertManager::showAlertNewVersionAvailable(v, url, version);
    };
    s.showAlertRevaFail = [](QWidget* v) { AlertManager::showAlertRevaFail(v); };
    s.networkUnsupported = [] {
        HFXReva* reva = discovery();
        return reva && reva->networkUnsupported();
    };
    s.currentSsid = [] { return HFXWifiObserver::sharedObserver().SSID(); };
    s.cleanupAudioController = [] { HFXAudioControllerFactory::cleanup(); };
    s.startWifiObserver = [] { HFXWifiObserver::sharedObserver(); };
    s.startAudioFeedback = [] {
        // The spoken feedback would take the line manager here; the manager is made all the same.
        HFXLineManager::setPhoneIdiom(!hfx::ui::Device::isTablet());
        HFXLineManager::sharedManager();
    };
    s.makeMainScreen = [](QWidget* parent) -> QWidget* {
        auto* shell = new HFXOnLineViewController(parent);
        // The how-to-quit hint: the open drawer closes, then the walkthrough opens at the page.
        QPointer<HFXOnLineViewController> guard(shell);
        QPointer<QWidget> window(parent);
        new HFXHowToQuitHint([guard, window](unsigned page) {
            auto open = [window, page] {
                auto* app = qobject_cast<HFXAppWindow*>(window.data());
                if (!app)
                    return;
                auto* walkthrough = qobject_cast<HFXWalkthroughContentViewController*>(
                    app->instantiateViewController(QStringLiteral("Walkthrough")));
                if (!walkthrough)
                    return;
                walkthrough->jumpToPage(page);
                app->present(walkthrough);
            };
            if (guard && guard->rightDrawerController())
                guard->rightDrawerController()->closeDrawerAnimated(true, [open](bool) { open(); });
            else
                open();
        }, shell);
        return shell;
    };
    auto& p = s.profile;
    p.displayName = [] { return HFXLineMe::globalMe().displayName(); };
    p.setDisplayName = [](const QString& name) { HFXLineMe::globalMe().setDisplayName(name); };
    p.roleName = [] { return HFXLineMe::globalMe().roleName(); };
    p.setRoleName = [](const QString& role) { HFXLineMe::globalMe().setRoleName(role); };
    p.avatarFull = [] { return HFXLineMe::globalMe().avatarFull(); };
    p.saveAvatar = [](const QImage& image, QSize size) { HFXLineMe::globalMe().saveAvatar(image, size); };
    p.deleteAvatar = [] { HFXLineMe::globalMe().deleteAvatar(); };
    HFXStoryboard::registerScreen(QStringLiteral("settings"), [](QWidget* parent) { return new HFXSettingsViewController(parent); });
}

} // namespace hfx::shell
