#pragma once
// HFXRecordButton: shows and switches the global record flag. On air it is green with a live
// microphone and a double tap mutes; off air it is orange with a struck-out microphone and a single
// tap unmutes. It follows the flag through the factory's start and stop notifications.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRect>

#include <platform/notificationcenter.h>

class HFXRecordButton : public QPushButton {
    Q_OBJECT
public:
    enum class Recognizer { None, SingleTap, DoubleTap };

    static QColor onAirColor() { return QColor(83, 215, 105); }
    static QColor offAirColor() { return QColor(243, 111, 0); }

    explicit HFXRecordButton(QWidget* parent = nullptr);
    ~HFXRecordButton() override;

    QLabel* micView() const { return m_micView; }
    QString micImageName() const { return m_micImage; }
    QRect originalFrame() const { return m_originalFrame; }
    Recognizer recognizer() const { return m_recognizer; }
    // Bumped each time a recognizer is attached.
    int recognizerGeneration() const { return m_generation; }
    QColor backgroundColor() const { return m_background; }

    void singleFingerTap();
    void singleFingerDoubleTap();
    void setOnAir();
    void setOffAir();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyLook(bool onAir);
    void placeMic();

    QPointer<QLabel> m_micView;
    QString m_micImage;
    QRect m_originalFrame;
    QColor m_background;
    Recognizer m_recognizer = Recognizer::None;
    int m_generation = 0;
    bool m_inDoubleClick = false;
    hfx::ObserverToken m_stopObserver;
    hfx::ObserverToken m_startObserver;
};
