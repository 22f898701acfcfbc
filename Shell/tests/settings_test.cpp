// The settings panel offscreen: every control writes its preference and has its effect.
#include "shelltestsupport.h"

#include <shell/appdelegate.h>
#include <shell/appwiring.h>
#include <shell/settings.h>
#include <shell/walkthrough.h>

#include <lines/manager/hfxlinemanager.h>
#include <ui/management/managelines.h>
#include <ui/talk/linecollectionviewcell.h>
#include <ui/controls/volumeslider.h>
#include <ui/drawing/smallviews.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

namespace {

namespace sh = hfx::shell;

// The service hooks are replaced by recorders: calls keeps their names in order, so a test can
// compare both the effects and their sequence. The network hooks answer from unsupported and ssid,
// which a test may change at any time.
class SettingsTest : public ShellTest {
protected:
    void SetUp() override
    {
        // The base class goes first and the hooks are replaced afterwards, so its own set-up
        // cannot overwrite the recorders.
        ShellTest::SetUp();
        auto& s = sh::services();
        s.createEchoLine = [this] { calls << "createEchoLine"; };
        s.deleteEchoLine = [this] { calls << "deleteEchoLine"; };
        s.cleanupAudioController = [this] { calls << "cleanup"; };
        s.audioForTalkingLines = [this] { calls << "audioForTalkingLines"; };
        s.showAlertRevaFail = [this](QWidget*) { calls << "revaFail"; };
        // This and the next hook read the members when called, not when installed, so a new value
        // counts from the next call on.
        s.networkUnsupported = [this] { return unsupported; };
        s.currentSsid = [this] { return ssid; };
    }
    // A test that compares the controls with the preferences needs the clock step, because before
    // it the stored values are not yet in the controls.
    void show(HFXSettingsViewController& panel)
    {
        panel.resize(350, 700);
        panel.show();
        clock.advance(0.01); // the stored values are set on the main queue
    }

    hfx::TestClock clock;
    QStringList calls;
    bool unsupported = false;
    // No value means that there is no network, which is how each test starts.
    std::optional<QString> ssid;
};

TEST_F(SettingsTest, ControlsShowTheStoredValues)
{
    auto& prefs = HFXPreferences::sharedInstance();
    prefs.setAudioFeedbackOn(false);
    prefs.setAudioFeedbackVolume(0.4f);
    prefs.setEnableUsedByNotification(true);
    prefs.setEnbaleListenOnlyRequests(true);
    // The echo line preference is a text, "0" or "1", not a bool like the switches around it.
    prefs.setEnableEchoLine(QStringLiteral("0"));
    prefs.setInputType(QStringLiteral("controlAsNewbie"));
    HFXSettingsViewController panel;
    show(panel);
    EXPECT_FALSE(panel.switchInputTypPro()->isChecked()) << "off as saved";
    EXPECT_FALSE(panel.switchAudioFeedback()->isChecked());
    EXPECT_FLOAT_EQ(panel.sliderVolume(), 0.4f);
    // With the feedback off the slider is disabled, yet it still shows the stored 0.4.
    EXPECT_FALSE(panel.sliderAudioFeedbackVolume()->isEnabled());
    EXPECT_TRUE(panel.switchUsedBy()->isChecked());
    EXPECT_TRUE(panel.switchListenOnly()->isChecked());
    EXPECT_FALSE(panel.switchEchoLine()->isChecked());
    EXPECT_TRUE(panel.switchOnOffline()->isChecked()); // not read from the preferences

    // The echo line switched the preference back on by itself: the next appearance shows it.
    prefs.setEnableEchoLine(QStringLiteral("1"));
    // No clock step follows, so the echo switch has to be read while the panel is being shown and
    // not in the queued work.
    panel.hide();
    panel.show();
    EXPECT_TRUE(panel.switchEchoLine()->isChecked());
}

TEST_F(SettingsTest, EverySwitchWritesItsPreferenceAndHasItsEffect)
{
    auto& prefs = HFXPreferences::sharedInstance();
    prefs.setLaunches(3);
    prefs.setAudioFeedbackOn(true);
    HFXSettingsViewController panel;
    show(panel);

    // The panel starts online, so the first click goes offline and runs the audio cleanup alone.
    QTest::mouseClick(panel.switchOnOffline(), Qt::LeftButton);
    EXPECT_FALSE(prefs.isOnline());
    EXPECT_EQ(calls, QStringList{"cleanup"});
    QTest::mouseClick(panel.switchOnOffline(), Qt::LeftButton);
    EXPECT_TRUE(prefs.isOnline());
    // Coming back online counts as a launch, so the 3 set above becomes 4. Going offline did not
    // change the count.
    EXPECT_EQ(prefs.launches(), 4);
    // The log is not cleared in between, so it holds both effects in the order of the clicks.
    EXPECT_EQ(calls, (QStringList{"cleanup", "audioForTalkingLines"}));

    QTest::mouseClick(panel.switchAudioFeedback(), Qt::LeftButton);
    EXPECT_FALSE(prefs.audioFeedbackOn());
    EXPECT_FALSE(panel.sliderAudioFeedbackVolume()->isEnabled());
    QTest::mouseClick(panel.switchAudioFeedback(), Qt::LeftButton);
    EXPECT_TRUE(prefs.audioFeedbackOn());
    EXPECT_TRUE(panel.sliderAudioFeedbackVolume()->isEnabled());

    QTest::mouseClick(panel.switchUsedBy(), Qt::LeftButton);
    EXPECT_TRUE(prefs.enableUsedByNotification());
    QTest::mouseClick(panel.switchListenOnly(), Qt::LeftButton);
    EXPECT_TRUE(prefs.enbaleListenOnlyRequests());
    // This switch starts on, unlike the two before it, so its first click stores the newbie choice
    // and the second the pro one.
    QTest::mouseClick(panel.switchInputTypPro(), Qt::LeftButton);
    EXPECT_EQ(prefs.inputType(), "controlAsNewbie");
    QTest::mouseClick(panel.switchInputTypPro(), Qt::LeftButton);
    EXPECT_EQ(prefs.inputType(), "controlAsPro");

    // The log starts afresh, so the list below holds the effects of the echo switch alone: on
    // creates the line, off deletes it.
    calls.clear();
    QTest::mouseClick(panel.switchEchoLine(), Qt::LeftButton);
    EXPECT_EQ(prefs.enableEchoLine(), "1");
    QTest::mouseClick(panel.switchEchoLine(), Qt::LeftButton);
    EXPECT_EQ(prefs.enableEchoLine(), "0");
    EXPECT_EQ(calls, (QStringList{"createEchoLine", "deleteEchoLine"}));
}

// "Pro controls" off hides every line cell's volume slider at once, on shows them again; the
// switches show on and off by a knob at the right or the left, not by colour alone.
TEST_F(SettingsTest, ProControlsShowTheVolumeSlidersAndSwitchesHaveAKnob)
{
    HFXPreferences::sharedInstance().setInputType(QStringLiteral("controlAsPro"));
    // Nothing links this cell to the panel directly, yet it must follow the switch at once.
    LineCollectionViewCell cell;
    cell.show();
    HFXSettingsViewController panel;
    show(panel);
    ASSERT_TRUE(panel.switchInputTypPro()->isChecked());
    EXPECT_TRUE(cell.sldrVolumeControl()->isVisible());
    QTest::mouseClick(panel.switchInputTypPro(), Qt::LeftButton);
    EXPECT_FALSE(cell.sldrVolumeControl()->isVisible());
    // This cell is made after the switch was moved, so it cannot have seen the change and must
    // read the saved choice.
    LineCollectionViewCell later;
    later.show();
    EXPECT_FALSE(later.sldrVolumeControl()->isVisible()) << "a new cell follows the saved choice";
    QTest::mouseClick(panel.switchInputTypPro(), Qt::LeftButton);
    EXPECT_TRUE(cell.sldrVolumeControl()->isVisible());

    QCheckBox* box = panel.switchUsedBy();
    // The knob's centre lies half the switch's height from its end. On a switch 50 x 30 that is x
    // = 15 when off and 50 - 15 = 35 when on.
    auto knobAt = [box](bool right) {
        QImage shot(box->size(), QImage::Format_ARGB32_Premultiplied);
        // The black fill keeps a spot that the switch leaves unpainted from passing for the white
        // knob.
        shot.fill(Qt::black);
        box->render(&shot);
        const int x = right ? box->width() - box->height() / 2 : box->height() / 2;
        return shot.pixel(x, box->height() / 2) == qRgb(255, 255, 255);
    };
    box->setChecked(false);
    EXPECT_TRUE(knobAt(false));
    EXPECT_FALSE(knobAt(true));
    // The picture is taken straight after the change with no clock step, so the knob has to be
    // drawn at its new end at once.
    box->setChecked(true);
    EXPECT_TRUE(knobAt(true));
    EXPECT_FALSE(knobAt(false));
}

TEST_F(SettingsTest, VolumeIsStoredAndTestedOnlyWhenReleased)
{
    int tests = 0;
    // The counter takes the place of the sound: each request for a feedback test arrives here as a
    // notification.
    auto observer = hfx::ObserverToken::observe(hfx::notification::kFeedbackTest, nullptr, [&](const hfx::Notification&) { ++tests; });
    HFXPreferences::sharedInstance().setAudioFeedbackOn(true);
    HFXPreferences::sharedInstance().setAudioFeedbackVolume(1.0f);
    HFXSettingsViewController panel;
    show(panel);
    QSlider* slider = panel.sliderAudioFeedbackVolume();
    // Holding the slider down makes the value changes below count as a drag that has not ended.
    slider->setSliderDown(true);
    slider->setValue(50); // dragging
    EXPECT_FLOAT_EQ(HFXPreferences::sharedInstance().audioFeedbackVolume(), 1.0f);
    EXPECT_EQ(tests, 0);
    slider->setValue(20);
    // Letting go stores the last position, 20 of 100 as 0.2, and asks for one test. The 50 passed
    // on the way leaves no trace.
    slider->setSliderDown(false); // let go
    EXPECT_FLOAT_EQ(HFXPreferences::sharedInstance().audioFeedbackVolume(), 0.2f);
    EXPECT_EQ(tests, 1);
}

TEST_F(SettingsTest, WifiRowFollowsTheNetworkAndDiscovery)
{
    struct Case {
        std::optional<QString> ssid;
        bool unsupported;
        const char* text;
        const char* image;
        bool alertOnTap;
    };
    // The last two cases have the same network name: when the network is unsupported, the message
    // takes the place of the name and a tap brings the alert.
    const Case cases[] = {
        {std::nullopt, false, "No WiFi conected!", "NoWifi", false},
        {QStringLiteral("eth0"), false, "eth0", "Wifi", false},
        {QStringLiteral("eth0"), true, "Unsupported WiFi!", "NoWifi", true},
    };
    HFXSettingsViewController panel;
    show(panel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The answers are changed before the notification is posted, because the panel asks for
        // them in response to it. Posted first, it would show the previous case.
        ssid = c.ssid;
        unsupported = c.unsupported;
        // Otherwise an alert from an earlier case would be counted for this tap.
        calls.clear();
        hfx::NotificationCenter::defaultCenter().post(c.unsupported ? hfx::notification::kRevaFail : hfx::notification::kWifiConnected);
        EXPECT_EQ(panel.lblWifi()->text(), c.text);
        EXPECT_EQ(panel.wifiImageName(), c.image);
        QTest::mouseClick(panel.lblWifi(), Qt::LeftButton);
        EXPECT_EQ(calls.contains("revaFail"), c.alertOnTap);
    }
}

TEST_F(SettingsTest, PagesOpenOnlyWithTheirSettingsAndStopTheBackgroundNotices)
{
    auto& prefs = HFXPreferences::sharedInstance();
    // The notices start switched on, so that the test can see them being switched off.
    prefs.setFireBackgroundNotifications(true);
    HFXSettingsViewController panel;
    show(panel);
    // Without their addresses the two buttons are disabled and say why.
    for (QPushButton* page : {panel.btnFaq(), panel.btnShop()}) {
        EXPECT_FALSE(page->isEnabled());
        EXPECT_TRUE(page->text().endsWith("(not set up)")) << page->text().toStdString();
    }
    QTest::mouseClick(panel.btnFaq(), Qt::LeftButton);
    QTest::mouseClick(panel.btnShop(), Qt::LeftButton);
    EXPECT_TRUE(opened.isEmpty());
    // The clicks reached disabled buttons, and without an opened page the notices stay on.
    EXPECT_TRUE(prefs.fireBackgroundNotifications());

    hfx::UserDefaults::standard().setObject(sh::AppSettings::productSiteHostKey(), QStringLiteral("site.example"));
    // This address is complete but uses plain http, so its button has to stay disabled while the
    // other one becomes usable.
    hfx::UserDefaults::standard().setObject(sh::AppSettings::accessoryShopUrlKey(), QStringLiteral("http://shop.example/x"));
    panel.hide();
    panel.show(); // read again when the panel appears
    EXPECT_TRUE(panel.btnFaq()->isEnabled());
    EXPECT_EQ(panel.btnFaq()->text(), "Questions and answers");
    EXPECT_FALSE(panel.btnShop()->isEnabled()) << "not https: cannot open";
    panel.btnShop()->click(); // refused all the same
    EXPECT_TRUE(opened.isEmpty());
    QTest::mouseClick(panel.btnFaq(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl("https://site.example/faq"));
    // The preference changes only now that a page has really opened; after the refused clicks it
    // was still on.
    EXPECT_FALSE(prefs.fireBackgroundNotifications());

    QSignalSpy segues(&panel, &HFXScreen::segueRequested);
    QTest::mouseClick(panel.btnHelp(), Qt::LeftButton);
    ASSERT_EQ(segues.size(), 1);
    EXPECT_EQ(segues.at(0).at(0).toString(), "showWalkthrough");
}

// The app's drawer holds the settings panel behind its list: the gear uncovers the panel's
// controls, which work there, and its manual opens in the window.
TEST_F(SettingsTest, TheDrawerRevealsTheSettingsPanelBehindItsList)
{
    // Wiring the app installs its own hooks over the recorders, so it comes first. The two network
    // hooks are then replaced again, to keep the row independent of the machine's network.
    sh::wireAppServices();
    sh::services().currentSsid = [this] { return ssid; };
    sh::services().networkUnsupported = [] { return false; };
    HFXPreferences::sharedInstance().setEnableEchoLine(QStringLiteral("0"));
    HFXPreferences::sharedInstance().setEnableUsedByNotification(false);
    // The drawer uses the manager, so the manager is declared before the window and is destroyed
    // after it.
    HFXLineManager manager;
    HFXAppWindow window;
    window.resize(268, 700);
    // The window is the parent and deletes the drawer along with itself.
    auto* drawer = new HFXLineManagementViewController(manager, &window);
    drawer->resize(268, 700);
    window.show();
    drawer->viewWillAppear();
    clock.advance(0.01);

    auto* panel = qobject_cast<HFXSettingsViewController*>(drawer->settingsViewController());
    ASSERT_NE(panel, nullptr) << "no settings panel in the drawer";
    EXPECT_TRUE(drawer->viewSettingsContainer()->isAncestorOf(panel));
    EXPECT_FALSE(drawer->isSettingsScrollEnabled());
    // What of the drawer a control covers that the list does not.
    auto uncovered = [&](QWidget* control) {
        // The controls sit several parents deep inside a scrolled area, so each position is mapped
        // to the drawer before it is compared.
        const QRect r(control->mapTo(drawer, QPoint(0, 0)), control->size());
        const QRect shown = drawer->viewSettingsContainer()->geometry() & drawer->rect();
        // The control must lie wholly inside the shown part of the container, and the list may not
        // touch it even by a pixel. A control half uncovered does not count.
        return control->isVisible() && shown.contains(r) && !drawer->viewContactsContainer()->geometry().intersects(r);
    };
    EXPECT_FALSE(uncovered(panel->switchOnOffline()));

    QTest::mouseClick(drawer->btnSettings(), Qt::LeftButton);
    clock.advance(0.6); // the list slides down in half a second
    ASSERT_EQ(drawer->viewContactsContainer()->y(), drawer->contactsContainerTop());
    EXPECT_TRUE(drawer->isSettingsScrollEnabled());
    for (QWidget* control : std::initializer_list<QWidget*>{panel->switchOnOffline(), panel->switchAudioFeedback(),
                                                             panel->sliderAudioFeedbackVolume(), panel->switchUsedBy(),
                                                             panel->switchInputTypPro(), panel->switchListenOnly(),
                                                             panel->switchEchoLine(), panel->lblWifi(), panel->btnHelp(),
                                                             panel->btnFaq(), panel->btnShop()}) {
        SCOPED_TRACE(control->metaObject()->className());
        // The panel can be taller than the room it has, so each control is scrolled into view
        // first. The margins of 0 ask for no more scrolling than it takes to show it.
        drawer->settingsTableView()->ensureWidgetVisible(control, 0, 0);
        EXPECT_TRUE(uncovered(control));
    }
    // No network name was set, so the row shows the text for no connection through the hook
    // installed above.
    EXPECT_EQ(panel->lblWifi()->text(), "No WiFi conected!");
    QTest::mouseClick(panel->switchUsedBy(), Qt::LeftButton);
    EXPECT_TRUE(HFXPreferences::sharedInstance().enableUsedByNotification());
    QTest::mouseClick(panel->btnHelp(), Qt::LeftButton);
    EXPECT_NE(qobject_cast<HFXWalkthroughContentViewController*>(window.presentedViewController()), nullptr);

    // Closing scrolls the panel back to its top and covers it again.
    QTest::mouseClick(drawer->btnSettings(), Qt::LeftButton);
    clock.advance(0.6);
    ASSERT_EQ(drawer->viewContactsContainer()->y(), drawer->settingsViewYPos());
    EXPECT_FALSE(drawer->isSettingsScrollEnabled());
    // The panel was scrolled down to its lower controls above, so a value of 0 shows that closing
    // has moved it back.
    EXPECT_EQ(drawer->settingsTableView()->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(uncovered(panel->switchOnOffline()));
}

TEST(SettingsButton, DrawsTheIconAndTheSeparator)
{
    HFXSettingsButton button;
    button.resize(60, 50);
    QImage shot(60, 50, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::black);
    // Drawing the children without the window background leaves the black fill in place, so the
    // white pixels counted below come from the button's own drawing.
    button.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    // The separator runs along the left edge. Five pixels further in it is black again, so the
    // line is thin and apart from the icon.
    EXPECT_EQ(shot.pixel(0, 25), qRgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(5, 25), qRgb(0, 0, 0));
    int white = 0;
    // The square holds 30 x 30 = 900 pixels around the middle. The comparison adds 1 for each
    // bright one, and more than 50 are enough to show that an icon was drawn, whatever its exact
    // shape.
    for (int y = 10; y < 40; ++y)
        for (int x = 15; x < 45; ++x)
            white += qGray(shot.pixel(x, y)) > 128;
    EXPECT_GT(white, 50);
}

} // namespace
