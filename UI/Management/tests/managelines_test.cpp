// The line management drawer and its cells on real lines: lines in a real line manager, each over
// a loopback control link to an in-process peer that records what the line sends.
#include <ui/app/applifecycle.h>
#include <ui/management/managelines.h>
#include <ui/management/managelinescell.h>
#include <ui/drawing/progressindicator.h>
#include <ui/management/searchradar.h>
#include <ui/drawing/smallviews.h>

#include <hfxtest/contrast.h>
#include <hfxtest/harpfoxhome.h>
#include <hfxtest/linefixture.h>
#include <hfxtest/qtprint.h>
#include <voice/HFXAceSender.h>
#include <lines/core/hfxlineme.h>
#include <network/hfxwifiobserver.h>
#include <lines/core/echoline.h>
#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using S = HFXLineState;
using hfx::test::spinEventsFor;
using hfx::test::spinEventsUntil;

namespace {

// The list counts as readable in both cases; a disconnected snapshot differs in being disabled and
// having no network filled in.
hfx::WifiSnapshot snapshot(bool connected)
{
    hfx::WifiSnapshot s;
    s.listReadable = true;
    s.enabled = connected;
    if (connected)
        s.network = hfx::WifiNetwork{"eth0", "eth0", "02:00:00:00:00:01", false};
    return s;
}

// Lets queued main-queue work (cell updates, reloads) run.
void settle()
{
    hfx::test::drainMainQueue();
}

// Gives each test its own line manager, a fixture that makes lines with peers, and a Wi-Fi
// observer fed from wifiConnected. The drawer is not created in SetUp: tests of single cells do
// without it, and the others call openDrawer() once their first lines are in place.
class ManageLinesTest : public hfx::test::HarpfoxHomeTest {
public:
    static void SetUpTestSuite()
    {
        HarpfoxHomeTest::SetUpTestSuite();
        hfx::test::LineFixture::useNullAudio();
    }
    static void TearDownTestSuite()
    {
        // The shared sender goes before the audio controllers are cleaned up, and the backend
        // maker is cleared last so that none set for this suite is left for the next.
        HFXAceSender::resetSharedForTesting();
        HFXAudioControllerFactory::cleanup();
        HFXAudioControllerFactory::setBackendMaker(nullptr);
    }

protected:
    void SetUp() override
    {
        HarpfoxHomeTest::SetUp();
        m_me.again();
        // Set before the manager is constructed and put back in TearDown, as the setting is static
        // and would otherwise reach other tests.
        HFXLineManager::setPhoneIdiom(true); // limit 6
        manager = std::make_unique<HFXLineManager>();
        fixture = std::make_unique<hfx::test::LineFixture>(*manager);
        // The lambda reads wifiConnected when it is called, so a test can change the network by
        // setting the member.
        wifi = std::make_unique<HFXWifiObserver>([this] { return snapshot(wifiConnected); });
        HFXLineManagementViewController::setWifiObserverForTesting(wifi.get());
        HFXLineManagementViewController::setNetworkUnsupportedForTesting([] { return false; });
    }
    // The drawer and the fixture were both built on a reference to the manager, so they go first.
    // The queue is drained while the test hooks are still in place, and the hook to the observer
    // is cleared before the observer itself is destroyed with the test object.
    void TearDown() override
    {
        drawer.reset();
        fixture.reset();
        manager.reset();
        settle();
        HFXLineManagementViewController::setWifiObserverForTesting(nullptr);
        HFXLineManagementViewController::setNetworkUnsupportedForTesting({});
        HFXLineManager::setPhoneIdiom(false);
        HarpfoxHomeTest::TearDown();
    }

    // Adds a line with a peer and brings it to the state. A function that returns a value cannot
    // use ASSERT, so a failure is recorded here and the caller has to check the pointer before
    // using it.
    std::shared_ptr<HFXLine> line(S state, hfx::test::PeerInfo info = {})
    {
        auto l = fixture->addLineIn(state, std::move(info));
        EXPECT_TRUE(l) << "no line in state " << int(state);
        return l;
    }
    // Calls the appear methods by hand, in the order will then did, since nothing hosts the drawer
    // here. The final settle() lets the queued loading of the table finish before a test looks at
    // it.
    void openDrawer()
    {
        drawer = std::make_unique<HFXLineManagementViewController>(*manager);
        drawer->resize(268, 700);
        drawer->show();
        drawer->viewWillAppear();
        drawer->viewDidAppear();
        settle();
    }
    // Collects the names in cell order. Section 0 holds requesting lines, 1 the current ones and 2
    // the available ones.
    QStringList namesIn(HFXLinesTable* table, int section) const
    {
        QStringList names;
        for (auto* cell : table->cells())
            if (cell->section() == section)
                names.append(cell->lblName()->text());
        return names;
    }

    // Changing this does not by itself tell the drawer anything; a test also posts a notification
    // or makes the drawer appear again.
    bool wifiConnected = true;
    // Members are destroyed in reverse order, so the drawer and the fixture go before the manager
    // here as well.
    std::unique_ptr<HFXLineManager> manager;
    std::unique_ptr<hfx::test::LineFixture> fixture;
    std::unique_ptr<HFXWifiObserver> wifi;
    std::unique_ptr<HFXLineManagementViewController> drawer;
    // SetUp empties the own profile again once the defaults are.
    hfx::test::SingletonReset m_me{&HFXLineMe::resetForTesting};
};

// The case table fills these by position, so the order of the fields matters. The last one stands
// for the avatar's border, 1 wide or 0, and not for a control.
struct Controls {
    bool accept, deny, add, remove, progress, badge, border;
};

// One cell is given a new line for each case, so a button, ring or colour left over from the case
// before would fail the next.
TEST_F(ManageLinesTest, EachStateShowsItsButtonsColoursAndRing)
{
    struct Case {
        S state;
        bool disabled;
        Controls shown;
    };
    // Read a row as state, disabled, then the seven flags. ReceivedAuthorizationDenied, for
    // example, shows the add button, the badge and the avatar's border and nothing else.
    const std::vector<Case> cases = {
        {S::Available, false, {false, false, true, false, false, false, true}},
        {S::Available, true, {false, false, false, false, false, false, true}},
        {S::RequestingAuthorization, false, {false, false, false, true, true, false, true}},
        {S::ReceivedAuthorizationRequest, false, {true, true, false, false, false, false, true}},
        {S::ReceivedAuthorizationRequest, true, {false, false, false, false, false, false, true}},
        {S::ReceivedAuthorizationDenied, false, {false, false, true, false, false, true, true}},
        {S::Standby, false, {false, false, false, true, false, false, false}},
        {S::SendingPushToTalk, false, {false, false, false, true, false, false, false}},
        {S::ReceivingPushToTalk, false, {false, false, false, true, false, false, false}},
        {S::SimultaneousPushToTalk, false, {false, false, false, true, false, false, false}},
        {S::RequestingPermanent, false, {false, false, false, true, false, false, false}},
        {S::RequestingPermanentListenOnly, false, {false, false, false, true, false, false, false}},
        {S::ReceivedPermanentRequest, false, {false, false, false, false, false, false, false}},
        {S::Permanent, false, {false, false, false, false, false, false, false}},
        {S::ReceivedPermanentRequestListenOnly, false, {false, false, false, false, false, false, false}},
        {S::PermanentListenOnlySender, false, {false, false, false, false, false, false, false}},
        {S::PermanentListenOnlyListener, false, {false, false, false, false, false, false, false}},
    };
    // isVisible() is true only if the parents are shown too, so the cell sits in a host that is
    // shown after the cell was created.
    QWidget host;
    host.resize(268, 60);
    auto* cell = new HFXLineManagementViewCell(*manager, &host);
    cell->resize(268, HFXLineManagementViewCell::kHeight);
    host.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << (c.disabled ? " disabled" : ""));
        auto l = line(c.state, {"Anna", "Planning", {"ptt", "permanent"}});
        ASSERT_TRUE(l);
        if (c.disabled)
            l->state()->setDisabled(true, *l);
        // Disabling moves a line; bring it back where the case wants it.
        if (c.disabled && l->state()->valueState() != c.state) {
            ASSERT_TRUE(hfx::test::LineFixture::bringTo(*l, c.state));
        }
        cell->setObservableLine(l);
        // The cell updates through the main queue, so the checks below would see the previous line
        // without this.
        settle();
        EXPECT_EQ(cell->btnAcceptRequest()->isVisible(), c.shown.accept);
        EXPECT_EQ(cell->btnDenyRequest()->isVisible(), c.shown.deny);
        EXPECT_EQ(cell->btnAddLine()->isVisible(), c.shown.add);
        EXPECT_EQ(cell->btnRemoveLine()->isVisible(), c.shown.remove);
        EXPECT_EQ(cell->progressView()->isVisible(), c.shown.progress);
        EXPECT_EQ(cell->progressView()->isAnimating(), c.shown.progress);
        EXPECT_EQ(cell->badgeView()->isVisible(), c.shown.badge);
        EXPECT_EQ(cell->imgAvatar()->borderWidth(), c.shown.border ? 1 : 0);
        // The expected colours are taken from the line's state, so the test checks that the cell
        // follows the state and not particular values.
        EXPECT_EQ(cell->backgroundColor(), l->state()->getBackgroundColor());
        EXPECT_EQ(cell->lblName()->palette().color(QPalette::WindowText), l->state()->getFontColor());
        EXPECT_EQ(cell->lblName()->text(), "Anna");
        // A listen-only request says so in place of the role.
        EXPECT_EQ(cell->lblRole()->text(), c.state == S::ReceivedPermanentRequestListenOnly ? "Asks to listen" : "Planning");
        // The texts end before the first control that shows, the "!" badge too.
        for (QWidget* control : std::initializer_list<QWidget*>{cell->btnAcceptRequest(), cell->btnDenyRequest(), cell->btnAddLine(),
                                                                 cell->btnRemoveLine(), cell->progressView(), cell->badgeView()})
            if (control->isVisible()) {
                // Hidden controls keep their geometry and may lie under the text, hence the check
                // for visibility first.
                EXPECT_FALSE(cell->lblName()->geometry().intersects(control->geometry())) << control->objectName().toStdString();
                EXPECT_FALSE(cell->lblRole()->geometry().intersects(control->geometry())) << control->objectName().toStdString();
            }
    }
}

// Follows one line there and back: a click on add leads from Available to RequestingAuthorization,
// a click on remove back to Available. The state changes within the click, while the message
// crosses the loopback link and has to be waited for.
TEST_F(ManageLinesTest, AddThenRemoveSendsTheRequestAndWithdrawsIt)
{
    auto l = line(S::Available);
    ASSERT_TRUE(l);
    HFXLineManagementViewCell cell(*manager);
    cell.resize(268, HFXLineManagementViewCell::kHeight);
    cell.show();
    cell.setObservableLine(l);
    settle();
    ASSERT_TRUE(cell.btnAddLine()->isVisible());
    QTest::mouseClick(cell.btnAddLine(), Qt::LeftButton);
    EXPECT_FALSE(cell.btnAddLine()->isVisible()); // at once
    EXPECT_EQ(l->state()->valueState(), S::RequestingAuthorization);
    ASSERT_TRUE(fixture->waitForSent(*l, "add"));
    settle();
    EXPECT_TRUE(cell.progressView()->isVisible());
    // The ring takes the add button's exact place, so the row does not shift while the request is
    // pending.
    EXPECT_EQ(cell.progressView()->geometry(), cell.btnAddLine()->geometry());
    ASSERT_TRUE(cell.btnRemoveLine()->isVisible());
    QTest::mouseClick(cell.btnRemoveLine(), Qt::LeftButton);
    EXPECT_EQ(l->state()->valueState(), S::Available);
    // Withdrawing one's own request sends the same action as refusing a peer's.
    ASSERT_TRUE(fixture->waitForSent(*l, "deny"));
    settle();
    EXPECT_TRUE(cell.btnAddLine()->isVisible());
    EXPECT_FALSE(cell.progressView()->isVisible());
}

// Both answers start from a fresh line and cell. Accepting sends "add", the same action as a
// request of one's own, and leads to Standby; denying sends "deny" and leads back to Available.
TEST_F(ManageLinesTest, AcceptAndDenyAnswerThePeersRequest)
{
    struct Case {
        const char* name;
        // A pointer to the accessor, so that the loop can click a different button of each new
        // cell.
        QAbstractButton* (HFXLineManagementViewCell::*button)() const;
        S after;
        const char* sent;
    };
    for (const Case c : {Case{"accept", &HFXLineManagementViewCell::btnAcceptRequest, S::Standby, "add"},
                         Case{"deny", &HFXLineManagementViewCell::btnDenyRequest, S::Available, "deny"}}) {
        SCOPED_TRACE(c.name);
        auto l = line(S::ReceivedAuthorizationRequest);
        ASSERT_TRUE(l);
        HFXLineManagementViewCell cell(*manager);
        cell.show();
        cell.setObservableLine(l);
        settle();
        QTest::mouseClick((cell.*c.button)(), Qt::LeftButton);
        // Both buttons are checked straight after the click, without settle(): they must go at
        // once, whichever was pressed, so that a request cannot be answered twice.
        EXPECT_FALSE(cell.btnAcceptRequest()->isVisible());
        EXPECT_FALSE(cell.btnDenyRequest()->isVisible());
        EXPECT_EQ(l->state()->valueState(), c.after);
        EXPECT_TRUE(fixture->waitForSent(*l, c.sent));
    }
}

TEST_F(ManageLinesTest, AtTheLineLimitAcceptAndAddRaiseTheLimitAndSendNothing)
{
    // Six lines on standby use up the limit. The two lines added next are in states that can still
    // be created beyond it, so that the clicks and not the setup run into the limit.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(line(S::Standby));
    auto requesting = line(S::ReceivedAuthorizationRequest);
    auto available = line(S::Available);
    ASSERT_TRUE(requesting && available);
    ASSERT_EQ(manager->maxLinesOnScreen(), 6);
    int limits = 0;
    // The token has to stay in scope until the clicks are done, as it holds the observation.
    auto token = hfx::ObserverToken::observe(hfx::notification::kLineManagerOnscreenLimit, nullptr,
                                             [&](const hfx::Notification&) { ++limits; });
    HFXLineManagementViewCell accepting(*manager), adding(*manager);
    accepting.show();
    adding.show();
    accepting.setObservableLine(requesting);
    adding.setObservableLine(available);
    settle();
    QTest::mouseClick(accepting.btnAcceptRequest(), Qt::LeftButton);
    QTest::mouseClick(adding.btnAddLine(), Qt::LeftButton);
    // One notification for each of the two clicks.
    EXPECT_EQ(limits, 2);
    // Unlike a successful click, a refused one leaves the buttons in place, so the user can try
    // again once a line is free.
    EXPECT_TRUE(accepting.btnAcceptRequest()->isVisible());
    EXPECT_TRUE(accepting.btnDenyRequest()->isVisible());
    EXPECT_TRUE(adding.btnAddLine()->isVisible());
    EXPECT_EQ(requesting->state()->valueState(), S::ReceivedAuthorizationRequest);
    EXPECT_EQ(available->state()->valueState(), S::Available);
    // A message that must not come cannot be waited for, so events run for 100 ms to let a wrongly
    // sent one arrive before the peers' records are checked.
    spinEventsFor(100);
    EXPECT_TRUE(fixture->peerOf(*requesting)->sentActions().isEmpty());
    EXPECT_TRUE(fixture->peerOf(*available)->sentActions().isEmpty());
}

// A peer without a photo shows as a person that reads on every row colour; the mark of a denial
// stands beside the add button's circle without touching it; a name without a role stands in the
// middle of its row.
TEST_F(ManageLinesTest, RowsWithoutAPhotoReadAndTheDeniedMarkKeepsClear)
{
    const S states[] = {S::Available, S::Standby, S::PermanentListenOnlySender, S::Permanent, S::ReceivedAuthorizationDenied};
    for (const S state : states) {
        SCOPED_TRACE(int(state));
        auto peer = line(state, {"Nina", "", {"ptt", "permanent"}});
        ASSERT_TRUE(peer);
        // A precondition: with a photo the contrast below would be measured on the photo and not
        // on the placeholder.
        ASSERT_FALSE(peer->avatar());
        HFXLineManagementViewCell cell(*manager);
        cell.resize(268, HFXLineManagementViewCell::kHeight);
        cell.setObservableLine(peer);
        cell.show();
        settle();
        const QImage shot = cell.grab().toImage();
        const QColor row = peer->state()->getBackgroundColor();
        // Takes the strongest contrast to the row colour found within the avatar's rectangle of
        // the rendered cell.
        EXPECT_GE(hfx::test::strongestContrast(shot, cell.imgAvatar()->geometry(), row), 3.0) << "the person without a photo";
        const QRect name = cell.lblName()->geometry();
        // Two pixels of tolerance leave room for rounding when heights are odd.
        EXPECT_LE(std::abs(name.center().y() - cell.height() / 2), 2) << "no role: the name in the middle";
        if (state == S::ReceivedAuthorizationDenied) {
            const QRect badge = cell.badgeView()->geometry();
            ASSERT_TRUE(cell.badgeView()->isVisible());
            const QRect add = cell.btnAddLine()->geometry();
            // Finds the first column where the button really draws something, since its rectangle
            // may include an empty margin. Pixels under the badge are left out, or the mark itself
            // would be taken for the circle.
            int leftmost = add.right();
            for (int y = add.top(); y <= add.bottom(); ++y)
                for (int x = add.left(); x <= add.right(); ++x)
                    if (!badge.contains(x, y) && hfx::test::contrastRatio(shot.pixelColor(x, y), row) > 1.5)
                        leftmost = std::min(leftmost, x);
            // QRect::right() is the last column inside the rectangle. With the badge ending at
            // column 200 the circle may start at 203 at the earliest, which leaves two empty
            // columns.
            EXPECT_GE(leftmost - badge.right(), 3) << "the mark touches the add button's circle";
        }
    }
    auto named = line(S::Standby, {"Olga", "Stage", {"ptt"}});
    HFXLineManagementViewCell cell(*manager);
    cell.resize(268, HFXLineManagementViewCell::kHeight);
    cell.setObservableLine(named);
    settle();
    // The counterpart to the check in the loop: there an empty role centres the name, here a role
    // pushes it above the middle.
    EXPECT_LT(cell.lblName()->geometry().center().y(), cell.height() / 2) << "with a role the name stands above it";
}

// The requesting section's header shows only while a peer asks; the other two always.
TEST_F(ManageLinesTest, TheRequestsHeaderShowsOnlyOverARequest)
{
    auto found = line(S::Available, {"Found", "", {"ptt"}});
    openDrawer();
    HFXLinesTable* table = drawer->tblLinesTable();
    // Captures the table variable by reference, so the lambda reads the headers of the table
    // fetched again further down.
    auto visible = [&] {
        QList<bool> out;
        for (auto* h : table->headers())
            out.append(h->isVisible());
        return out;
    };
    // The order is requesting, current, available. There is no current line at this point, yet
    // that header shows.
    EXPECT_EQ(visible(), (QList<bool>{false, true, true}));
    auto asking = line(S::ReceivedAuthorizationRequest, {"Asking", "", {"ptt"}});
    settle();
    table = drawer->tblLinesTable();
    EXPECT_EQ(visible(), (QList<bool>{true, true, true}));
    // Standby moves the line to the current section, which leaves the first one empty again.
    ASSERT_TRUE(asking->state()->setValue(S::Standby, *asking));
    settle();
    EXPECT_EQ(visible(), (QList<bool>{false, true, true}));
}

// Checks first that the three kinds of line land in their sections, then counts reloads while
// lines change state. A change within a section must be left to the cell; a move to another
// section must rebuild the table once.
TEST_F(ManageLinesTest, SectionsHoldTheManagersListsAndReloadOnlyOnACategoryChange)
{
    auto asking = line(S::ReceivedAuthorizationRequest, {"Asking", "", {"ptt"}});
    auto talking = line(S::Standby, {"Talking", "", {"ptt"}});
    auto found = line(S::Available, {"Found", "", {"ptt"}});
    ASSERT_TRUE(asking && talking && found);
    openDrawer();
    HFXLinesTable* table = drawer->tblLinesTable();
    QStringList titles;
    for (auto* h : table->headers())
        titles.append(h->text());
    EXPECT_EQ(titles, (QStringList{"REQUESTING LINES", "CURRENT LINES", "AVAILABLE LINES (WIFI)"}));
    EXPECT_EQ(namesIn(table, 0), QStringList{"Asking"});
    EXPECT_EQ(namesIn(table, 1), QStringList{"Talking"});
    EXPECT_EQ(namesIn(table, 2), QStringList{"Found"});

    struct Step {
        const char* name;
        std::shared_ptr<HFXLine> line;
        S to;
        bool reloads;
    };
    // A line that starts sending stays among the current ones, and one that was asked stays among
    // the available ones. Only the accepted request changes section, from 0 to 1.
    const std::vector<Step> steps = {
        {"standby to sending", talking, S::SendingPushToTalk, false},
        {"available to requesting", found, S::RequestingAuthorization, false},
        {"requesting to standby", asking, S::Standby, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // The count is taken anew for each step, so that one step's reload is not charged to the
        // next.
        const int before = table->reloadCount();
        ASSERT_TRUE(s.line->state()->setValue(s.to, *s.line));
        settle();
        EXPECT_EQ(table->reloadCount() - before, s.reloads ? 1 : 0);
    }
    EXPECT_TRUE(namesIn(table, 0).isEmpty());
    // The line that asked has joined the one that was already talking.
    EXPECT_EQ(namesIn(table, 1).size(), 2);

    // A new line always reloads.
    const int before = table->reloadCount();
    ASSERT_TRUE(line(S::Available, {"Newcomer", "", {"ptt"}}));
    settle();
    // At least one and not exactly one, since the line is both added and brought to its state in
    // this step.
    EXPECT_GE(table->reloadCount() - before, 1);
}

TEST_F(ManageLinesTest, SearchMatchesNameOrRoleAsPlainTextInAnyCase)
{
    ASSERT_TRUE(line(S::Available, {"Anna", "Driver", {"ptt"}}));
    ASSERT_TRUE(line(S::Standby, {"Bert", "Head of planning", {"ptt"}}));
    ASSERT_TRUE(line(S::Available, {"Carl", "Cook", {"ptt"}}));
    // Name and role consist of characters that have a meaning in regular expressions, for the
    // cases that must take them literally.
    ASSERT_TRUE(line(S::Available, {"D.*", "(x", {"ptt"}}));
    openDrawer();
    struct Case {
        const char* text;
        QStringList connected, available;
    };
    // "ann" finds Anna by name and Bert by the role "Head of planning". As a pattern ".*" would
    // match everybody, but here it finds just the one name that contains it; "(" matches a role,
    // and "[", no valid pattern on its own, simply finds nothing.
    const std::vector<Case> cases = {
        {"ann", {"Bert"}, {"Anna"}},
        {"ANN", {"Bert"}, {"Anna"}},
        {".*", {}, {"D.*"}},
        {"(", {}, {"D.*"}},
        {"[", {}, {}},
        {"zzz", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QTest::keyClicks(drawer->searchBar(), QString());
        drawer->searchBar()->setText(QString::fromUtf8(c.text));
        settle();
        // The results have a table of their own that takes the place of the normal one while there
        // is text to search for.
        EXPECT_FALSE(drawer->tblLinesTable()->isVisible());
        EXPECT_TRUE(drawer->searchResultsTable()->isVisible());
        EXPECT_EQ(namesIn(drawer->searchResultsTable(), 1), c.connected);
        EXPECT_EQ(namesIn(drawer->searchResultsTable(), 2), c.available);
    }
    // Two ways out of a search are tried: emptying the field, and the cancel button, which must
    // also clear the text.
    drawer->searchBar()->clear();
    settle();
    EXPECT_TRUE(drawer->tblLinesTable()->isVisible());
    drawer->searchBar()->setText("carl");
    ASSERT_TRUE(drawer->searchCancelButton()->isVisible());
    QTest::mouseClick(drawer->searchCancelButton(), Qt::LeftButton);
    EXPECT_TRUE(drawer->tblLinesTable()->isVisible());
    EXPECT_FALSE(drawer->searchResultsTable()->isVisible());
    EXPECT_EQ(drawer->searchBar()->text(), QString());
}

// QLabel guesses the format by default and would render such a name as markup. text() returns the
// raw string either way, so the format has to be checked as well.
TEST_F(ManageLinesTest, PeerTextIsShownAsPlainText)
{
    auto l = line(S::Available, {"<b>Bob</b>", "<img src=x>", {"ptt"}});
    ASSERT_TRUE(l);
    openDrawer();
    auto cells = drawer->tblLinesTable()->cells();
    ASSERT_EQ(cells.size(), 1);
    EXPECT_EQ(cells[0]->lblName()->text(), "<b>Bob</b>");
    EXPECT_EQ(cells[0]->lblName()->textFormat(), Qt::PlainText);
    EXPECT_EQ(cells[0]->lblRole()->textFormat(), Qt::PlainText);
    EXPECT_EQ(drawer->lblDisplayName()->textFormat(), Qt::PlainText);
}

TEST_F(ManageLinesTest, SettingsPanelSlidesOpenHoldsReloadsAndIsClosedWhenTheDrawerGoes)
{
    auto l = line(S::ReceivedAuthorizationRequest);
    ASSERT_TRUE(l);
    openDrawer();
    // Taken while the panel is closed; both the open position and the return at the end are
    // measured against it.
    const int closedTop = drawer->settingsViewYPos();
    EXPECT_FALSE(drawer->isSettingsScreenOpen());
    QTest::mouseClick(drawer->btnSettings(), Qt::LeftButton);
    EXPECT_TRUE(drawer->isSettingsScreenOpen());
    // contactsContainerTop() gives the target as soon as the panel opens, one container height
    // further down, while the widget's own y gets there by animation. That is why the next check
    // spins events.
    EXPECT_EQ(drawer->contactsContainerTop(), closedTop + drawer->viewContactsContainer()->height());
    EXPECT_TRUE(spinEventsUntil([&] { return drawer->viewContactsContainer()->y() == drawer->contactsContainerTop(); }));
    EXPECT_NEAR(hfx::ui::rotationOf(drawer->btnSettings()), 180, 0.5);

    // A change behind the open panel does not reload the hidden list.
    const int before = drawer->tblLinesTable()->reloadCount();
    ASSERT_TRUE(l->state()->setValue(S::Standby, *l));
    settle();
    // Standby would move the line to another section and so reload the table if the panel were
    // closed.
    EXPECT_EQ(drawer->tblLinesTable()->reloadCount(), before);

    drawer->viewWillDisappear();
    drawer->viewDidDisappear();
    EXPECT_FALSE(drawer->isSettingsScreenOpen());
    // Checked without running events: on leaving, the container must be back at once and not
    // slide.
    EXPECT_EQ(drawer->viewContactsContainer()->y(), closedTop);
    EXPECT_EQ(namesIn(drawer->tblLinesTable(), 1).size(), 1); // closing reloaded the list
}

// Goes through the reasons for the radar to stop and start: the app leaving and returning to the
// foreground, the network going and coming back, and the drawer appearing without a network.
TEST_F(ManageLinesTest, RadarRunsWhileTheDrawerIsShownAndConnected)
{
    openDrawer();
    EXPECT_TRUE(drawer->radar()->isStarted());
    auto& life = hfx::ui::AppLifecycle::shared();
    life.notifyDidEnterBackground();
    EXPECT_FALSE(drawer->radar()->isStarted());
    EXPECT_FALSE(drawer->isAppearWorkRunning());
    // Both calls are made, in the order in which an app returns: first to the foreground, then
    // active.
    life.notifyWillEnterForeground();
    life.notifyDidBecomeActive();
    EXPECT_TRUE(drawer->radar()->isStarted());

    // wifiConnected is still true here, so it is the notification alone that stops the radar.
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kWifiDisconnected, wifi.get());
    EXPECT_FALSE(drawer->radar()->isStarted());
    // Now the snapshot says so too. The drawer appears anew and must find out about the missing
    // network by itself, as no notification is posted.
    wifiConnected = false;
    drawer->viewDidDisappear();
    drawer->viewWillAppear();
    EXPECT_FALSE(drawer->radar()->isStarted()); // no network: the radar stays off
    // Set before posting, so that a snapshot taken in response agrees with the notification.
    wifiConnected = true;
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kWifiConnected, wifi.get());
    EXPECT_TRUE(drawer->radar()->isStarted());
}

} // namespace

// Runs the same steps with the setting off and on, so the first pass shows that time alone does
// not bring the line.
TEST_F(ManageLinesTest, TheEchoLineComesATenthOfASecondAfterTheDrawerOnlyWhenEnabled)
{
    for (const char* value : {"0", "1"}) {
        SCOPED_TRACE(value);
        HFXPreferences::sharedInstance().setEnableEchoLine(QString::fromLatin1(value));
        // Created before the drawer, so that the delay started on opening runs on this clock and
        // the test need not really wait.
        hfx::TestClock clock;
        openDrawer();
        EXPECT_EQ(manager->getEchoLine(), nullptr) << "not at once";
        // Just past the tenth of a second, so the timer is due without resting on an exact
        // comparison.
        clock.advance(0.11);
        // Compares two truths: the line exists exactly when the value is "1".
        EXPECT_EQ(manager->getEchoLine() != nullptr, QLatin1String(value) == QLatin1String("1"));
        // The drawer goes first and then the echo line, so the next pass starts without either and
        // its check for null right after opening holds.
        drawer.reset();
        manager->deleteEchoLine();
        settle();
    }
}
