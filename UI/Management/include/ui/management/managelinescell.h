#pragma once
// The row of the line management drawer: one line's photo, name and role, coloured by its state,
// with the authorization buttons the state allows; it follows the line's notifications itself.
// The five drawn buttons whose whole look is an icon of the drawing kit.
#include <platform/notificationcenter.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class HFXLine;
class HFXLineManager;
class HFXLineStateNew;
class HFXProgessIndicator;

class HFXManageLinesIconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HFXManageLinesIconButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent*) override;
    // Draws the icon into a square frame in colour.
    virtual void drawIcon(QPainter& p, const QRectF& frame, const QColor& color) = 0;
};

class HFXManageLinesAddButton : public HFXManageLinesIconButton {
    Q_OBJECT
public:
    using HFXManageLinesIconButton::HFXManageLinesIconButton;

protected:
    void drawIcon(QPainter& p, const QRectF& frame, const QColor& color) override;
};

class HFXManageLinesAcceptButton : public HFXManageLinesIconButton {
    Q_OBJECT
public:
    using HFXManageLinesIconButton::HFXManageLinesIconButton;

protected:
    void drawIcon(QPainter& p, const QRectF& frame, const QColor& color) override;
};

class HFXManageLinesDenyButton : public HFXManageLinesIconButton {
    Q_OBJECT
public:
    using HFXManageLinesIconButton::HFXManageLinesIconButton;

protected:
    void drawIcon(QPainter& p, const QRectF& frame, const QColor& color) override;
};

class HFXManageLinesDeleteButton : public HFXManageLinesIconButton {
    Q_OBJECT
public:
    using HFXManageLinesIconButton::HFXManageLinesIconButton;

protected:
    void drawIcon(QPainter& p, const QRectF& frame, const QColor& color) override;
};

// The menu icon in white.
class HFXManageLinesButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HFXManageLinesButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A round photo with an optional black ring.
class HFXAvatarView : public QWidget {
    Q_OBJECT
public:
    explicit HFXAvatarView(QWidget* parent = nullptr);
    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    int borderWidth() const { return m_border; }
    void setBorderWidth(int width);
    // Without a photo: a person drawn in this colour (the row's text colour) on a faint disc of it.
    void setInk(const QColor& ink);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_image;
    int m_border = 0;
    QColor m_ink = Qt::black;
};

class HFXLineManagementViewCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 54;

    HFXLineManagementViewCell(HFXLineManager& manager, QWidget* parent = nullptr);
    ~HFXLineManagementViewCell() override;

    std::shared_ptr<HFXLine> observableLine() const { return m_line; }
    void setObservableLine(std::shared_ptr<HFXLine> line);
    int section() const { return m_section; }
    void setSection(int section) { m_section = section; }

    void updateState(const HFXLineStateNew& state);
    void acceptRequestPressed();
    void denyRequestPressed();
    void addButtonPressed();
    void removeButtonPressed();
    void prepareForReuse();

    void showAvatarBorder();
    void hideAvatarBorder();
    void showDeniedPreviously();
    void hideDeniedPreviously();
    void setLabelsColor(const QColor& color);

    HFXAvatarView* imgAvatar() const { return m_avatar; }
    QLabel* lblName() const { return m_name; }
    QLabel* lblRole() const { return m_role; }
    QAbstractButton* btnAcceptRequest() const { return m_accept; }
    QAbstractButton* btnDenyRequest() const { return m_deny; }
    QAbstractButton* btnAddLine() const { return m_add; }
    QAbstractButton* btnRemoveLine() const { return m_remove; }
    HFXProgessIndicator* progressView() const { return m_progress; }
    QLabel* badgeView() const { return m_badge; }
    QColor backgroundColor() const { return m_background; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void setup();
    void setupLineObservation();
    void handleStateUpdate(const hfx::Notification& n);
    void handleDisplayNameUpdate(const hfx::Notification& n);
    void handleRoleNameUpdate(const hfx::Notification& n);
    void handlePeerNoteUpdate(const hfx::Notification& n);
    void showRoleOrNote();
    void handleAvatarUpdate(const hfx::Notification& n);
    void stopObserving();
    void placeControls();
    void placeLabels();

    HFXLineManager& m_lineManager;
    std::shared_ptr<HFXLine> m_line;
    int m_section = 0;
    HFXAvatarView* m_avatar;
    QLabel* m_name;
    QLabel* m_role;
    QString m_roleText; // the line's role, shown while no note stands in for it
    QAbstractButton* m_accept;
    QAbstractButton* m_deny;
    QAbstractButton* m_add;
    QAbstractButton* m_remove;
    HFXProgessIndicator* m_progress = nullptr;
    QLabel* m_badge = nullptr;
    QColor m_background = Qt::white;
    std::vector<hfx::ObserverToken> m_observations;
    // Bumped on every new line: queued work for an earlier line is dropped.
    quint64 m_generation = 0;
};
