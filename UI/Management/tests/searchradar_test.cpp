// The search radar's drawing, its quarter turns and the dots it drops, on the test clock.
#include <ui/management/searchradar.h>

#include <hfxtest/qtprint.h>
#include <lines/core/linenotificationconstants.h>
#include <platform/clock.h>
#include <platform/notificationcenter.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The container answers this notification during the post itself, so tests read dots() straight
// afterwards without advancing the clock.
void postStateChange()
{
    hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineDidChangeState, nullptr, {});
}

// Objects released through deleteLater() stay alive until their DeferredDelete event is delivered.
// No event loop runs here, so a QPointer turns null only after this call; the null receiver covers
// every object.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The host widget owns the container, which is held here as a plain pointer and dangles once the
// host is reset, until make() sets it again.
class SearchRadarTest : public ::testing::Test {
protected:
    void make(int side)
    {
        host = std::make_unique<QWidget>();
        // The 40 extra pixels leave a margin of 20 on each side of the container.
        host->resize(side + 40, side + 40);
        container = new SearchLinesContainer(QRect(20, 20, side, side), host.get());
        host->show();
    }
    // Draws the radar once, as the window system would.
    void drawRadar()
    {
        // A fatal assertion in a helper leaves only the helper: a null radar is not grabbed, but
        // the calling test runs on.
        ASSERT_NE(container->radar(), nullptr);
        container->radar()->grab();
    }
    // Takes a point in the container's coordinates, as the radar's geometry is. With y growing
    // downwards, angles run clockwise from the right; atan2 gives -90 for a point straight above
    // the centre, which becomes 270.
    double angleOf(const QPointF& p) const
    {
        // QRectF keeps the exact centre: a 200 pixel square at the origin gives 100, where the
        // integer QRect::center() would give 99.
        const QPointF c = QRectF(container->radar()->geometry()).center();
        double a = std::atan2(p.y() - c.y(), p.x() - c.x()) * 180.0 / M_PI;
        return a < 0 ? a + 360 : a;
    }

    // Declared first and so destroyed last: the widgets and their animations go while the test
    // clock still exists.
    hfx::TestClock clock;
    std::unique_ptr<QWidget> host;
    SearchLinesContainer* container = nullptr;
};

TEST(SearchRadarDrawing, RingsAndSweepLinesBySize)
{
    struct Case {
        int side;
        std::vector<double> ringWidths;
    };
    // Each ring is side / 3.9 narrower than the one before: 200 - 51.282 = 148.718. Small rings
    // are left out: for side 30 the next would be 6.923 wide, and side 10 gets none at all.
    const std::vector<Case> cases = {
        {200, {200, 148.718, 97.436, 46.154}},
        {30, {30, 22.308, 14.615}},
        {10, {}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        SearchLinesRadar radar(QRect(0, 0, c.side, c.side));
        const auto d = radar.drawingFor(QRectF(0, 0, c.side, c.side));
        ASSERT_EQ(d.rings.size(), c.ringWidths.size());
        for (size_t i = 0; i < d.rings.size(); ++i) {
            EXPECT_NEAR(d.rings[i].width(), c.ringWidths[i], 0.01);
            EXPECT_NEAR(d.rings[i].center().x(), c.side / 2.0, 1e-9); // concentric
        }
        // The sweep has 25 lines whatever the size, even at side 0. They run from 265 to 313
        // degrees while alpha climbs from 0.024 to 0.6, so the last line is the bright leading
        // edge.
        ASSERT_EQ(d.lines.size(), 25u);
        for (size_t i = 0; i < d.lines.size(); ++i) {
            EXPECT_NEAR(d.lines[i].angle, 265 + 2.0 * i, 1e-4);
            EXPECT_NEAR(d.lines[i].alpha, 0.024 * (i + 1), 1e-5);
        }
    }
    const QPointF p = SearchLinesRadar::pointAroundCircleFromCenter({100, 100}, 50, 90);
    EXPECT_NEAR(p.x(), 100, 1e-9);
    EXPECT_NEAR(p.y(), 150, 1e-9); // clockwise on screen: 90 degrees points down
}

TEST_F(SearchRadarTest, DrawnRadarShowsRingsAndTheSweepsBrightEdge)
{
    make(200);
    container->startAnimating();
    const QImage img = container->radar()->grab().toImage();
    EXPECT_NEAR(container->radar()->radius(), 100, 1e-9);
    // The outer ring at the left edge's middle, the brightest sweep line near 313 degrees.
    EXPECT_GT(qAlpha(img.pixel(0, 100)), 0);
    // Distance 60 lies between the ring radii 48.7 and 74.4, so both sampled pixels miss the rings
    // and show the sweep alone.
    const QPointF bright = SearchLinesRadar::pointAroundCircleFromCenter({100, 100}, 60, 312.8);
    // The brightest line has alpha 0.6, about 153 of 255; the lower bound of 60 leaves room for
    // smoothed edges.
    EXPECT_GT(qAlpha(img.pixel(bright.toPoint())), 60);
    const QPointF dark = SearchLinesRadar::pointAroundCircleFromCenter({100, 100}, 60, 180);
    EXPECT_EQ(qAlpha(img.pixel(dark.toPoint())), 0);
}

// The slice index wraps after four quarters, but the rotation keeps adding up: at 4.05 s the slice
// is 0 and the angle 364.5, not 4.5.
TEST_F(SearchRadarTest, TurnsAQuarterPerSecondAndRenewsTheTurnStartEveryFourSeconds)
{
    make(200);
    container->startAnimating();
    SearchLinesRadar* radar = container->radar();
    const double started = radar->rotationStartedAT();
    EXPECT_EQ(radar->sliceIndex(), 0);
    // Checked just past each boundary: animations move frame by frame.
    clock.advance(0.5);
    EXPECT_NEAR(radar->rotation(), 45, 1.5);
    clock.advance(0.55);
    EXPECT_EQ(radar->sliceIndex(), 1);
    EXPECT_NEAR(radar->rotation(), 94.5, 1.5);
    clock.advance(2.0);
    EXPECT_EQ(radar->sliceIndex(), 3);
    // Quarters within a turn leave the turn start alone; only the step from slice 3 to 0 moves it.
    EXPECT_DOUBLE_EQ(radar->rotationStartedAT(), started);
    clock.advance(1.0);
    EXPECT_EQ(radar->sliceIndex(), 0);
    EXPECT_NEAR(radar->rotationStartedAT() - started, 4.0, 0.001);
    EXPECT_NEAR(radar->rotation(), 364.5, 1.5);
    // Many turns later the sweep has not fallen behind.
    clock.advance(40.0);
    // The start moves by whole turns of 4 s, 11 of them by now, although the checks come 0.05 s
    // late. Lateness added at each turn would show up here.
    EXPECT_NEAR(radar->rotationStartedAT() - started, 44.0, 0.001);
    EXPECT_NEAR(radar->rotation(), 44.05 * 90, 1.5);
}

// The bright edge starts at 313 degrees and the dot lands at 315, just ahead of it. Each quarter
// adds 90, so one second later 405 wraps to 45.
TEST_F(SearchRadarTest, DotAppearsAheadOfTheSweepAtARandomDistanceInRange)
{
    make(200);
    container->startAnimating();
    // A radar that was never drawn yields no position, so this has to come before the first
    // request.
    drawRadar();
    SearchLinesRadar* radar = container->radar();
    const QPointF centre = QRectF(radar->geometry()).center();
    struct Case {
        double after, angle;
    };
    double last = 0;
    for (const Case c : {Case{0.0, 315}, Case{1.0, 45}, Case{2.0, 135}, Case{3.0, 225}}) {
        SCOPED_TRACE(c.after);
        // The cases hold times since the start, while the clock takes steps, hence the difference.
        clock.advance(c.after - last);
        last = c.after;
        // The distance is random, so many draws are needed to test the limits of 10 and 89 for a
        // radius of 100.
        for (int i = 0; i < 200; ++i) {
            const auto at = radar->getLineFoundPosition();
            ASSERT_TRUE(at.has_value());
            EXPECT_NEAR(angleOf(*at), c.angle, 1.0);
            const double distance = std::hypot(at->x() - centre.x(), at->y() - centre.y());
            EXPECT_GE(distance, 10 - 1e-6);
            EXPECT_LE(distance, 89 + 1e-6);
        }
    }
}

// Traced from the drop: alpha is 0 at first, 1 at 0.1 s, still 1 at 0.6 s, partly faded at 1.85 s,
// and the dot is gone by 3.15 s.
TEST_F(SearchRadarTest, StateChangeDropsADotThatFadesInStaysAndGoes)
{
    make(200);
    container->startAnimating();
    drawRadar();
    postStateChange();
    ASSERT_EQ(container->dots().size(), 1);
    QPointer<SearchLinesLine> dot = container->dots().first();
    // 200 / 8.5 is about 23.5, and a widget's width is a whole number, hence the wide tolerance.
    EXPECT_NEAR(dot->width(), 200 / 8.5, 1.0);
    EXPECT_DOUBLE_EQ(dot->alpha(), 0.0);
    clock.advance(0.1);
    EXPECT_NEAR(dot->alpha(), 1.0, 0.02);
    clock.advance(0.5);
    EXPECT_NEAR(dot->alpha(), 1.0, 0.02);
    clock.advance(1.25);
    EXPECT_GT(dot->alpha(), 0.05);
    EXPECT_LT(dot->alpha(), 0.95);
    clock.advance(1.3);
    flushDeletes();
    EXPECT_TRUE(dot.isNull());
}

TEST_F(SearchRadarTest, InterruptedFadeLeavesTheDot)
{
    make(200);
    container->startAnimating();
    drawRadar();
    container->lineFound();
    ASSERT_EQ(container->dots().size(), 1);
    QPointer<SearchLinesLine> dot = container->dots().first();
    clock.advance(0.05);
    // Stopped halfway through the fade-in, the animation neither completes the fade nor removes
    // the dot, even after 5 s, well beyond a dot's usual life.
    dot->fade()->stop();
    const qreal alpha = dot->alpha();
    clock.advance(5);
    flushDeletes();
    ASSERT_FALSE(dot.isNull());
    EXPECT_DOUBLE_EQ(dot->alpha(), alpha);
}

TEST_F(SearchRadarTest, StartsOnceStopsAndStartsAFreshRadar)
{
    make(200);
    EXPECT_TRUE(container->isHidden());
    container->startAnimating();
    QPointer<SearchLinesRadar> first = container->radar();
    container->startAnimating();
    EXPECT_EQ(container->radar(), first.data());
    // Counting the children also catches a second radar that was created but is not the one
    // returned by radar().
    EXPECT_EQ(container->findChildren<SearchLinesRadar*>().size(), 1);
    EXPECT_FALSE(container->isHidden());
    clock.advance(1.5);
    EXPECT_EQ(first->sliceIndex(), 1);

    container->stopAnimating();
    EXPECT_TRUE(container->isHidden());
    EXPECT_EQ(container->radar(), nullptr);
    // Once stopped, the container no longer turns state changes into dots.
    postStateChange();
    EXPECT_TRUE(container->dots().isEmpty());
    clock.advance(2);
    flushDeletes();
    // radar() is null right after the stop, but the old object itself is only expected to be gone
    // after the time advanced here and the flush.
    EXPECT_TRUE(first.isNull());

    container->startAnimating();
    ASSERT_NE(container->radar(), nullptr);
    EXPECT_EQ(container->radar()->sliceIndex(), 0);
    EXPECT_TRUE(container->radar()->animating());
}

// Stops the radar itself, not the container. Three quarter boundaries pass afterwards, and neither
// angle nor slice may move.
TEST_F(SearchRadarTest, StoppedRadarEndsItsTurnChain)
{
    make(200);
    container->startAnimating();
    SearchLinesRadar* radar = container->radar();
    clock.advance(0.5);
    radar->stopAnimating();
    const qreal at = radar->rotation();
    clock.advance(3);
    EXPECT_DOUBLE_EQ(radar->rotation(), at);
    EXPECT_EQ(radar->sliceIndex(), 0);
}

TEST_F(SearchRadarTest, NoDotsWithoutRoomAndAtMostThirtyTwo)
{
    struct Case {
        const char* name;
        int side;
        int stateChanges;
        int dots;
    };
    // Side -1 stands for a 200 pixel radar that is never drawn. The last case posts 100 changes
    // without advancing the clock, so no dot expires and only the cap limits the count.
    for (const Case c : {Case{"undrawn radar", -1, 3, 0}, Case{"narrow radar", 40, 3, 0}, Case{"zero width", 0, 3, 0},
                         Case{"flapping peer", 200, 100, SearchLinesContainer::kMaxDots}}) {
        SCOPED_TRACE(c.name);
        make(c.side < 0 ? 200 : c.side);
        container->startAnimating();
        if (c.side >= 0)
            drawRadar();
        for (int i = 0; i < c.stateChanges; ++i)
            postStateChange();
        EXPECT_EQ(container->dots().size(), c.dots);
        container->stopAnimating();
        // Destroys the container before the next case, so that it cannot react to that case's
        // notifications.
        host.reset();
        flushDeletes();
    }
}

} // namespace
