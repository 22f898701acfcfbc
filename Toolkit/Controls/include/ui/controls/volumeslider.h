#pragma once
// A horizontal volume slider whose thumb shows the loudness of its value.
#include <QIcon>
#include <QImage>
#include <QSlider>

class HFXVolumeSlider : public QSlider {
    Q_OBJECT
public:
    explicit HFXVolumeSlider(QWidget* parent = nullptr);

    // The value from 0 to maximumValue (1.0 unless set).
    float volume() const;
    void setVolume(float value);
    float maximumValue() const { return m_maximum; }
    void setMaximumValue(float maximum);

    // Chooses the thumb by value / maximumValue: exactly 0 "VolSlideThumbSilent", below 0.4
    // "VolSlideThumbLow", between 0.4 and 0.8 "VolSlideThumbMedium", above 0.8 "VolSlideThumbLoud";
    // exactly 0.4, exactly 0.8 or a negative value keep the thumb as it is.
    void updateThumbImageForValue(float value);
    // The thumb image's name for a state (Normal or Active, the highlighted state).
    QString thumbImageName(QIcon::Mode state = QIcon::Normal) const;

    // The drawn thumb images by name (dpr <= 0: the primary screen's ratio).
    static QImage thumbImage(const QString& name, qreal dpr = 0);

    QSize sizeHint() const override;

signals:
    void volumeChanged(float value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setup();
    void onValueChanged();
    void setFromX(qreal x);
    QRectF trackRect() const;
    float m_maximum = 1.0f;
    QString m_thumbNormal, m_thumbHighlighted;
};
