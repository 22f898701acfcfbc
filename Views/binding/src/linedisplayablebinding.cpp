/*
 * Carries a line's notifications to the widgets and reports of one delegate. Construction
 * registers an observer for each kind of change and, where there is a value, calls the same
 * handler with the current value as both old and new, so first display and later updates share one
 * path. A handler checks and unpacks the payload at once and queues the widget work for the main
 * queue. The queue holds the private data only weakly, so ending the binding cancels whatever is
 * still pending. The note text at the end stands apart: it is worked out from the line alone.
 */
#include <lines/binding/linedisplayablebinding.h>

#include <lines/core/groupline.h>
#include <lines/core/linenotificationconstants.h>

#include <ui/drawing/smallviews.h>
#include <ui/controls/volumeslider.h>

#include <platform/mainqueue.h>
#include <platform/notificationcenter.h>

#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QWidget>
#include <ui/controls/texts.h>

namespace {

const QString kOld = QStringLiteral("old");
const QString kNew = QStringLiteral("new");

// The type must match exactly and nothing is converted: the number 42 does not become the text
// "42". A key missing from the map gives an invalid variant, which ends up as nullopt too.
template <typename T>
std::optional<T> valueAs(const QVariant& value)
{
    if (!value.isValid() || value.metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return value.value<T>();
}

// Takes float and also double, since a plain literal such as 0.5 enters a QVariant as a double.
// Integers and text are refused, and the range is not checked here.
std::optional<float> volumeOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<float>())
        return value.value<float>();
    if (value.metaType() == QMetaType::fromType<double>())
        return float(value.value<double>());
    return std::nullopt;
}

// A null image counts as no image, the same as an absent or wrongly typed value.
std::optional<QImage> imageOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QImage>() && !value.value<QImage>().isNull())
        return value.value<QImage>();
    return std::nullopt;
}

// Changes one role in a copy of the widget's palette, so its other colours stay as they are.
void setColor(QWidget* widget, QPalette::ColorRole role, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

} // namespace

// The binding holds the lasting reference to this data and queued work a weak one, which is how
// the work can tell that the binding has gone.
struct LineDisplayableBinding::CPrivate {
    std::shared_ptr<HFXLine> line;
    LineDisplayableDelegate* delegate = nullptr;
    std::vector<hfx::ObserverToken> observations;
    // The latest avatar in its own colours, before any greying. It supplies the old image when a
    // notification brings no userInfo.
    std::optional<QImage> shownAvatar;

    // Runs the work on the next main-queue turn, unless the binding has gone by then.
    void later(const std::shared_ptr<CPrivate>& self, std::function<void(CPrivate&)> work)
    {
        // Capturing self itself would keep the data alive until the work had run, and the work
        // would then reach a delegate that may already be gone.
        std::weak_ptr<CPrivate> weak = self;
        hfx::MainQueue::post([weak, work = std::move(work)] {
            // The locked pointer keeps the data in place while the work runs. The second check
            // guards the line, which the work dereferences.
            if (auto alive = weak.lock(); alive && alive->line)
                work(*alive);
        });
    }
};

LineDisplayableBinding::LineDisplayableBinding(std::shared_ptr<HFXLine> lineToObserve, LineDisplayableDelegate* delegate)
    : d(std::make_shared<CPrivate>())
{
    // Line and delegate are stored before the set-up because it calls the handlers directly. If
    // the line has an avatar, the delegate is asked about greyscale during this very call, so it
    // must be ready to answer by then.
    d->line = std::move(lineToObserve);
    d->delegate = delegate;
    setupLineObservation();
}

LineDisplayableBinding::~LineDisplayableBinding()
{
    // The observers capture a bare this pointer, so they have to go first; a notification arriving
    // later would otherwise call into a destroyed binding.
    d->observations.clear();
    d->line.reset();
}

const std::shared_ptr<HFXLine>& LineDisplayableBinding::line() const
{
    return d->line;
}

LineDisplayableDelegate* LineDisplayableBinding::delegate() const
{
    return d->delegate;
}

void LineDisplayableBinding::setupLineObservation()
{
    // A binding without a line stays idle: it observes nothing and queues nothing.
    if (!d->line)
        return;
    const LineNotificationConstants names;
    HFXLine& line = *d->line;
    const void* object = line.notificationObject();
    using Handler = void (LineDisplayableBinding::*)(const hfx::Notification&);
    // The order of this table is also the order of the first reports: state, name, role, avatar,
    // volume.
    const std::pair<QString, Handler> kinds[] = {
        {names.HFXLineDidChangeState, &LineDisplayableBinding::handleStateUpdate},
        {names.HFXLineDidChangeDisplayName, &LineDisplayableBinding::handleDisplayNameUpdate},
        {names.HFXLineDidChangeRoleName, &LineDisplayableBinding::handleRoleNameUpdate},
        {names.HFXLineDidChangeAvatar, &LineDisplayableBinding::handleAvatarUpdate},
        {names.HFXLineDidChangeVolume, &LineDisplayableBinding::handleVolumeUpdate},
    };
    for (const auto& [name, handler] : kinds) {
        // The observer is tied to this line's notification object, so changes of other lines do
        // not arrive here. The handler is copied into the lambda, which outlives the loop.
        d->observations.push_back(hfx::ObserverToken::observe(
            name, object, [this, handler = handler](const hfx::Notification& n) { (this->*handler)(n); }));

        // The values are wrapped in exactly the types the handlers test for; a state stored as
        // text, for instance, would be dropped as malformed.
        QVariant current;
        if (handler == &LineDisplayableBinding::handleStateUpdate)
            current = QVariant::fromValue(line.state());
        else if (handler == &LineDisplayableBinding::handleDisplayNameUpdate)
            current = line.displayName();
        else if (handler == &LineDisplayableBinding::handleRoleNameUpdate)
            current = line.roleName();
        else if (handler == &LineDisplayableBinding::handleVolumeUpdate)
            current = QVariant::fromValue(line.volume());
        else if (const auto avatar = line.avatar())
            current = *avatar;
        else
            continue; // no avatar: nothing to show
        (this->*handler)(hfx::Notification{name, object, {{kOld, current}, {kNew, current}}});
    }
}

// Both entries must be present and the new state must not be null. The old state may be a null
// pointer and is then passed on to the delegate as such.
void LineDisplayableBinding::handleStateUpdate(const hfx::Notification& notification)
{
    const auto now = valueAs<std::shared_ptr<HFXLineStateNew>>(notification.userInfo.value(kNew));
    const auto old = valueAs<std::shared_ptr<HFXLineStateNew>>(notification.userInfo.value(kOld));
    if (!now || !old || !*now)
        return;
    // The colours are read from the state object when the queued work runs, not when the
    // notification arrives.
    d->later(d, [now = *now, old = *old](CPrivate& p) {
        LineDisplayableDelegate* delegate = p.delegate;
        if (!delegate)
            return;
        if (QWidget* view = delegate->lineStateColorView()) {
            setColor(view, QPalette::Window, now->getBackgroundColor());
            // A plain child widget does not paint its palette's window colour unless it is told to
            // fill its background.
            view->setAutoFillBackground(true);
        }
        if (QLabel* label = delegate->lineNameLabel())
            setColor(label, QPalette::WindowText, now->getFontColor());
        if (QLabel* label = delegate->lineRoleLabel())
            setColor(label, QPalette::WindowText, now->getFontColor());
        // The report comes after the colours, so a delegate that looks at its own parts finds them
        // already changed.
        delegate->lineStateUpdated(*p.line, now, old);
    });
}

void LineDisplayableBinding::handleDisplayNameUpdate(const hfx::Notification& notification)
{
    const auto now = valueAs<QString>(notification.userInfo.value(kNew));
    const auto old = valueAs<QString>(notification.userInfo.value(kOld));
    if (!now || !old)
        return;
    // Old and new are not compared: the set-up sends the same name twice, and it still has to
    // reach the label.
    d->later(d, [now = *now, old = *old](CPrivate& p) {
        if (!p.delegate)
            return;
        if (QLabel* label = p.delegate->lineNameLabel())
            label->setText(now);
        p.delegate->lineDisplayNameUpdated(*p.line, now, old);
    });
}

void LineDisplayableBinding::handleRoleNameUpdate(const hfx::Notification& notification)
{
    const auto now = valueAs<QString>(notification.userInfo.value(kNew));
    const auto old = valueAs<QString>(notification.userInfo.value(kOld));
    if (!now || !old)
        return;
    // Sets only the text of the role label; its colour follows the line's state and is set in
    // handleStateUpdate.
    d->later(d, [now = *now, old = *old](CPrivate& p) {
        if (!p.delegate)
            return;
        if (QLabel* label = p.delegate->lineRoleLabel())
            label->setText(now);
        p.delegate->lineRoleNameUpdated(*p.line, now, old);
    });
}

// With userInfo, a "new" entry that holds no usable image means the avatar was removed, while a
// map without that entry is ignored. A missing "old" entry is merely reported as no old image.
void LineDisplayableBinding::handleAvatarUpdate(const hfx::Notification& notification)
{
    std::optional<QImage> now;
    std::optional<QImage> old;
    if (notification.userInfo.isEmpty()) {
        now = d->line->avatar();
        // Has to be read before shownAvatar is overwritten below, or old and new would be the same
        // image.
        old = d->shownAvatar;
    } else {
        if (!notification.userInfo.contains(kNew))
            return;
        now = imageOf(notification.userInfo.value(kNew));
        old = imageOf(notification.userInfo.value(kOld));
    }
    // Stored before the greying, so the next change reports the old avatar in its own colours. The
    // update happens now and not in the queued work, so two changes within one turn still chain
    // correctly: the second has the first as its old image.
    d->shownAvatar = now;
    if (now && d->delegate && d->delegate->lineDisplaysAvatarInGrayscale())
        now = hfx::ui::imageInGrayscale(*now);
    d->later(d, [now, old](CPrivate& p) {
        if (!p.delegate)
            return;
        // A removed avatar leaves the last picture in the view. The report below still goes out
        // without a new image, and the delegate can put a placeholder there.
        if (now) {
            if (QLabel* view = p.delegate->lineAvatarView())
                view->setPixmap(QPixmap::fromImage(*now));
        }
        p.delegate->lineAvatarUpdated(*p.line, now, old);
    });
}

// Both volumes must be numbers of a type volumeOf accepts, otherwise neither the slider nor the
// report is touched.
void LineDisplayableBinding::handleVolumeUpdate(const hfx::Notification& notification)
{
    const auto now = volumeOf(notification.userInfo.value(kNew));
    const auto old = volumeOf(notification.userInfo.value(kOld));
    if (!now || !old)
        return;
    d->later(d, [now = *now, old = *old](CPrivate& p) {
        if (!p.delegate)
            return;
        if (HFXVolumeSlider* slider = p.delegate->lineVolumeSlider())
            slider->setVolume(now);
        p.delegate->lineVolumeUpdated(*p.line, now, old);
    });
}

// The checks run in order of weight: a quiet link hides any note about the peer, and such a note
// hides a listen-only request. A line that is quiet and whose peer also removed us therefore shows
// the connection text.
QString hfxLinePeerNoteText(const HFXLine& line)
{
    using hfx::ui::Texts;
    if (line.isLinkQuiet()) {
        // A group nobody hears: it has no members at all, or none of them is heard.
        if (const auto* group = dynamic_cast<const GroupLine*>(&line); group && group->hasNoMembers())
            return Texts::localized(QStringLiteral("HFXGroupNoteNoMembers"));
        return Texts::localized(QStringLiteral("HFXLineNoteLinkQuiet"), QStringLiteral("No connection..."));
    }
    // Each real note returns its own text; None alone goes on to the check of the line's state
    // below.
    switch (line.peerNote()) {
    case HFXLine::PeerNote::RemovedUs:
        return Texts::localized(QStringLiteral("HFXLineNoteRemovedUs"), QStringLiteral("Removed you"));
    case HFXLine::PeerNote::DeniedRequest:
        return Texts::localized(QStringLiteral("HFXLineNoteDeniedRequest"), QStringLiteral("Request denied"));
    case HFXLine::PeerNote::DeclinedPermanent:
        return Texts::localized(QStringLiteral("HFXLineNoteDeclinedPermanent"), QStringLiteral("Permanent declined"));
    case HFXLine::PeerNote::None:
        break;
    }
    // A listen-only request is told apart from a full one while it waits for the answer.
    if (line.state() && line.state()->valueState() == HFXLineState::ReceivedPermanentRequestListenOnly)
        return Texts::localized(QStringLiteral("HFXLineNoteAsksToListen"));
    return QString();
}
