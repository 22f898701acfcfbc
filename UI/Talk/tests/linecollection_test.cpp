// The line collection on plain lines and the test clock: which state changes rebuild the grid,
// the request badge and its animation, the hints, scrolling past the line limit, the off-air mask
// and discovery on Wi-Fi changes.
#include <ui/talk/hfxlinecollectionborderview.h>
#include <ui/talk/linecollectionviewcell.h>
#include <ui/talk/linecollectionviewcontroller.h>
#include <ui/controls/texts.h>

#include <voice/HFXAudioController.h>
#include <voice/widgets/HFXRecordButton.h>
#include <platform/clock.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>

#include <hfxtest/contrast.h>
#include <hfxtest/talklines.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <gmock/gmock.h>

using S = HFXLineState;
using testing::ElementsAre;

namespace {

// Each test drives lines through states or posts notifications, advances the manual clock so the
// screen can react, and then reads the screen's accessors. SetUp builds a phone-layout controller
// over the fake line list; tests that need a tablet or another size destroy it and build their
// own.
class LineCollectionTest : public hfx::test::TalkHome {
protected:
    void SetUp() override
    {
        TalkHome::SetUp();
        // The layout flag has to be set before the controller is built; the tablet tests reset the
        // screen, change the flag and build again for the same reason.
        hfx::ui::Device::setTablet(false);
        // The scrolling test leans on this limit: six cells do not scroll, the seventh does.
        source.limit = 6;
        // Both callbacks read the fixture's list at the moment they are called, so a line pushed
        // later shows up at the next rebuild without rewiring.
        source.connected = [this] { return lines.connectedLinesWithGroups(); };
        source.requesting = [this] { return lines.requestingLines(); };
        // Sound ids are recorded instead of played. The player is set statically and captures this
        // fixture, so TearDown has to clear it before the fixture goes away.
        HFXSystemSound::setPlayer([this](int id) { sounds.push_back(id); });
        LineCollectionViewController::Discovery discovery;
        discovery.start = [this] { calls << "start"; };
        discovery.stop = [this] { calls << "stop"; };
        discovery.reboot = [this] { calls << "reboot"; };
        screen = std::make_unique<LineCollectionViewController>(source, discovery);
        screen->show();
        clock.advance(1.0);
    }
    void TearDown() override
    {
        // The screen goes first, while everything its callbacks capture is still alive. Left to
        // member order, sounds and calls would be destroyed before it, because they are declared
        // after it.
        screen.reset();
        HFXSystemSound::setPlayer(nullptr);
        hfx::ui::Device::setTablet(true);
        TalkHome::TearDown();
    }
    // Lists the line before driving it, so the list already holds it when its state changes are
    // announced; the echo line test does the reverse on purpose. The short clock step lets the
    // screen react. It uses EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value.
    std::shared_ptr<HFXLine> add(const QString& name, S state)
    {
        auto line = hfx::test::makeLine(name);
        lines.lines.push_back(line);
        EXPECT_TRUE(hfx::test::driveTo(*line, state));
        clock.advance(0.01);
        return line;
    }
    // isHidden() reports the widget's own flag, so the answer does not depend on whether its
    // parents are on screen.
    bool shown(QWidget* w) const { return !w->isHidden(); }

    // Declared first, so it is constructed before the other members and destroyed after them.
    hfx::TestClock clock;
    hfx::test::TalkLines lines;
    HFXTalkLineFunctions source;
    std::unique_ptr<LineCollectionViewController> screen;
    std::vector<int> sounds;
    QStringList calls;
};

TEST_F(LineCollectionTest, EmptyGridShowsTheManageLinesHintOnly)
{
    EXPECT_TRUE(shown(screen->viewInfoManageLines()));
    EXPECT_FALSE(shown(screen->viewInfoTapDoubleTap()));
    EXPECT_FALSE(shown(screen->viewBadge()));
    EXPECT_EQ(screen->visibleCellCount(), 0);
    // The list is not cleared after SetUp, so a single entry also rules out a second start.
    EXPECT_THAT(calls, ElementsAre("start")) << "discovery starts with the screen";
}

TEST_F(LineCollectionTest, OnlyAMoveIntoOrOutOfTheConnectedStatesRebuildsTheGrid)
{
    auto anna = add("Anna", S::RequestingAuthorization);
    // Read after add(), so only the move into Standby is counted.
    const int before = screen->reloadCount();
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::Standby));
    clock.advance(0.01);
    EXPECT_EQ(screen->reloadCount(), before + 1);
    ASSERT_EQ(screen->visibleCellCount(), 1);
    EXPECT_EQ(screen->cellAt(0)->observableLine(), anna);
    EXPECT_TRUE(shown(screen->viewInfoTapDoubleTap())) << "one item: the tap hint";

    // Each row starts from the state the row before it left, so the order matters. The first four
    // moves stay within the connected states and keep the one cell; the move to Available leaves
    // them, rebuilds the grid and empties it.
    const struct {
        S to;
        bool reload;
        int cells;
    } moves[] = {
        {S::SendingPushToTalk, false, 1}, {S::Standby, false, 1}, {S::RequestingPermanent, false, 1},
        {S::Standby, false, 1},           {S::Available, true, 0},
    };
    for (const auto& m : moves) {
        // Rebuilds are counted because the cell count alone would not reveal a needless rebuild
        // with the same lines.
        const int reloads = screen->reloadCount();
        ASSERT_TRUE(hfx::test::driveTo(*anna, m.to)) << hfxLineStateName(m.to).toStdString();
        clock.advance(0.01);
        EXPECT_EQ(screen->reloadCount() > reloads, m.reload) << hfxLineStateName(m.to).toStdString();
        EXPECT_EQ(screen->visibleCellCount(), m.cells);
    }

    // The disabled flag posts equal old and new: no reload.
    auto ben = add("Ben", S::Standby);
    // Taken after Ben's arrival, which rebuilds the grid itself.
    int reloads = screen->reloadCount();
    ben->state()->setDisabled(true, *ben);
    clock.advance(0.01);
    EXPECT_EQ(screen->reloadCount(), reloads);

    // Groups made or deleted, the echo line deleted: reload.
    for (const QString& name : {hfx::notification::kLineManagerNewGroup, hfx::notification::kLineManagerDelGroup, hfx::notification::kLineManagerDeleteLine}) {
        // The lines have not changed here, yet each of these notices must cause exactly one
        // rebuild.
        reloads = screen->reloadCount();
        hfx::NotificationCenter::defaultCenter().post(name);
        clock.advance(0.01);
        EXPECT_EQ(screen->reloadCount(), reloads + 1) << name.toStdString();
    }
    // A state change without both state objects is ignored.
    reloads = screen->reloadCount();
    // Only "new" is passed. Ben is in Standby, so a handler that read the absent old state as not
    // connected would see a move into the connected states and rebuild.
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kLineStateChange, ben.get(),
                                                  {{"new", QVariant::fromValue(ben->state())}});
    clock.advance(0.01);
    EXPECT_EQ(screen->reloadCount(), reloads);
}

TEST_F(LineCollectionTest, RequestBadgeCountsVibratesAndAnimatesUntilAnswered)
{
    auto anna = add("Anna", S::Available);
    // Drops anything recorded while Anna was driven to Available, so the check below sees only the
    // sound of the request.
    sounds.clear();
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::ReceivedAuthorizationRequest));
    clock.advance(0.01);
    EXPECT_TRUE(shown(screen->viewBadge()));
    EXPECT_EQ(screen->viewBadge()->text(), "1");
    EXPECT_THAT(sounds, ElementsAre(4095));
    EXPECT_TRUE(screen->badgeAnimating());
    // One pulse takes a second: the scale climbs from 1 to 2 by the half and is back at 1 at the
    // end, while hintLift goes from 0 to 10 and back. The tolerance absorbs the 10 ms that have
    // already passed.
    clock.advance(0.5);
    EXPECT_NEAR(screen->badgeScale(), 2.0, 0.05);
    EXPECT_EQ(screen->hintLift(), 10);
    clock.advance(0.5);
    EXPECT_NEAR(screen->badgeScale(), 1.0, 0.05);
    EXPECT_EQ(screen->hintLift(), 0);

    // Any other line's state change vibrates again while the request waits.
    auto ben = add("Ben", S::Standby);
    // Only a lower bound, since driving Ben to Standby may take more than one state change. The
    // mute below is a single change and must add exactly one.
    EXPECT_GE(sounds.size(), 2u);
    const size_t vibrations = sounds.size();
    ben->state()->setMuted(true, *ben);
    clock.advance(0.01);
    EXPECT_EQ(sounds.size(), vibrations + 1);

    // Moves about a quarter into the next pulse, so the answer arrives while the badge is between
    // its resting values.
    clock.advance(0.25);
    anna->acceptAuth();
    clock.advance(0.01);
    EXPECT_FALSE(shown(screen->viewBadge())) << "hidden at once";
    EXPECT_FALSE(screen->badgeAnimating());
    clock.advance(1.0);
    // Compared exactly, unlike above: once the animation has stopped, the scale must rest at 1 and
    // not keep a leftover value.
    EXPECT_DOUBLE_EQ(screen->badgeScale(), 1.0);
    EXPECT_EQ(screen->hintLift(), 0);
    EXPECT_FALSE(shown(screen->viewBadge()));
}

// The echo line asks before it is listed, then its new-line notice comes: the badge counts it.
TEST_F(LineCollectionTest, ALineThatAsksBeforeItIsListedIsCountedWhenItComes)
{
    auto echo = hfx::test::makeLine("Tessaly");
    ASSERT_TRUE(hfx::test::driveTo(*echo, S::ReceivedAuthorizationRequest));
    clock.advance(0.01);
    // The state change alone does not count, because the requests are read from the list and the
    // echo line is not in it yet.
    EXPECT_FALSE(shown(screen->viewBadge()));
    lines.lines.push_back(echo);
    // Pushing onto the list announces nothing, so the notice is posted by hand. The line's state
    // does not change again, so this notice alone has to bring the badge up.
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kLineManagerNewLine, echo.get());
    clock.advance(0.01);
    EXPECT_TRUE(shown(screen->viewBadge()));
    EXPECT_EQ(screen->viewBadge()->text(), "1");
    EXPECT_TRUE(screen->badgeAnimating());
}

TEST_F(LineCollectionTest, ScrollingSwitchesOnPastTheLineLimitAndStaysOn)
{
    std::vector<std::shared_ptr<HFXLine>> added;
    for (int i = 0; i < 6; ++i)
        added.push_back(add(QStringLiteral("Peer %1").arg(i), S::Standby));
    // Long enough for the hint to fade out after the last line was added.
    clock.advance(0.6);
    // Six lines equal the limit, and scrolling needs more than the limit.
    EXPECT_FALSE(screen->isScrollEnabled());
    EXPECT_FALSE(shown(screen->viewInfoTapDoubleTap()));
    added.push_back(add("Peer 6", S::Standby));
    clock.advance(0.01);
    EXPECT_TRUE(screen->isScrollEnabled());
    EXPECT_EQ(screen->visibleCellCount(), 7);
    // Index 5 is the sixth cell. In two columns that is the second column of the third row, which
    // fits steps of 161 across and 171 down (2 x 171 = 342).
    EXPECT_EQ(screen->cellAt(5)->pos(), QPoint(161, 342)) << "cells lie where the border expects them";
    // Four of the seven lines leave, so three cells remain. That is well under the limit, yet
    // scrolling must stay on.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(hfx::test::driveTo(*added[size_t(i)], S::Available));
    clock.advance(0.01);
    EXPECT_EQ(screen->visibleCellCount(), 3);
    EXPECT_TRUE(screen->isScrollEnabled());
}

TEST_F(LineCollectionTest, OffAirMaskFollowsTheRecordFlag)
{
    EXPECT_DOUBLE_EQ(screen->maskOpacity(), 0.0) << "the screen switched the record flag on";
    EXPECT_TRUE(screen->viewOffAirMask()->testAttribute(Qt::WA_TransparentForMouseEvents));
    HFXAudioControllerFactory::setGlobalRecordState(false);
    // Stops partway through the fade, so a mask that jumped straight to full opacity would fail
    // here.
    clock.advance(0.05);
    EXPECT_GT(screen->maskOpacity(), 0.0);
    EXPECT_LT(screen->maskOpacity(), 1.0);
    clock.advance(0.2);
    EXPECT_DOUBLE_EQ(screen->maskOpacity(), 1.0);
    EXPECT_FALSE(screen->viewOffAirMask()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "it takes the clicks";
    // Setting the same value again must neither restart the fade nor hide the mask, which is why
    // opacity is read only 10 ms later.
    HFXAudioControllerFactory::setGlobalRecordState(false);
    clock.advance(0.01);
    EXPECT_DOUBLE_EQ(screen->maskOpacity(), 1.0);
    EXPECT_FALSE(screen->viewOffAirMask()->isHidden());
    HFXAudioControllerFactory::setGlobalRecordState(true);
    clock.advance(0.3);
    EXPECT_DOUBLE_EQ(screen->maskOpacity(), 0.0);
}

// The badge stays a disc while it zooms; the hints lie apart and under the off-air mask.
TEST_F(LineCollectionTest, BadgeStaysRoundAndHintsLieApartUnderTheMask)
{
    auto anna = add("Anna", S::Available);
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::ReceivedAuthorizationRequest));
    clock.advance(0.5); // zoomed to twice its size
    QLabel* badge = screen->viewBadge();
    ASSERT_NEAR(screen->badgeScale(), 2.0, 0.05);
    // The image starts transparent and only DrawChildren is passed, which leaves out the window
    // background. A pixel the badge does not paint therefore keeps alpha 0.
    QImage shot(badge->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    badge->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    const int side = badge->width();
    // Near a corner, inside a rounded square's but outside a disc's outline.
    const int corner = side * 11 / 100;
    EXPECT_EQ(qAlpha(shot.pixel(corner, corner)), 0) << "a disc, not a rounded square";
    EXPECT_EQ(qAlpha(shot.pixel(side - 1 - corner, side - 1 - corner)), 0);
    // qRgb() has full alpha, so this also proves that the pixel is opaque.
    EXPECT_EQ(shot.pixel(side / 2, 2), qRgb(230, 30, 40)) << "the top of the disc is red";
    // Zoomed, it grows upwards and stays clear of the button's title.
    QPushButton* lines = screen->btnManageLines();
    const QFontMetrics metrics(lines->font());
    // The title is centred, so its top lies half the spare height down: a button 50 tall with a
    // font 20 high gives 15. Mapping to the screen makes it comparable with the badge's geometry.
    const int titleTop = lines->mapTo(screen.get(), QPoint(0, (lines->height() - metrics.height()) / 2)).y();
    EXPECT_LT(badge->geometry().bottom(), titleTop);
    EXPECT_EQ(badge->geometry().center().x(), lines->mapTo(screen.get(), lines->rect().center()).x());

    // One line: the tap hint shows while the manage-lines hint fades out; they never cover each other.
    auto ben = add("Ben", S::Standby);
    clock.advance(0.1);
    ASSERT_TRUE(shown(screen->viewInfoTapDoubleTap()));
    EXPECT_FALSE(screen->viewInfoTapDoubleTap()->geometry().intersects(screen->viewInfoManageLines()->geometry()));
    HFXAudioControllerFactory::setGlobalRecordState(false);
    clock.advance(0.6);
    const QObjectList order = screen->children();
    // Qt paints sibling widgets in the order of the parent's child list, so a later index lies on
    // top.
    EXPECT_LT(order.indexOf(screen->viewInfoTapDoubleTap()), order.indexOf(screen->viewOffAirMask())) << "the mask covers the hint";
    // The flag is set statically and outlives the screen, so it is put back on before the test
    // ends.
    HFXAudioControllerFactory::setGlobalRecordState(true);
}

// On a tablet the first cell sits at the grid's edge, 20 pt in from the left as from the top,
// however wide the window (a window as wide as the grid leaves less).
TEST_F(LineCollectionTest, CellsStartAtTheGridsEdgeAtEveryWidth)
{
    // Destroying the old controller first keeps two of them from reacting to the same
    // notifications while the new one is built.
    screen.reset();
    hfx::ui::Device::setTablet(true);
    LineCollectionViewController::Discovery none;
    screen = std::make_unique<LineCollectionViewController>(source, none);
    screen->show();
    add("Anna", S::Standby);
    add("Ben", S::Standby);
    clock.advance(0.1);
    for (const QSize size : {QSize(1920, 1030), QSize(1280, 850), QSize(1024, 700)}) {
        SCOPED_TRACE(size.width());
        screen->resize(size);
        clock.advance(0.1);
        ASSERT_NE(screen->cellAt(0), nullptr);
        // Where the grid is as wide as the window, the margin is what the window leaves.
        const int left = size.width() >= 1100 ? 20 : std::max(0, size.width() - 1022);
        EXPECT_EQ(screen->cellAt(0)->mapTo(screen.get(), QPoint(0, 0)), QPoint(std::min(left, 20), 20));
        EXPECT_EQ(screen->cellAt(1)->mapTo(screen.get(), QPoint(0, 0)).y(), 20) << "the second beside it";
    }
}

// A window larger than the device's screen widens the cells until they fill its width, as tall
// as the rows of twelve lines still fit; never smaller than the device's. The headset's border
// lies on the same cells.
TEST_F(LineCollectionTest, CellsFillTheWidthAndTheBorderLiesOnThem)
{
    screen.reset();
    hfx::ui::Device::setTablet(true);
    screen = std::make_unique<LineCollectionViewController>(source, LineCollectionViewController::Discovery {});
    screen->show();
    for (int i = 0; i < 6; ++i)
        add(QStringLiteral("Peer %1").arg(i), S::Standby);
    clock.advance(0.1);
    for (const QSize size : {QSize(1024, 768), QSize(1920, 1080), QSize(1280, 800), QSize(768, 1024), QSize(2560, 1440),
                             QSize(1100, 1400)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        screen->resize(size);
        clock.advance(0.1);
        // The device's own grid for the same orientation is the lower bound: columns and spacing
        // must match it, and cells may only grow.
        const auto device = hfx::ui::TalkGrid::forDevice(true, hfx::ui::TalkGrid::orientationOf(size));
        const auto& grid = screen->talkGrid();
        EXPECT_EQ(grid.columns, device.columns);
        EXPECT_EQ(grid.spacing, device.spacing);
        EXPECT_GE(grid.cell.width(), device.cell.width());
        EXPECT_GE(grid.cell.height(), device.cell.height());
        const QRect collection = screen->collectionView()->geometry();
        const int rightGap = size.width() - (collection.x() + grid.width());
        EXPECT_GE(rightGap, 0);
        // Besides the margin of 20, up to one pixel per column is allowed, since whole-pixel cell
        // widths cannot always share out the remainder.
        EXPECT_LE(rightGap, 20 + grid.columns) << "the cells fill the width";
        // Rounds up: with five columns, (12 + 4) / 5 gives 3 rows. The check below lets the rows
        // overflow only when the cells are already at the device's height.
        const int rows = (12 + grid.columns - 1) / grid.columns;
        EXPECT_TRUE(rows * grid.cell.height() <= collection.height() || grid.cell.height() == device.cell.height())
            << "twelve lines fit";
        for (int i = 0; i < 6; ++i) {
            LineCollectionViewCell* cell = screen->cellAt(i);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->size(), grid.cell);
            EXPECT_EQ(cell->viewStateIndicatorWrapper()->width(), grid.cell.width());
            // Moves the headset's border to item i; the half second afterwards lets it arrive
            // before its frame is compared.
            hfx::NotificationCenter::defaultCenter().post(hfx::notification::kRemoteActiveLineChanged, nullptr,
                                                          {{QStringLiteral("lineIndex"), i}});
            clock.advance(0.5);
            QWidget* frame = screen->borderView()->borderView();
            // Both corners are mapped to the screen because the frame and the cell have different
            // parents.
            EXPECT_EQ(frame->mapTo(screen.get(), QPoint(0, 0)), cell->mapTo(screen.get(), QPoint(0, 0))) << "item " << i;
            EXPECT_EQ(frame->size(), cell->size());
        }
    }
}

// The buttons' titles are as large as the buttons allow and read on their ground; the
// manage-lines hint is as large as its text, reads on its orange and lies clear of the badge at
// twice its size.
TEST_F(LineCollectionTest, TitlesAndHintsReadAndTheBadgeLeavesTheHintClear)
{
    struct Case {
        bool tablet;
        QSize size;
        int titlePixels;
    };
    const Case cases[] = {{false, QSize(320, 568), 15}, {false, QSize(390, 844), 15}, {true, QSize(1024, 768), 18},
                          {true, QSize(1920, 1080), 18}, {true, QSize(768, 1024), 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        screen.reset();
        // Each round adds its own Anna, so the line of the round before has to go first.
        lines.lines.clear();
        hfx::ui::Device::setTablet(c.tablet);
        screen = std::make_unique<LineCollectionViewController>(source, LineCollectionViewController::Discovery {});
        screen->resize(c.size);
        screen->show();
        clock.advance(0.6);
        for (QPushButton* b : {screen->btnManageLines(), screen->btnManageGroups()}) {
            EXPECT_GE(b->font().pixelSize(), c.titlePixels) << b->text().toStdString();
            const QImage shot = b->grab().toImage();
            // A pixel near the corner stands for the button's ground, and the strongest contrast
            // found against it must come from the title.
            const QColor ground = shot.pixelColor(2, 2);
            EXPECT_GE(hfx::test::strongestContrast(shot, shot.rect(), ground), 4.5) << b->text().toStdString();
        }
        if (c.tablet) { // on a phone the title shrinks to fit its narrow button
            EXPECT_GE(screen->btnToggleMic()->font().pixelSize(), 18) << "the record button's title";
        }
        QWidget* hint = screen->viewInfoManageLines();
        ASSERT_FALSE(hint->isHidden());
        EXPECT_TRUE(screen->rect().contains(hint->geometry()));
        const QImage bubble = hint->grab().toImage();
        // Sampled just under the top edge, above the text, so it is the bubble's fill.
        const QColor orange = bubble.pixelColor(bubble.width() / 2, 3);
        // The inset of 8 keeps the bubble's edge and the area outside its corners from counting as
        // text.
        EXPECT_GE(hfx::test::strongestContrast(bubble, bubble.rect().adjusted(8, 8, -8, -8), orange), 4.5) << "the hint's text";
        const QFontMetrics metrics(hint->font());
        EXPECT_GE(hint->font().pixelSize(), 14);
        EXPECT_LE(hint->width(), metrics.horizontalAdvance(static_cast<QLabel*>(hint)->text()) + 40) << "as wide as its text";

        auto anna = add("Anna", S::Available);
        ASSERT_TRUE(hfx::test::driveTo(*anna, S::ReceivedAuthorizationRequest));
        clock.advance(0.5); // the badge at twice its size
        ASSERT_NEAR(screen->badgeScale(), 2.0, 0.05);
        const QRect badge = screen->viewBadge()->geometry();
        // The widget's geometry itself doubles, not just its painting, so the overlap checks cover
        // the zoomed badge.
        EXPECT_EQ(badge.width(), 2 * LineCollectionViewController::badgeSide());
        EXPECT_FALSE(badge.intersects(hint->geometry())) << "the badge covers the hint";
        clock.advance(0.5); // the hint at its highest
        EXPECT_FALSE(screen->viewBadge()->geometry().intersects(hint->geometry()));
        // Withdraws the request and lets more than a full pulse pass, so the next size starts
        // without a running badge.
        ASSERT_TRUE(hfx::test::driveTo(*anna, S::Available));
        clock.advance(1.1);
    }
}

TEST_F(LineCollectionTest, DiscoveryFollowsWifi)
{
    // The order within each row counts: on a change of network, discovery stops before the reboot
    // and starts after it. A disconnect only stops it, and a connect has nothing to stop.
    const struct {
        QString notification;
        QStringList calls;
    } cases[] = {
        {hfx::notification::kWifiSsidChange, {"stop", "reboot", "start"}},
        {hfx::notification::kWifiDisconnected, {"stop"}},
        {hfx::notification::kWifiConnected, {"reboot", "start"}},
    };
    for (const auto& c : cases) {
        // Also drops the "start" that SetUp recorded.
        calls.clear();
        // The clock is not advanced before the check, so the controller has to act within the post
        // itself.
        hfx::NotificationCenter::defaultCenter().post(c.notification);
        EXPECT_EQ(calls, c.calls) << c.notification.toStdString();
    }
}

} // namespace
