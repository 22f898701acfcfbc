#pragma once
// Binds one view to one line: observes the line's state, name, role, avatar and volume
// notifications and fills the view's colours, texts, avatar and slider on the main queue, at once
// for the current values and after every change. Released, it stops observing; work it queued
// for a view that has gone is dropped.
#include <lines/core/hfxline.h>

#include <platform/notificationcenter.h>

#include <QPointer>
#include <QWidget>

#include <optional>

#include <memory>
#include <vector>

class QLabel;
class QPaintEvent;
class HFXVolumeSlider;
class HFXImageView;

// What a bound view offers; every member is optional (nullptr: skipped).
class TalkLineDisplayable {
public:
    virtual ~TalkLineDisplayable() = default;
    virtual QWidget* lineStateColorView() { return nullptr; }
    virtual QLabel* lineNameLabel() { return nullptr; }
    virtual QLabel* lineRoleLabel() { return nullptr; }
    virtual HFXImageView* lineAvatarView() { return nullptr; }
    virtual HFXVolumeSlider* lineVolumeSlider() { return nullptr; }
    virtual bool lineDisplaysAvatarInGrayscale() { return false; }
    virtual void lineStateUpdated(HFXLine&, const std::shared_ptr<HFXLineStateNew>& /*now*/,
                                  const std::shared_ptr<HFXLineStateNew>& /*old*/) {}
    // The widget whose life bounds queued work (the view itself).
    virtual QWidget* bindingGuard() = 0;
};

class TalkLineBinding {
public:
    TalkLineBinding(std::shared_ptr<HFXLine> line, TalkLineDisplayable* delegate);
    ~TalkLineBinding();
    TalkLineBinding(const TalkLineBinding&) = delete;
    TalkLineBinding& operator=(const TalkLineBinding&) = delete;

    const std::shared_ptr<HFXLine>& line() const { return m_line; }

private:
    void onState(std::shared_ptr<HFXLineStateNew> now, std::shared_ptr<HFXLineStateNew> old);
    void onName();
    void onRole();
    void onAvatar();
    void onVolume();
    template <typename F> void later(F&& work);

    std::shared_ptr<HFXLine> m_line;
    TalkLineDisplayable* m_delegate;
    QPointer<QWidget> m_guard;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<hfx::ObserverToken> m_observers;
};

// An image view: aspect fill or fit, optionally clipped to a circle, drawn with an alpha.
class HFXImageView : public QWidget {
public:
    enum class Mode { AspectFill, AspectFit };
    explicit HFXImageView(QWidget* parent = nullptr);
    void setImage(const std::optional<QImage>& image);
    const std::optional<QImage>& image() const { return m_image; }
    void setMode(Mode mode) { m_mode = mode; update(); }
    Mode mode() const { return m_mode; }
    void setCornerRadius(int radius) { m_radius = radius; update(); }
    int cornerRadius() const { return m_radius; }
    void setAlpha(qreal alpha) { m_alpha = alpha; update(); }
    qreal alpha() const { return m_alpha; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QImage> m_image;
    Mode m_mode = Mode::AspectFill;
    int m_radius = 0;
    qreal m_alpha = 1.0;
};

// True for a group (told by its class, as the screens do).
bool hfxIsGroupLine(const HFXLine& line);
