/*
 * Runs spring animations on a hand-moved clock and checks how they travel, arrive, stop and get
 * replaced. Most tests use a helper that registers a spring from 0 to 100 on an owner and counts
 * its callbacks in a record, which the test reads after advancing time. Arrival at the target and
 * completion are counted separately, because a spring can reach its target and still swing past it
 * before settling.
 */
#include <ui/drawing/spring.h>

#include <platform/clock.h>

#include <QWidget>
#include <gtest/gtest.h>

namespace {

using hfx::ui::SpringAnimation;

struct Course {
    int reached = 0, finished = 0, removed = 0;
    // Starts far below any value the springs take, so the first reported value replaces it.
    double maxValue = -1e9;
    double valueAtReach = 0;
};

SpringAnimation* makeSpring(QObject* owner, Course& run, double bounciness, std::vector<double>* seen = nullptr)
{
    // The callbacks keep a reference to the record and a pointer to the list, so both must outlive
    // the running spring.
    auto* s = new SpringAnimation({0.0}, {100.0}, [&run, seen](const QVector<double>& v) {
        run.maxValue = std::max(run.maxValue, v[0]);
        if (seen)
            seen->push_back(v[0]);
    });
    s->setBounciness(bounciness);
    s->onReachedTarget = [&run, s] {
        ++run.reached;
        run.valueAtReach = s->value()[0];
    };
    // The flag separates the two endings: true when the spring settled, false when it was removed
    // or replaced.
    s->onCompletion = [&run](bool finished) { ++(finished ? run.finished : run.removed); };
    // The key is fixed, so a second call with the same owner replaces the first spring instead of
    // running beside it.
    hfx::ui::Animations::add(owner, "value", s);
    return s;
}

TEST(Spring, ReportsReachingTheTargetOnceAndSettlesExactlyOnIt)
{
    struct Case {
        double bounciness;
        bool overshoots;
    };
    for (const Case c : {Case{4, true}, Case{10, true}, Case{0, false}}) {
        SCOPED_TRACE(c.bounciness);
        hfx::TestClock clock;
        QObject owner;
        Course run;
        std::vector<double> seen;
        makeSpring(&owner, run, c.bounciness, &seen);
        clock.advance(0.05);
        EXPECT_EQ(run.reached, 0);
        ASSERT_FALSE(seen.empty());
        EXPECT_GT(seen.back(), 0.0);
        EXPECT_LT(seen.back(), 100.0);
        clock.advance(5.0);
        // A bouncy spring crosses 100 more than once, yet arrival must be reported a single time.
        EXPECT_EQ(run.reached, 1);
        EXPECT_EQ(run.finished, 1);
        EXPECT_EQ(run.removed, 0);
        EXPECT_DOUBLE_EQ(seen.back(), 100.0);
        EXPECT_EQ(hfx::ui::Animations::count(&owner), 0);
        if (c.overshoots)
            EXPECT_GT(run.maxValue, 100.0);
        else
            EXPECT_LE(run.maxValue, 100.0);
    }
}

TEST(Spring, MoreBouncinessOvershootsFurther)
{
    hfx::TestClock clock;
    QObject owner;
    Course soft, bouncy;
    makeSpring(&owner, soft, 4);
    // Needs an owner of its own: under the shared key it would otherwise replace the soft spring,
    // leaving nothing to compare.
    auto* b = makeSpring(new QObject(&owner), bouncy, 10);
    Q_UNUSED(b);
    clock.advance(5.0);
    EXPECT_GT(bouncy.maxValue, soft.maxValue);
}

TEST(Spring, RemovedSpringsStopWhereTheyAreAndReportNoArrival)
{
    hfx::TestClock clock;
    QObject owner;
    Course run;
    std::vector<double> seen;
    makeSpring(&owner, run, 4, &seen);
    clock.advance(0.05);
    const double stoppedAt = seen.back();
    hfx::ui::Animations::removeAll(&owner);
    clock.advance(2.0);
    EXPECT_EQ(run.reached, 0);
    EXPECT_EQ(run.finished, 0);
    EXPECT_EQ(run.removed, 1);
    // Removal must not jump to the target or send one more value; the last one seen stays the
    // last.
    EXPECT_EQ(seen.back(), stoppedAt);
}

TEST(Spring, AddingUnderATakenKeyReplacesTheRunningSpring)
{
    hfx::TestClock clock;
    QObject owner;
    Course first, second;
    makeSpring(&owner, first, 4);
    clock.advance(0.03);
    makeSpring(&owner, second, 4);
    // The old spring is told at the moment of replacement, before the clock moves again.
    EXPECT_EQ(first.removed, 1);
    EXPECT_EQ(hfx::ui::Animations::count(&owner), 1);
    clock.advance(3.0);
    EXPECT_EQ(first.reached, 0);
    EXPECT_EQ(second.finished, 1);
}

TEST(Spring, FrameAndPositionSpringsMoveAWidget)
{
    hfx::TestClock clock;
    QWidget parent;
    parent.resize(300, 300);
    auto* w = new QWidget(&parent);
    w->setGeometry(0, 0, 10, 10);
    hfx::ui::Animations::add(w, "frame", hfx::ui::springFrame(w, QRectF(100, 50, 40, 20)));
    clock.advance(3.0);
    EXPECT_EQ(w->geometry(), QRect(100, 50, 40, 20));
    hfx::ui::Animations::add(w, "position", hfx::ui::springPosition(w, QPointF(20, 30)));
    clock.advance(3.0);
    // The position is the widget's centre: with size 40 x 20, centre (20, 30) puts the top left
    // corner at (20 - 20, 30 - 10) = (0, 20).
    EXPECT_EQ(w->geometry(), QRect(0, 20, 40, 20));
    // A layout constant: the widget's fixed height.
    hfx::ui::Animations::add(w, "height", hfx::ui::springValue(20, 64, [w](double h) { w->setFixedHeight(int(std::lround(h))); }));
    clock.advance(3.0);
    EXPECT_EQ(w->height(), 64);
}

} // namespace
