#include <shell/screen.h>

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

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
    auto* group = new QSequentialAnimationGroup(widget);
    group->addAnimation(alphaAnimation(widget, 0.0, 250));
    group->addAnimation(alphaAnimation(widget, 1.0, 250));
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void setBackgroundAlpha(QWidget* widget, qreal value, const QColor& base)
{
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
