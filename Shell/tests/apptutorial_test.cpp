// The whole app on a LAN of one: started for the first time in a network namespace where no other
// device runs it, on a sound server (a private one, its speaker sink recorded). The user accepts
// the tutorial line in the line management drawer and hears its greeting, though no peer made a
// line's audio controller. Needs root for the namespace; skipped otherwise or without the server.
#include <shell/appdelegate.h>

#include <voice/HFXAudioController.h>
#include <lines/manager/hfxlinemanager.h>
#include <platform/audio/audiobackend.h>
#include <platform/hfxpreferences.h>
#include <ui/talk/linecollectionviewcontroller.h>
#include <ui/management/managelines.h>
#include <ui/management/managelinescell.h>
#include <ui/main/onlineviewcontroller.h>

#include <hfxtest/netns.h>
#include <hfxtest/soundserver.h>
#include <hfxtest/tone.h>
#include <hfxtest/wait.h>

#include "appsession.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using hfx::test::SoundServer;
using hfx::test::spinEvents;
using namespace appsession;

namespace {

// The loudest half second of a recording (speech pauses between its words).
double loudestHalfSecond(const std::string& rawFile)
{
    const std::vector<int16_t> s = SoundServer::readRaw(rawFile);
    double best = 0;
    for (size_t from = 0; from + 22050 <= s.size(); from += 2205)
        best = std::max(best, hfx::test::rms(s, from, 22050));
    return best;
}

TEST(AppTutorialTest, TheTutorialIsHeardOnALanOfOne)
{
    if (!hfx::test::isRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    if (const std::string missing = SoundServer::missing(); !missing.empty())
        GTEST_SKIP() << missing;
    SoundServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    hfx::test::CNetnsLab lab(QStringLiteral("at"), 1, QStringLiteral("10.231.74"));
    ASSERT_TRUE(lab.ok()) << lab.error().toStdString();
    static QTemporaryDir appHome;
    ASSERT_TRUE(appHome.isValid());
    useFreshHome(appHome.path());

    hfx::test::CNetnsEnter inside(lab.peer(0));
    ASSERT_TRUE(inside.ok());
    HFXAudioControllerFactory::setBackendMaker([] { return hfx::audio::createPulseBackend(); });
    const std::unique_ptr<HFXAppDelegate> app = HFXAppDelegate::startApplication({QStringLiteral("harpfox")});
    QuitOnExit quitOnExit;
    HFXAppWindow* window = app->window();
    HFXOnLineViewController* shell = nullptr;
    onboard(window, appHome.path(), &shell);
    if (HasFatalFailure())
        return;
    // Only the tutorial speaks from here on: the spoken feedback (which announces its request) is off.
    HFXPreferences::sharedInstance().setAudioFeedbackOn(false);
    auto* lines = qobject_cast<LineCollectionViewController*>(shell->lineCollectionViewController());
    auto* drawer = qobject_cast<HFXLineManagementViewController*>(shell->lineManagementViewController());
    ASSERT_TRUE(lines && drawer);
    QTest::mouseClick(lines->btnManageLines(), Qt::LeftButton);
    HFXLineManagementViewCell* request = nullptr;
    ASSERT_TRUE(spinEvents([&] {
        request = managementCell(drawer, "Tessaly");
        return request && request->btnAcceptRequest()->isVisible();
    }, kWait));
    // What was spoken before (the announcement) has ended once the speech controller rests.
    const std::shared_ptr<HFXAudioController> speech = HFXAudioControllerFactory::speechAudioController();
    ASSERT_TRUE(spinEvents([&] { return speech->resting(); }, kWait));

    const std::string raw = server.dir() + "/spk.raw";
    const pid_t recorder = server.record("spk.monitor", raw);
    ASSERT_GT(recorder, 0);
    QTest::mouseClick(request->btnAcceptRequest(), Qt::LeftButton);
    double level = 0;
    spinEvents([&] { return (level = loudestHalfSecond(raw)) > 300; }, kWait);
    SoundServer::finish(recorder);
    std::printf("figures: tutorial greeting at the speaker, loudest half second RMS %.0f of 32768\n", level);
    EXPECT_GT(level, 300) << "the tutorial spoke into silence";
    EXPECT_FALSE(HFXAudioControllerFactory::currentWifiController()) << "a line's audio controller without a peer";
}

} // namespace
