#pragma once
// What every shell screen shares: a segue request that the app's navigator carries out (after
// prepareForSegue on the source), a tag on widgets, and view alpha through an opacity effect.
#include <QColor>
#include <QString>
#include <QWidget>

class QPropertyAnimation;

class HFXScreen : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Called by the navigator with the new destination before it is shown.
    virtual void prepareForSegue(const QString& identifier, QWidget* destination);
    // Asks the navigator for the segue (a screen without a navigator just emits it).
    void performSegue(const QString& identifier);

signals:
    void segueRequested(const QString& identifier);
};

namespace hfx::shell {

int tagOf(const QWidget* widget);
void setTag(QWidget* widget, int tag);
// Alpha of a view (opacity effect), and an animation of it (not started).
void setAlpha(QWidget* widget, qreal alpha);
qreal alpha(const QWidget* widget);
QPropertyAnimation* alphaAnimation(QWidget* widget, qreal to, int ms);
// Blinks a view: alpha to 0 over 0.25 s, then back to 1 over 0.25 s.
void blink(QWidget* widget);
// A button's background colour keeps its hue with the given alpha (kept as property "bgAlpha").
void setBackgroundAlpha(QWidget* widget, qreal alpha, const QColor& base = QColor(255, 255, 255));
qreal backgroundAlpha(const QWidget* widget);
// Texts trimmed of white space and line breaks at both ends.
inline QString trimmed(const QString& text) { return text.trimmed(); }

} // namespace hfx::shell
