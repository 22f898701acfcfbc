#pragma once
// The busy indicator of three discs that spring in turn through four places (left, top, right,
// bottom), two discs per step, with half a second between steps.
#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace hfx::ui {

// One disc of the indicator; its frame is kept in fractions of a pixel.
class ProgressCircle : public QWidget {
    Q_OBJECT
public:
    explicit ProgressCircle(QWidget* parent);
    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF& frame);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRectF m_frame;
    QColor m_color;
};

} // namespace hfx::ui

class HFXProgessIndicator : public QWidget {
    Q_OBJECT
public:
    // Without set-up (as decoded from a layout): no circles until setupWithColor is called.
    explicit HFXProgessIndicator(QWidget* parent = nullptr);
    // Set up with white.
    explicit HFXProgessIndicator(const QRect& frame, QWidget* parent = nullptr);
    HFXProgessIndicator(const QRect& frame, const QColor& color, QWidget* parent = nullptr);

    void setupWithColor(const QColor& color);

    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool hides) { m_hidesWhenStopped = hides; }
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool isAnimating() const { return m_isAnimating; }
    qreal radius() const { return m_radius; }
    unsigned progress() const { return m_progress; }
    QRectF firstBoundingBox() const { return m_boxes[0]; }
    QRectF secondBoundingBox() const { return m_boxes[1]; }
    QRectF thirdBoundingBox() const { return m_boxes[2]; }
    QRectF fourthBoundingBox() const { return m_boxes[3]; }
    hfx::ui::ProgressCircle* firstCircle() const { return m_circles[0]; }
    hfx::ui::ProgressCircle* secondCircle() const { return m_circles[1]; }
    hfx::ui::ProgressCircle* thirdCircle() const { return m_circles[2]; }

    void startAnimating();
    void stopAnimating();
    void removeAnimations();

private:
    void nextAnimationStep();
    void move(hfx::ui::ProgressCircle* circle, const QRectF& to, bool reportsReached);

    bool m_hidesWhenStopped = false;
    QColor m_color = Qt::white;
    bool m_isAnimating = false;
    qreal m_radius = 0;
    unsigned m_progress = 0;
    QRectF m_boxes[4];
    QPointer<hfx::ui::ProgressCircle> m_circles[3];
};
