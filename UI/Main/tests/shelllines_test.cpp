// The shell with the real line management drawer on real lines: what a user does in the drawer
// reaches the lines and the alerts.
#include <ui/alerts/alertmanager.h>
#include <ui/management/managelines.h>
#include <ui/management/managelinescell.h>
#include <ui/main/onlineviewcontroller.h>
#include <ui/main/storyboard.h>
#include <ui/controls/texts.h>

#include <hfxtest/harpfoxhome.h>
#include <hfxtest/linefixture.h>
#include <hfxtest/qtprint.h>
#include <voice/HFXAceSender.h>
#include <lines/core/hfxlineme.h>
#include <network/hfxwifiobserver.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using S = HFXLineState;

namespace {

hfx::WifiSnapshot connected()
{
    hfx::WifiSnapshot s;
    s.listReadable = true;
    s.enabled = true;
    s.network = hfx::WifiNetwork{"eth0", "eth0", "02:00:00:00:00:01", false};
    return s;
}

class ShellLinesTest : public hfx::test::HarpfoxHomeTest {
public:
    static void SetUpTestSuite()
    {
        HarpfoxHomeTest::SetUpTestSuite();
        hfx::test::LineFixture::useNullAudio();
    }
    static void TearDownTestSuite()
    {
        HFXAceSender::resetSharedForTesting();
        HFXAudioControllerFactory::cleanup();
        HFXAudioControllerFactory::setBackendMaker(nullptr);
    }

protected:
    void SetUp() override
    {
        HarpfoxHomeTest::SetUp();
        m_me.again();
        HFXLineManager::setPhoneIdiom(true);
        hfx::ui::Device::setTablet(false);
        m_alerts.again();
        manager = std::make_unique<HFXLineManager>();
        fixture = std::make_unique<hfx::test::LineFixture>(*manager);
        HFXOnLineViewController::setWifiObserverForTesting(&wifi);
        HFXLineManagementViewController::setWifiObserverForTesting(&wifi);
        HFXLineManagementViewController::setNetworkUnsupportedForTesting([] { return false; });
        HFXStoryboard::registerScreen(QStringLiteral("lineManagement"),
                                      [this](QWidget* parent) { return new HFXLineManagementViewController(*manager, parent); });
    }
    void TearDown() override
    {
        shell.reset();
        m_alerts.again();
        HFXStoryboard::registerScreen(QStringLiteral("lineManagement"), {});
        fixture.reset();
        manager.reset();
        hfx::test::spinEventsFor(20);
        HFXOnLineViewController::setWifiObserverForTesting(nullptr);
        HFXLineManagementViewController::setWifiObserverForTesting(nullptr);
        HFXLineManagementViewController::setNetworkUnsupportedForTesting({});
        HFXLineManager::setPhoneIdiom(false);
        hfx::ui::Device::setTablet(true);
        HarpfoxHomeTest::TearDown();
    }

    HFXLineManagementViewController* openDrawer()
    {
        shell = std::make_unique<HFXOnLineViewController>();
        shell->resize(375, 667);
        shell->show();
        hfx::test::drainMainQueue();
        QTest::mouseClick(shell->lineCollectionViewController()->findChild<QAbstractButton*>("btnManageLines"), Qt::LeftButton);
        auto* drawer = qobject_cast<HFXLineManagementViewController*>(shell->lineManagementViewController());
        EXPECT_TRUE(drawer);
        EXPECT_TRUE(hfx::test::spinEventsUntil([&] { return drawer && drawer->isAppearWorkRunning(); }));
        hfx::test::drainMainQueue();
        return drawer;
    }
    HFXLineManagementViewCell* cellOf(HFXLineManagementViewController* drawer, const std::shared_ptr<HFXLine>& line)
    {
        for (auto* cell : drawer->tblLinesTable()->cells())
            if (cell->observableLine() == line)
                return cell;
        return nullptr;
    }

    HFXWifiObserver wifi{[] { return connected(); }};
    std::unique_ptr<HFXLineManager> manager;
    std::unique_ptr<hfx::test::LineFixture> fixture;
    std::unique_ptr<HFXOnLineViewController> shell;
    // SetUp empties the own profile again once the defaults are; TearDown the alerts once the shell is gone.
    hfx::test::SingletonReset m_me{&HFXLineMe::resetForTesting};
    hfx::test::SingletonReset m_alerts{&hfx::test::onInstance<&AlertManager::globalManager, &AlertManager::resetForTesting>};
};

TEST_F(ShellLinesTest, AcceptingBeyondTheLimitShowsTheLimitAlertAndChangesNothing)
{
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(fixture->addLineIn(S::Standby));
    auto asking = fixture->addLineIn(S::ReceivedAuthorizationRequest, {"Asking", "", {"ptt"}});
    ASSERT_TRUE(asking);
    auto* drawer = openDrawer();
    ASSERT_TRUE(drawer);
    auto* cell = cellOf(drawer, asking);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->btnAcceptRequest()->isVisible());
    QTest::mouseClick(cell->btnAcceptRequest(), Qt::LeftButton);
    auto alert = AlertManager::globalManager().displayedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Lines limit reached");
    EXPECT_EQ(alert->message(), QString::fromUtf8("Sorry, you can only have up to 6 lines on your device\u00b4s screen."));
    EXPECT_EQ(asking->state()->valueState(), S::ReceivedAuthorizationRequest);
    EXPECT_TRUE(cell->btnAcceptRequest()->isVisible());
}

TEST_F(ShellLinesTest, AcceptingInTheDrawerMovesTheLineToTheCurrentLines)
{
    auto asking = fixture->addLineIn(S::ReceivedAuthorizationRequest, {"Asking", "", {"ptt"}});
    ASSERT_TRUE(asking);
    auto* drawer = openDrawer();
    ASSERT_TRUE(drawer);
    auto* cell = cellOf(drawer, asking);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->section(), 0);
    QTest::mouseClick(cell->btnAcceptRequest(), Qt::LeftButton);
    EXPECT_TRUE(fixture->waitForSent(*asking, "add"));
    ASSERT_TRUE(hfx::test::spinEventsUntil([&] {
        auto* c = cellOf(drawer, asking);
        return c && c->section() == 1;
    }));
    EXPECT_FALSE(AlertManager::globalManager().displayedAlert());
}

} // namespace
