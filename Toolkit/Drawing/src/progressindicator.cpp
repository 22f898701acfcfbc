/*
 * Three discs hop between four boxes at the left, top, right and bottom of the widget, moved by
 * springs. Setup takes the boxes from the size the widget has at that moment, so the geometry has
 * to be set first. Starting runs one step; the arrival of that step's first disc schedules the
 * next one, with m_progress as the step number. Stopping clears m_isAnimating, which makes a
 * report still on its way do nothing.
 */
#include <ui/drawing/progressindicator.h>
#include <ui/drawing/spring.h>

#include <platform/mainqueue.h>

#include <QPainter>

#include <algorithm>

namespace hfx::ui {

ProgressCircle::ProgressCircle(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProgressCircle::setFrame(const QRectF& frame)
{
    m_frame = frame;
    // The widget covers the frame's pixels; the disc is painted at its exact place inside.
    setGeometry(frame.toAlignedRect());
    update();
}

void ProgressCircle::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void ProgressCircle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    // The widget's corner is the frame rounded outwards, so the difference is the sub-pixel
    // offset: a frame at (10.3, 5.6) gives a widget at (10, 5) and a disc at (0.3, 0.6).
    p.drawEllipse(m_frame.translated(-QPointF(geometry().topLeft())));
}

} // namespace hfx::ui

using hfx::ui::ProgressCircle;

HFXProgessIndicator::HFXProgessIndicator(QWidget* parent) : QWidget(parent) {}

HFXProgessIndicator::HFXProgessIndicator(const QRect& frame, QWidget* parent)
    : HFXProgessIndicator(frame, Qt::white, parent)
{
}

HFXProgessIndicator::HFXProgessIndicator(const QRect& frame, const QColor& color, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    setupWithColor(color);
}

void HFXProgessIndicator::setupWithColor(const QColor& color)
{
    m_progress = 0;
    m_isAnimating = false;
    m_hidesWhenStopped = true;
    setColor(color);

    const qreal w = width(), h = height();
    // In a 48 x 48 widget the radius is 4 and the centres are (12, 24) left, (24, 12) top, (36,
    // 24) right and (24, 36) bottom.
    m_radius = std::min(w, h) / 12.0;
    const qreal r = m_radius;
    auto box = [r](qreal cx, qreal cy) { return QRectF(cx - r, cy - r, 2 * r, 2 * r); };
    m_boxes[0] = box(w / 4, h / 2);
    m_boxes[2] = box(3 * w / 4, h / 2);
    m_boxes[1] = box(w / 2, h / 4);
    m_boxes[3] = box(w / 2, 3 * h / 4);

    const QRectF starts[3] = {m_boxes[3], m_boxes[0], m_boxes[2]};
    for (int i = 0; i < 3; ++i) {
        // A repeated setup replaces the old discs; their springs are their children and go with
        // them.
        delete m_circles[i];
        auto* circle = new ProgressCircle(this);
        circle->setColor(color);
        circle->setFrame(starts[i]);
        circle->show();
        m_circles[i] = circle;
    }
}

void HFXProgessIndicator::setColor(const QColor& color)
{
    m_color = color;
    for (auto& circle : m_circles)
        if (circle)
            circle->setColor(color);
}

void HFXProgessIndicator::startAnimating()
{
    m_isAnimating = true;
    nextAnimationStep();
}

void HFXProgessIndicator::stopAnimating()
{
    m_isAnimating = false;
    m_progress = 0;
    removeAnimations();
}

void HFXProgessIndicator::removeAnimations()
{
    for (auto& circle : m_circles)
        hfx::ui::Animations::removeAll(circle);
}

void HFXProgessIndicator::move(ProgressCircle* circle, const QRectF& to, bool reportsReached)
{
    QPointer<ProgressCircle> c(circle);
    auto* spring = hfx::ui::springFrame(
        circle, to, [c] { return c ? c->frame() : QRectF(); },
        [c](const QRectF& r) {
            if (c)
                c->setFrame(r);
        });
    spring->setBounciness(4);
    spring->setSpeed(12);
    if (reportsReached) {
        QPointer<HFXProgessIndicator> self(this);
        // Arrival is reported before the spring has fully come to rest. The flag is tested again
        // after the delay, because stopAnimating may have run in between.
        spring->onReachedTarget = [self] {
            if (!self || !self->m_isAnimating)
                return;
            hfx::MainQueue::postAfter(0.5, [self] {
                if (self && self->m_isAnimating)
                    self->nextAnimationStep();
            });
        };
    }
    hfx::ui::Animations::add(circle, QStringLiteral("move"), spring);
}

void HFXProgessIndicator::nextAnimationStep()
{
    if (!m_circles[0] || !m_circles[1] || !m_circles[2]) {
        ++m_progress;
        return;
    }
    ProgressCircle* first = nullptr;
    QRectF firstTo, thirdTo;
    // Four steps bring the discs back to their starting layout, so a count of 4 restarts at 0. In
    // step 0 disc 0 goes from bottom to top and disc 2 from right to bottom, into the place just
    // left.
    switch (m_progress) {
    case 4:
        m_progress = 0;
        [[fallthrough]];
    case 0:
        first = m_circles[0];
        firstTo = m_boxes[1];
        thirdTo = m_boxes[3];
        break;
    case 1:
        first = m_circles[1];
        firstTo = m_boxes[2];
        thirdTo = m_boxes[0];
        break;
    case 2:
        first = m_circles[0];
        firstTo = m_boxes[3];
        thirdTo = m_boxes[1];
        break;
    case 3:
        first = m_circles[1];
        firstTo = m_boxes[0];
        thirdTo = m_boxes[2];
        break;
    default:
        ++m_progress;
        return;
    }
    // Springs still settling are dropped where they are; the new ones start there and aim at fixed
    // boxes, so no error builds up.
    removeAnimations();
    move(first, firstTo, true);
    move(m_circles[2], thirdTo, false);
    ++m_progress;
}
