/*
 * Spring animations over vectors of numbers, and the functions that bind animations to a target
 * under a key. A SpringAnimation drives a normalised progress towards 1, may overshoot, and hands
 * the interpolated values to an apply function. The helpers at the end return springs without
 * parent and not yet started; Animations::add gives them both, replacing a running animation of
 * the same key, so tuning and callbacks belong before that call. A spring deletes itself after
 * settling or remove().
 */
#include <ui/drawing/spring.h>

#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace hfx::ui {

namespace {
constexpr double kReachedAt = 1.0 - 1e-3;
constexpr double kSettleOffset = 2e-4;
constexpr double kSettleSpeed = 2e-3;
const char* const kKeyProperty = "hfxAnimationKey";
} // namespace

SpringAnimation::SpringAnimation(QVector<double> from, QVector<double> to, Apply apply, QObject* parent)
    : QAbstractAnimation(parent), m_from(std::move(from)), m_to(std::move(to)), m_apply(std::move(apply))
{
    // Both vectors end up equally long, which value() relies on when it indexes them; missing
    // targets become 0.
    m_to.resize(m_from.size());
}

// Going away with its target reports nothing: the callbacks may refer to the target.
SpringAnimation::~SpringAnimation() = default;

QVector<double> SpringAnimation::value() const
{
    QVector<double> v(m_from.size());
    for (int i = 0; i < m_from.size(); ++i)
        v[i] = m_from[i] + (m_to[i] - m_from[i]) * m_s;
    return v;
}

void SpringAnimation::remove()
{
    if (!m_done) {
        // Set before the callback, so that a nested remove() does not report a second time.
        m_done = true;
        stop();
        if (onCompletion)
            onCompletion(false);
    }
    // Deferred, since remove() may be called from one of this spring's own callbacks, and add()
    // still touches the object afterwards.
    deleteLater();
}

void SpringAnimation::stepTo(int ms)
{
    // A damped oscillator in normalised progress: speed sets its stiffness, bounciness lowers the
    // damping below critical. Fixed 1 ms steps keep the course independent of the frame rate.
    const double zeta = std::clamp(1.0 - std::clamp(m_bounciness, 0.0, 20.0) / 20.0, 0.05, 1.0);
    // Bounciness 4 gives zeta 0.8 and speed 12 gives omega 14.4, so k is 207.36 and c is 23.04.
    // The floor of 0.05 for zeta leaves some damping at full bounciness, without which the spring
    // would not come to rest.
    const double omega = std::max(0.5, std::clamp(m_speed, 0.0, 20.0) * 1.2);
    const double k = omega * omega, c = 2.0 * zeta * omega, dt = 0.001;
    for (; m_ms < ms; ++m_ms) {
        // Velocity first, then position from the new velocity; in the other order the oscillation
        // would tend to gain energy.
        m_v += (-k * (m_s - 1.0) - c * m_v) * dt;
        m_s += m_v * dt;
    }
}

void SpringAnimation::updateCurrentTime(int currentTime)
{
    if (m_done)
        return;
    // At most 60000 steps are made in one call, however far the clock has jumped.
    stepTo(std::min(currentTime, m_ms + 60000));
    const bool settled = std::abs(m_s - 1.0) < kSettleOffset && std::abs(m_v) < kSettleSpeed;
    if (settled) {
        m_s = 1.0;
        m_v = 0;
    }
    if (m_apply)
        m_apply(value());
    // A callback may delete the target and this spring with it, or remove the spring, so both are
    // checked before members are used again.
    QPointer<SpringAnimation> self(this);
    if (!m_reached && (m_s >= kReachedAt || settled)) {
        m_reached = true;
        if (onReachedTarget)
            onReachedTarget();
        if (!self || m_done)
            return;
    }
    if (settled) {
        m_settled = true;
        m_done = true;
        stop();
        if (onCompletion)
            onCompletion(true);
        if (self)
            deleteLater();
    }
}

namespace Animations {

void add(QObject* target, const QString& key, QAbstractAnimation* animation)
{
    if (!target || !animation)
        return;
    if (QAbstractAnimation* old = get(target, key)) {
        if (auto* spring = qobject_cast<SpringAnimation*>(old))
            spring->remove();
        else {
            old->stop();
            old->deleteLater();
        }
        old->setProperty(kKeyProperty, QVariant());
    }
    // Ownership goes to the target, so its destruction ends the animation too.
    animation->setParent(target);
    animation->setProperty(kKeyProperty, key);
    // Springs delete themselves once settled; timed animations go when they end.
    if (!qobject_cast<SpringAnimation*>(animation))
        QObject::connect(animation, &QAbstractAnimation::finished, animation, &QObject::deleteLater);
    animation->start();
}

QAbstractAnimation* get(QObject* target, const QString& key)
{
    if (!target)
        return nullptr;
    for (QAbstractAnimation* a : target->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly))
        if (a->property(kKeyProperty).toString() == key && a->state() != QAbstractAnimation::Stopped)
            return a;
    return nullptr;
}

void removeAll(QObject* target)
{
    if (!target)
        return;
    for (QAbstractAnimation* a : target->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly)) {
        if (!a->property(kKeyProperty).isValid())
            continue;
        // The key goes first, so that a completion callback run by remove() no longer finds the
        // animation under it. Children without a key, such as those made by rotate(), were skipped
        // above.
        a->setProperty(kKeyProperty, QVariant());
        if (auto* spring = qobject_cast<SpringAnimation*>(a))
            spring->remove();
        else {
            a->stop();
            a->deleteLater();
        }
    }
}

int count(QObject* target)
{
    int n = 0;
    if (target)
        for (QAbstractAnimation* a : target->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly))
            if (a->property(kKeyProperty).isValid() && a->state() != QAbstractAnimation::Stopped)
                ++n;
    return n;
}

} // namespace Animations

SpringAnimation* springFrame(QWidget* widget, const QRectF& to, std::function<QRectF()> frameOf,
                             std::function<void(const QRectF&)> setFrame)
{
    const QRectF from = frameOf ? frameOf() : QRectF(widget->geometry());
    QPointer<QWidget> w(widget);
    auto apply = [w, setFrame](const QVector<double>& v) {
        const QRectF r(v[0], v[1], v[2], v[3]);
        // Here the widget is not checked: a given setFrame has to guard its own target.
        if (setFrame)
            setFrame(r);
        else if (w)
            w->setGeometry(r.toRect());
    };
    return new SpringAnimation({from.x(), from.y(), from.width(), from.height()}, {to.x(), to.y(), to.width(), to.height()},
                               apply);
}

SpringAnimation* springPosition(QWidget* widget, const QPointF& to)
{
    // QRectF gives the exact centre: for a widget 10 wide at x = 0 it is 5, where QRect would give
    // 4.
    const QPointF from = QRectF(widget->geometry()).center();
    QPointer<QWidget> w(widget);
    auto apply = [w](const QVector<double>& v) {
        if (!w)
            return;
        QRectF r(w->geometry());
        r.moveCenter(QPointF(v[0], v[1]));
        w->move(r.topLeft().toPoint());
    };
    return new SpringAnimation({from.x(), from.y()}, {to.x(), to.y()}, apply);
}

SpringAnimation* springValue(double from, double to, std::function<void(double)> set)
{
    return new SpringAnimation({from}, {to}, [set](const QVector<double>& v) {
        if (set)
            set(v[0]);
    });
}

} // namespace hfx::ui
