// The line collection on plain lines and the test clock: which state changes rebuild the grid,
// the request badge and its animation, the hints, scrolling past the line limit, the off-air mask
// and discovery on Wi-Fi changes.
#include <ui/talk/hfxlinecollectionborderview.h>
#include <ui/talk/linecollectionviewcell.h>
#include <ui/talk/linecollectionviewcontroller.h>
#include <ui/controls/texts.h>

#include <voice/HFXAudioController.h>
#include <platform/clock.h>
#include <platform/notificationnames.h>

#include <hfxtest/talklines.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <gmock/gmock.h>

using S = HFXLineState;
using testing::ElementsAre;

namespace {

class LineCollectionTest : public hfx::test::TalkHome {
protected:
    void SetUp() override
    {
        TalkHome::SetUp();
        hfx::ui::Device::setTablet(false);
        source.limit = 6;
        source.connected = [this] { return lines.connectedLinesWithGroups(); };
        source.requesting = [this] { return lines.requestingLines(); };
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
        screen.reset();
        HFXSystemSound::setPlayer(nullptr);
        hfx::ui::Device::setTablet(true);
        TalkHome::TearDown();
    }
    std::shared_ptr<HFXLine> add(const QString& name, S state)
    {
        auto line = hfx::test::makeLine(name);
        lines.lines.push_back(line);
        EXPECT_TRUE(hfx::test::driveTo(*line, state));
        clock.advance(0.01);
        return line;
    }
    bool shown(QWidget* w) const { return !w->isHidden(); }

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
    EXPECT_THAT(calls, ElementsAre("start")) << "discovery starts with the screen";
}

TEST_F(LineCollectionTest, OnlyAMoveIntoOrOutOfTheConnectedStatesRebuildsTheGrid)
{
    auto anna = add("Anna", S::RequestingAuthorization);
    const int before = screen->reloadCount();
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::Standby));
    clock.advance(0.01);
    EXPECT_EQ(screen->reloadCount(), before + 1);
    ASSERT_EQ(screen->visibleCellCount(), 1);
    EXPECT_EQ(screen->cellAt(0)->observableLine(), anna);
    EXPECT_TRUE(shown(screen->viewInfoTapDoubleTap())) << "one item: the tap hint";

    const struct {
        S to;
        bool reload;
        int cells;
    } moves[] = {
        {S::SendingPushToTalk, false, 1}, {S::Standby, false, 1}, {S::RequestingPermanent, false, 1},
        {S::Standby, false, 1},           {S::Available, true, 0},
    };
    for (const auto& m : moves) {
        const int reloads = screen->reloadCount();
        ASSERT_TRUE(hfx::test::driveTo(*anna, m.to)) << hfxLineStateName(m.to).toStdString();
        clock.advance(0.01);
        EXPECT_EQ(screen->reloadCount() > reloads, m.reload) << hfxLineStateName(m.to).toStdString();
        EXPECT_EQ(screen->visibleCellCount(), m.cells);
    }

    // The disabled flag posts equal old and new: no reload.
    auto ben = add("Ben", S::Standby);
    int reloads = screen->reloadCount();
    ben->state()->setDisabled(true, *ben);
    clock.advance(0.01);
    EXPECT_EQ(screen->reloadCount(), reloads);

    // Groups made or deleted, the echo line deleted: reload.
    for (const QString& name : {hfx::notification::kLineManagerNewGroup, hfx::notification::kLineManagerDelGroup, hfx::notification::kLineManagerDeleteLine}) {
        reloads = screen->reloadCount();
        hfx::NotificationCenter::defaultCenter().post(name);
        clock.advance(0.01);
        EXPECT_EQ(screen->reloadCount(), reloads + 1) << name.toStdString();
    }
    // A state change without both state objects is ignored.
    reloads = screen->reloadCount();
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kLineStateChange, ben.get(),
                                                  {{"new", QVariant::fromValue(ben->state())}});
    clock.advance(0.01);
    EXPECT_EQ(screen->reloadCount(), reloads);
}

TEST_F(LineCollectionTest, RequestBadgeCountsVibratesAndAnimatesUntilAnswered)
{
    auto anna = add("Anna", S::Available);
    sounds.clear();
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::ReceivedAuthorizationRequest));
    clock.advance(0.01);
    EXPECT_TRUE(shown(screen->viewBadge()));
    EXPECT_EQ(screen->viewBadge()->text(), "1");
    EXPECT_THAT(sounds, ElementsAre(4095));
    EXPECT_TRUE(screen->badgeAnimating());
    clock.advance(0.5);
    EXPECT_NEAR(screen->badgeScale(), 2.0, 0.05);
    EXPECT_EQ(screen->hintLift(), 10);
    clock.advance(0.5);
    EXPECT_NEAR(screen->badgeScale(), 1.0, 0.05);
    EXPECT_EQ(screen->hintLift(), 0);

    // Any other line's state change vibrates again while the request waits.
    auto ben = add("Ben", S::Standby);
    EXPECT_GE(sounds.size(), 2u);
    const size_t vibrations = sounds.size();
    ben->state()->setMuted(true, *ben);
    clock.advance(0.01);
    EXPECT_EQ(sounds.size(), vibrations + 1);

    clock.advance(0.25);
    anna->acceptAuth();
    clock.advance(0.01);
    EXPECT_FALSE(shown(screen->viewBadge())) << "hidden at once";
    EXPECT_FALSE(screen->badgeAnimating());
    clock.advance(1.0);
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
    EXPECT_FALSE(shown(screen->viewBadge()));
    lines.lines.push_back(echo);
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
    clock.advance(0.6);
    EXPECT_FALSE(screen->isScrollEnabled());
    EXPECT_FALSE(shown(screen->viewInfoTapDoubleTap()));
    added.push_back(add("Peer 6", S::Standby));
    clock.advance(0.01);
    EXPECT_TRUE(screen->isScrollEnabled());
    EXPECT_EQ(screen->visibleCellCount(), 7);
    EXPECT_EQ(screen->cellAt(5)->pos(), QPoint(161, 342)) << "cells lie where the border expects them";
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
    clock.advance(0.05);
    EXPECT_GT(screen->maskOpacity(), 0.0);
    EXPECT_LT(screen->maskOpacity(), 1.0);
    clock.advance(0.2);
    EXPECT_DOUBLE_EQ(screen->maskOpacity(), 1.0);
    EXPECT_FALSE(screen->viewOffAirMask()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "it takes the clicks";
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
    QImage shot(badge->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    badge->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    const int side = badge->width();
    // Near a corner, inside a rounded square's but outside a disc's outline.
    const int corner = side * 11 / 100;
    EXPECT_EQ(qAlpha(shot.pixel(corner, corner)), 0) << "a disc, not a rounded square";
    EXPECT_EQ(qAlpha(shot.pixel(side - 1 - corner, side - 1 - corner)), 0);
    EXPECT_EQ(shot.pixel(side / 2, 2), qRgb(230, 30, 40)) << "the top of the disc is red";
    // Zoomed, it grows upwards and stays clear of the button's title.
    QPushButton* lines = screen->btnManageLines();
    const QFontMetrics metrics(lines->font());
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
    EXPECT_LT(order.indexOf(screen->viewInfoTapDoubleTap()), order.indexOf(screen->viewOffAirMask())) << "the mask covers the hint";
    HFXAudioControllerFactory::setGlobalRecordState(true);
}

// On a tablet the first cell sits at the grid's edge, 20 pt in from the left as from the top,
// however wide the window (a window as wide as the grid leaves less).
TEST_F(LineCollectionTest, CellsStartAtTheGridsEdgeAtEveryWidth)
{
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

TEST_F(LineCollectionTest, DiscoveryFollowsWifi)
{
    const struct {
        QString notification;
        QStringList calls;
    } cases[] = {
        {hfx::notification::kWifiSsidChange, {"stop", "reboot", "start"}},
        {hfx::notification::kWifiDisconnected, {"stop"}},
        {hfx::notification::kWifiConnected, {"reboot", "start"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        hfx::NotificationCenter::defaultCenter().post(c.notification);
        EXPECT_EQ(calls, c.calls) << c.notification.toStdString();
    }
}

} // namespace
