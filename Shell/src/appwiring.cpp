#include <shell/appwiring.h>

#include <shell/settings.h>
#include <shell/shellservices.h>

#include <HFXAudioController.h>
#include <lines/hfxlinemanager.h>
#include <lines/hfxlineme.h>
#include <network/hfxreva.h>
#include <network/hfxwifiobserver.h>
#include <ui/alertmanager.h>
#include <ui/onlineviewcontroller.h>
#include <ui/storyboard.h>
#include <ui/texts.h>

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
    s.makeMainScreen = [](QWidget* parent) -> QWidget* { return new HFXOnLineViewController(parent); };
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
