// The main shell driven through its widgets: the alert gate around its set-up, the alerts it
// raises for app-wide events, and its two drawers opened and closed by buttons, notifications,
// clicks and drags.
#include <ui/alerts/alertmanager.h>
#include <ui/main/onlineviewcontroller.h>
#include <ui/main/storyboard.h>
#include <ui/controls/texts.h>

#include <hfxtest/contrast.h>
#include <hfxtest/harpfoxhome.h>
#include <hfxtest/qtprint.h>
#include <lines/core/hfxlinemanaging.h>
#include <network/hfxwifiobserver.h>
#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/userdefaults.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

hfx::WifiSnapshot snapshot(bool connected)
{
    hfx::WifiSnapshot s;
    s.listReadable = true;
    s.enabled = connected;
    if (connected)
        s.network = hfx::WifiNetwork{"eth0", "eth0", "02:00:00:00:00:01", false};
    return s;
}

// The limit as a line manager answers it.
class LimitAnswer : public HFXLineManaging {
public:
    bool reached = false;
    bool reachedMaxLinesInclSentRequests() const override { return reached; }
    int connectedLinesCount() const override { return 0; }
};

class ShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hfx::test::HarpfoxHome::shared(); }
    void SetUp() override
    {
        HFXPreferences::sharedInstance().setShowWifiNotConnectedInfo(true);
        AlertManager::setOutputVolumeControl([this] { return volume; }, {});
        HFXLineManaging::install(&limit);
        hfx::ui::Device::setTablet(false);
        setWifi(true);
    }
    void TearDown() override
    {
        shell.reset();
        m_alerts.again();
        AlertManager::setOutputVolumeControl({}, {});
        HFXOnLineViewController::setWifiObserverForTesting(nullptr);
        HFXLineManaging::install(nullptr);
        hfx::ui::Device::setTablet(true);
    }
    void setWifi(bool connected)
    {
        observer = std::make_unique<HFXWifiObserver>([connected] { return snapshot(connected); });
        HFXOnLineViewController::setWifiObserverForTesting(observer.get());
    }
    // Builds the shell and lets it appear.
    void open(bool appear = true)
    {
        shell = std::make_unique<HFXOnLineViewController>();
        shell->resize(hfx::ui::Device::isTablet() ? QSize(1024, 768) : QSize(375, 667));
        if (appear) {
            shell->show();
            clock.drain();
        }
    }
    static QString shownTitle()
    {
        auto a = AlertManager::globalManager().displayedAlert();
        return a ? a->title() : QString();
    }
    static void closeAlert()
    {
        auto a = AlertManager::globalManager().displayedAlert();
        ASSERT_TRUE(a);
        QTest::mouseClick(a->button(a->buttonTitles().last()), Qt::LeftButton);
    }
    QAbstractButton* button(const char* name) const
    {
        return shell->lineCollectionViewController()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    HFXDrawerContainer* drawers() const { return shell->rightDrawerController(); }
    static void post(const QString& name) { hfx::NotificationCenter::defaultCenter().post(name, nullptr, {}); }

    hfx::TestClock clock;
    float volume = 1.0f;
    LimitAnswer limit;
    std::unique_ptr<HFXWifiObserver> observer;
    std::unique_ptr<HFXOnLineViewController> shell;
    // The alerts are emptied after the shell that shows them is gone.
    hfx::test::SingletonReset m_defaults{&hfx::test::HarpfoxHome::resetDefaults};
    hfx::test::SingletonReset m_alerts{&hfx::test::onInstance<&AlertManager::globalManager, &AlertManager::resetForTesting>};
};

// Presses on the widget under from (in root's coordinates), moves and releases on that same
// widget, as the window system delivers a drag.
void drag(QWidget* root, QPoint from, QPoint to, hfx::TestClock& clock)
{
    QWidget* w = root->childAt(from);
    if (!w)
        w = root;
    auto local = [&](QPoint p) { return w->mapFrom(root, p); };
    QTest::mousePress(w, Qt::LeftButton, {}, local(from));
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = local(from + (to - from) * i / steps);
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, local(to));
    clock.advance(1);
}

void clickAt(QWidget* root, QPoint at)
{
    QWidget* w = root->childAt(at);
    if (!w)
        w = root;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->mapFrom(root, at));
}

TEST_F(ShellTest, AlertsOfTheSetUpWaitUntilTheShellHasAppearedThenComeInOrder)
{
    setWifi(false);
    volume = 0.2f;
    open(false);
    EXPECT_FALSE(AlertManager::globalManager().allowDisplayAlert());
    EXPECT_EQ(shownTitle(), QString());
    shell->show();
    EXPECT_EQ(shownTitle(), QString()); // appearing completes on the next turn
    clock.drain();
    EXPECT_TRUE(AlertManager::globalManager().allowDisplayAlert());
    EXPECT_EQ(shownTitle(), "Wifi not connected");
    closeAlert();
    EXPECT_EQ(shownTitle(), "Volume low");
    closeAlert();
    EXPECT_EQ(shownTitle(), QString());
    EXPECT_FALSE(HFXPreferences::sharedInstance().showWifiNotConnectedInfo());

    // The no-Wi-Fi hint comes once: the next start shows nothing of it.
    shell.reset();
    volume = 1.0f;
    open();
    EXPECT_EQ(shownTitle(), QString());
}

// Started without a network, the centre's discovery fails while the shell is being made: the
// user is told there is no network, not that a network is misconfigured; on a connected network
// the same failure is told once the shell has appeared. A failure later, while the link is down,
// raises nothing either.
TEST_F(ShellTest, ADiscoveryFailureIsToldOnlyOnAConnectedNetwork)
{
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "offline");
        m_alerts.again();
        HFXPreferences::sharedInstance().setShowWifiNotConnectedInfo(true);
        HFXStoryboard::registerScreen(QStringLiteral("mainViewController"), [](QWidget*) {
            post(hfx::notification::kRevaFail);
            return static_cast<QWidget*>(nullptr); // the placeholder
        });
        setWifi(connected);
        open();
        HFXStoryboard::registerScreen(QStringLiteral("mainViewController"), nullptr);
        if (connected) {
            EXPECT_EQ(shownTitle(), "Wifi Error");
            closeAlert();
        } else {
            EXPECT_EQ(shownTitle(), "Wifi not connected");
            closeAlert();
            EXPECT_EQ(shownTitle(), QString()) << "no misconfiguration alert without a link";
            post(hfx::notification::kRevaFail);
            EXPECT_EQ(shownTitle(), QString());
            // The link comes back: a failure now is the network's.
            setWifi(true);
            post(hfx::notification::kRevaFail);
            EXPECT_EQ(shownTitle(), "Wifi Error");
            closeAlert();
        }
        EXPECT_EQ(shownTitle(), QString());
        shell.reset();
    }
}

TEST_F(ShellTest, LowVolumeAlertBelowAThird)
{
    for (const auto& [v, alert] : std::vector<std::pair<float, bool>>{{0.33f, false}, {0.32f, true}, {0.0f, true}}) {
        SCOPED_TRACE(v);
        m_alerts.again();
        volume = v;
        open();
        EXPECT_EQ(shownTitle(), alert ? QString("Volume low") : QString());
        shell.reset();
    }
}

TEST_F(ShellTest, AppWideEventsBecomeAlerts)
{
    struct Case {
        QString notification;
        bool limitReached;
        QStringList titles; // shown one after the other
    };
    const std::vector<Case> cases = {
        {hfx::notification::kRevaFail, false, {"Wifi Error"}},
        {hfx::notification::kMaxGroups, false, {"Group Limit"}},
        {hfx::notification::kGroupLinePermanentRequest, false, {"Group Limit"}},
        {hfx::notification::kLineManagerOnscreenLimit, true, {"Lines limit reached"}},
        {hfx::notification::kLineManagerOnscreenLimit, false, {}},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notification.toStdString() + (c.limitReached ? " reached" : ""));
        limit.reached = c.limitReached;
        post(c.notification);
        post(c.notification); // twice: two alerts, one after the other
        for (int round = 0; round < 2; ++round) {
            for (const auto& title : c.titles) {
                ASSERT_EQ(shownTitle(), title);
                closeAlert();
            }
        }
        EXPECT_EQ(shownTitle(), QString());
    }
    limit.reached = true;
    post(hfx::notification::kLineManagerOnscreenLimit);
    EXPECT_EQ(AlertManager::globalManager().displayedAlert()->message(),
              QString::fromUtf8("Sorry, you can only have up to 6 lines on your device\u00b4s screen."));
}

// The sound device gone is told until it is back: the alert closes by itself then, also one that
// was still waiting behind another alert.
TEST_F(ShellTest, SoundDeviceLostIsToldUntilItIsBack)
{
    open();
    post(hfx::notification::kAudioDeviceLost);
    EXPECT_EQ(shownTitle(), "No sound");
    post(hfx::notification::kAudioDeviceBack);
    EXPECT_EQ(shownTitle(), QString());

    post(hfx::notification::kRevaFail);
    post(hfx::notification::kAudioDeviceLost);
    ASSERT_EQ(shownTitle(), "Wifi Error");
    post(hfx::notification::kAudioDeviceBack);
    closeAlert();
    EXPECT_EQ(shownTitle(), QString());

    // Lost again: told again.
    post(hfx::notification::kAudioDeviceLost);
    EXPECT_EQ(shownTitle(), "No sound");
    closeAlert();
    EXPECT_EQ(shownTitle(), QString());
}

TEST_F(ShellTest, DrawersAreNarrowOnAPhoneAndWideOnATablet)
{
    for (bool tablet : {false, true}) {
        hfx::ui::Device::setTablet(tablet);
        open();
        EXPECT_EQ(drawers()->maximumLeftDrawerWidth(), tablet ? 350 : 268);
        EXPECT_EQ(drawers()->maximumRightDrawerWidth(), tablet ? 350 : 268);
        EXPECT_EQ(drawers()->openDrawerGestureModeMask(), 10);
        EXPECT_EQ(drawers()->closeDrawerGestureModeMask(), 44);
        button("btnManageLines")->click();
        clock.advance(1);
        EXPECT_EQ(shell->lineManagementViewController()->geometry(),
                  QRect(shell->width() - (tablet ? 350 : 268), 0, tablet ? 350 : 268, shell->height()));
        shell.reset();
    }
}

TEST_F(ShellTest, ButtonsAndNotificationsOpenTheDrawersAndAClickOnTheCentreClosesThem)
{
    open();
    QWidget* right = shell->lineManagementViewController();
    EXPECT_FALSE(right->isVisible());
    QTest::mouseClick(button("btnManageLines"), Qt::LeftButton);
    clock.advance(1);
    EXPECT_EQ(drawers()->openSide(), HFXDrawerSide::Right);
    EXPECT_TRUE(right->isVisible());
    EXPECT_EQ(right->x(), shell->width() - 268);

    // A click on the uncovered centre closes it.
    clickAt(shell.get(), QPoint(40, 300));
    clock.advance(1);
    EXPECT_EQ(drawers()->openSide(), HFXDrawerSide::None);
    EXPECT_FALSE(right->isVisible());

    post(hfx::notification::kMenuOpenManagement);
    clock.advance(1);
    EXPECT_EQ(drawers()->openSide(), HFXDrawerSide::Right);
    post(hfx::notification::kMenuCloseManagement);
    clock.advance(1);
    EXPECT_EQ(drawers()->openSide(), HFXDrawerSide::None);

    // The group drawer comes a turn after the set-up, and with it the orange button.
    QWidget* left = shell->groupManagementViewController();
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(button("btnManageGroups")->styleSheet().contains(QColor(243, 111, 0).name()));
    button("btnManageGroups")->ensurePolished();
    EXPECT_GE(hfx::test::contrastRatio(button("btnManageGroups")->palette().color(QPalette::ButtonText), QColor(243, 111, 0)), 4.5)
        << "a title that reads on the orange";
    QTest::mouseClick(button("btnManageGroups"), Qt::LeftButton);
    clock.advance(1);
    EXPECT_EQ(drawers()->openSide(), HFXDrawerSide::Left);
    EXPECT_EQ(left->geometry(), QRect(0, 0, 268, shell->height()));
}

TEST_F(ShellTest, DragsOpenFromTheEdgeOrTheTopBarOnlyAndCloseOverTheCentre)
{
    open();
    const int w = shell->width();
    struct Case {
        const char* name;
        QPoint from, to;
        HFXDrawerSide opens;
    };
    const std::vector<Case> cases = {
        {"from the right edge", {w - 5, 400}, {w - 250, 400}, HFXDrawerSide::Right},
        {"from the left edge", {5, 400}, {250, 400}, HFXDrawerSide::Left},
        {"across the top bar", {150, 30}, {10, 30}, HFXDrawerSide::Right},
        {"over the centre", {250, 400}, {20, 400}, HFXDrawerSide::None},
        {"from the left edge outwards", {5, 400}, {1, 400}, HFXDrawerSide::None},
        {"too short a pull", {w - 5, 400}, {w - 60, 400}, HFXDrawerSide::None},
    };
    clock.drain(); // the group drawer is in place
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drag(shell.get(), c.from, c.to, clock);
        EXPECT_EQ(drawers()->openSide(), c.opens);
        if (c.opens == HFXDrawerSide::None)
            continue;
        // Dragging the uncovered centre back the way the drawer came closes it.
        const int x = c.opens == HFXDrawerSide::Right ? 40 : w - 60;
        const int back = c.opens == HFXDrawerSide::Right ? 60 : -60;
        drag(shell.get(), {x - back / 2, 500}, {x + back / 2, 500}, clock);
        EXPECT_EQ(drawers()->openSide(), HFXDrawerSide::None);
    }
}

TEST_F(ShellTest, ADragFromTheEdgeDoesNotClickWhatItStartedOn)
{
    open();
    int clicks = 0;
    QObject::connect(button("btnManageLines"), &QAbstractButton::clicked, [&] { ++clicks; });
    // The menu button sits in the top bar near the right edge; dragging from it opens, never clicks.
    QAbstractButton* b = button("btnManageLines");
    const QPoint start = b->mapTo(shell->lineCollectionViewController(), b->rect().center());
    drag(shell.get(), start, start - QPoint(240, 0), clock);
    EXPECT_EQ(drawers()->openSide(), HFXDrawerSide::Right);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(b->isDown());
}

TEST_F(ShellTest, ClosingTheShellSwitchesTheMicrophoneOff)
{
    open();
    int stops = 0;
    auto token = hfx::ObserverToken::observe(hfx::notification::kAudioStopRecord, nullptr,
                                             [&](const hfx::Notification&) { ++stops; });
    shell.reset();
    EXPECT_EQ(stops, 1);
}

} // namespace
