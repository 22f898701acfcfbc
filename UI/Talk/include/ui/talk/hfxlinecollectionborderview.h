#pragma once
// A transparent overlay over the line collection that moves a white frame onto the cell of the
// line chosen with the headset ("hfxnet.remoteControl.activeLineChanged", "lineIndex") and hides
// it 10 s after the last choice. Its positions come from the grid (the device's, with the cell size
// the collection gives it), not from the collection's cells.
#include <ui/talk/talkgrid.h>

#include <platform/notificationcenter.h>

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
namespace hfx {
class Timer;
}

class HFXLineCollectionBorderView : public QWidget {
    Q_OBJECT
public:
    explicit HFXLineCollectionBorderView(QWidget* parent = nullptr);
    ~HFXLineCollectionBorderView() override;

    QWidget* borderView() const { return m_borderView; }
    std::optional<int> lastIndex() const { return m_lastIndex; }
    bool isTimerRunning() const;

    void calculateMoveTo(int index);
    void moveBorderTo(int x, int y);
    void hideBorder();
    void deviceOrientationDidChange();

    // The size of the grid's cells (and of the frame): the device's, or larger cells where the
    // collection widens them.
    void setCellSize(const QSize& size);

    // The orientation the grid follows; by default the overlay's own shape. Setting one pins it
    // (tests) and acts as an orientation change.
    hfx::ui::TalkOrientation orientation() const;
    void setOrientation(hfx::ui::TalkOrientation orientation);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_borderView;
    QGraphicsOpacityEffect* m_opacity;
    QPointer<QPropertyAnimation> m_move;
    QPointer<QPropertyAnimation> m_fade;
    std::shared_ptr<hfx::Timer> m_hideBorderTimer;
    std::optional<int> m_lastIndex;
    std::optional<hfx::ui::TalkOrientation> m_pinned;
    hfx::ui::TalkOrientation m_seen = hfx::ui::TalkOrientation::Unknown;
    hfx::ObserverToken m_observer;
};
