/*
 * Builds the shell in its constructor and then acts on buttons and notifications. viewDidLoad
 * closes the alert gate, subscribes to the events, makes the three screens through HFXStoryboard
 * and gives them to the drawer container. The first show posts viewDidAppear to the main queue,
 * which opens the gate, so alerts raised during the set-up come up only then. After that,
 * notifications lead to AlertManager or to the drawers. The handlers run through weak pointers,
 * since queued work can outlive the shell.
 */
#include <ui/main/onlineviewcontroller.h>

#include <ui/alerts/alertmanager.h>
#include <ui/app/applifecycle.h>
#include <ui/main/storyboard.h>
#include <ui/controls/texts.h>

#include <voice/HFXAudioController.h>
#include <lines/manager/hfxlinemanager.h>
#include <lines/core/hfxlinemanaging.h>
#include <lines/core/hfxlinestateui.h>
#include <network/hfxwifiobserver.h>
#include <platform/hfxpreferences.h>
#include <platform/hfxsystemlog.h>
#include <platform/mainqueue.h>
#include <platform/notificationnames.h>
#include <tracker/usertracker.h>

#include <QAbstractButton>
#include <QVBoxLayout>

namespace {
HFXWifiObserver* g_testObserver = nullptr;

// Asked afresh at each use, so a change of observer counts for a shell that already exists.
HFXWifiObserver& wifiObserver()
{
    return g_testObserver ? *g_testObserver : HFXWifiObserver::sharedObserver();
}

} // namespace

void HFXOnLineViewController::setWifiObserverForTesting(HFXWifiObserver* observer)
{
    g_testObserver = observer;
}

HFXOnLineViewController::HFXOnLineViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("onLineViewController"));
    viewDidLoad();
}

HFXOnLineViewController::~HFXOnLineViewController()
{
    // Dropped while the shell is still whole and before recording is switched off, which itself
    // posts a notification.
    m_observations.clear();
    HFXAudioControllerFactory::setGlobalRecordState(false);
}

void HFXOnLineViewController::viewDidLoad()
{
    // Has to come first: the network hint, a discovery failure and the volume alert can all be
    // raised further down.
    AlertManager::globalManager().setAllowDisplayAlert(false);
    AlertManager::setMainWindow(window());

    // Ties a notification to a method of the shell. The token is kept in m_observations, so the
    // subscription lasts until the destructor clears it.
    auto observe = [this](const QString& name, void (HFXOnLineViewController::*handler)()) {
        QPointer<HFXOnLineViewController> self(this);
        m_observations.push_back(hfx::ObserverToken::observe(name, nullptr, [self, handler](const hfx::Notification&) {
            if (self)
                (self->*handler)();
        }));
    };
    // Observed before the centre starts discovery: its failure at once is shown (after the gate
    // opens), after the hint that there is no network, its likely cause.
    observe(hfx::notification::kRevaFail, &HFXOnLineViewController::showRevaFail);
    if (!(wifiObserver().isWiFiConnected() && wifiObserver().isWiFiEnabled()))
        showWifiNotConnectedInfo();
    m_centre = HFXStoryboard::instantiateViewControllerWithIdentifier(QStringLiteral("mainViewController"));
    observe(hfx::notification::kMenuOpenManagement, &HFXOnLineViewController::openManagement);
    observe(hfx::notification::kMenuCloseManagement, &HFXOnLineViewController::closeManagement);
    observe(hfx::notification::kMaxGroups, &HFXOnLineViewController::showMaxGroupsReached);

    m_lineManagement = HFXStoryboard::instantiateViewControllerWithIdentifier(QStringLiteral("lineManagement"));
    m_groupManagement = HFXStoryboard::instantiateViewControllerWithIdentifier(QStringLiteral("groupManagement"));
    // The container becomes the parent of all three screens. Groups are the left drawer and lines
    // the right one.
    m_drawers = new HFXDrawerContainer(m_centre, m_groupManagement, m_lineManagement, this);
    // On a phone 375 wide, 268 leaves 107 pixels of the centre uncovered to click on.
    const int drawerWidth = hfx::ui::Device::isTablet() ? 350 : 268;
    m_drawers->setMaximumLeftDrawerWidth(drawerWidth);
    m_drawers->setMaximumRightDrawerWidth(drawerWidth);
    // Only queues its work, so the drawers and buttons set up below are in place when it runs.
    enableGroupFeature();
    // 2 | 8 = 10. Without HFXOpenPanningCenterView, a drag that starts in the middle of the centre
    // stays with the centre's own widgets.
    m_drawers->setOpenDrawerGestureModeMask(HFXOpenPanningNavigationBar | HFXOpenBezelPanning);
    // 4 | 8 | 32 = 44. The flags 2 and 16 are left out, so a press on the dimmed centre's top bar
    // area does not close the drawer.
    m_drawers->setCloseDrawerGestureModeMask(HFXClosePanningCenterView | HFXCloseBezelPanning | HFXCloseTapCenterView);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_drawers);

    if (auto* b = centreButton("btnManageLines"))
        connect(b, &QAbstractButton::clicked, this, &HFXOnLineViewController::manageLinePressed);
    if (auto* b = centreButton("btnManageGroups"))
        connect(b, &QAbstractButton::clicked, this, &HFXOnLineViewController::manageGroupsPressed);

    observe(hfx::notification::kLineManagerOnscreenLimit, &HFXOnLineViewController::notifyMaxLineLimitReached);
    observe(hfx::notification::kGroupLinePermanentRequest, &HFXOnLineViewController::showGroupNoPermanent);
    observe(hfx::notification::kAudioDeviceLost, &HFXOnLineViewController::showSoundDeviceLost);
    observe(hfx::notification::kAudioDeviceBack, &HFXOnLineViewController::soundDeviceBack);

    // Strictly below: 0.33 raises nothing, 0.32 does. Raised last, it waits behind a network hint
    // from the same set-up.
    if (AlertManager::outputVolume() < 0.33f)
        showVolumeLow();
}

QAbstractButton* HFXOnLineViewController::centreButton(const char* name) const
{
    // Searches the centre at any depth by object name. Null when the centre is gone or its screen
    // has no such button, so callers must check.
    return m_centre ? m_centre->findChild<QAbstractButton*>(QString::fromLatin1(name)) : nullptr;
}

void HFXOnLineViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Set again here because the shell may have been put into another window since its
    // construction.
    AlertManager::setMainWindow(window());
    hfx::ui::AppLifecycle::shared().watchWindow(window());
    // Show events can come again, for instance after hiding; the appearance is handled for the
    // first one only.
    if (!m_appeared) {
        m_appeared = true;
        // Appeared once the show has been handled.
        QPointer<HFXOnLineViewController> self(this);
        hfx::MainQueue::post([self] {
            if (self)
                self->viewDidAppear();
        });
    }
}

void HFXOnLineViewController::viewDidAppear()
{
    AlertManager::globalManager().setAllowDisplayAlert(true);
}

void HFXOnLineViewController::manageLinePressed()
{
    openManagement();
}

void HFXOnLineViewController::openManagement()
{
    if (m_drawers)
        m_drawers->openDrawerSide(HFXDrawerSide::Right, true);
    // The button and the menu notification both come through here, so both are counted, also when
    // the drawer is already open.
    UserTracker::sharedTracker().trackManagementClick();
}

void HFXOnLineViewController::closeManagement()
{
    // Closes whichever drawer is open, the group drawer included.
    if (m_drawers)
        m_drawers->closeDrawerAnimated(true);
}

void HFXOnLineViewController::manageGroupsPressed()
{
    if (m_drawers)
        m_drawers->openDrawerSide(HFXDrawerSide::Left, true);
}

void HFXOnLineViewController::enableGroupFeature()
{
    QPointer<HFXOnLineViewController> self(this);
    hfx::MainQueue::post([self] {
        // The shell or its container may have been destroyed before the queue reached this.
        if (!self || !self->m_drawers)
            return;
        // Makes a second group screen and swaps it for the one from the set-up, which the
        // container deletes. A pointer taken from groupManagementViewController() before this turn
        // goes stale.
        self->m_groupManagement = HFXStoryboard::instantiateViewControllerWithIdentifier(QStringLiteral("groupManagement"));
        self->m_drawers->setLeftDrawerViewController(self->m_groupManagement);
        if (auto* b = self->centreButton("btnManageGroups")) {
            b->setAutoFillBackground(true);
            // A dark title: white on the orange reads at less than 3:1.
            b->setStyleSheet(QStringLiteral("QPushButton { color: rgb(30,30,30); background-color: %1; border: none; border-radius: 4px; }")
                                 .arg(UIColor_HFStateColor::harpfoxOrange().name()));
        }
    });
}

void HFXOnLineViewController::showWifiNotConnectedInfo()
{
    auto& prefs = HFXPreferences::sharedInstance();
    if (!prefs.showWifiNotConnectedInfo())
        return;
    AlertManager::showAlertNoWiFi(this);
    // Cleared as soon as the alert is raised, so the hint does not return at the next start.
    prefs.setShowWifiNotConnectedInfo(false);
}

void HFXOnLineViewController::showVolumeLow()
{
    AlertManager::showAlertVolumeLow(this);
}

void HFXOnLineViewController::showSoundDeviceLost()
{
    AlertManager::showAlertSoundDeviceLost(this);
}

void HFXOnLineViewController::soundDeviceBack()
{
    // Takes the lost-device alert away again, whether it is on screen or still waiting behind
    // another.
    AlertManager::soundDeviceBack();
}

void HFXOnLineViewController::showRevaFail()
{
    // Without a link discovery cannot work, and the network is not misconfigured: the
    // no-network hint tells that, and discovery starts again when the link comes.
    if (!(wifiObserver().isWiFiConnected() && wifiObserver().isWiFiEnabled())) {
        HFXLog::system(HFXLog::network(), QStringLiteral("Discovery failed while the network is down; no alert."));
        return;
    }
    AlertManager::showAlertRevaFail(this);
}

void HFXOnLineViewController::showMaxGroupsReached()
{
    AlertManager::showAlertGroupMax(this);
}

void HFXOnLineViewController::showGroupNoPermanent()
{
    AlertManager::showAlertGroupNoPermanent(this);
}

void HFXOnLineViewController::notifyMaxLineLimitReached()
{
    HFXLineManaging& lines = HFXLineManaging::current();
    // The notification is only a prompt; the line manager's present answer decides, and no alert
    // comes if the limit is not reached.
    if (!lines.reachedMaxLinesInclSentRequests())
        return;
    const auto* manager = dynamic_cast<const HFXLineManager*>(&lines);
    // Only HFXLineManager can tell its limit. With another implementation the text falls back to
    // 12 lines on a tablet and 6 on a phone.
    AlertManager::showAlertMaxLinesReachedDevice(this, manager ? manager->maxLinesOnScreen() : (hfx::ui::Device::isTablet() ? 12 : 6));
}

QString HFXOnLineViewController::shareItem()
{
    return QStringLiteral("I've just opened my Line. Join me & download HARPFOX! #whatsyourharp");
}

QString HFXOnLineViewController::sharePlaceholderItem()
{
    return QStringLiteral("HARPFOX. Simple and easy voice communication.");
}
