#pragma once
// Small views and image helpers shared by the screens.
#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

class QTextEdit;

// A container that takes a point only where one of its visible, opaque, interactive children lies;
// elsewhere clicks reach whatever is behind it (its mask follows the children).
class HFXPassthroughView : public QWidget {
    Q_OBJECT
public:
    explicit HFXPassthroughView(QWidget* parent = nullptr);
    // point in this view's coordinates.
    bool pointInside(const QPoint& point) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateMask();
};

namespace hfx::ui {

// A child's alpha: the opacity of its opacity effect, 1 without one.
qreal alphaOf(const QWidget* widget);

// Sets plain text on a text view and leaves it not selectable.
void setTextBugfix(QTextEdit* textView, const QString& text);

// A filled image of size pixels (one pixel per point on every screen); white by default.
QImage blankImage(const QSize& size);
QImage blankImage(const QSize& size, const QColor& color);

// A grey, opaque copy of an image (its luminosity over black), same size and pixel ratio.
QImage imageInGrayscale(const QImage& image);

// Turns a button by degrees on top of its current turn (any other transform is dropped); the turn
// is kept as the button's "hfxRotation" property (degrees), which HFXRotatableButton draws.
void rotate(QAbstractButton* button, float degrees, bool animated, double duration);
// The button's current turn in degrees, in (-180, 180].
double rotationOf(const QAbstractButton* button);

// The app's brand gradient, from RGB 233,66,106 at the rectangle's top left to 243,146,1 at its
// bottom right.
void drawBrandGradient(QPainter& painter, const QRectF& rect);

// The font shrunk, a pixel at a time down to minPixels, until text fits in one line of width.
QFont fontFittingWidth(QFont font, const QString& text, int width, int minPixels);

} // namespace hfx::ui

// A one-line label whose font shrinks to fit its width (down to minPixels, then the text is
// elided), so a long title never runs past its edges.
class HFXFittingLabel : public QLabel {
    Q_OBJECT
public:
    explicit HFXFittingLabel(const QString& text, QWidget* parent = nullptr, int minPixels = 14);
    // The font the text is drawn in at the current width.
    QFont fittedFont() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_minPixels;
};

// A flat button that draws its icon turned by its "hfxRotation" property.
class HFXRotatableButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HFXRotatableButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// A button with three white bars as its icon, made when it is woken from a layout.
class HFXMenuButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    void awakeFromNib();
    // The 26 x 26 icon (dpr <= 0: the primary screen's ratio).
    static QImage menuIcon(qreal dpr = 0);
};

class HFXBrandGradientView : public QWidget {
    Q_OBJECT
public:
    explicit HFXBrandGradientView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
