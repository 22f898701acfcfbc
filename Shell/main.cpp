<<<<<<< HEAD
// The HARPFOX app: discovery, the line manager and the main shell over the stored profile.
//   harpfox [--phone | --tablet]
#include <ui/alertmanager.h>
#include <ui/managelines.h>
#include <ui/onlineviewcontroller.h>
#include <ui/storyboard.h>
#include <ui/texts.h>

#include <HFXAudioController.h>
#include <lines/hfxlinemanager.h>
#include <lines/hfxlineme.h>
#include <network/hfxreva.h>
#include <network/hfxwifiobserver.h>
#include <platform/notificationcenter.h>

#include <QApplication>
#include <QCommandLineParser>

#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("HARPFOX"));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("A walkie-talkie for everyone on the LAN."));
    options.addHelpOption();
    const QCommandLineOption phone(QStringLiteral("phone"), QStringLiteral("Phone layout and a limit of 6 lines."));
    const QCommandLineOption tablet(QStringLiteral("tablet"), QStringLiteral("Tablet layout and a limit of 12 lines (default)."));
    options.addOption(phone);
    options.addOption(tablet);
    options.process(app);
    const bool isPhone = options.isSet(phone) && !options.isSet(tablet);
    hfx::ui::Device::setTablet(!isPhone);
    HFXLineManager::setPhoneIdiom(isPhone);

    HFXWifiObserver::sharedObserver();
    HFXLineManager& manager = HFXLineManager::sharedManager();
    AlertManager::setOutputVolumeControl(
        [] {
            auto controller = HFXAudioControllerFactory::currentWifiController();
            return controller ? controller->masterOutputVolume() : 1.0f;
        },
        [](float volume) {
            if (auto controller = HFXAudioControllerFactory::currentWifiController())
                controller->setMasterOutputVolume(volume);
        });
    HFXStoryboard::registerScreen(QStringLiteral("lineManagement"),
                                  [&manager](QWidget* parent) { return new HFXLineManagementViewController(manager, parent); });

    HFXReva* reva = nullptr;
    if (const auto id = HFXLineMe::globalMe().deviceId())
        reva = HFXReva::sharedRevaOnMainQueueWithMyId(*id);
    if (reva)
        reva->startDiscovery();
    // Discovery follows the network: a new network restarts it, no network stops it.
    std::vector<hfx::ObserverToken> tokens;
    auto onNetwork = [reva](const hfx::Notification& n) {
        if (!reva)
            return;
        if (n.name == QLatin1String("hfxnet.wifiobserver.connected") || n.name == QLatin1String("hfxnet.wifi.ssidChange")) {
            reva->stopDiscovery();
            reva->reboot();
            reva->startDiscovery();
        } else if (n.name == QLatin1String("hfxnet.wifiobserver.disconnected")) {
            reva->stopDiscovery();
        }
    };
    for (const char* name : {"hfxnet.wifiobserver.connected", "hfxnet.wifiobserver.disconnected", "hfxnet.wifi.ssidChange"})
        tokens.push_back(hfx::ObserverToken::observe(QString::fromLatin1(name), nullptr, onNetwork));

    HFXOnLineViewController shell;
    shell.setWindowTitle(QStringLiteral("HARPFOX"));
    shell.resize(isPhone ? QSize(375, 667) : QSize(1024, 768));
    shell.show();
    const int result = app.exec();
    tokens.clear();
    return result;
=======
// The app's entry: one application, its delegate, the event loop.
#include <shell/appdelegate.h>

#include <QApplication>

int main(int argc, char** argv)
{
    return HFXAppDelegate::runApplication(argc, argv);
>>>>>>> screens3
}
