/*
 * Stacks its widgets over one area: the centre, a dimming shield above it, and the drawers above
 * the shield. Mouse events arrive through an event filter on the whole application: eventFilter
 * turns drags on the centre into an opening, and hands what happens on the shield to
 * handleCentrePointer, which closes. A completed gesture and a call from code end in the same
 * openDrawerSide and closeDrawerAnimated, which change m_openSide, call the drawer's appearance
 * steps and leave the movement to slide. m_openSide, m_dragging and m_animation together tell
 * place() which drawers it may position.
 */
#include <ui/main/drawercontainer.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace {
// Horizontal pixels from the press point; a shorter movement still counts as a click.
constexpr int kDragThreshold = 10;

// Dims the centre while a drawer is open and takes its clicks and drags.
class Shield : public QWidget {
public:
    explicit Shield(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("drawerShield")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 70));
    }
};
} // namespace

HFXDrawerContainer::HFXDrawerContainer(QWidget* centre, QWidget* left, QWidget* right, QWidget* parent)
    : QWidget(parent), m_centre(centre), m_left(left), m_right(right), m_shield(new Shield(this))
{
    setObjectName(QStringLiteral("drawerContainer"));
    if (m_centre)
        m_centre->setParent(this);
    m_shield->hide();
    m_shield->installEventFilter(this);
    for (QWidget* d : {m_left.data(), m_right.data()}) {
        if (d) {
            d->setParent(this);
            // Hidden explicitly, since Qt shows a parent's other children together with the
            // parent.
            d->hide();
        }
    }
    // A press goes to the innermost child of the centre, so a filter on the centre alone would
    // miss drags that start on its buttons.
    qApp->installEventFilter(this);
    place();
}

void HFXDrawerContainer::setLeftDrawerViewController(QWidget* left)
{
    if (m_left == left)
        return;
    // Closed while m_left is still the old drawer, so that one gets its disappearance steps before
    // it is deleted.
    if (m_openSide == HFXDrawerSide::Left)
        closeDrawerAnimated(false);
    if (m_left)
        m_left->deleteLater();
    m_left = left;
    if (m_left) {
        m_left->setParent(this);
        m_left->hide();
    }
    place();
}

void HFXDrawerContainer::setMaximumLeftDrawerWidth(int width)
{
    m_leftWidth = width;
    place();
}

void HFXDrawerContainer::setMaximumRightDrawerWidth(int width)
{
    m_rightWidth = width;
    place();
}

QWidget* HFXDrawerContainer::drawer(HFXDrawerSide side) const
{
    return side == HFXDrawerSide::Left ? m_left.data() : side == HFXDrawerSide::Right ? m_right.data() : nullptr;
}

int HFXDrawerContainer::drawerWidth(HFXDrawerSide side) const
{
    // Never wider than the container, so an open drawer cannot reach past the opposite edge.
    return qMin(side == HFXDrawerSide::Left ? m_leftWidth : m_rightWidth, width());
}

QRect HFXDrawerContainer::openRect(HFXDrawerSide side) const
{
    const int w = drawerWidth(side);
    return side == HFXDrawerSide::Left ? QRect(0, 0, w, height()) : QRect(width() - w, 0, w, height());
}

QRect HFXDrawerContainer::closedRect(HFXDrawerSide side) const
{
    // Just outside the container. With a width of 375 and a drawer of 268, the left one goes from
    // x = -268 to 0 and the right one from 375 to 107.
    const int w = drawerWidth(side);
    return side == HFXDrawerSide::Left ? QRect(-w, 0, w, height()) : QRect(width(), 0, w, height());
}

void HFXDrawerContainer::place()
{
    if (m_centre)
        m_centre->setGeometry(rect());
    m_shield->setGeometry(rect());
    // The order of the raise() calls makes the stack: the shield over the centre, then each drawer
    // over the shield, so that the drawers stay bright and get their own clicks.
    m_shield->raise();
    for (HFXDrawerSide side : {HFXDrawerSide::Left, HFXDrawerSide::Right}) {
        QWidget* d = drawer(side);
        if (!d)
            continue;
        // A drawer that is being animated or dragged has its position set elsewhere; placing it
        // here as well would make it jump.
        if (!(m_animation && m_animation->targetObject() == d) && !(m_dragging && m_dragSide == side))
            d->setGeometry(m_openSide == side ? openRect(side) : closedRect(side));
        d->raise();
    }
}

void HFXDrawerContainer::resizeEvent(QResizeEvent*)
{
    place();
}

void HFXDrawerContainer::appearance(QWidget* d, void (HFXDrawerAppearance::*step)())
{
    // Drawers without the interface, and a null drawer, fail the cast and are passed over.
    if (auto* a = dynamic_cast<HFXDrawerAppearance*>(d))
        (a->*step)();
}

void HFXDrawerContainer::slide(QWidget* d, const QRect& to, bool animated, std::function<void()> done)
{
    if (m_animation) {
        m_animation->stop();
        // DeleteWhenStopped only schedules the deletion. Deleting here clears m_animation at once,
        // so place() no longer takes the old drawer for a moving one.
        delete m_animation.data();
    }
    // Without animation done runs before slide returns, so callers must have their state set
    // before they call.
    if (!animated) {
        d->setGeometry(to);
        if (done)
            done();
        return;
    }
    auto* anim = new QPropertyAnimation(d, "geometry", this);
    anim->setDuration(kAnimationMs);
    anim->setStartValue(d->geometry());
    anim->setEndValue(to);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim, &QAbstractAnimation::finished, this, [done] {
        if (done)
            done();
    });
    m_animation = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void HFXDrawerContainer::openDrawerSide(HFXDrawerSide side, bool animated, std::function<void(bool)> completion)
{
    QWidget* d = drawer(side);
    if (!d) {
        if (completion)
            completion(false);
        return;
    }
    if (m_openSide == side) {
        if (completion)
            completion(true);
        return;
    }
    // The other drawer goes without animation, so its disappearance steps are complete before the
    // new drawer's first appearance step.
    if (m_openSide != HFXDrawerSide::None)
        closeDrawerAnimated(false);
    m_openSide = side;
    appearance(d, &HFXDrawerAppearance::drawerWillAppear);
    if (!m_dragging)
        d->setGeometry(closedRect(side));
    d->show();
    m_shield->show();
    place();
    // The drawer can be deleted while it slides, for instance by setLeftDrawerViewController; the
    // completion is still called then.
    QPointer<QWidget> guard(d);
    slide(d, openRect(side), animated, [this, guard, completion] {
        if (guard)
            appearance(guard, &HFXDrawerAppearance::drawerDidAppear);
        if (completion)
            completion(true);
    });
}

void HFXDrawerContainer::closeDrawerAnimated(bool animated, std::function<void(bool)> completion)
{
    const HFXDrawerSide side = m_openSide;
    QWidget* d = drawer(side);
    // With no drawer open, drawer() gives null for None and the request counts as done.
    if (!d) {
        m_openSide = HFXDrawerSide::None;
        m_shield->hide();
        if (completion)
            completion(true);
        return;
    }
    appearance(d, &HFXDrawerAppearance::drawerWillDisappear);
    // State and shield change before the slide, so openSide() reads None and the centre takes
    // clicks again while the drawer is still moving out.
    m_openSide = HFXDrawerSide::None;
    m_shield->hide();
    QPointer<QWidget> guard(d);
    slide(d, closedRect(side), animated, [this, guard, completion] {
        if (guard) {
            guard->hide();
            appearance(guard, &HFXDrawerAppearance::drawerDidDisappear);
        }
        if (completion)
            completion(true);
    });
}

bool HFXDrawerContainer::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    if (watched == m_shield)
        return handleCentrePointer(event);
    // Opening gestures start on the centre (or anything inside it) while no drawer is open.
    auto* target = qobject_cast<QWidget*>(watched);
    if (m_cancelling || !target || !m_centre || m_openSide != HFXDrawerSide::None || !(target == m_centre || m_centre->isAncestorOf(target)))
        return QWidget::eventFilter(watched, event);
    auto* me = static_cast<QMouseEvent*>(event);
    // In the container's coordinates, whichever child of the centre received the event.
    const QPoint at = mapFromGlobal(me->globalPosition().toPoint());
    if (type == QEvent::MouseButtonPress) {
        m_pressed = true;
        m_dragging = false;
        m_pressAt = at;
        const bool bezel = (m_openMask & HFXOpenBezelPanning) && (at.x() < kBezelWidth || at.x() >= width() - kBezelWidth);
        const bool bar = (m_openMask & HFXOpenPanningNavigationBar) && at.y() < kNavigationBarHeight;
        const bool centre = m_openMask & HFXOpenPanningCenterView;
        // The side is not known at the press, so either edge will do here. At a width of 375 the
        // edges are x < 20 and x >= 355. The move handler checks again once the direction is
        // clear.
        m_dragOpens = bezel || bar || centre;
        // The press passes through, so that a plain click still works on the widget under it.
        return false;
    }
    if (!m_pressed || !m_dragOpens)
        return false;
    const int dx = at.x() - m_pressAt.x();
    if (type == QEvent::MouseMove) {
        if (!m_dragging) {
            if (std::abs(dx) < kDragThreshold)
                return false;
            // A drag towards the centre from the left opens the left drawer, and so on.
            m_dragSide = dx > 0 ? HFXDrawerSide::Left : HFXDrawerSide::Right;
            // The edge has to be the chosen drawer's own: a press at x = 5 dragged left asks for
            // the right drawer, which the bezel flag does not allow.
            const bool fromItsEdge = m_dragSide == HFXDrawerSide::Left ? m_pressAt.x() < kBezelWidth : m_pressAt.x() >= width() - kBezelWidth;
            const bool allowed = (m_openMask & HFXOpenPanningCenterView)
                || ((m_openMask & HFXOpenPanningNavigationBar) && m_pressAt.y() < kNavigationBarHeight)
                || ((m_openMask & HFXOpenBezelPanning) && fromItsEdge);
            if (!allowed) {
                // Gives up the opening until the next press, even if the drag turns round.
                m_dragOpens = false;
                return false;
            }
            QWidget* d = drawer(m_dragSide);
            if (!d) {
                m_dragOpens = false;
                return false;
            }
            m_dragging = true;
            // The press went to the widget under it: release it outside, so it does not click.
            QMouseEvent cancel(QEvent::MouseButtonRelease, QPointF(-10000, -10000), me->globalPosition(), Qt::LeftButton,
                               Qt::NoButton, Qt::NoModifier);
            // The synthetic release passes through this same filter; the flag lets it reach the
            // widget instead of ending the drag that has just begun.
            m_cancelling = true;
            QApplication::sendEvent(target, &cancel);
            m_cancelling = false;
            d->setGeometry(closedRect(m_dragSide));
            d->show();
            d->raise();
        }
        QWidget* d = drawer(m_dragSide);
        const int w = drawerWidth(m_dragSide);
        // The drawer follows the pointer within its own width. In a container 375 wide with a
        // drawer of 268, a drag from 370 to 125 shows 245 pixels and puts the right drawer at x =
        // 130.
        const int shown = qBound(0, m_dragSide == HFXDrawerSide::Left ? dx : -dx, w);
        d->move(m_dragSide == HFXDrawerSide::Left ? -w + shown : width() - shown, 0);
        return true;
    }
    // Release.
    m_pressed = false;
    if (!m_dragging)
        return false;
    QWidget* d = drawer(m_dragSide);
    const int w = drawerWidth(m_dragSide);
    const int shown = m_dragSide == HFXDrawerSide::Left ? d->x() + w : width() - d->x();
    // Half the width decides: of 268, a pull of 245 opens and one of 55 slides back.
    if (shown * 2 >= w) {
        // Opened while m_dragging is still set, so openDrawerSide and place() leave the drawer
        // where the pointer let go and the slide continues from there.
        openDrawerSide(m_dragSide, true);
        m_dragging = false;
    } else {
        m_dragging = false;
        // The drawer never counted as open, so it goes back without appearance steps.
        slide(d, closedRect(m_dragSide), true, [guard = QPointer<QWidget>(d), this] {
            if (guard && m_openSide == HFXDrawerSide::None)
                guard->hide();
        });
    }
    return true;
}

bool HFXDrawerContainer::handleCentrePointer(QEvent* event)
{
    auto* me = static_cast<QMouseEvent*>(event);
    const QPoint at = mapFromGlobal(me->globalPosition().toPoint());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_pressed = true;
        m_dragging = false;
        m_pressAt = at;
        return true;
    case QEvent::MouseMove:
        // Once set, this holds until the release, so a drag that returns to its start is not taken
        // for a click.
        if (m_pressed && std::abs(at.x() - m_pressAt.x()) >= kDragThreshold)
            m_dragging = true;
        return true;
    case QEvent::MouseButtonRelease: {
        // A release with no press recorded does nothing.
        if (!m_pressed)
            return true;
        m_pressed = false;
        const int dx = at.x() - m_pressAt.x();
        const bool tap = !m_dragging;
        m_dragging = false;
        const bool bar = m_pressAt.y() < kNavigationBarHeight;
        if (tap) {
            // The height of the press, not of the release, picks the flag. With a mask of 44,
            // which lacks 16, a click in the top 64 pixels closes nothing.
            if (m_closeMask & (bar ? HFXCloseTapNavigationBar : HFXCloseTapCenterView))
                closeDrawerAnimated(true);
        } else {
            // A drag that pushes the drawer back out.
            const bool closing = (m_openSide == HFXDrawerSide::Left && dx < 0) || (m_openSide == HFXDrawerSide::Right && dx > 0);
            // The drawer does not follow this drag; it closes on release, if the pointer ended on
            // the drawer's side of the press.
            if (closing && (m_closeMask & (bar ? HFXClosePanningNavigationBar : HFXClosePanningCenterView)))
                closeDrawerAnimated(true);
        }
        return true;
    }
    default:
        return false;
    }
}
