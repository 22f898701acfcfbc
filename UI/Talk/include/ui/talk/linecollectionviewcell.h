#pragma once
// One cell of the main screen's line collection: a connected line or a group. A press on the
// state area is push-to-talk (after 0.1 s, until release); a quick release waits the double-click
// interval and then is a tap (answers or ends a permanent line); a double click requests one. A
// volume slider sets the line's volume; four picture buttons accept or deny a received permanent
// request, or choose a full or listen-only request. The choice is taken back by a click anywhere
// but on its buttons, by Escape, or when it is left alone for kChoiceTimeout seconds. A group
// that nobody can hear takes no push-to-talk. Main thread only.
#include <ui/talk/talklinebinding.h>

#include <platform/notificationcenter.h>

#include <QPointer>
#include <QWidget>

#include <memory>

class HFXShapedButton;
class HFXProgessIndicator;
class QLabel;
class LineCollectionViewCell;
namespace hfx {
class Timer;
}

class LineCollectionViewCellLayoutLine {
public:
    explicit LineCollectionViewCellLayoutLine(LineCollectionViewCell* cell) : m_cell(cell) {}
    virtual ~LineCollectionViewCellLayoutLine() = default;
    LineCollectionViewCell* cell() const { return m_cell; }
    void setCell(LineCollectionViewCell* cell) { m_cell = cell; }
    virtual void load();
    virtual void unload();

private:
    LineCollectionViewCell* m_cell;
};

class LineCollectionViewCellLayoutGroup : public LineCollectionViewCellLayoutLine {
public:
    explicit LineCollectionViewCellLayoutGroup(LineCollectionViewCell* cell) : LineCollectionViewCellLayoutLine(cell) {}
    ~LineCollectionViewCellLayoutGroup() override;
    void load() override;
    void unload() override;
    QWidget* avatarWrapper() const { return m_avatarWrapper; }
    // The groups picture shows behind the standby ring only: an arrow or a cross of the other
    // states is not drawn over it.
    void updateForState(HFXLineState state);

    // The groups picture.
    static QImage manageGroupsImage(const QSize& size);

private:
    QPointer<QWidget> m_avatarWrapper;
};

class LineCollectionViewCell : public QWidget, public TalkLineDisplayable {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("lineCell");

    // Sized by the grid of the current device (phone or tablet).
    explicit LineCollectionViewCell(QWidget* parent = nullptr);
    ~LineCollectionViewCell() override;
    // A larger cell where the window is larger: its parts grow with it.
    void setCellSize(const QSize& size);

    std::shared_ptr<HFXLine> observableLine() const { return m_lineBinding ? m_lineBinding->line() : nullptr; }
    void setObservableLine(std::shared_ptr<HFXLine> line);

    void loadLayout();
    void prepareForReuse();
    void resetInterface();

    // Outlets.
    HFXVolumeSlider* sldrVolumeControl() const { return m_slider; }
    QLabel* lblLineName() const { return m_name; }
    QLabel* lblRole() const { return m_role; }
    HFXImageView* imgStateIndicator() const { return m_indicator; }
    QWidget* viewStateIndicatorWrapper() const { return m_wrapper; }
    HFXImageView* imgAvatar() const { return m_avatar; }
    void setImgAvatar(HFXImageView* view) { m_avatar = view; }
    HFXProgessIndicator* viewProgress() const { return m_progress; }
    HFXShapedButton* btnPermRequestAccept() const { return m_accept; }
    HFXShapedButton* btnPermRequestDeny() const { return m_deny; }
    HFXShapedButton* btnCreatePermRequest() const { return m_createPermanent; }
    HFXShapedButton* btnCreateListenRequest() const { return m_createListen; }
    LineCollectionViewCellLayoutLine* cellLayout() const { return m_cellLayout.get(); }
    bool isPushToTalkHeld() const { return !m_pushToTalkLine.expired(); }

    // Displayable.
    QWidget* lineStateColorView() override { return m_wrapper; }
    QLabel* lineNameLabel() override { return m_name; }
    QLabel* lineRoleLabel() override { return m_role; }
    HFXImageView* lineAvatarView() override { return m_avatar; }
    HFXVolumeSlider* lineVolumeSlider() override { return m_slider; }
    bool lineDisplaysAvatarInGrayscale() override { return true; }
    void lineStateUpdated(HFXLine& line, const std::shared_ptr<HFXLineStateNew>& now,
                          const std::shared_ptr<HFXLineStateNew>& old) override;
    QWidget* bindingGuard() override { return this; }

    // Actions.
    void singleFingerTap();
    void singleFingerDoubleTap();
    void longPressBegan();
    void longPressEnded();
    void volSliderSliding();
    void userSetVolume();
    void acceptPermanentRequest();
    void denyPermanentRequest();
    void createPermanentRequest();
    void createListenRequest();

    // The press that becomes push-to-talk, in seconds.
    static constexpr double kMinimumPressDuration = 0.1;
    // How long the choice of a full or listen-only request stays without the pointer on it.
    static constexpr double kChoiceTimeout = 5.0;

    // The two choice buttons, shown together by a double click.
    bool isChoiceShown() const;
    void showChoice();
    void withdrawChoice();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setup();
    void setupButtons();
    void beginPress();
    void cancelPress();
    // Every event of the app while the choice shows: a click off its buttons or Escape
    // withdraws it; the pointer on a button holds its time.
    bool watchChoice(QObject* watched, QEvent* event);
    bool isOnChoice(const QWidget* widget) const;
    void armChoiceTimer();
    // Places the parts for the cell's size and whether the slider shows.
    void placeParts();
    void relayout();

    std::unique_ptr<TalkLineBinding> m_lineBinding;
    std::unique_ptr<LineCollectionViewCellLayoutLine> m_cellLayout;
    HFXVolumeSlider* m_slider;
    QLabel* m_name;
    QLabel* m_role;
    HFXImageView* m_indicator;
    QWidget* m_wrapper;
    QPointer<HFXImageView> m_avatar;
    HFXProgessIndicator* m_progress = nullptr;
    HFXShapedButton* m_accept;
    HFXShapedButton* m_deny;
    HFXShapedButton* m_createPermanent;
    HFXShapedButton* m_createListen;

    // Gesture state: the press timer, the tap waiting for a second click, and the line on which
    // push-to-talk started (it ends there, whatever the cell shows by then).
    std::shared_ptr<hfx::Timer> m_pressTimer;
    std::shared_ptr<hfx::Timer> m_tapTimer;
    bool m_pressed = false;
    bool m_doubleClickPress = false;
    std::weak_ptr<HFXLine> m_pushToTalkLine;
    std::shared_ptr<hfx::Timer> m_choiceTimer;
    // Installed on the application while the choice shows.
    QObject* m_choiceWatch = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The volume slider shows with the pro controls (the preference inputType) only.
    hfx::ObserverToken m_inputType;
};
