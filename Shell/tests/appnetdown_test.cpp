// The whole app started before the network is up: this process starts the app (offscreen, a
// fresh HARPFOX_HOME, null audio) inside a network namespace whose link is down; hfxpeer "Bert"
// runs in another. The new user onboards and is told that there is no network (not that the
// network is misconfigured, which a link that is merely down is not); when the link comes
// up (the address last, as a DHCP client gives it), discovery starts by itself and Bert's line
// appears. Needs root for the namespaces; skipped otherwise.
#include <voice/HFXAudioController.h>
#include <platform/audio/nullbackend.h>
#include <ui/alerts/alertmanager.h>
#include <ui/talk/linecollectionviewcontroller.h>

#include <hfxtest/netns.h>

#include "appsession.h"
#include <hfxtest/peerprocess.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace appsession;

namespace {

TEST(AppNetworkDownTest, NoNetworkIsToldAndDiscoveryStartsWhenTheNetworkComes)
{
    if (!hfx::test::isRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    hfx::test::CNetnsLab lab(QStringLiteral("nd"), 2, QStringLiteral("10.231.74"));
    ASSERT_TRUE(lab.ok()) << lab.error().toStdString();
    const QString ns = lab.peer(0);
    ASSERT_TRUE(hfx::test::runIp({"-n", ns, "addr", "flush", "dev", "eth0"}));
    ASSERT_TRUE(hfx::test::runIp({"-n", ns, "link", "set", "eth0", "down"}));
    static QTemporaryDir appHome;
    QTemporaryDir peerHome;
    ASSERT_TRUE(appHome.isValid() && peerHome.isValid());
    useFreshHome(appHome.path());

    hfx::test::CNetnsEnter inside(ns);
    ASSERT_TRUE(inside.ok());
    HFXAudioControllerFactory::setBackendMaker([]() -> std::unique_ptr<hfx::audio::AudioBackend> {
        return std::make_unique<hfx::audio::NullBackend>(hfx::audio::NullBackend::Pace::RealTime);
    });
    const std::unique_ptr<HFXAppDelegate> app = HFXAppDelegate::startApplication({QStringLiteral("harpfox")});
    QuitOnExit quitOnExit;
    HFXOnLineViewController* shell = nullptr;
    onboard(app->window(), appHome.path(), &shell);
    if (HasFatalFailure())
        return;

    // The no-network hint shows; every alert is read and closed.
    QStringList seen;
    auto closeShownAlert = [&] {
        if (auto alert = AlertManager::globalManager().displayedAlert()) {
            seen << alert->title();
            QTest::mouseClick(alert->button(alert->buttonTitles().last()), Qt::LeftButton);
        }
    };
    ASSERT_TRUE(spinEvents([&] {
        closeShownAlert();
        return seen.contains("Wifi not connected") && !AlertManager::globalManager().displayedAlert();
    }, kWait)) << "alerts seen: " << seen.join(", ").toStdString();

    hfx::test::PeerProcess bert(hfx::test::PeerProcess::Options{QStringLiteral(HFXPEER_PROGRAM), lab.peer(1),
                                                                QStringLiteral("Bert"), peerHome.path(), 600, false});
    ASSERT_TRUE(bert.start());
    auto* lines = qobject_cast<LineCollectionViewController*>(shell->lineCollectionViewController());
    auto* drawer = qobject_cast<HFXLineManagementViewController*>(shell->lineManagementViewController());
    ASSERT_TRUE(lines && drawer);
    QTest::mouseClick(lines->btnManageLines(), Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return drawer->isVisible(); }, kWait));
    // Without a network nobody is found.
    spinEvents([] { return false; }, 1500);
    EXPECT_EQ(managementCell(drawer, "Bert"), nullptr);

    // The network comes: link, route, then the address.
    QElapsedTimer sinceUp;
    sinceUp.start();
    ASSERT_TRUE(hfx::test::runIp({"-n", ns, "link", "set", "eth0", "up"}));
    ASSERT_TRUE(hfx::test::runIp({"-n", ns, "route", "add", "224.0.0.0/4", "dev", "eth0"}));
    ASSERT_TRUE(hfx::test::runIp({"-n", ns, "addr", "add", lab.address(0) + "/24", "dev", "eth0"}));
    ASSERT_TRUE(spinEvents([&] {
        closeShownAlert();
        return managementCell(drawer, "Bert") != nullptr;
    }, kWait));
    std::printf("Bert's line appeared %lld ms after the network came\n", static_cast<long long>(sinceUp.elapsed()));
    closeShownAlert();
    EXPECT_FALSE(seen.contains("Wifi Error")) << "alerts seen: " << seen.join(", ").toStdString();
    bert.kill();
}

} // namespace
