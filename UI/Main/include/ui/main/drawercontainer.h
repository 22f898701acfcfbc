#pragma once
// The side-drawer container: a centre and optional left and right drawers that slide in over the
// centre. Drawers open by code, by a drag from the window's edge or across the top bar area; the
// open drawer closes by a click or a drag on the centre or a drag from its edge, by the gesture
// masks. A drawer that implements HFXDrawerAppearance hears when it appears and disappears.
#include <ui/app/drawerappearance.h>

#include <QPointer>
#include <QWidget>
#include <functional>

class QPropertyAnimation;

enum class HFXDrawerSide { None, Left, Right };

// Gesture flags as the masks combine them.
enum HFXDrawerGesture {
    HFXOpenPanningNavigationBar = 2,
    HFXOpenPanningCenterView = 4,
    HFXOpenBezelPanning = 8,
    HFXClosePanningNavigationBar = 2,
    HFXClosePanningCenterView = 4,
    HFXCloseBezelPanning = 8,
    HFXCloseTapNavigationBar = 16,
    HFXCloseTapCenterView = 32,
    HFXClosePanningDrawerView = 64,
};

class HFXDrawerContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBezelWidth = 20;
    static constexpr int kNavigationBarHeight = 64;
    static constexpr int kAnimationMs = 250;

    HFXDrawerContainer(QWidget* centre, QWidget* left, QWidget* right, QWidget* parent = nullptr);

    QWidget* centerViewController() const { return m_centre; }
    QWidget* leftDrawerViewController() const { return m_left; }
    QWidget* rightDrawerViewController() const { return m_right; }
    void setLeftDrawerViewController(QWidget* left);

    int maximumLeftDrawerWidth() const { return m_leftWidth; }
    int maximumRightDrawerWidth() const { return m_rightWidth; }
    void setMaximumLeftDrawerWidth(int width);
    void setMaximumRightDrawerWidth(int width);
    int openDrawerGestureModeMask() const { return m_openMask; }
    int closeDrawerGestureModeMask() const { return m_closeMask; }
    void setOpenDrawerGestureModeMask(int mask) { m_openMask = mask; }
    void setCloseDrawerGestureModeMask(int mask) { m_closeMask = mask; }

    HFXDrawerSide openSide() const { return m_openSide; }
    // Animation done or not: the side whose drawer covers the centre now (or is sliding in).
    void openDrawerSide(HFXDrawerSide side, bool animated, std::function<void(bool finished)> completion = {});
    void closeDrawerAnimated(bool animated, std::function<void(bool finished)> completion = {});

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* drawer(HFXDrawerSide side) const;
    int drawerWidth(HFXDrawerSide side) const;
    QRect openRect(HFXDrawerSide side) const;
    QRect closedRect(HFXDrawerSide side) const;
    void place();
    void slide(QWidget* drawer, const QRect& to, bool animated, std::function<void()> done);
    void appearance(QWidget* drawer, void (HFXDrawerAppearance::*step)());
    bool handleCentrePointer(QEvent* event);

    QPointer<QWidget> m_centre, m_left, m_right;
    QWidget* m_shield; // over the centre while a drawer is open: takes its clicks and drags
    int m_leftWidth = 280, m_rightWidth = 280;
    int m_openMask = 0, m_closeMask = 0;
    HFXDrawerSide m_openSide = HFXDrawerSide::None;
    QPointer<QPropertyAnimation> m_animation;
    // A drag in progress on the centre or from an edge.
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressAt;
    HFXDrawerSide m_dragSide = HFXDrawerSide::None;
    bool m_dragOpens = false;
    bool m_cancelling = false;
};
