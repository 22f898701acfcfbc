/*
 * Draws a rotating radar sweep in a round widget and drops a fading dot on it when a line state
 * notification arrives. The container creates a fresh radar for a run, listens for the
 * notification while it runs, and asks the radar where its sweep points in order to place the dot.
 * The radar moves in quarter turns chained by a timer, and the wall-clock times kept for that
 * chain also give the dot's angle, so picture and dots stay matched. Stopping ends the timer chain
 * and the observer, while a dot runs out its own fade and then deletes itself.
 */
#include <ui/management/searchradar.h>

#include <lines/core/linenotificationconstants.h>
#include <platform/clock.h>
#include <platform/timer.h>

#include <QPainter>
#include <QPainterPath>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QRandomGenerator>
#include <QSequentialAnimationGroup>
#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// --- radar ---

SearchLinesRadar::SearchLinesRadar(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

double SearchLinesRadar::nowSince1970()
{
    return hfx::Clock::wallNow().toMSecsSinceEpoch() / 1000.0;
}

void SearchLinesRadar::setRotation(qreal degrees)
{
    m_rotation = degrees;
    update();
}

// Angles are in degrees from the positive x axis. Widget y grows downwards, so a growing angle
// runs clockwise on screen, the same way QPainter::rotate turns: 90 is straight below the centre.
QPointF SearchLinesRadar::pointAroundCircleFromCenter(const QPointF& center, qreal radius, qreal angle)
{
    const double rad = angle * kPi / 180.0;
    return {center.x() + radius * std::cos(rad), center.y() + radius * std::sin(rad)};
}

SearchLinesRadar::Drawing SearchLinesRadar::drawingFor(const QRectF& r) const
{
    Drawing d;
    // At a width of 200 the step is about 51.3, which gives rings 200, 148.7, 97.4 and 46.2 wide;
    // the next width would be negative and ends the loop.
    const qreal step = width() / 3.9;
    QRectF ring = r;
    // A zero step would never shrink the ellipse.
    while (step > 0 && ring.width() > 10) {
        d.rings.push_back(ring);
        ring = QRectF(ring.x() + step / 2, ring.y() + step / 2, ring.width() - step, ring.height() - step);
    }
    const QPointF c(r.x() + r.width() / 2, r.y() + r.height() / 2);
    const qreal radius = r.width() / 2;
    // The fan ends one angleStep short of 315 degrees, the upper right. Alpha grows with the
    // angle, so the brightest line leads the clockwise turn and the fainter ones trail behind it.
    qreal angle = 315 - angleStep * amountOfLines;
    qreal alpha = alphaStep;
    for (int i = 0; i < amountOfLines; ++i) {
        d.lines.push_back({c, pointAroundCircleFromCenter(c, radius, angle), angle, alpha});
        angle += angleStep;
        alpha += alphaStep;
    }
    return d;
}

void SearchLinesRadar::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    // The rings and lines are drawn once into an image at device resolution and then just rotated
    // per frame. A new size or a new pixel ratio makes the sizes differ and forces a redraw, which
    // also refreshes the radius used for placing dots.
    if (m_drawn.isNull() || m_drawn.size() != size() * dpr) {
        m_radius = width() / 2.0;
        m_drawn = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        m_drawn.setDevicePixelRatio(dpr);
        m_drawn.fill(Qt::transparent);
        QPainter p(&m_drawn);
        p.setRenderHint(QPainter::Antialiasing);
        const Drawing d = drawingFor(QRectF(rect()));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(green(), 1));
        for (const auto& ring : d.rings)
            p.drawEllipse(ring);
        for (const auto& line : d.lines) {
            QColor c = green();
            c.setAlphaF(float(line.alpha));
            p.setPen(QPen(c, 1));
            p.drawLine(line.from, line.to);
        }
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    // The clip is set before the painter is rotated, so the circle stays put while the image turns
    // about the widget's centre inside it.
    p.setClipPath(circle);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_rotation);
    p.translate(-width() / 2.0, -height() / 2.0);
    p.drawImage(QPointF(0, 0), m_drawn);
}

void SearchLinesRadar::startAnimating()
{
    m_animating = true;
    if (m_sliceIndex == 0)
        m_rotationStartedAT = nowSince1970();
    m_turnEndsAt = nowSince1970() + animationDuration;
    quarterTurn(0);
    m_sliceIndex = 0;
}

// Invalidating the completion breaks the chain of quarter turns; the flag makes animate() return
// early if it is reached all the same.
void SearchLinesRadar::stopAnimating()
{
    m_animating = false;
    if (m_completion) {
        m_completion->invalidate();
        m_completion.reset();
    }
    if (m_turn) {
        m_turn->stop();
        delete m_turn.data();
    }
}

// Turns on by 90 degrees from the current rotation, replacing a turn or completion still pending.
// A positive lateBy, in seconds, starts the turn that far in and shortens the timer by the same
// amount, so 0.1 skips the first 100 ms.
void SearchLinesRadar::quarterTurn(double lateBy)
{
    if (m_turn) {
        m_turn->stop();
        m_turn->deleteLater();
    }
    if (m_completion)
        m_completion->invalidate();
    auto* turn = new QPropertyAnimation(this, "rotation", this);
    turn->setDuration(int(animationDuration * 1000));
    turn->setStartValue(m_rotation);
    turn->setEndValue(m_rotation + 90.0);
    turn->setEasingCurve(QEasingCurve::Linear);
    m_turn = turn;
    turn->start(QAbstractAnimation::DeleteWhenStopped);
    if (lateBy > 0)
        turn->setCurrentTime(int(lateBy * 1000));
    // The completion runs on a timer of the turn's length rather than on the animation's own end,
    // so the chain keeps its pace (and the test clock's); a late completion is made up for.
    QPointer<SearchLinesRadar> self(this);
    m_completion = hfx::Timer::schedule(animationDuration - lateBy, false, [self] {
        if (self) {
            // If the animation has not reached its end when the timer fires, it is moved there
            // first. animate() starts the next turn from m_rotation, so a turn cut short would
            // leave the sweep behind the angle computed from the clock.
            if (self->m_turn)
                self->m_turn->setCurrentTime(self->m_turn->duration());
            self->animate();
        }
    });
}

void SearchLinesRadar::animate()
{
    if (!m_animating)
        return;
    // The slice runs 0, 1, 2, 3 and back to 0, so the start time of the rotation is renewed once
    // per full circle.
    m_sliceIndex = m_sliceIndex < 3 ? m_sliceIndex + 1 : 0;
    const double now = nowSince1970();
    // The lower bound covers a timer that fires early or a clock set back. The upper bound keeps
    // the next timer at half a turn or longer after a long stall. Lateness within the bounds is
    // subtracted below, so it does not add up over turns.
    const double lateBy = std::clamp(now - m_turnEndsAt, 0.0, animationDuration * 0.5);
    if (m_sliceIndex == 0)
        m_rotationStartedAT = now - lateBy;
    m_turnEndsAt = now - lateBy + animationDuration;
    quarterTurn(lateBy);
}

// Returns a point on the sweep's current bearing in the parent's coordinates, or nothing if the
// radius is too small.
std::optional<QPointF> SearchLinesRadar::getLineFoundPosition() const
{
    // With a radius of 100 the range is 80 and the distance falls between 10 and 89, clear of both
    // the centre and the rim.
    const int range = int(std::trunc(m_radius)) - 20;
    if (range <= 0)
        return std::nullopt;
    const double elapsed = nowSince1970() - m_rotationStartedAT;
    // Four turns make 360 degrees, so one animationDuration after the start gives 90 - 45 = 45
    // degrees. The -45 is the 315 degrees at which the drawn fan ends.
    const double angle = elapsed / (animationDuration * 4 / 360) - 45;
    const int distance = int(QRandomGenerator::global()->bounded(range)) + 10;
    const QPointF centre = QRectF(geometry()).center();
    return pointAroundCircleFromCenter(centre, distance, angle);
}

// --- dot ---

SearchLinesLine::SearchLinesLine(const QRectF& frame, QWidget* parent) : QWidget(parent)
{
    // The height is ignored and the dot is made square about the frame's centre. A width of 23.5
    // at x 10 becomes side 24, still at x 10.
    const int side = qRound(frame.width());
    setGeometry(qRound(frame.center().x() - side / 2.0), qRound(frame.center().y() - side / 2.0), side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SearchLinesLine::setAlpha(qreal alpha)
{
    m_alpha = alpha;
    update();
}

void SearchLinesLine::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || m_alpha <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_alpha);
    qreal x = 0, y = 0, w = width(), h = height();
    // Alpha reaches 1 about halfway in: at width 24 the step is 1/12, so the twelfth ring, 13
    // wide, is opaque. Further rings are capped at 1, and the dot looks solid in the middle and
    // soft at the edge.
    const qreal step = 1.0 / (w / 2);
    qreal alpha = step;
    while (w > 0) {
        QColor c = green();
        c.setAlphaF(float(qMin<qreal>(alpha, 1.0)));
        p.setPen(QPen(c, 1));
        p.drawEllipse(QRectF(x, y, w, h));
        w -= 1;
        h -= 1;
        x += 0.5;
        y += 0.5;
        alpha += step;
    }
}

void SearchLinesLine::showAndFade()
{
    QWidget::show();
    auto* fade = new QSequentialAnimationGroup(this);
    auto* in = new QPropertyAnimation(this, "alpha");
    in->setDuration(100);
    in->setStartValue(m_alpha);
    in->setEndValue(1.0);
    in->setEasingCurve(QEasingCurve::InQuad);
    fade->addAnimation(in);
    fade->addPause(500);
    auto* out = new QPropertyAnimation(this, "alpha");
    out->setDuration(2500);
    out->setStartValue(1.0);
    out->setEndValue(0.0);
    out->setEasingCurve(QEasingCurve::OutQuad);
    fade->addAnimation(out);
    // The dot lives 100 + 500 + 2500 = 3100 ms and then frees its place under the container's
    // kMaxDots.
    connect(fade, &QAbstractAnimation::finished, this, &QObject::deleteLater);
    m_fade = fade;
    fade->start();
}

// --- container ---

SearchLinesContainer::SearchLinesContainer(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    m_pointSize = frame.width() / 8.5;
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

SearchLinesContainer::~SearchLinesContainer() = default;

void SearchLinesContainer::resizeEvent(QResizeEvent*)
{
    // Children are clipped to the circle too.
    if (width() > 0 && height() > 0)
        setMask(QRegion(rect(), QRegion::Ellipse));
}

void SearchLinesContainer::paintEvent(QPaintEvent*)
{
    if (width() <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 102));
    p.drawEllipse(QRectF(rect()));
}

QList<SearchLinesLine*> SearchLinesContainer::dots() const
{
    return findChildren<SearchLinesLine*>(Qt::FindDirectChildrenOnly);
}

void SearchLinesContainer::startAnimating()
{
    // A nonzero token means a run is under way, so a second start changes nothing until
    // stopAnimating() clears it.
    if (m_token != 0)
        return;
    m_token = 1;
    if (m_radar) {
        m_radar->stopAnimating();
        delete m_radar.data();
    }
    auto* radar = new SearchLinesRadar(QRect(0, 0, width(), height()), this);
    m_radar = radar;
    radar->show();
    show();
    radar->startAnimating();
    m_stateObservation = hfx::ObserverToken::observe(LineNotificationConstants().HFXLineDidChangeState, nullptr,
                                                     [this](const hfx::Notification&) { lineFound(); });
}

void SearchLinesContainer::stopAnimating()
{
    if (m_radar)
        m_radar->stopAnimating();
    m_stateObservation.reset();
    if (m_radar) {
        m_radar->hide();
        m_radar->deleteLater();
        m_radar = nullptr;
    }
    hide();
    m_token = 0;
}

// Runs on a line state notification, whatever the new state is. The radar fills the container from
// (0, 0), so the position it returns can be used here unchanged.
void SearchLinesContainer::lineFound()
{
    if (isHidden() || !m_radar || !m_radar->animating() || width() <= 0 || m_pointSize <= 0)
        return;
    if (dots().size() >= kMaxDots)
        return;
    const auto at = m_radar->getLineFoundPosition();
    if (!at)
        return;
    auto* dot = new SearchLinesLine(QRectF(at->x() - m_pointSize / 2, at->y() - m_pointSize / 2, m_pointSize, m_pointSize), this);
    dot->showAndFade();
}
