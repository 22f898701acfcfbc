#include <ui/drawing/progressindicator.h>

#include <platform/clock.h>

#include <gtest/gtest.h>

namespace {

struct Places {
    QRectF first, second, third;
};

Places places(const HFXProgessIndicator& ind)
{
    return {ind.firstCircle()->frame(), ind.secondCircle()->frame(), ind.thirdCircle()->frame()};
}

bool near(const QRectF& a, const QRectF& b, qreal tol = 0.05)
{
    return std::abs(a.x() - b.x()) < tol && std::abs(a.y() - b.y()) < tol && std::abs(a.width() - b.width()) < tol &&
           std::abs(a.height() - b.height()) < tol;
}

TEST(ProgressIndicator, GeometryFollowsTheFrameAtSetUp)
{
    struct Case {
        QRect frame;
        qreal radius;
        QPointF left, top, right, bottom;
    };
    const Case cases[] = {
        {{0, 0, 60, 60}, 5, {15, 30}, {30, 15}, {45, 30}, {30, 45}},
        {{3, 4, 100, 40}, 40.0 / 12, {25, 20}, {50, 10}, {75, 20}, {50, 30}},
    };
    for (const Case& c : cases) {
        HFXProgessIndicator ind(c.frame, Qt::red);
        EXPECT_DOUBLE_EQ(ind.radius(), c.radius);
        const QRectF boxes[] = {ind.firstBoundingBox(), ind.secondBoundingBox(), ind.thirdBoundingBox(), ind.fourthBoundingBox()};
        const QPointF centres[] = {c.left, c.top, c.right, c.bottom};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(boxes[i].center().x(), centres[i].x(), 1e-9) << i;
            EXPECT_NEAR(boxes[i].center().y(), centres[i].y(), 1e-9) << i;
            EXPECT_DOUBLE_EQ(boxes[i].width(), 2 * c.radius);
        }
        // Start places: bottom, left, right; the top is empty; stopped at step 0.
        const Places p = places(ind);
        EXPECT_EQ(p.first, ind.fourthBoundingBox());
        EXPECT_EQ(p.second, ind.firstBoundingBox());
        EXPECT_EQ(p.third, ind.thirdBoundingBox());
        EXPECT_EQ(ind.progress(), 0u);
        EXPECT_FALSE(ind.isAnimating());
        EXPECT_TRUE(ind.hidesWhenStopped());
    }
    HFXProgessIndicator white(QRect(0, 0, 60, 60));
    EXPECT_EQ(white.firstCircle()->color(), QColor(Qt::white));
}

TEST(ProgressIndicator, RotatesThroughThePlacesWithHalfASecondBetweenSteps)
{
    hfx::TestClock clock;
    HFXProgessIndicator ind(QRect(0, 0, 60, 60), Qt::white);
    const QRectF left = ind.firstBoundingBox(), top = ind.secondBoundingBox(), right = ind.thirdBoundingBox(),
                 bottom = ind.fourthBoundingBox();
    ind.startAnimating();
    EXPECT_TRUE(ind.isAnimating());
    EXPECT_EQ(ind.progress(), 1u);

    // Places after each step (first, second, third circle), and the step counter after it.
    struct Step {
        QRectF first, second, third;
        unsigned progress;
    };
    const Step steps[] = {
        {top, left, bottom, 1}, {top, right, left, 2}, {bottom, right, top, 3},
        {bottom, left, right, 4}, {top, left, bottom, 1}, {top, right, left, 2},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // Springs settle well within a few seconds; the next step starts 0.5 s after arrival.
        EXPECT_EQ(ind.progress(), steps[i].progress);
        double waited = 0;
        while (ind.progress() == steps[i].progress && waited < 10) {
            clock.advance(0.02);
            waited += 0.02;
        }
        ASSERT_LT(waited, 10);
        // The step just begun: the circles are still (almost) on the places of the last one.
        const Places p = places(ind);
        EXPECT_TRUE(near(p.first, steps[i].first, 1.0));
        EXPECT_TRUE(near(p.second, steps[i].second, 1.0));
        EXPECT_TRUE(near(p.third, steps[i].third, 1.0));
        EXPECT_GT(waited, 0.5);
    }
}

TEST(ProgressIndicator, StopLeavesCirclesWhereTheyAreAndRestartBeginsAtStepZero)
{
    hfx::TestClock clock;
    HFXProgessIndicator ind(QRect(0, 0, 60, 60), Qt::white);
    ind.startAnimating();
    clock.advance(0.05);
    ind.stopAnimating();
    const Places stopped = places(ind);
    EXPECT_FALSE(near(stopped.first, ind.fourthBoundingBox()));
    EXPECT_FALSE(near(stopped.first, ind.secondBoundingBox()));
    EXPECT_EQ(ind.progress(), 0u);
    clock.advance(3.0);
    EXPECT_EQ(places(ind).first, stopped.first);
    EXPECT_EQ(places(ind).third, stopped.third);

    ind.startAnimating();
    EXPECT_EQ(ind.progress(), 1u);
    clock.advance(0.45);
    // Step 0 again, from where the circles stopped: first to the top, third to the bottom.
    EXPECT_TRUE(near(ind.firstCircle()->frame(), ind.secondBoundingBox(), 1.0));
    EXPECT_TRUE(near(ind.thirdCircle()->frame(), ind.fourthBoundingBox(), 1.0));
}

TEST(ProgressIndicator, AStepScheduledBeforeAStopRunsWhenStartedAgainInTime)
{
    hfx::TestClock clock;
    HFXProgessIndicator ind(QRect(0, 0, 60, 60), Qt::white);
    ind.startAnimating();
    // Run until the first step has arrived and scheduled the next one.
    double waited = 0;
    while (waited < 5 && !near(ind.firstCircle()->frame(), ind.secondBoundingBox(), 0.005)) {
        clock.advance(0.01);
        waited += 0.01;
    }
    clock.advance(0.1);
    ind.stopAnimating();
    ind.startAnimating(); // step 0 again
    EXPECT_EQ(ind.progress(), 1u);
    clock.advance(0.45);  // the earlier run's step falls due now and carries the rotation on
    EXPECT_EQ(ind.progress(), 2u);
}

TEST(ProgressIndicator, StoppedOrUnsetIndicatorsDoNotMoveAndColourChangesApplyAtOnce)
{
    hfx::TestClock clock;
    HFXProgessIndicator ind(QRect(0, 0, 60, 60), Qt::white);
    ind.setColor(Qt::green);
    for (auto* c : {ind.firstCircle(), ind.secondCircle(), ind.thirdCircle()})
        EXPECT_EQ(c->color(), QColor(Qt::green));
    ind.stopAnimating();
    clock.advance(2.0);
    EXPECT_EQ(ind.firstCircle()->frame(), ind.fourthBoundingBox());

    HFXProgessIndicator bare; // as from a layout: no circles
    bare.startAnimating();
    bare.setColor(Qt::red);
    bare.stopAnimating();
    clock.advance(2.0);
    EXPECT_EQ(bare.firstCircle(), nullptr);
}

} // namespace
