#pragma once
// The search radar: a dark circular backdrop (SearchLinesContainer) holding rings and a sweep
// (SearchLinesRadar) that turn a quarter turn per second, and a glowing dot (SearchLinesLine)
// dropped ahead of the sweep for every line state change. Angles in degrees, clockwise on screen.
#include <platform/notificationcenter.h>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QPropertyAnimation;
class QSequentialAnimationGroup;

namespace hfx {
class Timer;
}

class SearchLinesRadar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal rotation READ rotation WRITE setRotation)
public:
    explicit SearchLinesRadar(const QRect& frame, QWidget* parent = nullptr);

    static constexpr double animationDuration = 1.0;
    static constexpr int amountOfLines = 25;
    static constexpr float alphaStep = 0.024f;
    static constexpr float angleStep = 2.0f;
    static QColor green() { return QColor(255, 255, 255, 153); }

    bool animating() const { return m_animating; }
    qreal radius() const { return m_radius; }
    double rotationStartedAT() const { return m_rotationStartedAT; }
    int sliceIndex() const { return m_sliceIndex; }
    // The accumulated turn of the view in degrees.
    qreal rotation() const { return m_rotation; }
    void setRotation(qreal degrees);

    void startAnimating();
    void stopAnimating();
    // The next quarter turn (the completion of the previous one).
    void animate();
    // Where a found line's dot goes, in the container's coordinates; none while the radius leaves
    // no room (under 21: the random distance range is empty).
    std::optional<QPointF> getLineFoundPosition() const;

    static QPointF pointAroundCircleFromCenter(const QPointF& center, qreal radius, qreal angle);

    // What one drawing of rectangle rect consists of (rings, then sweep lines with their alpha).
    struct SweepLine {
        QPointF from, to;
        qreal angle, alpha;
    };
    struct Drawing {
        std::vector<QRectF> rings;
        std::vector<SweepLine> lines;
    };
    Drawing drawingFor(const QRectF& rect) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void quarterTurn(double lateBy);
    static double nowSince1970();

    bool m_animating = true;
    qreal m_radius = 0;
    double m_rotationStartedAT = 0;
    double m_turnEndsAt = 0;
    int m_sliceIndex = 0;
    qreal m_rotation = 0;
    QImage m_drawn; // drawn once, turned when painted
    QPointer<QPropertyAnimation> m_turn;
    std::shared_ptr<hfx::Timer> m_completion;
};

class SearchLinesLine : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal alpha READ alpha WRITE setAlpha)
public:
    explicit SearchLinesLine(const QRectF& frame, QWidget* parent = nullptr);
    static QColor green() { return QColor(255, 255, 255, 153); }
    qreal alpha() const { return m_alpha; }
    void setAlpha(qreal alpha);
    // Fade in over 0.1 s, stay 0.5 s, fade out over 2.5 s, then remove itself. Stopped on the
    // way, the dot stays as it is.
    void showAndFade();
    QSequentialAnimationGroup* fade() const { return m_fade; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal m_alpha = 0;
    QPointer<QSequentialAnimationGroup> m_fade;
};

class SearchLinesContainer : public QWidget {
    Q_OBJECT
public:
    // frame: the place the layout gives it; set-up takes its width from it.
    explicit SearchLinesContainer(const QRect& frame, QWidget* parent = nullptr);
    ~SearchLinesContainer() override;

    // At most this many dots live at once; a found line beyond it drops none.
    static constexpr int kMaxDots = 32;

    qreal pointSize() const { return m_pointSize; }
    SearchLinesRadar* radar() const { return m_radar; }
    bool isStarted() const { return m_token != 0; }
    QList<SearchLinesLine*> dots() const;

    void startAnimating();
    void stopAnimating();
    void lineFound();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    qreal m_pointSize = 10;
    QPointer<SearchLinesRadar> m_radar;
    int m_token = 0;
    hfx::ObserverToken m_stateObservation;
};
