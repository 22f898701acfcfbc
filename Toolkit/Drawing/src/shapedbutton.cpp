/*
 * A button in the shape of its image: pixels whose alpha reaches the threshold take the mouse, the
 * others let it through. The test is made in two places, in hitButton on the source image and in
 * updateMask on a copy scaled to the widget. The mask depends on image, threshold and size, so a
 * change of one of them rebuilds it.
 */
#include <ui/drawing/shapedbutton.h>

#include <QBitmap>
#include <QPainter>

HFXShapedButton::HFXShapedButton(QWidget* parent) : QAbstractButton(parent) {}

void HFXShapedButton::setImage(const QImage& image)
{
    m_image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    m_image.setDevicePixelRatio(image.devicePixelRatio());
    updateMask();
    updateGeometry();
    update();
}

void HFXShapedButton::setAlphaThreshold(int threshold)
{
    // The lower bound of 1 keeps fully transparent pixels out of the shape.
    m_threshold = std::clamp(threshold, 1, 255);
    updateMask();
}

QSize HFXShapedButton::sizeHint() const
{
    if (m_image.isNull())
        return QSize(44, 44);
    return (QSizeF(m_image.size()) / m_image.devicePixelRatio()).toSize();
}

bool HFXShapedButton::hitButton(const QPoint& pos) const
{
    if (m_image.isNull() || !rect().contains(pos) || width() <= 0 || height() <= 0)
        return false;
    // Widget coordinates are stretched to image pixels: in a button 44 wide with an image of 88
    // pixels, x = 10 reads column 20.
    const int x = std::clamp(int(pos.x() * qreal(m_image.width()) / width()), 0, m_image.width() - 1);
    const int y = std::clamp(int(pos.y() * qreal(m_image.height()) / height()), 0, m_image.height() - 1);
    return qAlpha(m_image.pixel(x, y)) >= m_threshold;
}

void HFXShapedButton::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (isDown())
        p.setOpacity(0.6);
    p.drawImage(QRectF(rect()), m_image);
}

void HFXShapedButton::resizeEvent(QResizeEvent*)
{
    updateMask();
}

void HFXShapedButton::updateMask()
{
    // Qt hands a click to the widget behind wherever the mask leaves this one out.
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        clearMask();
        return;
    }
    // Fast scaling picks source pixels without blending them, so the alpha tested here is one that
    // occurs in the image.
    QImage scaled = m_image.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage bits(scaled.size(), QImage::Format_Mono);
    // Index 1 is a set bit (black, Qt's color1), index 0 a clear one.
    bits.setColor(0, qRgb(255, 255, 255));
    bits.setColor(1, qRgb(0, 0, 0));
    bits.fill(0);
    for (int y = 0; y < scaled.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
        for (int x = 0; x < scaled.width(); ++x)
            if (qAlpha(row[x]) >= m_threshold)
                bits.setPixel(x, y, 1);
    }
    QRegion region(QBitmap::fromImage(bits));
    // An empty region would mean "no mask": a fully transparent image takes nothing.
    setMask(region.isEmpty() ? QRegion(-2, -2, 1, 1) : region);
}
