/*
 * Starts the application, keeps one top-level window with its screens, and turns changes of the
 * app's state into actions. Control runs from runApplication through startApplication, which wires
 * the service hooks before didFinishLaunching calls them. The window makes screens by identifier
 * and listens to the segue requests of those it adopts; a segue either replaces the root screen or
 * lays the walkthrough over it. Lifecycle signals then drive the usage timer, the screensaver
 * block and the delayed owner notice, which is scheduled on entering the background and cancelled
 * on return.
 */
#include <shell/appdelegate.h>

#include <shell/appwiring.h>
#include <shell/desktopservices.h>
#include <shell/emailsetup.h>
#include <shell/howtoquit.h>
#include <shell/profilesetup.h>
#include <shell/screen.h>
#include <shell/settings.h>
#include <shell/shellservices.h>
#include <shell/updatemanager.h>
#include <shell/walkthrough.h>

#include <lines/core/hfxlinestatepersistent.h>
#include <platform/clock.h>
#include <platform/filelimit.h>
#include <platform/hfxpreferences.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <tracker/usertracker.h>
#include <ui/app/applifecycle.h>
#include <ui/feedback/hfxmprisplayer.h>
#include <ui/drawing/smallviews.h>
#include <ui/controls/texts.h>
#include <ui/panels/whatsnew.h>
#include <ui/panels/whatsnewviewcontroller.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QShortcut>

using hfx::ui::Texts;
namespace sh = hfx::shell;

namespace {

// The main screen until the app's own is wired in: the title and the settings panel.
class MainScreenStandIn : public HFXScreen {
public:
    explicit MainScreenStandIn(HFXAppWindow* window)
        : HFXScreen(window)
    {
        setObjectName(QStringLiteral("OnlinePhase"));
        auto* title = new QLabel(QStringLiteral("HARPFOX"), this);
        title->setStyleSheet(QStringLiteral("color: white; font-size: 30px; font-weight: bold;"));
        title->setAlignment(Qt::AlignCenter);
        auto* settings = new HFXSettingsViewController(this);
        settings->setMaximumWidth(380);
        // The panel is nested in this screen and never passes through instantiateViewController,
        // so it has to be adopted here for its own segue requests to reach the window.
        window->adopt(settings);
        auto* row = new QHBoxLayout(this);
        row->addWidget(title, 1);
        row->addWidget(settings);
        // The hint keeps this callback, so the window is held through a QPointer and checked
        // before use.
        QPointer<HFXAppWindow> w(window);
        m_hint = new HFXHowToQuitHint([w](unsigned page) {
            if (!w)
                return;
            // The cast holds because the identifier "Walkthrough" makes exactly this type.
            // jumpToPage has to come before present, since the start page is chosen before the
            // screen loads.
            auto* walkthrough = static_cast<HFXWalkthroughContentViewController*>(w->instantiateViewController(QStringLiteral("Walkthrough")));
            walkthrough->jumpToPage(page);
            w->present(walkthrough);
        }, this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        hfx::ui::drawBrandGradient(p, rect());
    }

private:
    HFXHowToQuitHint* m_hint;
};

} // namespace

// ---- window ----

HFXAppWindow::HFXAppWindow(QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("HarpFox"));
    auto* quit = new QShortcut(QKeySequence::Quit, this);
    connect(quit, &QShortcut::activated, qApp, &QCoreApplication::quit);
}

// Picks the initial size from the layout name, for example 1024 x 768 for "Main_iPad" and 390 x
// 844 for any other name. A window already on screen keeps its size.
void HFXAppWindow::loadStoryboard(const QString& name)
{
    m_storyboard = name;
    if (!isVisible())
        resize(name == QLatin1String("Main_iPad") ? QSize(1024, 768) : QSize(390, 844));
}

// Makes the screen for an identifier as a child of this window, not yet placed or shown;
// setRootViewController or present does that. An unknown identifier gives null.
QWidget* HFXAppWindow::instantiateViewController(const QString& identifier)
{
    HFXScreen* screen = nullptr;
    if (identifier == QLatin1String("EmailSetup"))
        screen = new EmailViewController(this);
    else if (identifier == QLatin1String("ProfileSetup"))
        screen = new HFXSetupViewController(this);
    else if (identifier == QLatin1String("Walkthrough"))
        screen = new HFXWalkthroughContentViewController(this);
    else if (identifier == QLatin1String("OnlinePhase")) {
        // A main screen from the hook is only given this window as parent; it is not adopted here,
        // so its segueRequested is not connected by this method. A null answer is passed on, and
        // callers have to expect it.
        if (sh::services().makeMainScreen) {
            QWidget* main = sh::services().makeMainScreen(this);
            if (main)
                main->setParent(this);
            return main;
        }
        screen = new MainScreenStandIn(this);
    }
    if (screen) {
        // Qt shows child widgets together with their parent unless they were hidden explicitly, so
        // without this a new screen could appear before it is installed.
        screen->hide();
        adopt(screen);
    }
    return screen;
}

// Connects a screen's segue requests to performSegue. The property marks screens already
// connected: a second connection would run each segue twice, making two destinations for one
// request.
void HFXAppWindow::adopt(HFXScreen* screen)
{
    if (screen->property("hfxAdopted").toBool())
        return;
    screen->setProperty("hfxAdopted", true);
    connect(screen, &HFXScreen::segueRequested, this, [this, screen](const QString& id) { performSegue(screen, id); });
}

// Replaces the base screen and drops the old one; passing the current root again does nothing, and
// null leaves the window without a root.
void HFXAppWindow::setRootViewController(QWidget* screen)
{
    if (m_root == screen)
        return;
    if (m_root) {
        m_root->hide();
        // Deletion waits for the event loop because a segue usually gets here from inside the old
        // screen's own signal, and deleting it at once would destroy the sender while its code is
        // still running.
        m_root->deleteLater();
    }
    m_root = screen;
    if (!screen)
        return;
    screen->setParent(this);
    screen->setGeometry(rect());
    screen->show();
    // The newly shown root must not cover a screen presented earlier, so that one goes back on
    // top.
    if (m_presented)
        m_presented->raise();
}

// Lays a screen over the root, which stays alive underneath, and remembers it so that resizeEvent
// and setRootViewController can keep it full size and in front.
void HFXAppWindow::present(QWidget* screen)
{
    screen->setParent(this);
    screen->setGeometry(rect());
    screen->show();
    screen->raise();
    m_presented = screen;
}

// Two kinds of segue: the set-up steps and "OnlinePhase" replace the root, while both walkthrough
// identifiers present on top of it. Other identifiers are ignored. For example, "EmailToProfile"
// makes "ProfileSetup", lets the source prepare it, then installs it as root.
void HFXAppWindow::performSegue(HFXScreen* source, const QString& identifier)
{
    if (identifier == QLatin1String("EmailToProfile") || identifier == QLatin1String("ProfileToEmail")
        || identifier == QLatin1String("OnlinePhase")) {
        const QString target = identifier == QLatin1String("EmailToProfile") ? QStringLiteral("ProfileSetup")
                               : identifier == QLatin1String("ProfileToEmail") ? QStringLiteral("EmailSetup")
                                                                             : QStringLiteral("OnlinePhase");
        QWidget* destination = instantiateViewController(target);
        // Happens when the main screen hook returns null; the current root then stays in place.
        if (!destination)
            return;
        source->prepareForSegue(identifier, destination);
        setRootViewController(destination);
    } else if (identifier == QLatin1String("showWalkthrough") || identifier == QLatin1String("walkthroughSegue")) {
        QWidget* destination = instantiateViewController(QStringLiteral("Walkthrough"));
        source->prepareForSegue(identifier, destination);
        present(destination);
    }
}

// The screens sit in no layout, so both get the window's full area by hand.
void HFXAppWindow::resizeEvent(QResizeEvent* event)
{
    if (m_root)
        m_root->setGeometry(rect());
    if (m_presented)
        m_presented->setGeometry(rect());
    QWidget::resizeEvent(event);
}

// A media key that was handled stops here; everything else takes the normal Qt path.
void HFXAppWindow::keyPressEvent(QKeyEvent* event)
{
    if (HFXMprisPlayer::handleMediaKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// ---- delegate ----

HFXAppDelegate::HFXAppDelegate()
    : m_window(std::make_unique<HFXAppWindow>())
{
    using Life = hfx::ui::AppLifecycle;
    auto& life = Life::shared();
    connect(&life, &Life::willResignActive, this, &HFXAppDelegate::willResignActive);
    connect(&life, &Life::didEnterBackground, this, &HFXAppDelegate::didEnterBackground);
    connect(&life, &Life::willEnterForeground, this, &HFXAppDelegate::willEnterForeground);
    connect(&life, &Life::didBecomeActive, this, &HFXAppDelegate::didBecomeActive);
    connect(&life, &Life::willTerminate, this, &HFXAppDelegate::willTerminate);
    connect(&HFXLocalNotifications::shared(), &HFXLocalNotifications::activated, this,
            &HFXAppDelegate::didReceiveLocalNotification);
}

HFXAppDelegate::~HFXAppDelegate()
{
    // The window's end changes the app's state: nothing of it may reach a delegate whose members
    // are going (a notice scheduled into a destroyed member was never freed).
    disconnect(&hfx::ui::AppLifecycle::shared(), nullptr, this, nullptr);
    disconnect(&HFXLocalNotifications::shared(), nullptr, this, nullptr);
    // Reset by hand, after the disconnects, so that the window goes while the delegate's other
    // members still exist.
    m_window.reset();
    // The lifecycle handlers are disconnected by now and can no longer release the block, so it is
    // released here.
    HFXScreensaverInhibitor::shared().setInhibited(false);
}

bool HFXAppDelegate::didFinishLaunching()
{
    m_trackingIntoBackground = false;
    // No crash reporter: nothing leaves the machine. The desktop has no audio session to set.
    HFXAppWindow* window = m_window.get();
    hfx::ui::WhatsNew::check([window](const hfx::ui::WhatsNew::Features& features) {
        auto* screen = new HFXWhatsNewViewController(features);
        screen->setBackgroundGradientTopColor(QColor(233, 66, 106));
        screen->setBackgroundGradientBottomColor(QColor(243, 146, 1));
        window->show();
        window->present(screen);
        connect(screen, &WhatsNewScreen::closed, screen, &QObject::deleteLater);
    });
    sh::services().startWifiObserver();
    sh::services().startAudioFeedback();
    // The screen does not dim or lock while the window is in front.
    HFXScreensaverInhibitor::shared().setInhibited(!hfx::ui::AppLifecycle::shared().isInBackground());

    auto& prefs = HFXPreferences::sharedInstance();
    // The counter is read before it is raised below: the first start sees 0 and writes these
    // defaults, the next sees 1 and leaves the user's choices alone.
    if (prefs.launches() == 0) {
        prefs.setAudioFeedbackOn(true);
        prefs.setAudioFeedbackVolume(1.0f);
        prefs.setIsOnline(true);
        prefs.setShowWifiNotConnectedInfo(true);
        prefs.setEnableUsedByNotification(false);
        prefs.setEnbaleListenOnlyRequests(false);
    }
    // Checked at every start, unlike the block above. Missing and empty values are treated alike,
    // and any other stored text is kept.
    if (prefs.enableEchoLine().value_or(QString()).isEmpty())
        prefs.setEnableEchoLine(QStringLiteral("1"));
    if (prefs.inputType().value_or(QString()).isEmpty())
        prefs.setInputType(QStringLiteral("controlAsPro"));
    prefs.setFireBackgroundNotifications(true);
    prefs.setLaunches(prefs.launches() + 1);
    HFXLineStatePersistent::clearResurrectionState(hfx::Clock::wallNow().addSecs(-static_cast<qint64>(kStaleLineStateAge)));

    window->loadStoryboard(hfx::ui::Device::isTablet() ? QStringLiteral("Main_iPad") : QStringLiteral("Main_iPhone"));
    // With a stored e-mail address the first set-up step is skipped; otherwise EmailSetup comes
    // first and can lead on through "EmailToProfile".
    QWidget* first = window->instantiateViewController(prefs.userEmail() ? QStringLiteral("ProfileSetup") : QStringLiteral("EmailSetup"));
    window->setRootViewController(first);
    window->show();
    window->raise();
    window->activateWindow();
    hfx::ui::AppLifecycle::shared().watchWindow(window);
    HFXUpdateManager::checkForNewVersionAndDisplayAlertOn(first, true);
    m_launched = true;
    return true;
}

void HFXAppDelegate::didReceiveLocalNotification(const std::shared_ptr<HFXLocalNotification>& notification)
{
    // Observers receive a bare pointer, which does not keep the notification alive.
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kLaunchFromLocalNote, notification.get());
}

void HFXAppDelegate::willResignActive()
{
    UserTracker::sharedTracker().trackMainViewDuration();
    HFXScreensaverInhibitor::shared().setInhibited(false);
}

void HFXAppDelegate::didEnterBackground()
{
    UserTracker::sharedTracker().trackMainViewDuration();
    // Set before the early returns below, so that willEnterForeground restarts the timer even when
    // no notice is scheduled.
    m_trackingIntoBackground = true;
    const auto& prefs = HFXPreferences::sharedInstance();
    if (!prefs.fireBackgroundNotifications() || !prefs.enableUsedByNotification())
        return;
    const QString name = sh::services().profile.displayName();
    if (name.isEmpty())
        return;
    auto notice = std::make_shared<HFXLocalNotification>();
    notice->fireDate = hfx::Clock::now() + kOwnerNoticeDelay;
    notice->alertBody = Texts::fill(Texts::localized(QStringLiteral("HFXOwnerNotification"), QStringLiteral("Used by %@")), name);
    // Kept so that willEnterForeground can cancel this very notice; returning within
    // kOwnerNoticeDelay means it never falls due.
    m_localOwnerNotification = notice;
    HFXLocalNotifications::shared().scheduleLocalNotification(notice);
}

void HFXAppDelegate::willEnterForeground()
{
    if (m_trackingIntoBackground) {
        UserTracker::sharedTracker().startTimerMainViewDuration();
        m_trackingIntoBackground = false;
    }
    if (m_localOwnerNotification) {
        HFXLocalNotifications::shared().cancelLocalNotification(m_localOwnerNotification);
        m_localOwnerNotification.reset();
    }
}

void HFXAppDelegate::didBecomeActive()
{
    HFXLocalNotifications::shared().cancelAllLocalNotifications();
    HFXPreferences::sharedInstance().setFireBackgroundNotifications(true);
    HFXScreensaverInhibitor::shared().setInhibited(true);
}

void HFXAppDelegate::willTerminate()
{
    UserTracker::sharedTracker().trackMainViewDuration();
    sh::services().cleanupAudioController();
    HFXScreensaverInhibitor::shared().setInhibited(false);
}

QString HFXAppDelegate::md5(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Hashes the UTF-8 bytes up to the first NUL, as a C string would be read: "ab", NUL, "cd" gives
// the same digest as "ab".
QString HFXAppDelegate::md5(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    const qsizetype nul = utf8.indexOf('\0');
    if (nul >= 0)
        utf8.truncate(nul);
    return md5(utf8);
}

// Needs an existing QApplication, and the caller must keep the returned delegate for as long as
// the event loop runs.
std::unique_ptr<HFXAppDelegate> HFXAppDelegate::startApplication(const QStringList& arguments)
{
    QApplication::setApplicationName(QStringLiteral("HarpFox"));
    QApplication::setApplicationVersion(QStringLiteral(HFX_APP_VERSION));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption phone(QStringLiteral("phone"), QStringLiteral("Phone layout."));
    QCommandLineOption tablet(QStringLiteral("tablet"), QStringLiteral("Tablet layout (the default)."));
    parser.addOption(phone);
    parser.addOption(tablet);
    // Ends the process itself for the help and version options and for unknown options, so nothing
    // after it runs then.
    parser.process(arguments);
    // Phone wins if both options are given, and with neither the device setting stays untouched.
    // This has to precede didFinishLaunching, which reads it to choose the layout.
    if (parser.isSet(phone))
        hfx::ui::Device::setTablet(false);
    else if (parser.isSet(tablet))
        hfx::ui::Device::setTablet(true);
    sh::wireAppServices();
    auto delegate = std::make_unique<HFXAppDelegate>();
    delegate->didFinishLaunching();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { hfx::ui::AppLifecycle::shared().notifyWillTerminate(); });
    // Changes are ignored while the app counts as in the background. Otherwise active is reported
    // as such, and every other state, such as inactive or hidden, as resigning.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
        if (hfx::ui::AppLifecycle::shared().isInBackground())
            return;
        if (state == Qt::ApplicationActive)
            hfx::ui::AppLifecycle::shared().notifyDidBecomeActive();
        else
            hfx::ui::AppLifecycle::shared().notifyWillResignActive();
    });
    return delegate;
}

int HFXAppDelegate::runApplication(int argc, char** argv)
{
    // Lines, their voice and peers on the LAN take descriptors: all the system allows.
    hfx::raiseOpenFileLimit();
    QApplication app(argc, argv);
    // Declared after the application object and therefore destroyed before it, as the delegate's
    // widgets must not outlive QApplication.
    const std::unique_ptr<HFXAppDelegate> delegate = startApplication(app.arguments());
    return app.exec();
}
