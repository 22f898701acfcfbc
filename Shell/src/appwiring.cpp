/*
 * Connects the shell's service table and the screen registry to the concrete managers, so that
 * screens reach lines, audio, network and alerts through callbacks and storyboard names.
 * wireAppServices stores the callbacks and registers the screen makers; the work behind them runs
 * later, when a callback is called or a screen is asked for. The helpers in the unnamed namespace
 * hold what these callbacks share: two adapters over the one line manager, and a feedback object
 * that the application owns. wireAppServices therefore has to run before the first use of a
 * service or of a registered screen name.
 */
#include <shell/appwiring.h>

#include <shell/appdelegate.h>
#include <shell/howtoquit.h>
#include <shell/settings.h>
#include <shell/walkthrough.h>
#include <shell/shellservices.h>

#include <voice/HFXAudioController.h>
#include <voice/HFXSpeechOutput.h>
#include <lines/manager/hfxlinemanager.h>
#include <lines/core/hfxlineme.h>
#include <network/hfxreva.h>
#include <network/packetprocessors.h>
#include <network/hfxwifiobserver.h>
#include <ui/alerts/alertmanager.h>
#include <ui/main/drawercontainer.h>
#include <ui/feedback/hfxaudiofeedback.h>
#include <ui/feedback/hfxbatterymonitor.h>
#include <ui/groups/hfxmanagegroupsviewcontroller.h>
#include <ui/feedback/hfxmprisplayer.h>
#include <ui/talk/linecollectionviewcontroller.h>
#include <ui/talk/linemanagertalksource.h>
#include <ui/management/managelines.h>
#include <ui/main/onlineviewcontroller.h>
#include <ui/main/storyboard.h>
#include <ui/controls/texts.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace hfx::shell {

namespace {
// Gives null while this device has no id yet, so a caller tests the pointer before using it.
HFXReva* discovery()
{
    const std::optional<QUuid> id = HFXLineMe::globalMe().deviceId();
    return id ? HFXReva::sharedRevaOnMainQueueWithMyId(*id) : nullptr;
}

// The line manager as the talk screen's and the spoken feedback's source, and as the groups
// drawer's; both live as long as the manager.
HFXLineManagerTalkSource& talkSource()
{
    // Built at the first call, which is also when the shared line manager is asked for.
    static HFXLineManagerTalkSource source(HFXLineManager::sharedManager());
    return source;
}

HFXLineManagerGroupsSource& groupsSource()
{
    static HFXLineManagerGroupsSource source(HFXLineManager::sharedManager());
    return source;
}

// The spoken feedback and the media-key player, made once, owned by the application and gone
// before it: the feedback goes first, as it listens to the battery monitor.
class Feedback : public QObject {
public:
    explicit Feedback(QObject* parent) : QObject(parent)
    {
        // The battery monitor is a QObject child of this object, while the speech is held by the
        // unique_ptr; that split lets the speech be dropped on its own, ahead of the monitor it
        // listens to.
        m_speech = std::make_unique<HFXAudioFeedback>(talkSource(), new HFXBatteryMonitor(this), std::make_shared<HFXSpeechOutput>());
        new HFXMprisPlayer(this);
        // Before the audio controller is cleaned up at quitting.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_speech.reset(); });
    }
    // This body runs before QObject's destructor deletes the children, so the battery monitor
    // still exists here. After a normal quit the pointer is already null and the reset does
    // nothing.
    ~Feedback() override { m_speech.reset(); }

private:
    std::unique_ptr<HFXAudioFeedback> m_speech;
};

// The QPointer turns null by itself when the application deletes the feedback, so a later test of
// it cannot meet a dangling pointer.
QPointer<Feedback>& feedback()
{
    static QPointer<Feedback> f;
    return f;
}

// Hands the screen its three discovery actions as callbacks; the device id is looked up at the
// time of each call, so an id that comes later is still found.
QWidget* makeLineCollection(QWidget* parent)
{
    LineCollectionViewController::Discovery d;
    // Started at first and again whenever the network comes: a discovery that could not be made
    // without a network is made then.
    d.start = [] {
        const std::optional<QUuid> id = HFXLineMe::globalMe().deviceId();
        if (HFXReva* reva = id ? HFXReva::restartedSharedRevaWithMyId(*id) : nullptr)
            reva->startDiscovery();
    };
    d.stop = [] {
        if (HFXReva* reva = discovery())
            reva->stopDiscovery();
    };
    d.reboot = [] {
        if (HFXReva* reva = discovery())
            reva->reboot();
    };
    auto* collection = new LineCollectionViewController(talkSource(), std::move(d), parent);
    // The same name under which wireAppServices registers this maker.
    collection->setObjectName(QStringLiteral("mainViewController"));
    // The main shell finds the drawer buttons by these names.
    collection->btnManageLines()->setObjectName(QStringLiteral("btnManageLines"));
    collection->btnManageGroups()->setObjectName(QStringLiteral("btnManageGroups"));
    return collection;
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
    // Without a device id there is no discovery to ask, and the answer is false.
    s.networkUnsupported = [] {
        HFXReva* reva = discovery();
        return reva && reva->networkUnsupported();
    };
    s.currentSsid = [] { return HFXWifiObserver::sharedObserver().SSID(); };
    s.cleanupAudioController = [] { HFXAudioControllerFactory::cleanup(); };
    s.audioForTalkingLines = [] { HFXLineManager::sharedManager().audioForTalkingLines(); };
    s.startWifiObserver = [] { HFXWifiObserver::sharedObserver(); };
    s.startAudioFeedback = [] {
        // The idiom, the device model and the version are set before the manager is asked for, so
        // a manager created by this callback finds them in place.
        const bool tablet = hfx::ui::Device::isTablet();
        HFXLineManager::setPhoneIdiom(!tablet);
        // The hello names this device's kind and the app's version.
        HelloPacketProcessor::setDeviceModel(tablet ? QStringLiteral("iPad") : QStringLiteral("iPhone"));
        HelloPacketProcessor::setAppVersion(QCoreApplication::applicationVersion(), QStringLiteral(HFX_APP_BUILD));
        HFXLineManager::sharedManager();
        // A repeated call keeps the existing feedback. Without an application there would be no
        // owner, so none is made.
        if (!feedback() && qApp)
            feedback() = new Feedback(qApp);
    };
    s.makeMainScreen = [](QWidget* parent) -> QWidget* {
        auto* shell = new HFXOnLineViewController(parent);
        // The how-to-quit hint: the open drawer closes, then the walkthrough opens at the page.
        QPointer<HFXOnLineViewController> guard(shell);
        // Both pointers are weak because the drawer's closing callback can arrive after the shell
        // or the window is gone.
        QPointer<QWidget> window(parent);
        // The hint is a child of the shell and so goes away together with the main screen.
        new HFXHowToQuitHint([guard, window](unsigned page) {
            // Captures by value: this may run from the drawer's completion callback, after the
            // surrounding handler has returned.
            auto open = [window, page] {
                auto* app = qobject_cast<HFXAppWindow*>(window.data());
                if (!app)
                    return;
                auto* walkthrough = qobject_cast<HFXWalkthroughContentViewController*>(
                    app->instantiateViewController(QStringLiteral("Walkthrough")));
                if (!walkthrough)
                    return;
                // The page is chosen before the walkthrough is presented, so it opens there and
                // not on its first page.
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
    // While there is no current controller the volume reads as 1.0 and a new volume is dropped.
    AlertManager::setOutputVolumeControl(
        [] {
            auto controller = HFXAudioControllerFactory::currentWifiController();
            return controller ? controller->masterOutputVolume() : 1.0f;
        },
        [](float volume) {
            if (auto controller = HFXAudioControllerFactory::currentWifiController())
                controller->setMasterOutputVolume(volume);
        });
    HFXStoryboard::registerScreen(QStringLiteral("mainViewController"), makeLineCollection);
    // The echo line speaks on real audio, from the drawer (when enabled) and from the settings switch.
    auto createEchoLine = [] { HFXLineManager::sharedManager().createEchoLine(std::make_shared<HFXSpeechOutput>()); };
    // One creator serves both the drawer and the settings switch, so the echo line is made the
    // same way from either place.
    HFXLineManagementViewController::setEchoLineCreator(createEchoLine);
    s.createEchoLine = createEchoLine;
    s.deleteEchoLine = [] { HFXLineManager::sharedManager().deleteEchoLine(); };
    HFXStoryboard::registerScreen(QStringLiteral("lineManagement"), [](QWidget* parent) {
        return new HFXLineManagementViewController(HFXLineManager::sharedManager(), parent);
    });
    HFXStoryboard::registerScreen(QStringLiteral("groupManagement"), [](QWidget* parent) {
        return new HFXManageGroupsViewController(groupsSource(), parent);
    });
    HFXStoryboard::registerScreen(QStringLiteral("settings"), [](QWidget* parent) {
        auto* settings = new HFXSettingsViewController(parent);
        // Embedded in the drawer: its segues go to the window it is shown in.
        QObject::connect(settings, &HFXScreen::segueRequested, settings, [settings](const QString& identifier) {
            // The window is looked up when the segue is requested, not when the screen is made,
            // since the screen may have been placed in another window by then. In a window of
            // another type the request does nothing.
            if (auto* app = qobject_cast<HFXAppWindow*>(settings->window()))
                app->performSegue(settings, identifier);
        });
        return settings;
    });
    // Goes through the storyboard rather than creating the screen directly, so the embedded
    // settings get the segue connection made above.
    HFXLineManagementViewController::setSettingsScreenMaker([](QWidget* parent) {
        return HFXStoryboard::instantiateViewControllerWithIdentifier(QStringLiteral("settings"), parent);
    });
}

} // namespace hfx::shell
