/*
 * Carries out what the user does on a line: asking for, accepting or ending a connection, push to
 * talk and the permanent connection. An action reads the current state, picks the next one and
 * offers it to m_state->setValue(); the message to the peer goes out only when that returns true
 * and a network link is there. Actions on authorization and permanent requests call userActed()
 * first, because setValue() saves nothing while the check of a saved record is still open. Changes
 * of name, role, avatar and peer note are posted to the notification center, and just when the
 * value differs.
 */
#include <lines/core/hfxline.h>

#include <lines/core/hfxlinemanaging.h>
#include <lines/core/linenotificationconstants.h>

#include <platform/timer.h>

#include <voice/HFXAudioController.h>

#include <tracker/usertracker.h>
#include <tracker/usertrackerevent.h>

#include <QVariantMap>

using S = HFXLineState;

// The callback holds a bare this, which is why the destructor clears m_observations.
HFXLine::HFXLine() : m_state(HFXLineStateNew::create())
{
    // A note explains the change it follows only until the next one.
    m_observations.push_back(hfx::ObserverToken::observe(LineNotificationConstants().HFXLineDidChangeState,
                                                         static_cast<const HFXLine*>(this),
                                                         [this](const hfx::Notification&) { setPeerNote(PeerNote::None); }));
}

void HFXLine::setPeerNote(PeerNote note)
{
    if (m_peerNote == note)
        return;
    m_peerNote = note;
    hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineDidChangePeerNote, notificationObject());
}

// Posts the same notification as setPeerNote(), so an observer has to read both values to learn
// which one changed.
void HFXLine::setLinkQuiet(bool quiet)
{
    if (m_linkQuiet == quiet)
        return;
    m_linkQuiet = quiet;
    hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineDidChangePeerNote, notificationObject());
}

HFXLine::~HFXLine()
{
    if (m_saveStateTimer) {
        m_saveStateTimer->invalidate();
        m_saveStateTimer.reset();
    }
    m_observations.clear();
}

// The first id given stays, and later calls return at once. The base has to store it before the
// rest runs, as deviceIdString() reads it from there and the saved state is looked up under that
// text.
void HFXLine::setDeviceId(const std::optional<QUuid>& id)
{
    if (HFXLineBase::deviceId())
        return;
    HFXLineBase::setDeviceId(id);
    if (!id)
        return;
    // Timers still running for this device belong to a line that went away without ending them.
    UserTracker::sharedTracker().forgetLineTimers(deviceIdString());
    m_state->initLastPersistantState(deviceIdString(), *this);
}

void HFXLine::setDisplayName(const QString& name)
{
    const QString current = HFXLineBase::displayName();
    if (current == name)
        return;
    // Goes out before the new name is stored, so an observer should take it from "new" and not
    // from displayName(). setRoleName() keeps the same order; setAvatar() stores first.
    hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineDidChangeDisplayName,
                                                  notificationObject(),
                                                  {{QStringLiteral("old"), current}, {QStringLiteral("new"), name}});
    HFXLineBase::setDisplayName(name);
}

void HFXLine::setRoleName(const QString& role)
{
    const QString current = HFXLineBase::roleName();
    if (current == role)
        return;
    hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineDidChangeRoleName,
                                                  notificationObject(),
                                                  {{QStringLiteral("old"), current}, {QStringLiteral("new"), role}});
    HFXLineBase::setRoleName(role);
}

void HFXLine::setAvatar(const std::optional<QImage>& avatar)
{
    const std::optional<QImage> current = HFXLineBase::avatar();
    // Equal means both empty, or both set with the same image content. The images are compared
    // only when both exist, so an empty optional is not dereferenced.
    if (current.has_value() == avatar.has_value() && (!avatar || *current == *avatar))
        return;
    HFXLineBase::setAvatar(avatar);
    hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineDidChangeAvatar,
                                                  notificationObject());
}

bool HFXLine::isPermanentCapable() const
{
    return m_capabilities.contains(QStringLiteral("permanent"), Qt::CaseSensitive);
}

bool HFXLine::isPushToTalkCapable() const
{
    return m_capabilities.contains(QStringLiteral("ptt"), Qt::CaseSensitive);
}

bool HFXLine::isCapableOfDisplayingAnAvatar() const
{
    return m_capabilities.contains(QStringLiteral("avatar"), Qt::CaseSensitive);
}

// Reports the number of connected lines at the moment of the call, so callers change the state
// first.
void HFXLine::trackLineChanged()
{
    UserTracker::sharedTracker().track(
        std::make_shared<LineChangedEvent>(HFXLineManaging::current().connectedLinesCount()), false);
}

// At the line limit nothing is sent and the state to bring back is dropped, so
// hasStateToResurrect() turns false. If the peer has asked already, the request becomes an
// acceptance: ReceivedAuthorizationRequest aims for Standby, not RequestingAuthorization.
void HFXLine::requestAuth()
{
    m_state->userActed();
    if (HFXLineManaging::current().reachedMaxLinesInclSentRequests()) {
        m_state->clearResurrectionState();
        return;
    }
    if (m_state->valueState() == S::ReceivedAuthorizationRequest) {
        acceptAuth();
        return;
    }
    if (m_state->setValue(S::RequestingAuthorization, *this)) {
        if (auto link = _networkManager())
            link->requestAuth();
    }
}

void HFXLine::acceptAuth()
{
    m_state->userActed();
    if (HFXLineManaging::current().reachedMaxLinesInclSentRequests()) {
        m_state->clearResurrectionState();
        return;
    }
    if (m_state->setValue(S::Standby, *this)) {
        if (auto link = _networkManager())
            link->acceptAuth();
        trackLineChanged();
    }
}

void HFXLine::denyAuth()
{
    m_state->userActed();
    if (m_state->setValue(S::Available, *this)) {
        if (auto link = _networkManager())
            link->denyAuth();
    }
}

// Aims for Available as denyAuth() does, but sends a different message and also reports the line
// count.
void HFXLine::removeAuth()
{
    m_state->userActed();
    if (m_state->setValue(S::Available, *this)) {
        if (auto link = _networkManager())
            link->removeAuth();
        trackLineChanged();
    }
}

// Talking starts from two states: Standby goes to SendingPushToTalk, and ReceivingPushToTalk,
// where the peer is already talking, goes to SimultaneousPushToTalk. Other states return before
// audio or network are touched.
void HFXLine::startPushToTalk()
{
    const S current = m_state->valueState();
    S target;
    if (current == S::Standby)
        target = S::SendingPushToTalk;
    else if (current == S::ReceivingPushToTalk)
        target = S::SimultaneousPushToTalk;
    else
        return;
    if (m_state->setValue(target, *this)) {
        HFXAudioControllerFactory::setGlobalRecordState(true);
        _startTransmitAudio();
        if (auto link = _networkManager())
            link->startPushToTalk();
    }
    UserTracker::sharedTracker().startTimerLinePTTDuration(deviceIdText());
}

// Undoes just this side's half: SimultaneousPushToTalk goes back to ReceivingPushToTalk, as the
// peer is still talking, and SendingPushToTalk to Standby.
void HFXLine::endPushToTalk()
{
    const S current = m_state->valueState();
    S target;
    if (current == S::SendingPushToTalk)
        target = S::Standby;
    else if (current == S::SimultaneousPushToTalk)
        target = S::ReceivingPushToTalk;
    else
        return;
    if (m_state->setValue(target, *this)) {
        _stopTransmitAudio();
        if (auto link = _networkManager())
            link->endPushToTalk();
    }
    UserTracker::sharedTracker().trackLinePTTDuration(deviceIdText());
}

// One action with three meanings, chosen by the state: it withdraws this side's own permanent
// request, accepts the peer's, or ends a permanent connection that is running. In other states it
// changes nothing.
void HFXLine::acceptOrCancelPermanentRequest()
{
    m_state->userActed();
    const S current = m_state->valueState();
    switch (current) {
    case S::RequestingPermanent:
    case S::RequestingPermanentListenOnly:
        if (m_state->setValue(S::Standby, *this)) {
            if (auto link = _networkManager())
                link->cancelRequestPermanent();
        }
        return;
    case S::ReceivedPermanentRequest:
    case S::ReceivedPermanentRequestListenOnly: {
        // When the peer asked only to listen, this side becomes the sender, so
        // ReceivedPermanentRequestListenOnly leads to PermanentListenOnlySender. Audio is
        // transmitted in both cases.
        const bool listenOnly = current == S::ReceivedPermanentRequestListenOnly;
        if (m_state->setValue(listenOnly ? S::PermanentListenOnlySender : S::Permanent, *this)) {
            _startTransmitAudio();
            if (auto link = _networkManager())
                link->acceptPermanent();
            UserTracker::sharedTracker().startTimerLinePermanentDuration(deviceIdText(), listenOnly);
        }
        return;
    }
    case S::Permanent:
    case S::PermanentListenOnlySender:
    case S::PermanentListenOnlyListener:
        if (m_state->setValue(S::Standby, *this)) {
            // current still holds the state from before the change. A listener was not
            // transmitting for the permanent connection, so there is nothing to stop.
            if (current != S::PermanentListenOnlyListener)
                _stopTransmitAudio();
            if (auto link = _networkManager())
                link->endPermanent();
            UserTracker::sharedTracker().trackLinePermanentDuration(deviceIdText());
        }
        return;
    default:
        return;
    }
}

// Denies a permanent request if the peer has one open and otherwise makes one. It is ignored while
// the peer is talking, while this side's own request is open and while a permanent connection
// runs.
void HFXLine::requestOrDenyPermanentWithListenOnly(bool listenOnly)
{
    m_state->userActed();
    switch (m_state->valueState()) {
    case S::ReceivedPermanentRequest:
    case S::ReceivedPermanentRequestListenOnly:
        if (m_state->setValue(S::Standby, *this)) {
            if (auto link = _networkManager())
                link->denyPermanent();
        }
        return;
    case S::ReceivingPushToTalk:
    case S::RequestingPermanent:
    case S::Permanent:
    case S::RequestingPermanentListenOnly:
    case S::PermanentListenOnlySender:
    case S::PermanentListenOnlyListener:
        return;
    // The remaining states are not filtered here; the rules behind setValue() decide, and a
    // refusal sends nothing.
    default:
        if (m_state->setValue(listenOnly ? S::RequestingPermanentListenOnly : S::RequestingPermanent, *this)) {
            if (auto link = _networkManager())
                link->requestPermanentWithListenOnly(listenOnly);
        }
        return;
    }
}

QString HFXLine::description() const
{
    return QStringLiteral("<%1: 0x%2>")
        .arg(hfxQualifiedClassName(className()))
        .arg(quintptr(notificationObject()), 0, 16);
}
