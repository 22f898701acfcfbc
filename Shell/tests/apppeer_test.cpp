// The whole app against a real peer: this process starts the app as the program does (offscreen,
// a fresh HARPFOX_HOME, the null audio device with a 1 kHz tone as microphone) inside one network
// namespace; hfxpeer "Bert" runs in another. A new user goes through onboarding, finds Bert in
// the line management drawer, accepts his authorization request there and hears his push-to-talk.
// Needs root for the namespaces; skipped otherwise.
#include <shell/appdelegate.h>
#include <shell/emailsetup.h>
#include <shell/profilesetup.h>

#include <HFXAceReceiver.h>
#include <HFXAudioController.h>
#include <lines/hfxlinemanager.h>
#include <lines/hfxlineme.h>
#include <lines/hfxlinestateui.h>
#include <lines/wifiline.h>
#include <platform/audio/nullbackend.h>
#include <platform/hfxpreferences.h>
#include <ui/linecollectionviewcell.h>
#include <ui/linecollectionviewcontroller.h>
#include <ui/managelines.h>
#include <ui/managelinescell.h>
#include <ui/onlineviewcontroller.h>

#include <hfxtest/netns.h>
#include <hfxtest/outputcapture.h>

#include "peerprocess.h"

#include <QAbstractButton>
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

namespace {

constexpr int kWait = 60000; // generous: loaded machine, sanitizer builds
const QString kEmail = QStringLiteral("anna.berg@example.com");
const QString kName = QStringLiteral("Anna Berg");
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

template <typename T> T* visibleChild(QWidget* root)
{
    for (T* child : root->findChildren<T*>())
        if (child->isVisible())
            return child;
    return nullptr;
}

// The drawer's cell showing the named line (cells are rebuilt on each reload: find it anew).
HFXLineManagementViewCell* managementCell(HFXLineManagementViewController* drawer, const QString& name)
{
    for (HFXLineManagementViewCell* cell : drawer->tblLinesTable()->cells())
        if (cell->lblName()->text() == name && cell->isVisible())
            return cell;
    return nullptr;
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
    // First launch: nothing stored. The usage tracker may still write when the program ends.
    static QTemporaryDir appHome;
    QTemporaryDir peerHome;
    ASSERT_TRUE(appHome.isValid() && peerHome.isValid());
    qputenv("HARPFOX_HOME", appHome.path().toUtf8());
    // No desktop bus: notices, media keys and the screensaver are the logged no-ops.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + appHome.path() + "/no-session-bus").toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + appHome.path() + "/no-system-bus").toUtf8());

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
    // The app ends as it does when the user quits (also after a failed assertion): the event loop
    // runs and ends, termination stops the audio, so no device thread outlives the test.
    struct QuitOnExit {
        ~QuitOnExit()
        {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        }
    } quitOnExit;
    HFXAppWindow* window = app->window();
    ASSERT_TRUE(window->isVisible());

    // The e-mail screen: type the address, OK.
    auto* email = qobject_cast<EmailViewController*>(window->rootViewController());
    ASSERT_NE(email, nullptr) << "first screen: " << window->rootViewController()->objectName().toStdString();
    email->txtEmail()->setFocus();
    QTest::keyClicks(email->txtEmail(), kEmail);
    QTest::keyClick(email->txtEmail(), Qt::Key_Return);
    QTest::mouseClick(email->btnOk(), Qt::LeftButton);

    // The profile screen: the name, a photo from a file through the crop, OK once it shows.
    HFXSetupViewController* profile = nullptr;
    ASSERT_TRUE(spinEvents([&] {
        profile = qobject_cast<HFXSetupViewController*>(window->rootViewController());
        return profile && profile->isVisible();
    }, kWait));
    profile->nameInput()->setFocus();
    profile->nameInput()->selectAll();
    QTest::keyClicks(profile->nameInput(), kName);
    QTest::keyClick(profile->nameInput(), Qt::Key_Return);
    EXPECT_EQ(profile->nameInput()->text(), kName);

    const QString photoPath = appHome.path() + "/anna.png";
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 200));
    ASSERT_TRUE(photo.save(photoPath));
    QTest::mouseClick(profile->libraryButton(), Qt::LeftButton);
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(spinEvents([&] { return (chooser = visibleChild<QFileDialog>(profile)) != nullptr; }, kWait));
    chooser->selectFile(photoPath);
    auto* buttons = chooser->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Open));
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return profile->cropEditor() && profile->cropEditor()->isVisible(); }, kWait));
    QTest::mouseClick(profile->cropEditor()->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return profile->tookPhoto() && profile->okButtonShown(); }, kWait));
    // The button springs in from below; pressed once it is on the screen.
    ASSERT_TRUE(spinEvents([&] { return profile->okButton()->geometry().bottom() < profile->height(); }, kWait));
    QTest::mouseClick(profile->okButton(), Qt::LeftButton);

    // The main screen with the lines.
    HFXOnLineViewController* shell = nullptr;
    ASSERT_TRUE(spinEvents([&] {
        shell = qobject_cast<HFXOnLineViewController*>(window->rootViewController());
        return shell && shell->isVisible();
    }, kWait));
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
