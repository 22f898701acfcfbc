#pragma once
// Spring animations of widget geometry, position, scale or any value, run by Qt's animation timer
// (and so by the test clock in tests). A spring starts at rest from its start value, reports once
// when its value first reaches the target, and finishes when it has settled there.
#include <QAbstractAnimation>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QVector>

#include <functional>

class QWidget;

namespace hfx::ui {

class SpringAnimation : public QAbstractAnimation {
    Q_OBJECT
public:
    using Apply = std::function<void(const QVector<double>&)>;

    SpringAnimation(QVector<double> from, QVector<double> to, Apply apply, QObject* parent = nullptr);
    ~SpringAnimation() override;

    // In the animation library's units: bounciness 0 (no overshoot) to 20, speed 0 to 20.
    void setBounciness(double bounciness) { m_bounciness = bounciness; }
    void setSpeed(double speed) { m_speed = speed; }
    double bounciness() const { return m_bounciness; }
    double speed() const { return m_speed; }

    QVector<double> fromValue() const { return m_from; }
    QVector<double> toValue() const { return m_to; }
    QVector<double> value() const;
    bool hasReachedTarget() const { return m_reached; }
    bool isSettled() const { return m_settled; }

    // Called once, when the value first reaches the target.
    std::function<void()> onReachedTarget;
    // Called once: finished true when the spring settled, false when it was removed before.
    std::function<void(bool finished)> onCompletion;

    int duration() const override { return -1; }

    // Stops without finishing (no reached report afterwards; completion with false) and deletes
    // the animation later.
    void remove();

protected:
    void updateCurrentTime(int currentTime) override;

private:
    void stepTo(int ms);
    QVector<double> m_from, m_to;
    Apply m_apply;
    double m_bounciness = 4, m_speed = 12;
    // Normalised progress from 0 (start) to 1 (target) and its speed per second.
    double m_s = 0, m_v = 0;
    int m_ms = 0;
    bool m_reached = false, m_settled = false, m_done = false;
};

// Animations kept on a target object under keys; adding under a key replaces (removes) what was
// there. The animations are children of the target and go with it.
namespace Animations {
    void add(QObject* target, const QString& key, QAbstractAnimation* animation);
    QAbstractAnimation* get(QObject* target, const QString& key);
    // Removes (stops without completion of the move) every animation kept on target.
    void removeAll(QObject* target);
    int count(QObject* target);
}

// A spring of a widget's frame (its geometry in the parent), from the current frame to `to`.
// `frameOf`/`setFrame` let callers keep fractional frames; by default the widget geometry is used.
SpringAnimation* springFrame(QWidget* widget, const QRectF& to, std::function<QRectF()> frameOf = {},
                             std::function<void(const QRectF&)> setFrame = {});
// A spring of a widget's centre from its current centre to `to`.
SpringAnimation* springPosition(QWidget* widget, const QPointF& to);
// A spring of one number, such as a layout constant (a margin, a fixed height), handed to set.
SpringAnimation* springValue(double from, double to, std::function<void(double)> set);

} // namespace hfx::ui
