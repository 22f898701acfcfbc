#pragma once
// Keeps a view up to date with one line: the binding observes the line's state, name, role,
// avatar and volume notifications and, one main-queue turn later, applies each change to the parts
// the view offers and reports it to the view. The current values reach the view the same way once,
// right after the binding is made. Main thread only.
//
// The view owns its binding; work already queued for a binding that has gone is dropped.
#include <lines/core/hfxline.h>

#include <QImage>

#include <memory>
#include <optional>

class QLabel;
class QWidget;
class HFXVolumeSlider;

// What a cell shows of the line in place of its role while the peer's last act, a quiet link, a
// group nobody hears or a listen-only request wants telling (empty when nothing does). Its state
// is read too: a view shows it anew after a state change.
QString hfxLinePeerNoteText(const HFXLine& line);

// Everything is optional: a view part it returns as nullptr, or a report it does not override,
// is left out.
class LineDisplayableDelegate {
public:
    virtual ~LineDisplayableDelegate() = default;

    virtual QWidget* lineStateColorView() { return nullptr; }
    virtual QLabel* lineNameLabel() { return nullptr; }
    virtual QLabel* lineRoleLabel() { return nullptr; }
    virtual QLabel* lineAvatarView() { return nullptr; }
    virtual HFXVolumeSlider* lineVolumeSlider() { return nullptr; }
    virtual bool lineDisplaysAvatarInGrayscale() { return false; }

    virtual void lineStateUpdated(HFXLine& /*line*/, const std::shared_ptr<HFXLineStateNew>& /*newState*/,
                                  const std::shared_ptr<HFXLineStateNew>& /*oldState*/) {}
    virtual void lineDisplayNameUpdated(HFXLine& /*line*/, const QString& /*newName*/, const QString& /*oldName*/) {}
    virtual void lineRoleNameUpdated(HFXLine& /*line*/, const QString& /*newRole*/, const QString& /*oldRole*/) {}
    virtual void lineAvatarUpdated(HFXLine& /*line*/, const std::optional<QImage>& /*newImg*/,
                                   const std::optional<QImage>& /*oldImg*/) {}
    virtual void lineVolumeUpdated(HFXLine& /*line*/, float /*newVolume*/, float /*oldVolume*/) {}
};

class LineDisplayableBinding {
public:
    // delegate may be nullptr; it must outlive the binding.
    LineDisplayableBinding(std::shared_ptr<HFXLine> lineToObserve, LineDisplayableDelegate* delegate);
    ~LineDisplayableBinding();
    LineDisplayableBinding(const LineDisplayableBinding&) = delete;
    LineDisplayableBinding& operator=(const LineDisplayableBinding&) = delete;

    const std::shared_ptr<HFXLine>& line() const;
    LineDisplayableDelegate* delegate() const;

    // The handlers the notification centre calls (also called once each by the set-up).
    void handleStateUpdate(const hfx::Notification& notification);
    void handleDisplayNameUpdate(const hfx::Notification& notification);
    void handleRoleNameUpdate(const hfx::Notification& notification);
    // Without userInfo (as lines post it) the line's current avatar is the new image and the one
    // shown before the old.
    void handleAvatarUpdate(const hfx::Notification& notification);
    void handleVolumeUpdate(const hfx::Notification& notification);

private:
    void setupLineObservation();

    struct CPrivate;
    std::shared_ptr<CPrivate> d;
};
