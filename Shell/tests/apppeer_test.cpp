// The whole app against a real peer: this process starts the app as the program does (offscreen,
// a fresh HARPFOX_HOME, the null audio device with a 1 kHz tone as microphone) inside one network
// namespace; hfxpeer "Bert" runs in another. A new user goes through onboarding, finds Bert in
// the line management drawer, accepts his authorization request there and hears his push-to-talk.
// Needs root for the namespaces; skipped otherwise.
#include <shell/appdelegate.h>
#include <shell/emailsetup.h>
#include <shell/profilesetup.h>
#include <shell/settings.h>

#include <voice/HFXAceReceiver.h>
#include <voice/HFXAudioController.h>
#include <voice/widgets/HFXRecordButton.h>
#include <lines/manager/hfxlinemanager.h>
#include <lines/core/hfxlineme.h>
#include <lines/core/hfxlinestateui.h>
#include <lines/wifi/wifiline.h>
#include <platform/audio/nullbackend.h>
#include <platform/hfxpreferences.h>
#include <ui/talk/linecollectionviewcell.h>
#include <ui/talk/linecollectionviewcontroller.h>
#include <ui/management/managelines.h>
#include <ui/management/managelinescell.h>
#include <ui/main/onlineviewcontroller.h>
#include <ui/drawing/smallviews.h>

#include <hfxtest/netns.h>
#include <hfxtest/outputcapture.h>

#include <hfxtest/peerprocess.h>

#include "appsession.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using hfx::test::spinEvents;
using namespace appsession;

namespace {

constexpr double kBertTone = 600;

using hfx::test::OutputCapture;

// Share of the signal's power that lies at `hz` (Goertzel over the samples), and its RMS.
double toneShare(const std::vector<float>& x, double hz, double rate, double* rms)
{
    const double w = 2.0 * M_PI * hz / rate, c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (const float f : x) {
        const double v = f;
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += v * v;
    }
    *rms = x.empty() ? 0 : std::sqrt(energy / double(x.size()));
    if (energy <= 0)
        return 0;
    // |X(hz)|^2 of a pure tone is N^2 A^2 / 4 with energy N A^2 / 2: the ratio below is 1 then.
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * power / (double(x.size()) * energy);
}

LineCollectionViewCell* talkCell(LineCollectionViewController* lines, const QString& name)
{
    for (int i = 0; i < 64; ++i)
        if (LineCollectionViewCell* cell = lines->cellAt(i); cell && cell->lblLineName()->text() == name)
            return cell;
    return nullptr;
}

QColor stateColour(HFXLineState state)
{
    return HFXLineStateUI::backgroundColorForState(hfxLineStateName(state), false, false);
}

quint64 receiverCount(const std::shared_ptr<HFXLine>& line, const char* key)
{
    auto* wifi = dynamic_cast<WifiLine*>(line.get());
    return wifi && wifi->aceReceiver() ? wifi->aceReceiver()->stats().value(QString::fromLatin1(key)).toULongLong() : 0;
}

TEST(AppPeerTest, ANewUserOnboardsAcceptsBertAndHearsHisPushToTalk)
{
    if (!hfx::test::isRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    hfx::test::CNetnsLab lab(QStringLiteral("ap"), 2, QStringLiteral("10.231.73"));
    ASSERT_TRUE(lab.ok()) << lab.error().toStdString();
    static QTemporaryDir appHome;
    QTemporaryDir peerHome;
    ASSERT_TRUE(appHome.isValid() && peerHome.isValid());
    useFreshHome(appHome.path());

    hfx::test::CNetnsEnter inside(lab.peer(0));
    ASSERT_TRUE(inside.ok());
    auto played = std::make_shared<OutputCapture>();
    HFXAudioControllerFactory::setBackendMaker([played]() -> std::unique_ptr<hfx::audio::AudioBackend> {
        auto backend = std::make_unique<hfx::audio::NullBackend>(hfx::audio::NullBackend::Pace::RealTime);
        backend->setSource(hfx::audio::NullBackend::toneSource(1000, 44100.0, 0.3));
        backend->setSink([played](const int16_t* s, uint32_t frames, uint32_t channels) { played->add(s, frames, channels); });
        return backend;
    });

    const std::unique_ptr<HFXAppDelegate> app = HFXAppDelegate::startApplication({QStringLiteral("harpfox")});
    QuitOnExit quitOnExit;
    HFXAppWindow* window = app->window();
    ASSERT_TRUE(window->isVisible());
    HFXOnLineViewController* shell = nullptr;
    onboard(window, appHome.path(), &shell);
    if (HasFatalFailure())
        return;
    auto* lines = qobject_cast<LineCollectionViewController*>(shell->lineCollectionViewController());
    auto* drawer = qobject_cast<HFXLineManagementViewController*>(shell->lineManagementViewController());
    ASSERT_NE(lines, nullptr);
    ASSERT_NE(drawer, nullptr);
    EXPECT_TRUE(lines->isVisible());
    EXPECT_EQ(drawer->lblDisplayName()->text(), kName);
    // What onboarding stored: the address, and the name and photo that peers are sent.
    EXPECT_EQ(HFXPreferences::sharedInstance().userEmail(), kEmail);
    EXPECT_EQ(HFXLineMe::globalMe().displayName(), kName);
    const std::optional<QImage> avatar = HFXLineMe::globalMe().avatarFull();
    ASSERT_TRUE(avatar && !avatar->isNull());
    EXPECT_EQ(avatar->width(), avatar->height());

    // First launch: the tutorial line asks at once, and the badge on "Lines" counts it.
    ASSERT_TRUE(spinEvents([&] { return lines->viewBadge()->isVisible() && lines->viewBadge()->text() == "1"; }, kWait));

    // No peer yet: the record button mutes with a double tap and unmutes with a tap.
    HFXRecordButton* mic = lines->btnToggleMic();
    ASSERT_NE(mic, nullptr);
    EXPECT_FALSE(HFXAudioControllerFactory::currentWifiController()) << "an audio controller before any peer";
    ASSERT_TRUE(spinEvents([&] { return mic->text() == "DOUBLE TAP TO MUTE"; }, kWait));
    QTest::mouseDClick(mic, Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return mic->text() == "TAP TO UNMUTE MIC"; }, kWait));
    EXPECT_FALSE(HFXAudioControllerFactory::getGlobalRecordState());
    QTest::mouseClick(mic, Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return mic->text() == "DOUBLE TAP TO MUTE"; }, kWait));
    EXPECT_TRUE(HFXAudioControllerFactory::getGlobalRecordState());

    // The settings behind the drawer's list: the gear opens them, the gear closes them again.
    QTest::mouseClick(lines->btnManageLines(), Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return shell->rightDrawerController()->openSide() == HFXDrawerSide::Right && drawer->isVisible(); }, kWait));
    auto* settings = qobject_cast<HFXSettingsViewController*>(drawer->settingsViewController());
    ASSERT_NE(settings, nullptr);
    QTest::mouseClick(drawer->btnSettings(), Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return drawer->isSettingsScreenOpen() && drawer->viewContactsContainer()->y() == drawer->contactsContainerTop(); }, kWait));
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(settings->switchOnOffline()->isVisible());
    EXPECT_TRUE(settings->switchOnOffline()->isChecked());
    EXPECT_TRUE(settings->switchEchoLine()->isChecked()) << "the tutorial line is on at first launch";
    QTest::mouseClick(drawer->btnSettings(), Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return drawer->viewContactsContainer()->y() == drawer->settingsViewYPos(); }, kWait));
    EXPECT_FALSE(drawer->isSettingsScreenOpen());
    shell->rightDrawerController()->closeDrawerAnimated(true);
    ASSERT_TRUE(spinEvents([&] { return shell->rightDrawerController()->openSide() == HFXDrawerSide::None; }, kWait));

    // Bert comes up next door and shows in the drawer.
    hfx::test::PeerProcess bert(hfx::test::PeerProcess::Options{QStringLiteral(HFXPEER_PROGRAM), lab.peer(1),
                                                                QStringLiteral("Bert"), peerHome.path(), kBertTone, false});
    ASSERT_TRUE(bert.start());
    QTest::mouseClick(lines->btnManageLines(), Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return shell->rightDrawerController()->openSide() == HFXDrawerSide::Right && drawer->isVisible(); }, kWait));
    ASSERT_TRUE(spinEvents([&] { return managementCell(drawer, "Bert") != nullptr; }, kWait));
    ASSERT_TRUE(spinEvents([&] { return bert.lastState(kName) == "HFXLineStateAvailable"; }, kWait));

    // His request shows in the drawer as a cell with accept and deny; the user accepts.
    bert.send("authorize " + kName);
    HFXLineManagementViewCell* request = nullptr;
    ASSERT_TRUE(spinEvents([&] {
        request = managementCell(drawer, "Bert");
        return request && request->btnAcceptRequest()->isVisible();
    }, kWait));
    // The talk screen's badge counts the waiting requests (the tutorial line may ask too).
    EXPECT_TRUE(spinEvents([&] { return lines->viewBadge()->isVisible() && lines->viewBadge()->text().toInt() >= 1; }, kWait));
    const std::shared_ptr<HFXLine> line = request->observableLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->state()->valueState(), HFXLineState::ReceivedAuthorizationRequest);
    EXPECT_TRUE(request->btnDenyRequest()->isVisible());
    QTest::mouseClick(request->btnAcceptRequest(), Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return bert.lastState(kName) == "HFXLineStateStandby"; }, kWait));
    ASSERT_TRUE(spinEvents([&] { return line->state()->valueState() == HFXLineState::Standby; }, kWait));

    // Back to the talk screen: Bert's cell in the standby colour.
    shell->rightDrawerController()->closeDrawerAnimated(true);
    ASSERT_TRUE(spinEvents([&] { return shell->rightDrawerController()->openSide() == HFXDrawerSide::None; }, kWait));
    // The colour of Bert's cell (found anew: cells are reused as lines come and go).
    auto bertsColour = [&]() -> QColor {
        LineCollectionViewCell* cell = talkCell(lines, "Bert");
        if (!cell || cell->observableLine() != line)
            return {};
        return cell->viewStateIndicatorWrapper()->palette().color(QPalette::Window);
    };
    ASSERT_TRUE(spinEvents([&] { return bertsColour() == stateColour(HFXLineState::Standby); }, kWait));
    ASSERT_NE(stateColour(HFXLineState::ReceivingPushToTalk), stateColour(HFXLineState::Standby));

    // Bert talks: the cell turns to receiving, packets arrive and his tone plays.
    bert.send("ptt " + kName + " on");
    ASSERT_TRUE(spinEvents([&] { return line->state()->valueState() == HFXLineState::ReceivingPushToTalk; }, kWait));
    ASSERT_TRUE(spinEvents([&] { return bertsColour() == stateColour(HFXLineState::ReceivingPushToTalk); }, kWait));
    ASSERT_TRUE(spinEvents([&] { return receiverCount(line, "rtpReceived") > 0 && receiverCount(line, "decodedFrames") > 0; }, kWait));
    double rms = 0, share = 0;
    spinEvents([&] {
        share = toneShare(played->recent(), kBertTone, 44100.0, &rms);
        return rms > 0.01 && share > 0.5;
    }, kWait);
    EXPECT_GT(rms, 0.01);
    EXPECT_GT(share, 0.5) << "the output is not mostly Bert's tone";

    // He lets go: both sides back in standby, and the cell with them.
    bert.send("ptt " + kName + " off");
    ASSERT_TRUE(spinEvents([&] { return bert.lastState(kName) == "HFXLineStateStandby"; }, kWait));
    ASSERT_TRUE(spinEvents([&] { return line->state()->valueState() == HFXLineState::Standby; }, kWait));
    EXPECT_TRUE(spinEvents([&] { return bertsColour() == stateColour(HFXLineState::Standby); }, kWait));

    bert.kill();
}

} // namespace
