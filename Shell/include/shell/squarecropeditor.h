#pragma once
// Cuts a square out of an image: opens on the centred square of the shorter side, which can be
// dragged; reports the cut or a cancel, then closes.
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QWidget>

class QPushButton;

class HFXSquareCropEditor : public QWidget {
    Q_OBJECT
public:
    HFXSquareCropEditor(const QImage& image, QWidget* parent = nullptr);

    QImage image() const { return m_image; }
    // In image pixels.
    QRect cropRect() const { return m_crop; }
    void setCropRect(const QRect& rect);
    QImage croppedImage() const { return m_image.copy(m_crop); }

    void finish();
    void cancel();

    QPushButton* doneButton() const { return m_done; }
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    void finished(const QImage& cropped);
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF imageArea() const;
    QImage m_image;
    QRect m_crop;
    QPointF m_dragStart;
    QRect m_cropAtDrag;
    QPushButton* m_done;
    QPushButton* m_cancel;
};
