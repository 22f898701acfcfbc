#pragma once
// The centre of the main screen: one cell per group and connected line on the shared grid, the
// record button, the manage-lines and manage-groups buttons, the request badge, the two hints and
// the off-air mask that dims the grid while the record flag is off, with the active-line border
// over the grid. It keeps no copy of the lines: every reload asks the line source again.
#include <ui/feedback/talklines.h>
#include <ui/talk/talkgrid.h>

#include <platform/notificationcenter.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <platform/timer.h>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QGraphicsOpacityEffect;
class QVariantAnimation;
class HFXRecordButton;
class HFXLineCollectionBorderView;
class LineCollectionViewCell;

class LineCollectionViewController : public QWidget {
    Q_OBJECT
public:
    // What the screen does to discovery when Wi-Fi changes (the app wires the discovery object).
    struct Discovery {
        std::function<void()> start, stop, reboot;
    };

    LineCollectionViewController(const HFXTalkLineSource& lines, Discovery discovery = {}, QWidget* parent = nullptr);
    ~LineCollectionViewController() override;

    // Outlets.
    QScrollArea* collectionView() const { return m_collection; }
    HFXRecordButton* btnToggleMic() const { return m_mic; }
    QPushButton* btnManageLines() const { return m_manageLines; }
    QPushButton* btnManageGroups() const { return m_manageGroups; }
    QWidget* viewInfoManageLines() const { return m_infoManageLines; }
    QWidget* viewInfoTapDoubleTap() const { return m_infoTapDoubleTap; }
    QWidget* viewOffAirMask() const { return m_mask; }
    QLabel* viewBadge() const { return m_badge; }
    HFXLineCollectionBorderView* borderView() const { return m_border; }
    bool badgeAnimating() const { return m_badgeAnimating; }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    qreal maskOpacity() const;
    // The badge's scale and the hint's lift (the two animation chains).
    qreal badgeScale() const { return m_badgeScale; }
    int hintLift() const { return m_hintLift; }

    // The grid the cells lie on, fitted to the screen's size.
    const hfx::ui::TalkGrid& talkGrid() const { return m_talkGrid; }
    // The request badge's side at rest (it zooms to twice that).
    static int badgeSide();

    // The items as the grid shows them now, and the cell of an item.
    int numberOfItems();
    LineCollectionViewCell* cellAt(int item) const;
    int visibleCellCount() const;
    // How often the grid has been rebuilt from the line source.
    int reloadCount() const { return m_reloads; }

    void reloadCollectionViewAnimated();
    void showOffAirMask();
    void hideOffAirMask();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setup();
    void setupMask();
    void reloadCollectionView();
    void conditionallyReload(const hfx::Notification& n);
    void updateBadge();
    void startBadgeAnimation();
    void scheduleBadgeFrame();
    // One frame of the badge's zoom and the hint's jump.
    void badgeFrame();
    void showInfo(QWidget* view);
    void hideInfo(QWidget* view);
    void layoutChrome();
    void placeBadge();
    void fadeMask(qreal to);

    const HFXTalkLineSource& m_lines;
    Discovery m_discovery;
    hfx::ui::TalkGrid m_talkGrid {2, 2, QSize(159, 171)};
    QScrollArea* m_collection = nullptr;
    QWidget* m_grid = nullptr;
    std::vector<LineCollectionViewCell*> m_cells;
    HFXRecordButton* m_mic = nullptr;
    QPushButton* m_manageLines = nullptr;
    QPushButton* m_manageGroups = nullptr;
    QWidget* m_buttonContainer = nullptr;
    QLabel* m_infoManageLines = nullptr;
    QLabel* m_infoTapDoubleTap = nullptr;
    QWidget* m_mask = nullptr;
    QGraphicsOpacityEffect* m_maskOpacity = nullptr;
    QPointer<QVariantAnimation> m_maskFade;
    QLabel* m_badge = nullptr;
    HFXLineCollectionBorderView* m_border = nullptr;
    bool m_badgeAnimating = false;
    int m_reloads = 0;
    bool m_scrollEnabled = false;
    qreal m_badgeScale = 1.0;
    int m_hintLift = 0;
    QPoint m_hintBase;
    std::shared_ptr<hfx::Timer> m_badgeFrames;
    double m_badgeStartedAt = 0;
    int m_badgeStep = 0;
    std::vector<hfx::ObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
