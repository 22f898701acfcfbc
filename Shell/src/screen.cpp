/*
 * Backs a screen's segue request with a signal and keeps a widget's tag, opacity and background
 * alpha on the widget itself. Opacity lives in a QGraphicsOpacityEffect that the first write or
 * animation creates, so setAlpha(), alphaAnimation() and blink() all act on one effect, while
 * reading it creates nothing.
 */
#include <shell/screen.h>

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QPointer>

#include <platform/clock.h>
#include <platform/timer.h>

#include <memory>

void HFXScreen::prepareForSegue(const QString&, QWidget*) {}

void HFXScreen::performSegue(const QString& identifier)
{
    emit segueRequested(identifier);
}

namespace hfx::shell {

int tagOf(const QWidget* widget)
{
    return widget ? widget->property("tag").toInt() : 0;
}

void setTag(QWidget* widget, int tag)
{
    widget->setProperty("tag", tag);
}

namespace {
// A widget holds one graphics effect at a time, so installing this one deletes an effect of
// another kind.
QGraphicsOpacityEffect* effectOf(QWidget* widget)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(1.0);
        widget->setGraphicsEffect(effect);
    }
    return effect;
}
} // namespace

void setAlpha(QWidget* widget, qreal value)
{
    effectOf(widget)->setOpacity(value);
}

qreal alpha(const QWidget* widget)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

QPropertyAnimation* alphaAnimation(QWidget* widget, qreal to, int ms)
{
    auto* animation = new QPropertyAnimation(effectOf(widget), "opacity", widget);
    animation->setEndValue(to);
    animation->setDuration(ms);
    return animation;
}

void blink(QWidget* widget)
{
    // Stepped by the app's own timers, so its alpha is a function of the app's clock (the test
    // clock in tests), whatever else animates.
    constexpr double kHalf = 0.25;
    QPointer<QWidget> target(widget);
    const double start = hfx::Clock::now();
    // The callback needs the handle that schedule() returns only after taking the callback, so
    // both share a box filled by the assignment. The box is weak, so the closure does not keep its
    // own timer alive.
    auto self = std::make_shared<std::weak_ptr<hfx::Timer>>();
    *self = hfx::Timer::schedule(0.01, true, [target, start, self] {
        const double t = hfx::Clock::now() - start;
        const bool done = !target || t >= 2 * kHalf;
        // Opacity is 0.5 at t = 0.125, 0 at 0.25 and 0.5 again at 0.375; from 0.5 on it is set to
        // exactly 1.0 before the timer stops.
        if (target)
            setAlpha(target, done ? 1.0 : t < kHalf ? 1.0 - t / kHalf : (t - kHalf) / kHalf);
        if (done)
            if (auto timer = self->lock())
                timer->invalidate();
    });
}

void setBackgroundAlpha(QWidget* widget, qreal value, const QColor& base)
{
    // Keeps the exact value for backgroundAlpha(), since the style sheet holds it only as a whole
    // number up to 255.
    widget->setProperty("bgAlpha", value);
    QColor c = base;
    c.setAlphaF(static_cast<float>(value));
    widget->setStyleSheet(QStringLiteral("background-color: rgba(%1,%2,%3,%4); color: white; border-radius: 6px;"
                                         " padding: 8px;")
                              .arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()));
}

qreal backgroundAlpha(const QWidget* widget)
{
    return widget->property("bgAlpha").toReal();
}

} // namespace hfx::shell
