#pragma once
// A button that reacts only on the opaque pixels of its image; clicks on its transparent parts
// reach whatever lies behind it.
#include <QAbstractButton>
#include <QImage>

class HFXShapedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HFXShapedButton(QWidget* parent = nullptr);

    // The image is drawn over the whole button.
    void setImage(const QImage& image);
    QImage image() const { return m_image; }
    // Pixels with at least this alpha (0-255) take clicks; 1 by default.
    void setAlphaThreshold(int threshold);

    QSize sizeHint() const override;

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void updateMask();
    QImage m_image;
    int m_threshold = 1;
};
