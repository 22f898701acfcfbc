#include <ui/controls/volumeslider.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
// The slider's integer steps for 0 .. maximumValue.
constexpr int kSteps = 1000;
constexpr qreal kThumb = 30;
constexpr double kSilentBelow = 0.02;
} // namespace

HFXVolumeSlider::HFXVolumeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setup();
}

void HFXVolumeSlider::setup()
{
    setRange(0, kSteps);
    setTracking(true);
    setVolume(0.5f);
    updateThumbImageForValue(volume());
    connect(this, &QSlider::valueChanged, this, &HFXVolumeSlider::onValueChanged);
}

float HFXVolumeSlider::volume() const
{
    return float(double(value()) / kSteps * m_maximum);
}

void HFXVolumeSlider::setVolume(float v)
{
    if (!(m_maximum > 0))
        return;
    setValue(int(std::lround(std::clamp(double(v) / m_maximum, 0.0, 1.0) * kSteps)));
}

void HFXVolumeSlider::setMaximumValue(float maximum)
{
    if (!(maximum > 0))
        return;
    const float current = volume();
    m_maximum = maximum;
    setVolume(current);
}

void HFXVolumeSlider::onValueChanged()
{
    updateThumbImageForValue(volume());
    emit volumeChanged(volume());
}

void HFXVolumeSlider::updateThumbImageForValue(float value)
{
    // In the value's own precision, so that a value of 0.4 or 0.8 is exactly on a boundary.
    const float f = value / m_maximum;
    QString name;
    if (f == 0)
        name = QStringLiteral("VolSlideThumbSilent");
    else if (f > 0 && f < 0.4f)
        name = QStringLiteral("VolSlideThumbLow");
    else if (f > 0.4f && f < 0.8f)
        name = QStringLiteral("VolSlideThumbMedium");
    else if (f > 0.8f)
        name = QStringLiteral("VolSlideThumbLoud");
    else
        return;
    m_thumbNormal = m_thumbHighlighted = name;
    update();
}

QString HFXVolumeSlider::thumbImageName(QIcon::Mode state) const
{
    return state == QIcon::Active ? m_thumbHighlighted : m_thumbNormal;
}

QImage HFXVolumeSlider::thumbImage(const QString& name, qreal dpr)
{
    if (dpr <= 0)
        dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    int waves = -1;
    if (name == QLatin1String("VolSlideThumbSilent"))
        waves = 0;
    else if (name == QLatin1String("VolSlideThumbLow"))
        waves = 1;
    else if (name == QLatin1String("VolSlideThumbMedium"))
        waves = 2;
    else if (name == QLatin1String("VolSlideThumbLoud"))
        waves = 3;
    if (waves < 0)
        return {};
    const int px = int(std::ceil(kThumb * dpr));
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A white knob with a soft edge, a speaker and one to three sound waves in grey.
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(1, 1, kThumb - 2, kThumb - 2));
    const QColor ink(90, 90, 90);
    QPainterPath speaker;
    speaker.moveTo(7, 12.5);
    speaker.lineTo(10, 12.5);
    speaker.lineTo(14, 9);
    speaker.lineTo(14, 21);
    speaker.lineTo(10, 17.5);
    speaker.lineTo(7, 17.5);
    speaker.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(speaker);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    if (waves == 0) {
        p.drawLine(QPointF(17, 12), QPointF(23, 18));
        p.drawLine(QPointF(23, 12), QPointF(17, 18));
    }
    for (int i = 0; i < waves; ++i) {
        const qreal r = 3.5 + 3.0 * i;
        p.drawArc(QRectF(14 - r, 15 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
    }
    return image;
}

QSize HFXVolumeSlider::sizeHint() const
{
    return QSize(200, int(kThumb) + 4);
}

QRectF HFXVolumeSlider::trackRect() const
{
    return QRectF(kThumb / 2, height() / 2.0 - 1.5, std::max(0.0, width() - kThumb), 3);
}

void HFXVolumeSlider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = trackRect();
    const qreal f = double(value()) / kSteps;
    const qreal x = track.left() + track.width() * f;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawRoundedRect(track, 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(track.left(), track.top(), x - track.left(), track.height()), 1.5, 1.5);
    const QString name = isSliderDown() ? m_thumbHighlighted : m_thumbNormal;
    const QImage thumb = thumbImage(name, devicePixelRatioF());
    p.drawImage(QRectF(x - kThumb / 2, height() / 2.0 - kThumb / 2, kThumb, kThumb), thumb);
}

void HFXVolumeSlider::setFromX(qreal x)
{
    const QRectF track = trackRect();
    if (track.width() <= 0)
        return;
    // The far left is silence: where the thumb still touches the track's left end (within 2 % of
    // its length) the value is 0, not a whisper at -40 dB.
    double f = std::clamp((x - track.left()) / track.width(), 0.0, 1.0);
    if (f < kSilentBelow)
        f = 0;
    setValue(int(std::lround(f * kSteps)));
}

void HFXVolumeSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->ignore();
        return;
    }
    setSliderDown(true);
    setFromX(event->position().x());
    event->accept();
}

void HFXVolumeSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    setFromX(event->position().x());
    event->accept();
}

void HFXVolumeSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    setFromX(event->position().x());
    setSliderDown(false);
    update();
    event->accept();
}
