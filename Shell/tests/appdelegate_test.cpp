// Start-up and the application delegate offscreen in a temporary HARPFOX_HOME on the test clock.
#include "shelltestsupport.h"

#include <shell/appdelegate.h>
#include <shell/appwiring.h>
#include <shell/desktopservices.h>
#include <shell/emailsetup.h>
#include <shell/howtoquit.h>
#include <shell/profilesetup.h>
#include <shell/walkthrough.h>

#include <lines/core/hfxlineme.h>
#include <lines/core/hfxlinestatepersistent.h>
#include <network/packetprocessors.h>
#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <ui/app/applifecycle.h>
#include <ui/main/drawercontainer.h>
#include <ui/groups/hfxmanagegroupsviewcontroller.h>
#include <ui/talk/linecollectionviewcontroller.h>
#include <ui/management/managelines.h>
#include <ui/main/onlineviewcontroller.h>
#include <ui/controls/texts.h>

#include <QDBusConnection>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

namespace sh = hfx::shell;

// The app leaving for the background and coming back to the front, as the life cycle tells it.
void toBackground()
{
    auto& life = hfx::ui::AppLifecycle::shared();
    // Already in the background: leaving at once keeps a second call from sending the two signals
    // again. Resigning active goes out before entering the background.
    if (life.isInBackground())
        return;
    life.notifyWillResignActive();
    life.notifyDidEnterBackground();
}

// Tells of entering the foreground only after a real stay in the background, but of becoming
// active on each call. SetUp and TearDown can therefore use it as a reset from either state.
void toFront()
{
    auto& life = hfx::ui::AppLifecycle::shared();
    if (life.isInBackground())
        life.notifyWillEnterForeground();
    life.notifyDidBecomeActive();
}

// Puts process-wide state back to a known point around each test: the pending notices, the life
// cycle and the device kind live in shared objects that outlast any one delegate, so what one test
// leaves there would otherwise reach the next.
class AppDelegateTest : public ShellTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before anything here and, in TearDown, taken down after it,
        // so the shared objects are used while its environment stands.
        ShellTest::SetUp();
        // No bus: notices are scheduled and cancelled on the test clock, then dropped with a log line.
        HFXLocalNotifications::shared().setConnection(QDBusConnection(QStringLiteral("hfx-no-bus")));
        // A connection made from a name that was never opened is not connected, so a test run does
        // not touch the desktop's real screensaver.
        HFXScreensaverInhibitor::shared().setConnection(QDBusConnection(QStringLiteral("hfx-no-bus")));
        HFXLocalNotifications::shared().cancelAllLocalNotifications();
        toFront();
        // The tablet is the starting point. Tests that need the phone switch it themselves and
        // need not switch back, because this runs before the next test.
        hfx::ui::Device::setTablet(true);
    }
    void TearDown() override
    {
        HFXLocalNotifications::shared().cancelAllLocalNotifications();
        toFront();
        ShellTest::TearDown();
    }
    // As a member it exists before SetUp runs and until after TearDown. Time moves when a test
    // calls advance(), which lets due times be checked without waiting.
    hfx::TestClock clock;
};

// Each case clears the preferences, stores what an earlier launch would have left, launches, and
// reads the result. The launch counter goes up by one, stored choices survive, empty texts are
// filled in, and the first-launch defaults are written just when the counter started from nothing.
TEST_F(AppDelegateTest, FirstAndLaterLaunches)
{
    struct Case {
        const char* name;
        // Runs after the reset and before the delegate exists, so the launch finds these values
        // already stored.
        std::function<void(HFXPreferences&)> before;
        qint64 launches;
        // Also the expected value of audioFeedbackOn: both later cases store false beforehand, so
        // a true there would mean that the first-launch defaults had overwritten a user's choice.
        bool firstLaunchDefaults;
        const char* echoLine;
        const char* inputType;
    };
    const Case cases[] = {
        {"first launch", [](HFXPreferences&) {}, 1, true, "1", "controlAsPro"},
        {"later, echo line off", [](HFXPreferences& p) {
             // Four launches become five, and "0" and "controlAsNewbie" must come through
             // unchanged. The false for background notices must not: each launch ends with it
             // true.
             p.setLaunches(4); p.setEnableEchoLine(QStringLiteral("0")); p.setInputType(QStringLiteral("controlAsNewbie"));
             p.setAudioFeedbackOn(false); p.setEnableUsedByNotification(true); p.setFireBackgroundNotifications(false);
         }, 5, false, "0", "controlAsNewbie"},
        {"later, empty texts", [](HFXPreferences& p) {
             // Empty texts count as not chosen, so this later launch gives the same "1" and
             // "controlAsPro" as a first one, while audio feedback stays off as stored.
             p.setLaunches(2); p.setEnableEchoLine(QString()); p.setInputType(QString()); p.setAudioFeedbackOn(false);
         }, 3, false, "1", "controlAsPro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preferences are one shared object, so without this the second case would count on
        // from the first case's launch.
        hfx::test::HarpfoxHome::resetDefaults();
        auto& prefs = HFXPreferences::sharedInstance();
        c.before(prefs);
        HFXAppDelegate delegate;
        EXPECT_TRUE(delegate.didFinishLaunching());
        EXPECT_EQ(prefs.launches(), c.launches);
        EXPECT_EQ(prefs.enableEchoLine(), c.echoLine);
        EXPECT_EQ(prefs.inputType(), c.inputType);
        EXPECT_TRUE(prefs.fireBackgroundNotifications());
        EXPECT_EQ(prefs.audioFeedbackOn(), c.firstLaunchDefaults);
        if (c.firstLaunchDefaults) {
            EXPECT_FLOAT_EQ(prefs.audioFeedbackVolume(), 1.0f);
            EXPECT_TRUE(prefs.isOnline());
            EXPECT_TRUE(prefs.showWifiNotConnectedInfo());
            EXPECT_FALSE(prefs.enableUsedByNotification());
            EXPECT_FALSE(prefs.enbaleListenOnlyRequests());
            // A false from the getter could also stand for a missing key. This shows that the
            // launch really wrote the value.
            EXPECT_TRUE(hfx::UserDefaults::standard().contains("enableUsedByNotification"));
        } else {
            // Neither later case stores isOnline after the reset, so a key found here could have
            // come only from the launch writing first-launch defaults again.
            EXPECT_FALSE(hfx::UserDefaults::standard().contains("isOnline"));
        }
    }
}

// The optional separates "no address stored", which leads to the email screen, from "an address
// entry exists", which leads to the profile screen even when the text is empty. The storyboard
// depends on the device alone.
TEST_F(AppDelegateTest, FirstScreenByTheStoredAddressAndStoryboardByDevice)
{
    struct Case {
        std::optional<QString> email;
        bool tablet;
        const char* screen;
        const char* storyboard;
    };
    const Case cases[] = {
        {std::nullopt, true, "EmailSetup", "Main_iPad"},
        {QString(), false, "ProfileSetup", "Main_iPhone"},
        {QStringLiteral("anna@example.com"), true, "ProfileSetup", "Main_iPad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        hfx::test::HarpfoxHome::resetDefaults();
        HFXPreferences::sharedInstance().setUserEmail(c.email);
        // Address and device are both set before the delegate launches, because the launch picks
        // the screen and the storyboard from them.
        hfx::ui::Device::setTablet(c.tablet);
        HFXAppDelegate delegate;
        delegate.didFinishLaunching();
        ASSERT_NE(delegate.window()->rootViewController(), nullptr);
        EXPECT_EQ(delegate.window()->rootViewController()->objectName(), c.screen);
        EXPECT_EQ(delegate.window()->storyboardName(), c.storyboard);
        EXPECT_TRUE(delegate.window()->isVisible());
    }
}

TEST_F(AppDelegateTest, SavedLineStatesOlderThanTwelveHoursAreDropped)
{
    // Twelve hours are 43200 s. The "old" state is 43201 s old, one second past the limit, and
    // must go; the "recent" one is 39600 s old, which is 11 hours, and must stay.
    const QDateTime now = hfx::Clock::wallNow();
    QList<HFXLineStatePersistentModel> saved;
    for (const auto& [id, age] : {std::pair{"old", 43201}, std::pair{"recent", 39600}}) {
        HFXLineStatePersistentModel m;
        m.deviceId = QString::fromLatin1(id);
        m.value = QStringLiteral("HFXLineStateStandby");
        m.dateTimeSaved = now.addSecs(-age);
        saved.append(m);
    }
    // Saved before the launch, since the launch does the dropping. Loading afterwards shows what
    // it wrote back.
    HFXLineStatePersistent::saveResurrectionArray(saved);
    HFXAppDelegate delegate;
    delegate.didFinishLaunching();
    const auto kept = HFXLineStatePersistent::loadResurrectionArray();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().deviceId, "recent");
}

TEST_F(AppDelegateTest, OnboardingRunsThroughToTheMainScreen)
{
    // Stays null until the profile step asks for the main screen. The comparison at the end
    // therefore fails both when the factory was not called and when another widget became the
    // root.
    QWidget* mainScreen = nullptr;
    sh::services().makeMainScreen = [&](QWidget* parent) {
        mainScreen = new QWidget(parent);
        mainScreen->setObjectName("main");
        return mainScreen;
    };
    HFXAppDelegate delegate;
    delegate.didFinishLaunching();
    auto* email = qobject_cast<EmailViewController*>(delegate.window()->rootViewController());
    ASSERT_NE(email, nullptr);
    email->txtEmail()->setText(QStringLiteral("john.doe@example.com"));
    QTest::keyClick(email->txtEmail(), Qt::Key_Return);
    QTest::mouseClick(email->btnOk(), Qt::LeftButton);
    clock.advance(0.01);
    auto* profile = qobject_cast<HFXSetupViewController*>(delegate.window()->rootViewController());
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profile->forceEnableNameField());
    EXPECT_EQ(profile->nameInput()->text(), "John Doe");
    EXPECT_FALSE(profile->nameInput()->isReadOnly());
    // Handing the picture straight to the processing step stands in for taking or choosing one, so
    // no camera or dialog is needed.
    QImage photo(200, 200, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    profile->postprocessImage(photo);
    clock.advance(3.0);
    QTest::mouseClick(profile->okButton(), Qt::LeftButton);
    clock.advance(0.01);
    EXPECT_EQ(delegate.window()->rootViewController(), mainScreen);
    EXPECT_EQ(HFXPreferences::sharedInstance().userFullName(), "John Doe");
}

TEST_F(AppDelegateTest, UsedByNoticeIsScheduledInTheBackgroundAndCancelledOnReturn)
{
    auto& prefs = HFXPreferences::sharedInstance();
    HFXAppDelegate delegate;
    delegate.didFinishLaunching();
    prefs.setEnableUsedByNotification(true);
    prefs.setUserFullName(QStringLiteral("Anna Smith"));
    // Counts notices that come due. The signal is sent even when there is no bus to show them on,
    // which is what makes this test possible offscreen.
    QSignalSpy delivered(&HFXLocalNotifications::shared(), &HFXLocalNotifications::delivered);

    toBackground();
    EXPECT_TRUE(delegate.userTrackingMainViewDurationIntoBackground());
    ASSERT_TRUE(delegate.localOwnerNotification());
    EXPECT_EQ(delegate.localOwnerNotification()->alertBody, "Used by Anna Smith");
    // The due time is measured from the moment of leaving: 10 s on the test clock, which has not
    // moved since toBackground().
    EXPECT_NEAR(delegate.localOwnerNotification()->fireDate - hfx::Clock::now(), 10.0, 1e-6);
    EXPECT_EQ(HFXLocalNotifications::shared().scheduledLocalNotifications().size(), 1);
    clock.advance(5);
    toFront(); // back after 5 s: cancelled
    EXPECT_FALSE(delegate.localOwnerNotification());
    EXPECT_FALSE(delegate.userTrackingMainViewDurationIntoBackground());
    // Now 15 s after leaving, so past the 10 s at which the first notice was due. A notice that
    // had outlived the return would show up in the spy here.
    clock.advance(10);
    EXPECT_EQ(delivered.size(), 0);

    toBackground();
    // Half a second past the due time. The count of one is for the whole test, so it confirms
    // again that the cancelled notice did not go out.
    clock.advance(10.5);
    ASSERT_EQ(delivered.size(), 1); // shown when due (here: dropped for want of a bus)
    toFront();

    // Skipped: notice off, no name, or leaving for the browser.
    struct Case {
        const char* name;
        bool enabled;
        QString displayName;
        bool fire;
    };
    const Case skipped[] = {
        {"switched off", false, "Anna", true},
        {"no name", true, "", true},
        {"browser opened", true, "Anna", false},
    };
    for (const Case& c : skipped) {
        SCOPED_TRACE(c.name);
        prefs.setEnableUsedByNotification(c.enabled);
        prefs.setUserFullName(c.displayName);
        // Has to be set in each pass, after the previous toFront() and before toBackground(),
        // because becoming active turns it back to true.
        prefs.setFireBackgroundNotifications(c.fire);
        toBackground();
        EXPECT_FALSE(delegate.localOwnerNotification());
        // No quit hint object exists in this test, so an empty list speaks for the delegate's
        // notice alone.
        EXPECT_TRUE(HFXLocalNotifications::shared().scheduledLocalNotifications().isEmpty());
        toFront();
        EXPECT_TRUE(prefs.fireBackgroundNotifications()); // becoming active sets it again
    }
}

// Two listeners hear of an activated notice. The delegate posts every one that the test checks to
// the notification centre, while the quit hint reacts to its own notice and ignores others.
TEST_F(AppDelegateTest, ActingOnANoticePostsItAndTheQuitHintOpensPageThree)
{
    HFXAppDelegate delegate;
    delegate.didFinishLaunching();
    unsigned openedPage = 0;
    // The page starts at 0, so a 0 later means that the callback did not run.
    HFXHowToQuitHint hint([&](unsigned page) { openedPage = page; });
    const void* posted = nullptr;
    auto observer = hfx::ObserverToken::observe(hfx::notification::kLaunchFromLocalNote, nullptr,
                                                [&](const hfx::Notification& n) { posted = n.object; });
    auto& prefs = HFXPreferences::sharedInstance();

    auto usedBy = std::make_shared<HFXLocalNotification>();
    // Made by hand rather than scheduled, so the hint does not know it: it is posted, but no page
    // opens and quitting does not count as learned.
    usedBy->alertBody = "Used by Anna";
    emit HFXLocalNotifications::shared().activated(usedBy);
    EXPECT_EQ(posted, usedBy.get());
    EXPECT_EQ(openedPage, 0u);
    EXPECT_FALSE(prefs.quittingLearned());

    // This test does not switch the used-by notice on, so the one notice scheduled on leaving is
    // the quit hint's, due after 0.9 s.
    toBackground();
    auto scheduled = HFXLocalNotifications::shared().scheduledLocalNotifications();
    ASSERT_EQ(scheduled.size(), 1);
    EXPECT_EQ(scheduled.first()->alertBody, "Want to quit HarpFox? Tap here to learn how!");
    EXPECT_NEAR(scheduled.first()->fireDate - hfx::Clock::now(), 0.9, 1e-6);
    // Acting on the hint both opens page 3 and stores that quitting is learned. That stored flag
    // is what keeps the next trip to the background from scheduling the hint again.
    emit HFXLocalNotifications::shared().activated(scheduled.first());
    EXPECT_EQ(openedPage, 3u);
    EXPECT_TRUE(prefs.quittingLearned());
    toFront();
    toBackground();
    EXPECT_TRUE(HFXLocalNotifications::shared().scheduledLocalNotifications().isEmpty()); // learned
}

TEST_F(AppDelegateTest, TerminationStopsTheAudioController)
{
    int cleanups = 0;
    // Replaces the real cleanup with a counter. Exactly one call is expected, so neither the
    // launch nor a repeated shutdown step may add another.
    sh::services().cleanupAudioController = [&] { ++cleanups; };
    HFXAppDelegate delegate;
    delegate.didFinishLaunching();
    delegate.willTerminate();
    EXPECT_EQ(cleanups, 1);
    EXPECT_FALSE(delegate.openUrl("harpfox://x"));
}

TEST_F(AppDelegateTest, TheWiredAppComesUpWithTheLinesInTheCentreAndTheGroupsAtTheLeft)
{
    // The app's own services and screens over a stored address and profile.
    sh::wireAppServices();
    // With an address stored the launch skips the email screen, and with a display name the
    // profile screen is already filled in, so a single click on OK leads to the main screen.
    HFXPreferences::sharedInstance().setUserEmail(QStringLiteral("anna@example.com"));
    HFXLineMe::globalMe().setDisplayName(QStringLiteral("Anna Berg"));
    HFXAppDelegate delegate;
    delegate.didFinishLaunching();
    auto* profile = qobject_cast<HFXSetupViewController*>(delegate.window()->rootViewController());
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->nameInput()->text(), "Anna Berg");
    QTest::mouseClick(profile->okButton(), Qt::LeftButton);
    clock.advance(0.01);

    auto* shell = qobject_cast<HFXOnLineViewController*>(delegate.window()->rootViewController());
    ASSERT_NE(shell, nullptr);
    auto* lines = qobject_cast<LineCollectionViewController*>(shell->lineCollectionViewController());
    ASSERT_NE(lines, nullptr);
    // qobject_cast gives null for an object of another class, so this checks the kind of screen as
    // well as its presence.
    EXPECT_TRUE(qobject_cast<HFXManageGroupsViewController*>(shell->groupManagementViewController()));
    EXPECT_TRUE(qobject_cast<HFXLineManagementViewController*>(shell->lineManagementViewController()));
    ASSERT_NE(shell->rightDrawerController(), nullptr);
    EXPECT_EQ(shell->rightDrawerController()->centerViewController(), lines);
    EXPECT_EQ(shell->rightDrawerController()->leftDrawerViewController(), shell->groupManagementViewController());
    EXPECT_TRUE(lines->isVisible());
    // The centre's groups button opens the left drawer.
    QTest::mouseClick(lines->btnManageGroups(), Qt::LeftButton);
    // Gives the drawer a full second of test time to open, then lets queued events run before the
    // open side is read.
    clock.advance(1.0);
    QApplication::processEvents();
    EXPECT_EQ(shell->rightDrawerController()->openSide(), HFXDrawerSide::Left);
}

TEST_F(AppDelegateTest, TheHelloNamesTheLayoutsDeviceAndTheAppsVersion)
{
    // The hello carries this version with "-1" after it, so "3.4" is expected as "3.4-1".
    QCoreApplication::setApplicationVersion(QStringLiteral("3.4"));
    sh::wireAppServices();
    for (const bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        hfx::ui::Device::setTablet(tablet);
        // Called again in each pass, after the device is set and before the packet is built, so
        // that the hello is made for that pass's device.
        sh::services().startAudioFeedback();
        const QJsonObject hello = HelloPacketProcessor::createPacket(4000, 5000);
        EXPECT_EQ(hello.value("platform").toString(), tablet ? "iOS-iPad" : "iOS-iPhone");
        EXPECT_EQ(hello.value("appversion").toString(), "3.4-1");
    }
}

// Counts the paint events of every widget, by class and name, and the area they paint (in the
// window's coordinates).
class PaintCounter : public QObject {
public:
    // A filter on the application object sees events before the widgets get them, so widgets made
    // later are counted too. Counting runs from construction to destruction, so create the counter
    // only once the screen has reached the state to be measured.
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int count = 0;
    // Keyed by class name, a slash and the object name. Widgets that share both, such as unnamed
    // ones of one class, add up under one key.
    QMap<QString, int> byWidget;
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The widget check is what makes the cast below valid.
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            ++count;
            const auto* w = static_cast<QWidget*>(watched);
            // The event's region is relative to the widget, so it is moved by the widget's place
            // in its window. A patch at 5,5 in a widget at 100,40 is recorded at 105,45.
            painted += static_cast<QPaintEvent*>(event)->region().translated(w->mapTo(w->window(), QPoint(0, 0)));
            ++byWidget[QString::fromLatin1(watched->metaObject()->className()) + "/" + watched->objectName()];
        }
        // False passes the event on, so the widgets still paint as usual while being counted.
        return false;
    }
};

QString describe(const PaintCounter& paints)
{
    QString text;
    for (auto it = paints.byWidget.cbegin(); it != paints.byWidget.cend(); ++it)
        text += "\n  " + it.key() + ": " + QString::number(it.value());
    // The rectangle around everything painted. It can be larger than the painted area, since two
    // distant patches also take in the space between them.
    const QRect r = paints.painted.boundingRect();
    return text + QStringLiteral("\n  within %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Nothing moves on the main screen without a line: after its fades, nothing repaints.
TEST_F(AppDelegateTest, TheMainScreenAtRestPaintsNothing)
{
    sh::wireAppServices();
    HFXPreferences::sharedInstance().setUserEmail(QStringLiteral("anna@example.com"));
    // Without the echo line there is no line on the screen, and so nothing that has a reason to
    // move.
    HFXPreferences::sharedInstance().setEnableEchoLine(QStringLiteral("0"));
    sh::services().deleteEchoLine(); // one an earlier test made
    HFXLineMe::globalMe().setDisplayName(QStringLiteral("Anna Berg"));
    HFXAppDelegate delegate;
    delegate.didFinishLaunching();
    delegate.window()->resize(1280, 900);
    delegate.window()->show();
    // A window that is not exposed gets no paint events, and a count of zero would then prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.window()));
    auto* profile = qobject_cast<HFXSetupViewController*>(delegate.window()->rootViewController());
    ASSERT_NE(profile, nullptr);
    QTest::mouseClick(profile->okButton(), Qt::LeftButton);
    auto* shell = qobject_cast<HFXOnLineViewController*>(delegate.window()->rootViewController());
    ASSERT_NE(shell, nullptr);
    // The hints and the off-air mask fade in and out on the way in.
    for (int i = 0; i < 60; ++i)
        clock.advance(0.05);
    ASSERT_TRUE(shell->lineCollectionViewController()->isVisible());

    // Counting starts after 60 steps of 0.05 s, so 3 s, in which the fades have ended. The 100
    // steps that follow are the 5 s named in the failure message.
    PaintCounter paints;
    for (int i = 0; i < 100; ++i)
        clock.advance(0.05);
    EXPECT_EQ(paints.count, 0) << "painted over 5 s at rest:" << describe(paints).toStdString();
}

// The tutorial line asks at once, so the request badge pulses and the hint bobs: only their
// own area repaints, at most 20 times a second, and nothing else on the screen.
TEST_F(AppDelegateTest, APulsingBadgeRepaintsOnlyItsOwnArea)
{
    sh::wireAppServices();
    HFXPreferences::sharedInstance().setUserEmail(QStringLiteral("anna@example.com"));
    HFXPreferences::sharedInstance().setEnableEchoLine(QStringLiteral("1"));
    sh::services().deleteEchoLine(); // a new one asks
    HFXLineMe::globalMe().setDisplayName(QStringLiteral("Anna Berg"));
    HFXAppDelegate delegate;
    delegate.didFinishLaunching();
    delegate.window()->resize(1280, 900);
    delegate.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.window()));
    auto* profile = qobject_cast<HFXSetupViewController*>(delegate.window()->rootViewController());
    ASSERT_NE(profile, nullptr);
    QTest::mouseClick(profile->okButton(), Qt::LeftButton);
    auto* shell = qobject_cast<HFXOnLineViewController*>(delegate.window()->rootViewController());
    ASSERT_NE(shell, nullptr);
    auto* lines = qobject_cast<LineCollectionViewController*>(shell->lineCollectionViewController());
    ASSERT_NE(lines, nullptr);
    for (int i = 0; i < 60; ++i)
        clock.advance(0.05);
    // Without a visible badge there would be nothing to pulse, and the checks below would not test
    // what they are meant to.
    ASSERT_TRUE(lines->viewBadge()->isVisible()) << "the tutorial line asks for authorization";

    // Where the badge and the hint go while they move.
    const QWidget* window = delegate.window();
    // The middle of the button's top edge, in window coordinates like those PaintCounter records.
    const QPoint edge = lines->btnManageLines()->mapTo(window, QPoint(lines->btnManageLines()->width() / 2, 0));
    // An 88 by 88 square centred on that point from side to side, reaching 66 above the edge and
    // 22 below it. For an edge at 600,800 it starts at 556,734.
    const QRect badgeArea(edge.x() - 44, edge.y() - 66, 88, 88);
    const QRect hint(lines->viewInfoManageLines()->mapTo(window, QPoint(0, 0)), lines->viewInfoManageLines()->size());
    // The hint's place was read at some point of its bobbing, so the area grows by the current
    // lift, whatever its sign, plus a margin of 10. With a lift of 6 it reaches 16 further up and
    // 10 further down.
    const QRegion own = QRegion(badgeArea) + QRegion(hint.adjusted(0, -10 - std::abs(lines->hintLift()), 0, 10));

    PaintCounter paints;
    for (int i = 0; i < 180; ++i) // 3 s in frames of the display's 60 Hz
        clock.advance(1.0 / 60);
    ASSERT_GT(paints.count, 0) << "the badge moved";
    // What is left after taking the allowed area away. An empty region has an empty bounding
    // rectangle, so a single stray patch is enough to fail.
    const QRect outside = (paints.painted - own).boundingRect();
    EXPECT_TRUE(outside.isEmpty()) << "painted outside the badge and the hint, at " << outside.x() << "," << outside.y() << " "
                                   << outside.width() << "x" << outside.height() << ":" << describe(paints).toStdString();
    // Twenty repaints a second over 3 s make 60, and one more is allowed for a repaint that falls
    // on the edge of the span.
    for (auto it = paints.byWidget.cbegin(); it != paints.byWidget.cend(); ++it)
        EXPECT_LE(it.value(), 61) << it.key().toStdString() << " painted more often than 20 times a second";
    // These keys must match the class and object names exactly, as value() also gives 0 for a key
    // that is not in the map.
    for (const char* quiet : {"HFXLineCollectionBorderView/", "QWidget/viewOffAirMask", "HFXRecordButton/"})
        EXPECT_EQ(paints.byWidget.value(QString::fromLatin1(quiet)), 0) << quiet;
}

// The keys X11 sends for a headset's or keyboard's play button reach the lines from the window.
TEST_F(AppDelegateTest, TheWindowTurnsPlayAndPauseKeysIntoTheHeadsetsButton)
{
    // The window alone is enough: no delegate is launched, so the keys must be handled by the
    // window itself.
    HFXAppWindow window;
    window.show();
    int posted = 0;
    hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
        hfx::notification::kRemotePlayPause, nullptr, [&](const hfx::Notification&) { ++posted; }));
    // Each click is a press and a release, so a total of three shows that a key posts once and not
    // for both halves.
    for (const Qt::Key key : {Qt::Key_MediaPlay, Qt::Key_MediaPause, Qt::Key_MediaTogglePlayPause})
        QTest::sendKeyEvent(QTest::Click, &window, key, QString(), Qt::NoModifier);
    EXPECT_EQ(posted, 3);
}

// Uses no fixture, since the digest is a static function that depends on its input alone.
TEST(AppDelegateDigest, Md5)
{
    EXPECT_EQ(HFXAppDelegate::md5(QByteArray()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(HFXAppDelegate::md5(QStringLiteral("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // The length 7 is given so that the text really contains the zero character and "def" after
    // it. The digest equals that of "abc", so a text is hashed only up to its first zero
    // character.
    EXPECT_EQ(HFXAppDelegate::md5(QString::fromUtf8("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
