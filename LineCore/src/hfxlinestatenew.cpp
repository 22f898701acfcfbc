/*
 * Holds the state of a line as a stored name, lets the rule inspector decide whether it may
 * change, and posts a notification when it does. Beside the current value it keeps a state to
 * bring back, read from a saved record once the device id is known and usable after the peer's
 * address has matched the saved one. The main path is setValue(): check, snapshot, change, save,
 * drop the state to bring back if it is reached or cancelled, then notify. Records are written and
 * removed on one serial queue, which the destructor drains if this object used it.
 */
#include <lines/core/hfxlinestatenew.h>

#include <lines/core/hfxlinestaterules.h>
#include <lines/core/hfxlinestatepersistent.h>
#include <lines/core/hfxlinestateui.h>
#include <platform/hfxsystemlog.h>
#include <lines/core/linenotificationconstants.h>

#include "linetracking.h"

#include <platform/clock.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/serialqueue.h>

#include <QVariantMap>

namespace {

using S = HFXLineState;

bool isOneOf(HFXLineState state, std::initializer_list<HFXLineState> states)
{
    for (HFXLineState candidate : states) {
        if (candidate == state)
            return true;
    }
    return false;
}

} // namespace

// Instances have to be owned by a shared_ptr: setDisabled(), setMuted() and postStateChange() call
// shared_from_this(), which throws std::bad_weak_ptr otherwise.
std::shared_ptr<HFXLineStateNew> HFXLineStateNew::create()
{
    return std::shared_ptr<HFXLineStateNew>(new HFXLineStateNew);
}

HFXLineStateNew::HFXLineStateNew()
    : m_value(hfxLineStateName(S::Initialized)),
      m_valuePrevious(hfxLineStateName(S::Initialized)),
      m_resurrectionValue(hfxLineStateName(S::NoState))
{
}

// What it queued still runs before it goes, so no requested save is lost.
HFXLineStateNew::~HFXLineStateNew()
{
    drainPersistentQueue();
}

const QString& HFXLineStateNew::persistentQueueLabel()
{
    static const QString label = hfx::notification::kPersistentStateQueueLabel;
    return label;
}

// The queue is not deleted, so it still exists for a line destroyed during program exit. Asking
// for it sets m_queueUsed, which tells drainPersistentQueue() that work of this object may be
// waiting.
hfx::SerialQueue& HFXLineStateNew::persistentQueue()
{
    // One queue for every line: the saves keep their order, and a line costs no thread of its own.
    static hfx::SerialQueue* queue = new hfx::SerialQueue(persistentQueueLabel());
    m_queueUsed = true;
    return *queue;
}

// As the queue is shared, the wait can also cover saves of other lines; an object that queued
// nothing skips it.
void HFXLineStateNew::drainPersistentQueue()
{
    if (m_queueUsed)
        persistentQueue().drain();
}

QString HFXLineStateNew::description() const
{
    return QStringLiteral("<HARPFOX.HFXLineStateNew: 0x%1>")
        .arg(static_cast<qulonglong>(reinterpret_cast<quintptr>(this)), 0, 16);
}

QString HFXLineStateNew::value() const { return m_value; }
QString HFXLineStateNew::valuePrevious() const { return m_valuePrevious; }
QString HFXLineStateNew::resurrectionValue() const { return m_resurrectionValue; }
HFXLineState HFXLineStateNew::valueState() const { return HFXLineStateInspector::stateFromName(value()); }
HFXLineState HFXLineStateNew::valuePreviousState() const
{
    return HFXLineStateInspector::stateFromName(valuePrevious());
}
HFXLineState HFXLineStateNew::resurrectionValueState() const
{
    return HFXLineStateInspector::stateFromName(resurrectionValue());
}
bool HFXLineStateNew::isDisabled() const { return m_isDisabled; }
bool HFXLineStateNew::isMuted() const { return m_isMuted; }

// Sets the value directly, not through setValue(): the change rules are not asked, no record is
// saved or cleared, and valuePrevious() stays as it was.
void HFXLineStateNew::setDisabled(bool disabled, HFXStatefulLine& line)
{
    if (disabled == isDisabled())
        return;
    if (disabled) {
        // Has to happen before the value is overwritten. A line disabled in Permanent drops to
        // Standby but keeps Permanent as the state to bring back, which hasStateToResurrect() can
        // report once the line is enabled again.
        if (isResurrectionState())
            m_resurrectionValue = value();
        // isConnectedState() still judges the old value here: SendingPushToTalk falls back to
        // Standby, RequestingAuthorization to Available.
        m_value = hfxLineStateName(isConnectedState() ? S::Standby : S::Available);
        line._stopTransmitAudio();
        const QString deviceId = line.deviceIdText();
        if (!deviceId.isEmpty())
            hfxTrackLineDurationsEnded(deviceId);
    }
    m_isDisabled = disabled;
    const std::shared_ptr<HFXLineStateNew> self = shared_from_this();
    postStateChange(line, self);
}

void HFXLineStateNew::setMuted(bool muted, HFXStatefulLine& line)
{
    if (muted == isMuted())
        return;
    m_isMuted = muted;
    // Muting leaves the state value alone, so the notification carries this same object as old and
    // new.
    const std::shared_ptr<HFXLineStateNew> self = shared_from_this();
    postStateChange(line, self);
}

void HFXLineStateNew::postStateChange(HFXStatefulLine& line, const std::shared_ptr<HFXLineStateNew>& old)
{
    const QVariantMap userInfo{
        {QStringLiteral("old"), QVariant::fromValue(old)},
        {QStringLiteral("new"), QVariant::fromValue(shared_from_this())},
    };
    hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineDidChangeState,
                                                  line.notificationObject(), userInfo);
}

bool HFXLineStateNew::isPushToTalkState() const
{
    return isOneOf(valueState(), {S::SendingPushToTalk, S::ReceivingPushToTalk, S::SimultaneousPushToTalk});
}

bool HFXLineStateNew::isPermanentState() const
{
    return isOneOf(valueState(), {S::Permanent, S::PermanentListenOnlySender, S::PermanentListenOnlyListener});
}

bool HFXLineStateNew::isConnectedState() const
{
    // Relies on the order of the tags. By the table of stored names Standby is 5 and
    // PermanentListenOnlyListener 15, so Initialized at 16 and NoState at 17 fall outside. A new
    // connected state has to be placed inside this range.
    const auto tag = hfxLineStateTag(valueState());
    return tag >= hfxLineStateTag(S::Standby) && tag <= hfxLineStateTag(S::PermanentListenOnlyListener);
}

// Push to talk and a received permanent request are connected but left out, so
// saveStateForResurrecting() keeps the earlier record for them: going from Standby to
// SendingPushToTalk leaves Standby saved.
bool HFXLineStateNew::isResurrectionState() const
{
    return isOneOf(valueState(), {S::RequestingAuthorization, S::Standby, S::RequestingPermanent, S::Permanent,
                                  S::RequestingPermanentListenOnly, S::PermanentListenOnlySender,
                                  S::PermanentListenOnlyListener});
}

bool HFXLineStateNew::isResurrectionStatePermanent() const
{
    return isOneOf(resurrectionValueState(), {S::RequestingPermanent, S::Permanent, S::RequestingPermanentListenOnly,
                                              S::PermanentListenOnlySender, S::PermanentListenOnlyListener});
}

// Tells that the wish for the saved state has ended: the peer denied authorization, or a permanent
// request fell back to Standby without becoming permanent.
bool HFXLineStateNew::isStateACancelResurrectionState() const
{
    const S state = valueState();
    if (state == S::ReceivedAuthorizationDenied)
        return true;
    return state == S::Standby &&
           isOneOf(valuePreviousState(), {S::RequestingPermanentListenOnly, S::RequestingPermanent});
}

bool HFXLineStateNew::isConnectedAndNotRemovable() const
{
    return isOneOf(valueState(), {S::ReceivedPermanentRequest, S::Permanent, S::ReceivedPermanentRequestListenOnly,
                                  S::PermanentListenOnlySender, S::PermanentListenOnlyListener});
}

// Means that the peer has asked and waits for an answer; a request made by this side counts as
// available instead.
bool HFXLineStateNew::isRequestingState() const { return valueState() == S::ReceivedAuthorizationRequest; }

bool HFXLineStateNew::isAvailableState() const
{
    return isOneOf(valueState(), {S::Available, S::RequestingAuthorization, S::AuthorizationDenied,
                                  S::ReceivedAuthorizationDenied});
}

bool HFXLineStateNew::isRequestAuthorizationAllowed() const
{
    return !isDisabled() && valueState() != S::RequestingAuthorization;
}

bool HFXLineStateNew::isRequestOrDenyPermanentAllowed() const
{
    return !isDisabled() && !isMuted() && !isPermanentState();
}

// A saved state stays hidden while its address check is Pending or Held, and also while the line
// is disabled.
bool HFXLineStateNew::hasStateToResurrect() const
{
    return resurrectionValueState() != S::NoState && m_resurrect && !isDisabled() &&
           m_savedCheck == SavedCheck::None;
}

bool HFXLineStateNew::hasChangedCategoryConnected(const HFXLineStateNew& other) const
{
    return isConnectedState() != other.isConnectedState();
}

bool HFXLineStateNew::hasChangedCategoryAvailable(const HFXLineStateNew& other) const
{
    return isAvailableState() != other.isAvailableState();
}

bool HFXLineStateNew::hasChangedCategoryRequesting(const HFXLineStateNew& other) const
{
    return isRequestingState() != other.isRequestingState();
}

// RequestingAuthorization to Standby changes category, from available to connected; Standby to
// Permanent does not, as both are connected.
bool HFXLineStateNew::hasChangedCategory(const HFXLineStateNew& other) const
{
    return hasChangedCategoryConnected(other) || hasChangedCategoryAvailable(other) ||
           hasChangedCategoryRequesting(other);
}

bool HFXLineStateNew::isStateChangeAllowed(const QString& newStateName) const
{
    return HFXLineStateInspector::allowStateChange(value(), newStateName);
}

bool HFXLineStateNew::canChangeToState(HFXLineState newState) const
{
    return isStateChangeAllowed(hfxLineStateName(newState));
}

// Returns false for the state the line already has and for one the rules refuse. Nothing changes
// then and no notification is posted, and HFXLine relies on this to send the peer nothing.
bool HFXLineStateNew::setValue(HFXLineState newState, HFXStatefulLine& line)
{
    if (newState == valueState())
        return false;
    // A peer can repeat a change at will (add, deny, add, ...), and lines come and go as often as
    // peers connect: the same change of any line is counted. Counted by its two states alone, as
    // the line names this object by its address, which a new object may take over.
    const QString change = QStringLiteral("[") + description() + QStringLiteral("] New State: ") +
                           hfxLineStateName(newState) + QStringLiteral(" || Old State: ") + value();
    HFXLog::systemRepeated(QStringLiteral("lineState.change ") + value() + QStringLiteral(" -> ") + hfxLineStateName(newState),
                           change);
    if (!canChangeToState(newState))
        return false;
    // Taken before a field changes, because observers receive it as the "old" state.
    const std::shared_ptr<HFXLineStateNew> snapshot = copy();
    // Must be set before the cancel check below: RequestingPermanent to Standby counts as a cancel
    // only if the previous value is already in place.
    m_valuePrevious = m_value;
    m_value = hfxLineStateName(newState);
    saveStateForResurrecting(line.deviceIdText(), line);
    // The state to bring back is dropped once the line has reached it, or when the request for it
    // was denied or withdrawn, so that it is not tried again.
    if (hasStateToResurrect()) {
        if (valueState() == resurrectionValueState())
            clearResurrectionState();
        if (isStateACancelResurrectionState())
            clearResurrectionState();
    }
    postStateChange(line, snapshot);
    return true;
}

void HFXLineStateNew::clearResurrectionState()
{
    m_resurrectionValue = hfxLineStateName(S::NoState);
}

void HFXLineStateNew::saveStateForResurrecting(const QString& deviceId, HFXStatefulLine& line)
{
    // Without a device id there is no record to write or remove; a held record stays as it is.
    if (!m_resurrect || deviceId.isEmpty() || m_savedCheck != SavedCheck::None)
        return;
    // A line that is neither connected nor asking to be has nothing to bring back, so its record
    // is removed.
    if (!isConnectedState() && valueState() != S::RequestingAuthorization) {
        persistentQueue().async([deviceId] { HFXLineStatePersistent::clearStateModel(deviceId); });
        return;
    }
    if (isResurrectionState()) {
        // The job gets copies, so the queue works without this object or the line, which may
        // change in the meantime.
        const QString stateName = value();
        const float volume = line.volume();
        const QString address = m_peerAddress;
        persistentQueue().async([deviceId, stateName, volume, address] {
            HFXLineStatePersistent::saveStateModel(deviceId, stateName, volume, address);
        });
    }
}

// Sets up what to bring back and leaves the current value alone; reaching the saved state still
// takes a later setValue().
void HFXLineStateNew::initLastPersistantState(const QString& deviceId, HFXStatefulLine& line)
{
    if (!m_resurrect || deviceId.isEmpty())
        return;
    // The factor 1000 turns seconds into milliseconds: an interval of 60 puts the cut-off 60,000
    // ms before now. A record saved exactly at the cut-off already counts as expired.
    const QDateTime cutOff = hfx::Clock::wallNow().addMSecs(
        -static_cast<qint64>(HFXLineStatePersistent::kExpiryInterval * 1000.0));
    bool expired = false;
    for (const HFXLineStatePersistentModel& record : HFXLineStatePersistent::loadResurrectionArray()) {
        if (record.dateTimeSaved <= cutOff) {
            // Too old to bring back, also while the app has been running since it was saved.
            expired = true;
            continue;
        }
        if (record.deviceId != deviceId)
            continue;
        HFXLog::console(QStringLiteral("[HFXLineState] Resurrection: Restoring ") + deviceId +
                        QStringLiteral(" to State(") + record.value + QStringLiteral(")"));
        m_resurrectionValue = record.value;
        m_savedAddress = record.address;
        // Until the address is checked, Pending hides the state from hasStateToResurrect() and
        // stops saveStateForResurrecting() from touching the record.
        m_savedCheck = SavedCheck::Pending;
        HFXLog::system(QString::asprintf("Reset Volume to %f", static_cast<double>(record.volume)));
        line.setVolume(record.volume);
    }
    // The job gets the same cut-off that was used above, so time passing in the queue does not
    // widen what expires.
    if (expired)
        persistentQueue().async([cutOff] { HFXLineStatePersistent::clearResurrectionState(cutOff); });
    // Settles the check now if the peer's address came before the device id; otherwise
    // setPeerAddress() does it later.
    checkSavedAddress();
}

void HFXLineStateNew::setPeerAddress(const QString& address)
{
    // An empty address is ignored, so it does not wipe one that is already known.
    if (address.isEmpty() || address == m_peerAddress)
        return;
    m_peerAddress = address;
    checkSavedAddress();
}

void HFXLineStateNew::checkSavedAddress()
{
    if (m_savedCheck != SavedCheck::Pending || m_peerAddress.isEmpty())
        return;
    // A record saved without an address cannot match and is held back like one from a different
    // address.
    if (!m_savedAddress.isEmpty() && HFXLineStatePersistent::sameAddress(m_savedAddress, m_peerAddress)) {
        m_savedCheck = SavedCheck::None;
        return;
    }
    // A device id alone brings nothing back: the line waits for the user.
    HFXLog::consoleRepeated(QStringLiteral("resurrection.otherAddress"),
                            QStringLiteral("[HFXLineState] Resurrection: not restoring State(") + m_resurrectionValue +
                                QStringLiteral("), the peer came from another address than it was saved with"));
    // Comes after the log call, which still reads the value. Held then keeps later state changes
    // from overwriting or removing the saved record until userActed() lifts it.
    clearResurrectionState();
    m_savedCheck = SavedCheck::Held;
}

// The user's own action outranks the saved state: an open check is dropped together with its
// state, and saving works again. Callers run it before setValue(), or that change would not be
// saved. A state whose address already matched is kept.
void HFXLineStateNew::userActed()
{
    if (m_savedCheck == SavedCheck::Pending)
        clearResurrectionState();
    m_savedCheck = SavedCheck::None;
}

QColor HFXLineStateNew::getBackgroundColor() const
{
    return HFXLineStateUI::backgroundColorForState(value(), isMuted(), isDisabled());
}

QColor HFXLineStateNew::getFontColor() const
{
    return HFXLineStateUI::fontColorForState(value(), isMuted(), isDisabled());
}

QImage HFXLineStateNew::getStateIndicatorImage() const
{
    return HFXLineStateUI::indicatorImageForState(value(), isMuted(), isDisabled());
}

// The previous value is not copied and stays Initialized in the snapshot, so valuePrevious() there
// says nothing about the line. The category comparisons use the current value alone and work on
// it.
std::shared_ptr<HFXLineStateNew> HFXLineStateNew::copy() const
{
    std::shared_ptr<HFXLineStateNew> snapshot = create();
    snapshot->m_value = m_value;
    snapshot->m_resurrectionValue = m_resurrectionValue;
    snapshot->m_isDisabled = m_isDisabled;
    snapshot->m_isMuted = m_isMuted;
    return snapshot;
}
