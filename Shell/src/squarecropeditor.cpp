/*
 * Lets the user choose a square part of an image by dragging a frame over it. The frame is kept in
 * image pixels and is as large as the image's shorter side, so it moves along the longer side
 * only. Painting and dragging convert between widget and image coordinates through imageArea().
 * Choose emits the cropped image, Cancel a plain signal, and both then hide the widget without
 * deleting it.
 */
#include <shell/squarecropeditor.h>

#include <ui/controls/texts.h>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

using hfx::ui::Texts;

HFXSquareCropEditor::HFXSquareCropEditor(const QImage& image, QWidget* parent)
    : QWidget(parent)
    , m_image(image)
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("HFXSquareCropEditor { background: black; }"));
    const int s = std::min(image.width(), image.height());
    // Starts centred: a 400 x 300 image gives s = 300 and a square at (50, 0).
    m_crop = QRect((image.width() - s) / 2, (image.height() - s) / 2, s, s);
    m_cancel = new QPushButton(Texts::localized(QStringLiteral("HFXCropCancel"), QStringLiteral("Cancel")), this);
    m_done = new QPushButton(Texts::localized(QStringLiteral("HFXCropChoose"), QStringLiteral("Choose")), this);
    // Buttons that show as buttons on the black: Choose in the app's orange, Cancel in grey.
    m_done->setStyleSheet(QStringLiteral("QPushButton { color: rgb(30,30,30); background: rgb(243,111,0); border: none;"
                                         " border-radius: 8px; font-size: 17px; font-weight: bold; }"));
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(110,110,110); border: none;"
                                           " border-radius: 8px; font-size: 17px; }"));
    connect(m_done, &QPushButton::clicked, this, &HFXSquareCropEditor::finish);
    connect(m_cancel, &QPushButton::clicked, this, &HFXSquareCropEditor::cancel);
}

// Uses only the top-left corner of rect; the size is forced to the shorter side. In a 400 x 300
// image the left edge is clamped to 0..100 and the top to 0.
void HFXSquareCropEditor::setCropRect(const QRect& rect)
{
    const int s = std::min(m_image.width(), m_image.height());
    QRect r(rect.topLeft(), QSize(s, s));
    r.moveLeft(std::clamp(r.left(), 0, m_image.width() - s));
    r.moveTop(std::clamp(r.top(), 0, m_image.height() - s));
    m_crop = r;
    update();
}

void HFXSquareCropEditor::finish()
{
    emit finished(croppedImage());
    hide();
}

void HFXSquareCropEditor::cancel()
{
    emit cancelled();
    hide();
}

QRectF HFXSquareCropEditor::imageArea() const
{
    // The top 60 pixels are left to the two buttons; the image is centred in the rest with its
    // proportions kept.
    const QRectF area(0, 60, width(), std::max(0, height() - 60));
    if (m_image.isNull())
        return area;
    QSizeF s = QSizeF(m_image.size()).scaled(area.size(), Qt::KeepAspectRatio);
    return QRectF(area.center() - QPointF(s.width() / 2, s.height() / 2), s);
}

void HFXSquareCropEditor::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QRectF area = imageArea();
    p.drawImage(area, m_image);
    const double scale = m_image.width() > 0 ? area.width() / m_image.width() : 1.0;
    const QRectF crop(area.topLeft() + QPointF(m_crop.x() * scale, m_crop.y() * scale),
                      QSizeF(m_crop.width() * scale, m_crop.height() * scale));
    // The path's default odd-even rule leaves the inner rectangle unfilled, so only the image
    // outside the crop is darkened.
    QPainterPath outside;
    outside.addRect(area);
    outside.addRect(crop);
    p.fillPath(outside, QColor(0, 0, 0, 150));
    p.setPen(QPen(Qt::white, 2));
    p.drawRect(crop);
}

void HFXSquareCropEditor::mousePressEvent(QMouseEvent* event)
{
    m_dragStart = event->position();
    m_cropAtDrag = m_crop;
}

void HFXSquareCropEditor::mouseMoveEvent(QMouseEvent* event)
{
    const QRectF area = imageArea();
    // The inverse of the paint scale: an image 1000 pixels wide shown 500 wide gives 2, so a 10
    // pixel drag moves the crop by 20.
    const double scale = area.width() > 0 ? m_image.width() / area.width() : 1.0;
    const QPointF d = (event->position() - m_dragStart) * scale;
    // Measured from the crop at press time, so the cut to whole pixels does not add up over many
    // small moves.
    setCropRect(m_cropAtDrag.translated(static_cast<int>(d.x()), static_cast<int>(d.y())));
}

void HFXSquareCropEditor::resizeEvent(QResizeEvent*)
{
    m_cancel->setGeometry(12, 12, 110, 38);
    m_done->setGeometry(width() - 122, 12, 110, 38);
}
