#include <ui/talk/talklinebinding.h>

#include <lines/binding/linedisplayablebinding.h>
#include <lines/core/groupline.h>
#include <lines/core/linenotificationconstants.h>
#include <platform/mainqueue.h>
#include <ui/drawing/smallviews.h>
#include <ui/controls/volumeslider.h>

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

bool hfxIsGroupLine(const HFXLine& line) { return dynamic_cast<const GroupLine*>(&line) != nullptr; }

TalkLineBinding::TalkLineBinding(std::shared_ptr<HFXLine> line, TalkLineDisplayable* delegate)
    : m_line(std::move(line)), m_delegate(delegate), m_guard(delegate ? delegate->bindingGuard() : nullptr)
{
    if (!m_line || !m_delegate)
        return;
    auto& center = hfx::NotificationCenter::defaultCenter();
    const LineNotificationConstants names;
    const void* object = m_line->notificationObject();
    m_observers.emplace_back(center.addObserver(names.HFXLineDidChangeState, object, [this](const hfx::Notification& n) {
        auto now = n.userInfo.value(QStringLiteral("new")).value<std::shared_ptr<HFXLineStateNew>>();
        auto old = n.userInfo.value(QStringLiteral("old")).value<std::shared_ptr<HFXLineStateNew>>();
        if (now)
            onState(now, old ? old : now);
        // The note may follow the state (a listen-only request).
        onRole();
    }));
    m_observers.emplace_back(center.addObserver(names.HFXLineDidChangeDisplayName, object, [this](const hfx::Notification&) { onName(); }));
    m_observers.emplace_back(center.addObserver(names.HFXLineDidChangeRoleName, object, [this](const hfx::Notification&) { onRole(); }));
    m_observers.emplace_back(center.addObserver(names.HFXLineDidChangePeerNote, object, [this](const hfx::Notification&) { onRole(); }));
    m_observers.emplace_back(center.addObserver(names.HFXLineDidChangeAvatar, object, [this](const hfx::Notification&) { onAvatar(); }));
    m_observers.emplace_back(center.addObserver(names.HFXLineDidChangeVolume, object, [this](const hfx::Notification&) { onVolume(); }));
    onState(m_line->state(), m_line->state());
    onName();
    onRole();
    onAvatar();
    onVolume();
}

TalkLineBinding::~TalkLineBinding()
{
    *m_alive = false;
    m_observers.clear();
}

template <typename F> void TalkLineBinding::later(F&& work)
{
    std::weak_ptr<bool> alive = m_alive;
    QPointer<QWidget> guard = m_guard;
    hfx::MainQueue::post([alive, guard, work = std::forward<F>(work)]() mutable {
        if (alive.expired() || !guard)
            return;
        work();
    });
}

void TalkLineBinding::onState(std::shared_ptr<HFXLineStateNew> now, std::shared_ptr<HFXLineStateNew> old)
{
    // The values are read when the work runs: the state object is the line's own and may have
    // moved on; the colours follow what it is then.
    later([this, now, old] {
        if (auto* view = m_delegate->lineStateColorView()) {
            QPalette p = view->palette();
            p.setColor(QPalette::Window, now->getBackgroundColor());
            view->setPalette(p);
            view->setAutoFillBackground(true);
        }
        for (QLabel* label : {m_delegate->lineNameLabel(), m_delegate->lineRoleLabel()}) {
            if (!label)
                continue;
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, now->getFontColor());
            label->setPalette(p);
        }
        m_delegate->lineStateUpdated(*m_line, now, old);
    });
}

void TalkLineBinding::onName()
{
    later([this] {
        if (auto* label = m_delegate->lineNameLabel())
            label->setText(m_line->displayName());
    });
}

void TalkLineBinding::onRole()
{
    later([this] {
        if (auto* label = m_delegate->lineRoleLabel()) {
            // What the peer did, or that it is not heard, stands in for the role while it holds.
            const QString note = hfxLinePeerNoteText(*m_line);
            label->setText(note.isEmpty() ? m_line->roleName() : note);
            QFont f = label->font();
            f.setItalic(!note.isEmpty());
            label->setFont(f);
        }
    });
}

void TalkLineBinding::onAvatar()
{
    later([this] {
        auto* view = m_delegate->lineAvatarView();
        const auto avatar = m_line->avatar();
        if (!view || !avatar)
            return;
        view->setImage(m_delegate->lineDisplaysAvatarInGrayscale() ? hfx::ui::imageInGrayscale(*avatar) : *avatar);
    });
}

void TalkLineBinding::onVolume()
{
    later([this] {
        if (auto* slider = m_delegate->lineVolumeSlider())
            slider->setVolume(m_line->volume());
    });
}

HFXImageView::HFXImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void HFXImageView::setImage(const std::optional<QImage>& image)
{
    m_image = image;
    update();
}

void HFXImageView::paintEvent(QPaintEvent*)
{
    if (!m_image || m_image->isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(m_alpha);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.setClipPath(clip);
    }
    const QSizeF size = QSizeF(m_image->size()).scaled(QSizeF(this->size()), m_mode == Mode::AspectFill
                                                                                 ? Qt::KeepAspectRatioByExpanding
                                                                                 : Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.drawImage(target, *m_image);
}
