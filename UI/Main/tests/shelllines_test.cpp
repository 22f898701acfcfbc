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
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using S = HFXLineState;

namespace {

// Gives the tests a fixed Wi-Fi state, with the list readable, Wi-Fi enabled and one network
// present, so that no result depends on the machine they run on.
hfx::WifiSnapshot connected()
{
    hfx::WifiSnapshot s;
    s.listReadable = true;
    s.enabled = true;
    s.network = hfx::WifiNetwork{"eth0", "eth0", "02:00:00:00:00:01", false};
    return s;
}

// Each test gets its own line manager, and the drawer reaches it through the screen registered in
// SetUp. The settings made there are static and outlive the test object, so whatever SetUp sets,
// TearDown has to put back.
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
        // Has to follow the base SetUp: reset any earlier, the profile would be filled again by
        // the defaults.
        m_me.again();
        HFXLineManager::setPhoneIdiom(true);
        hfx::ui::Device::setTablet(false);
        m_alerts.again();
        manager = std::make_unique<HFXLineManager>();
        // The fixture works on the manager by reference, so it is made after it and released
        // before it.
        fixture = std::make_unique<hfx::test::LineFixture>(*manager);
        HFXOnLineViewController::setWifiObserverForTesting(&wifi);
        HFXLineManagementViewController::setWifiObserverForTesting(&wifi);
        HFXLineManagementViewController::setNetworkUnsupportedForTesting([] { return false; });
        // The maker captures this test and dereferences its manager only when the shell asks for
        // the screen. TearDown replaces it with an empty one, as a later call would reach a
        // destroyed test.
        HFXStoryboard::registerScreen(QStringLiteral("lineManagement"),
                                      [this](QWidget* parent) { return new HFXLineManagementViewController(*manager, parent); });
    }
    void TearDown() override
    {
        // The shell goes first because the drawer it shows keeps a plain reference to the manager.
        shell.reset();
        m_alerts.again();
        HFXStoryboard::registerScreen(QStringLiteral("lineManagement"), {});
        fixture.reset();
        manager.reset();
        // Events posted while the objects above were destroyed get handled here, while the test's
        // Wi-Fi observer is still installed.
        hfx::test::spinEventsFor(20);
        HFXOnLineViewController::setWifiObserverForTesting(nullptr);
        HFXLineManagementViewController::setWifiObserverForTesting(nullptr);
        HFXLineManagementViewController::setNetworkUnsupportedForTesting({});
        HFXLineManager::setPhoneIdiom(false);
        hfx::ui::Device::setTablet(true);
        HarpfoxHomeTest::TearDown();
    }

    // Opens the drawer as a user would, by a click in the shell at phone size. The shell keeps the
    // drawer, so the pointer is good only while the shell lives. A function that returns a value
    // can't use ASSERT, so failures are only recorded here and callers must check for null.
    HFXLineManagementViewController* openDrawer()
    {
        shell = std::make_unique<HFXOnLineViewController>();
        shell->resize(375, 667);
        shell->show();
        hfx::test::drainMainQueue();
        QTest::mouseClick(shell->lineCollectionViewController()->findChild<QAbstractButton*>("btnManageLines"), Qt::LeftButton);
        auto* drawer = qobject_cast<HFXLineManagementViewController*>(shell->lineManagementViewController());
        EXPECT_TRUE(drawer);
        // A null drawer keeps the condition false, so the wait fails instead of dereferencing it.
        EXPECT_TRUE(hfx::test::spinEventsUntil([&] { return drawer && drawer->isAppearWorkRunning(); }));
        hfx::test::drainMainQueue();
        return drawer;
    }
    // Finds the row by the identity of the line, not by its name, and gives null when the main
    // list has none. The table rebuilds its cells on each reload, so look the cell up again after
    // anything that may reload it.
    HFXLineManagementViewCell* cellOf(HFXLineManagementViewController* drawer, const std::shared_ptr<HFXLine>& line)
    {
        for (auto* cell : drawer->tblLinesTable()->cells())
            if (cell->observableLine() == line)
                return cell;
        return nullptr;
    }

    // Both view controllers are given the bare address of this member. Being declared before the
    // manager, the fixture and the shell, it is destroyed after them.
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
    // Six lines in Standby fill the limit exactly; the request added next does not count towards
    // it until it is accepted.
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
    // The text has an acute accent, U+00B4, where an apostrophe might be expected, and the
    // comparison is exact.
    EXPECT_EQ(alert->message(), QString::fromUtf8("Sorry, you can only have up to 6 lines on your device\u00b4s screen."));
    // The refused click must leave the request open: same state, and the accept button still
    // there.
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
    // Section 0 holds the requesting lines, section 1 the current ones.
    EXPECT_EQ(cell->section(), 0);
    QTest::mouseClick(cell->btnAcceptRequest(), Qt::LeftButton);
    EXPECT_TRUE(fixture->waitForSent(*asking, "add"));
    // The cell is fetched anew on each poll, since the move between sections rebuilds the rows and
    // the earlier pointer may be gone.
    ASSERT_TRUE(hfx::test::spinEventsUntil([&] {
        auto* c = cellOf(drawer, asking);
        return c && c->section() == 1;
    }));
    EXPECT_FALSE(AlertManager::globalManager().displayedAlert());
}

// What the colleague does to the user's line, a listen-only request, and a link that stops
// answering, are read in the line's row: the note stands where the role was until the line moves
// on or is heard again.
TEST_F(ShellLinesTest, ThePeersRemovalRefusalsAndASilentLinkAreReadInTheDrawer)
{
    // A line starts in one state, its peer sends the packet, and the line must reach the other
    // state. An empty note means that the row keeps showing the role.
    struct Case {
        const char* what;
        S from;
        QJsonObject packet;
        S to;
        QString note;
    };
    // The starting state decides what a packet means. The same "deny" removes a line in Standby,
    // refuses one that is requesting, and silently withdraws a request the peer had made.
    const std::vector<Case> cases = {
        {"removed", S::Standby, {{"action", "deny"}}, S::Available, "Removed you"},
        {"denied", S::RequestingAuthorization, {{"action", "deny"}}, S::ReceivedAuthorizationDenied, "Request denied"},
        {"declined permanent", S::RequestingPermanent, {{"action", "denyPermanent"}}, S::Standby, "Permanent declined"},
        {"declined listen-only", S::RequestingPermanentListenOnly, {{"action", "denyPermanent"}}, S::Standby, "Permanent declined"},
        {"withdrawn request", S::ReceivedAuthorizationRequest, {{"action", "deny"}}, S::Available, QString()},
        {"asks to listen", S::Standby, {{"action", "addPermanent"}, {"listenOnly", true}}, S::ReceivedPermanentRequestListenOnly,
         "Asks to listen"},
        {"asks for a permanent line", S::Standby, {{"action", "addPermanent"}, {"listenOnly", false}}, S::ReceivedPermanentRequest,
         QString()},
    };
    // Runs parallel to the cases: lines[i] belongs to cases[i], and lines[0], the removed one, is
    // used again below.
    std::vector<std::shared_ptr<HFXLine>> lines;
    for (const auto& c : cases) {
        lines.push_back(fixture->addLineIn(c.from, {QString::fromLatin1(c.what), "Role", {"ptt", "permanent"}}));
        ASSERT_TRUE(lines.back()) << c.what;
    }
    auto* drawer = openDrawer();
    ASSERT_TRUE(drawer);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const auto& line = lines[i];
        fixture->peerOf(*line)->send(c.packet);
        ASSERT_TRUE(hfx::test::spinEventsUntil([&] { return line->state()->valueState() == c.to; }));
        // The state can change before the row has heard of it; draining the queue lets the
        // notification reach the cell.
        hfx::test::drainMainQueue();
        auto* cell = cellOf(drawer, line);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->lblRole()->text(), c.note.isEmpty() ? QString("Role") : c.note);
        // Italics set a note apart from a role, so a role must be upright.
        EXPECT_EQ(cell->lblRole()->font().italic(), !c.note.isEmpty());
    }
    // Asking again: the row shows the role again.
    auto* removed = cellOf(drawer, lines[0]);
    ASSERT_TRUE(removed && removed->btnAddLine()->isVisible());
    QTest::mouseClick(removed->btnAddLine(), Qt::LeftButton);
    EXPECT_TRUE(fixture->waitForSent(*lines[0], "add"));
    hfx::test::drainMainQueue();
    removed = cellOf(drawer, lines[0]);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->lblRole()->text(), "Role");

    // The peer of a line in Standby stops answering: after a few seconds its row says so; its
    // next packet takes the note away.
    auto quiet = fixture->addLineIn(S::Standby, {"Quiet", "Role", {"ptt"}});
    ASSERT_TRUE(quiet);
    hfx::test::FixturePeer* peer = fixture->peerOf(*quiet);
    peer->answerKeepAlives = false;
    // This line joined while the drawer was already open, so its row may not exist on the first
    // polls. The wait may take up to 30 seconds, as the silence has to last before it is noted.
    ASSERT_TRUE(hfx::test::spinEventsUntil([&] {
        auto* c = cellOf(drawer, quiet);
        return c && c->lblRole()->text() == "No connection...";
    }, 30000));
    // Answers are switched on before the packet goes out, otherwise the link would fall silent
    // again after it.
    peer->answerKeepAlives = true;
    peer->send({{"action", "keepAlive"}});
    EXPECT_TRUE(hfx::test::spinEventsUntil([&] {
        auto* c = cellOf(drawer, quiet);
        return c && c->lblRole()->text() == "Role";
    }));
}

} // namespace
