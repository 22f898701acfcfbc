/*
 * Joins several lines into one that the user talks to and hears as a single line. Pushing to talk,
 * audio and volume go out from the group to its members; the members' state and note notifications
 * come back and set the group's state, role text and reach. Saved member ids outlast the members,
 * so a line that connects later is taken back in. Membership changes that should last are written
 * to the persistent entry. The manager part creates, restores and drops groups, and stopObserving
 * must come before a group is given up, because it ends both the listening and the saving.
 */
#include <lines/core/groupline.h>

#include <lines/core/hfxgrouplinepersistent.h>
#include <lines/core/linenotificationconstants.h>

#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/uuid.h>

#include <QVariant>

#include <algorithm>

using S = HFXLineState;

GroupLine::GroupLine(const QString& groupName, const QUuid& groupId, const QList<QUuid>& ressurectLineIds,
                     LineLookup lookup)
    : m_groupId(groupId), m_ressurectLineIds(ressurectLineIds), m_lookup(std::move(lookup))
{
    setCapabilities({QStringLiteral("ptt")});
    // Set before the name, because setDisplayName saves the group and saveMembersToRessurect does
    // nothing while this is false.
    m_observing = true;
    setDisplayName(groupName);
    // Walks through the states in order to reach Standby, since each change is checked against the
    // state before it.
    for (S step : {S::Available, S::RequestingAuthorization, S::Standby})
        state()->setValue(step, *this);
    // Listens to every line, not just members, because a saved member that connects is not in the
    // list yet. The handler sorts them out.
    m_stateObservation = hfx::ObserverToken::observe(
        LineNotificationConstants().HFXLineDidChangeState, nullptr,
        [this](const hfx::Notification& notification) { groupMemberStateChanged(notification); });
    // A member's link going quiet or being heard again changes who hears the group.
    m_noteObservation = hfx::ObserverToken::observe(
        LineNotificationConstants().HFXLineDidChangePeerNote, nullptr, [this](const hfx::Notification& notification) {
            if (m_observing && notification.object != notificationObject() && memberForObject(notification.object))
                updateReach();
        });
    // No members have been added yet, so the group starts out disabled and quiet.
    updateReach();
}

GroupLine::~GroupLine() = default;

QString GroupLine::deviceIdText() const
{
    return hfx::Uuid::toString(m_groupId);
}

void GroupLine::setDisplayName(const QString& name)
{
    HFXLine::setDisplayName(name);
    saveMembersToRessurect();
}

void GroupLine::setVolume(float volume)
{
    m_volume = volume;
    const HFXLineList members = m_lines;
    for (const auto& member : members)
        member->setVolume(volume);
}

void GroupLine::setPreMuteVolume(float volume)
{
    m_preMuteVolume = volume;
    const HFXLineList members = m_lines;
    for (const auto& member : members)
        member->setVolume(volume);
}

void GroupLine::_startTransmitAudio()
{
    const HFXLineList members = m_lines;
    for (const auto& member : members)
        member->_startTransmitAudio();
}

void GroupLine::_stopTransmitAudio()
{
    const HFXLineList members = m_lines;
    for (const auto& member : members)
        member->_stopTransmitAudio();
}

void GroupLine::startPushToTalk()
{
    const S current = state()->valueState();
    S target;
    if (current == S::Standby)
        target = S::SendingPushToTalk;
    else if (current == S::ReceivingPushToTalk)
        target = S::SimultaneousPushToTalk;
    else
        return;
    // The group changes first: if its own change is refused, no member starts to transmit.
    if (!state()->setValue(target, *this))
        return;
    // A copy, because each member's state change comes back to groupMemberStateChanged, which can
    // take members out of m_lines during the loop.
    const HFXLineList members = m_lines;
    for (const auto& member : members)
        member->startPushToTalk();
}

void GroupLine::endPushToTalk()
{
    const S current = state()->valueState();
    S target;
    if (current == S::SendingPushToTalk)
        target = S::Standby;
    else if (current == S::SimultaneousPushToTalk)
        target = S::ReceivingPushToTalk;
    else
        return;
    // Again the group goes first. A member falling back to Standby then meets a group that has
    // already ended its own talking.
    if (!state()->setValue(target, *this))
        return;
    const HFXLineList members = m_lines;
    for (const auto& member : members)
        member->endPushToTalk();
}

const QString& GroupLine::roleTextTalking()
{
    static const QString text = QStringLiteral(" talking\u2026");
    return text;
}

const QString& GroupLine::roleTextMultipleTalking()
{
    static const QString text = QStringLiteral("Multiple talking\u2026");
    return text;
}

// Asks first and leaves the state alone when the change is not allowed; callers are not told.
void GroupLine::changeStateIfAllowed(S target)
{
    if (state()->canChangeToState(target))
        state()->setValue(target, *this);
}

// Rebuilds the role text from the members' present states: one talker gives "Desk talking…", two
// or more the common text, none an empty one. It also puts the group back to receiving while
// someone talks, which the Standby case of groupMemberStateChanged relies on.
void GroupLine::updateRoleName()
{
    int talking = 0;
    QString talker;
    const HFXLineList members = m_lines;
    for (const auto& member : members) {
        const S memberState = member->state()->valueState();
        if (memberState != S::ReceivingPushToTalk && memberState != S::SimultaneousPushToTalk)
            continue;
        talker = member->displayName();
        // Two are enough to choose the common text. The name is used only for a count of one, so
        // it is then that talker's.
        if (++talking == 2)
            break;
    }
    if (talking >= 1)
        changeStateIfAllowed(S::ReceivingPushToTalk);
    if (talking == 1)
        HFXLine::setRoleName(talker + roleTextTalking());
    else if (talking == 2)
        HFXLine::setRoleName(roleTextMultipleTalking());
    else
        HFXLine::setRoleName(QString());
}

bool GroupLine::anyMemberReceiving() const
{
    for (const auto& member : m_lines) {
        const S memberState = member->state()->valueState();
        if (memberState == S::ReceivingPushToTalk || memberState == S::SimultaneousPushToTalk)
            return true;
    }
    return false;
}

bool GroupLine::isMember(const std::shared_ptr<HFXLine>& line) const
{
    return m_lines.contains(line);
}

// The pointer is only compared, never followed, so it may belong to any object.
std::shared_ptr<HFXLine> GroupLine::memberForObject(const void* object) const
{
    for (const auto& member : m_lines)
        if (member->notificationObject() == object)
            return member;
    return nullptr;
}

void GroupLine::groupMemberStateChanged(const hfx::Notification& notification)
{
    // The group's own changes arrive here as well and must be skipped, or it would react to
    // itself.
    if (!m_observing || !notification.object || notification.object == notificationObject())
        return;
    if (const std::shared_ptr<HFXLine> member = memberForObject(notification.object)) {
        switch (member->state()->valueState()) {
        case S::Available:
            // A member back at Available has left. Its saved id stays, so it is taken in again
            // when it reconnects. removeLines has already updated the reach, hence the early
            // return.
            removeLines({member});
            memberLeft();
            return;
        case S::SendingPushToTalk:
        // The user's own talking changes neither the role text nor the group's state.
        case S::SimultaneousPushToTalk:
            break;
        case S::ReceivingPushToTalk:
            changeStateIfAllowed(S::ReceivingPushToTalk);
            updateRoleName();
            break;
        default:
            // Standby first, then a recount. If A and B talk and A stops, the group goes to
            // Standby, and updateRoleName finds B, sets it back to receiving and names B.
            changeStateIfAllowed(S::Standby);
            updateRoleName();
            break;
        }
        // The change may be the member's time-out or its return.
        updateReach();
        return;
    }
    if (m_ressurectLineIds.isEmpty() || !m_lookup)
        return;
    const std::shared_ptr<HFXLine> line = m_lookup(notification.object);
    if (!line || !line->state()->isConnectedState())
        return;
    const std::optional<QUuid> id = line->deviceId();
    if (!id)
        return;
    for (const QUuid& saved : m_ressurectLineIds) {
        // Checked on each pass, because addLines posts a notification and a receiver may drop this
        // group meanwhile.
        if (!m_observing)
            return;
        if (saved != *id)
            continue;
        addLines({line});
        // A replaced member's new line goes back to where the old one stood.
        if (const auto place = m_places.constFind(*id); place != m_places.constEnd()) {
            const qsizetype at = m_lines.indexOf(line);
            // With A, B, C and B replaced, place 1 is kept; the new B is appended at 2 and moved
            // to 1. If the list has shrunk so far that the line stands at or before its old place,
            // it stays there.
            if (at > *place)
                m_lines.move(at, *place);
            m_places.erase(place);
        }
    }
}

// Call it once the member is out of m_lines, or that member would still count as talking.
void GroupLine::memberLeft()
{
    // The member that left may have been the one talking.
    if (state()->valueState() == S::ReceivingPushToTalk && !anyMemberReceiving())
        changeStateIfAllowed(S::Standby);
    updateRoleName();
}

// Takes the old line out but remembers its index and id, so that groupMemberStateChanged lets the
// new line with the same id in when it connects. A null line, one without an id or a non-member
// changes nothing.
void GroupLine::memberReplaced(const std::shared_ptr<HFXLine>& old)
{
    const qsizetype at = m_lines.indexOf(old);
    const std::optional<QUuid> id = old ? old->deviceId() : std::nullopt;
    if (at < 0 || !id)
        return;
    m_places.insert(*id, at);
    if (!m_ressurectLineIds.contains(*id))
        m_ressurectLineIds.append(*id);
    removeLines({old});
    memberLeft();
}

void GroupLine::addLines(const HFXLineList& lines)
{
    for (const auto& line : lines) {
        if (!line)
            continue;
        const std::optional<QUuid> id = line->deviceId();
        // Collected first, because removing inside the loop would change the list being walked.
        HFXLineList replaced;
        for (const auto& member : m_lines)
            if (member != line && member->deviceId() == id)
                replaced.append(member);
        // Uses removeMembers, not removeLines: the reach is updated only after the new line is in,
        // so replacing the sole member does not disable the group in between.
        for (const auto& member : replaced)
            removeMembers({member});
        if (!isMember(line))
            m_lines.append(line);
    }
    updateReach();
    hfx::NotificationCenter::defaultCenter().post(GroupLineNotificationConstants().GroupLineDidAddNewLines,
                                                  notificationObject());
    saveMembersToRessurect();
}

// For members that leave by themselves. The saved entry is not rewritten, unlike in
// removeLinesByUser.
void GroupLine::removeLines(const HFXLineList& lines)
{
    removeMembers(lines);
    updateReach();
}

void GroupLine::removeMembers(const HFXLineList& lines)
{
    for (const auto& line : lines)
        m_lines.removeOne(line);
    hfx::NotificationCenter::defaultCenter().post(GroupLineNotificationConstants().GroupLineDidRemoveLines,
                                                  notificationObject(),
                                                  {{QStringLiteral("lines"), QVariant::fromValue(lines)}});
}

// A group whose saved members are all away still counts as having members.
bool GroupLine::hasNoMembers() const
{
    return m_lines.isEmpty() && m_ressurectLineIds.isEmpty();
}

// True as soon as one saved id has no present member: saved A and B with only A present gives
// true. Without saved ids it is false.
bool GroupLine::waitsForSavedMembers() const
{
    for (const QUuid& saved : m_ressurectLineIds) {
        const bool back = std::any_of(m_lines.cbegin(), m_lines.cend(),
                                      [&](const std::shared_ptr<HFXLine>& member) { return member->deviceId() == saved; });
        if (!back)
            return true;
    }
    return false;
}

// The group is enabled when at least one member is, and heard when at least one enabled member's
// link is not quiet. One disabled and one enabled but quiet member give an enabled, quiet group;
// no members give a disabled, quiet one.
void GroupLine::updateReach()
{
    if (!m_observing)
        return;
    bool reachable = false;
    bool heard = false;
    for (const auto& member : m_lines) {
        if (member->state()->isDisabled())
            continue;
        reachable = true;
        heard = heard || !member->isLinkQuiet();
    }
    // Disabling first: it moves the group to Standby, and the note follows the flags.
    state()->setDisabled(!reachable, *this);
    setLinkQuiet(!heard);
}

void GroupLine::removeLinesByUser(const HFXLineList& lines)
{
    // The ids go first, or saveMembersToRessurect would write them back as members still awaited.
    // The lines must not be null.
    for (const auto& line : lines)
        if (const std::optional<QUuid> id = line->deviceId())
            m_ressurectLineIds.removeAll(*id);
    removeLines(lines);
    saveMembersToRessurect();
}

void GroupLine::saveMembersToRessurect()
{
    // A dropped group must not write its entry again after removeGroup has deleted it.
    if (!m_observing)
        return;
    QList<QUuid> ids;
    for (const auto& member : m_lines)
        if (const std::optional<QUuid> id = member->deviceId())
            ids.append(*id);
    // Saved members that have not come back yet stay in the entry: the group takes them back
    // whenever they connect, and would otherwise forget them at the next launch.
    for (const QUuid& saved : m_ressurectLineIds)
        if (!ids.contains(saved))
            ids.append(saved);
    HFXGroupLinePersistent::saveGroup(displayName(), m_groupId, ids);
}

// The flag is cleared along with the tokens because a handler may be running at this moment; its
// loop checks the flag and ends.
void GroupLine::stopObserving()
{
    m_observing = false;
    m_stateObservation = hfx::ObserverToken();
    m_noteObservation = hfx::ObserverToken();
}

// The manager's group operations.

HFXLineManagerGroups::HFXLineManagerGroups(Hooks hooks) : m_hooks(std::move(hooks)) {}

// A group may still be held elsewhere and would otherwise go on listening and saving after the
// manager is gone.
HFXLineManagerGroups::~HFXLineManagerGroups()
{
    for (const auto& group : m_groups)
        group->stopObserving();
}

const QString& HFXLineManagerGroups::didCreateNewGroup()
{
    static const QString name = hfx::notification::kLineManagerNewGroup;
    return name;
}

const QString& HFXLineManagerGroups::didDeleteGroup()
{
    static const QString name = hfx::notification::kLineManagerDelGroup;
    return name;
}

void HFXLineManagerGroups::initGroups()
{
    const QList<HFXGroupLinePersistentModel> saved = HFXGroupLinePersistent::loadResurrectedGroups();
    // Groups already present are skipped, so a second call does not double them.
    for (const HFXGroupLinePersistentModel& group : saved)
        if (!groupExistsWithDeviceId(group.deviceId))
            createGroup(group.groupName, group.deviceId, group.lines);
}

bool HFXLineManagerGroups::groupExistsWithDeviceId(const QUuid& id) const
{
    for (const auto& group : m_groups)
        if (group->deviceId() == id)
            return true;
    return false;
}

std::shared_ptr<GroupLine> HFXLineManagerGroups::createGroup(const QString& name, const QUuid& groupId,
                                                             const QList<QUuid>& ids)
{
    auto group = std::make_shared<GroupLine>(name, groupId, ids, m_hooks.lookup);
    m_groups.append(group);
    const HFXLineList connected = m_hooks.connectedLines ? m_hooks.connectedLines() : HFXLineList();
    // Walks the ids, not the connected lines, so members keep the saved order: ids A, B with B, A
    // connected give A, B. Ids without a connected line wait in the group.
    for (const QUuid& id : ids) {
        for (const auto& line : connected) {
            if (line && line->deviceId() == id) {
                group->addLines({line});
                break;
            }
        }
    }
    hfx::NotificationCenter::defaultCenter().post(didCreateNewGroup(), m_hooks.manager);
    return group;
}

// Needs a valid index. The group stops observing before the notification, and travels in it
// because it is no longer in the list. The saved entry stays; only removeGroup deletes it.
void HFXLineManagerGroups::dropGroup(qsizetype index)
{
    const std::shared_ptr<GroupLine> group = m_groups.takeAt(index);
    group->stopObserving();
    hfx::NotificationCenter::defaultCenter().post(
        didDeleteGroup(), m_hooks.manager,
        {{QStringLiteral("group"), QVariant::fromValue(std::static_pointer_cast<HFXLine>(group))}});
}

void HFXLineManagerGroups::removeGroup(const std::shared_ptr<GroupLine>& groupToRemove)
{
    // A copy: the caller's reference may be the list's own element.
    const std::shared_ptr<GroupLine> group = groupToRemove;
    if (!group)
        return;
    const qsizetype index = m_groups.lastIndexOf(group);
    if (index >= 0)
        dropGroup(index);
    else
        group->stopObserving();
    HFXGroupLinePersistent::deleteGroup(group->groupId());
}

// The saved entries remain, so initGroups can bring the groups back. Taking the first until none
// is left tolerates receivers that change the list.
void HFXLineManagerGroups::removeAllGroups()
{
    while (!m_groups.isEmpty())
        dropGroup(0);
}

void HFXLineManagerGroups::lineReplaced(const std::shared_ptr<HFXLine>& old)
{
    // A copy, because memberReplaced posts notifications whose receivers may add or drop groups.
    const QList<std::shared_ptr<GroupLine>> groups = m_groups;
    for (const auto& group : groups)
        group->memberReplaced(old);
}
