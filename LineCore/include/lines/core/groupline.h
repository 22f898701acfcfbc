#pragma once
// A group line: an ordered set of member lines that takes the user's push-to-talk and volume to
// every member, follows its members' states (ReceivingPushToTalk while any member receives), names
// who is talking in its role, and keeps its saved entry (name, id, member ids). It has no peer and
// no control link. A group that no member hears is shown as a line without connection is: its
// link is quiet while no member is heard, and it is disabled while none is reachable at all (no
// member, or every member timed out). Main thread only.
#include <lines/core/hfxline.h>
#include <platform/notificationnames.h>

#include <QHash>

#include <QList>
#include <QMetaType>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

using HFXLineList = QList<std::shared_ptr<HFXLine>>;

class GroupLineNotificationConstants {
public:
    // Object: the group; no userInfo.
    const QString GroupLineDidAddNewLines = hfx::notification::kGroupLineNewLines;
    // Object: the group; userInfo "lines": the HFXLineList passed to removeLines.
    const QString GroupLineDidRemoveLines = hfx::notification::kGroupLineDelLines;
    // Posted by the screens when the user asks a group for a permanent line; never by a group.
    const QString GroupLineDidPermanentRequest = hfx::notification::kGroupLinePermanentRequest;
};

class GroupLine : public HFXLine {
public:
    // The line behind a notification's object, or nullptr; lets a group take back a line with one
    // of its saved ids. Without one, only members are recognised.
    using LineLookup = std::function<std::shared_ptr<HFXLine>(const void* object)>;

    // A group in Standby without members, saved at once. ressurectLineIds: the ids of lines the
    // group takes back whenever one of them, not being a member, is seen in a connected state.
    GroupLine(const QString& groupName, const QUuid& groupId, const QList<QUuid>& ressurectLineIds,
              LineLookup lookup = {});
    ~GroupLine() override;

    // The group id; assignments are ignored.
    std::optional<QUuid> deviceId() const override { return m_groupId; }
    void setDeviceId(const std::optional<QUuid>&) override {}
    QString deviceIdText() const override;
    // The base assignment, then the saved entry is written (also for the same name).
    void setDisplayName(const QString& name) override;

    float volume() const override { return m_volume; }
    // Stored and handed to every member's volume.
    void setVolume(float volume) override;
    float preMuteVolume() const override { return m_preMuteVolume; }
    // Stored and handed to every member's volume (not their pre-mute volume).
    void setPreMuteVolume(float volume) override;

    void _startTransmitAudio() override;
    void _stopTransmitAudio() override;
    // Changes the group's state; only when the change is made, every member is asked.
    void startPushToTalk() override;
    void endPushToTalk() override;

    const QUuid& groupId() const { return m_groupId; }
    const QList<QUuid>& ressurectLineIds() const { return m_ressurectLineIds; }
    const HFXLineList& lines() const { return m_lines; }
    // Replaces the members without notification or saving.
    void setLines(const HFXLineList& lines) { m_lines = lines; }

    void updateRoleName();
    // Each line replaces a member with its device id and goes to the end (a member keeps its
    // place); then hfx::notification::kGroupLineNewLines is posted and the group saved, also for none.
    void addLines(const HFXLineList& lines);
    // Removes those that are members, posts hfx::notification::kGroupLineDelLines; does not save.
    void removeLines(const HFXLineList& lines);
    // The user's removal: the lines leave, are no longer taken back when they return, and the
    // saved entry is written without them.
    void removeLinesByUser(const HFXLineList& lines);
    // Writes name, id and member ids (followed by saved ids not yet back) to the saved groups.
    void saveMembersToRessurect();
    // A member whose line was replaced by a new line of the same peer: it leaves, and the new
    // line takes its place once it is connected.
    void memberReplaced(const std::shared_ptr<HFXLine>& old);

    // No member, and no saved member to wait for.
    bool hasNoMembers() const;
    // A saved member is not back yet.
    bool waitsForSavedMembers() const;

    // The manager calls this when it lets the group go: it stops following the lines and never
    // writes its saved entry again.
    void stopObserving();
    bool isObserving() const { return m_observing; }

    static const QString& roleTextTalking();
    static const QString& roleTextMultipleTalking();

protected:
    QString className() const override { return QStringLiteral("GroupLine"); }

private:
    void groupMemberStateChanged(const hfx::Notification& notification);
    bool isMember(const std::shared_ptr<HFXLine>& line) const;
    bool anyMemberReceiving() const;
    std::shared_ptr<HFXLine> memberForObject(const void* object) const;
    void changeStateIfAllowed(HFXLineState state);
    void memberLeft();
    // removeLines without looking at who is left to hear the group.
    void removeMembers(const HFXLineList& lines);
    // The quiet and disabled flags from the members: quiet while none is heard, disabled while
    // none is reachable.
    void updateReach();

    QUuid m_groupId;
    // Where a replaced member stood, by device id, until its new line comes.
    QHash<QUuid, qsizetype> m_places;
    QList<QUuid> m_ressurectLineIds;
    HFXLineList m_lines;
    float m_volume = 0.5f;
    float m_preMuteVolume = 0.5f;
    LineLookup m_lookup;
    hfx::ObserverToken m_stateObservation;
    hfx::ObserverToken m_noteObservation;
    bool m_observing = false;
};

Q_DECLARE_METATYPE(std::shared_ptr<HFXLine>)
Q_DECLARE_METATYPE(HFXLineList)

// The line manager's group operations over its `groups` list. The manager owns one, gives it its
// notification object, its connected lines and a lookup from notification object to line.
class HFXLineManagerGroups {
public:
    struct Hooks {
        const void* manager = nullptr;
        std::function<HFXLineList()> connectedLines;
        GroupLine::LineLookup lookup;
    };

    explicit HFXLineManagerGroups(Hooks hooks);
    ~HFXLineManagerGroups();
    HFXLineManagerGroups(const HFXLineManagerGroups&) = delete;
    HFXLineManagerGroups& operator=(const HFXLineManagerGroups&) = delete;

    const QList<std::shared_ptr<GroupLine>>& groups() const { return m_groups; }

    // Recreates every saved group not held yet, in stored order.
    void initGroups();
    bool groupExistsWithDeviceId(const QUuid& id) const;
    // Appends a new group; connected lines with one of the ids join it; posts
    // hfx::notification::kLineManagerNewGroup (object: the manager).
    std::shared_ptr<GroupLine> createGroup(const QString& name, const QUuid& groupId, const QList<QUuid>& ids);
    // Drops the group, posts hfx::notification::kLineManagerDelGroup (userInfo "group"), deletes its
    // saved entry.
    void removeGroup(const std::shared_ptr<GroupLine>& group);
    // Drops every group with one hfx::notification::kLineManagerDelGroup each; saved groups stay.
    void removeAllGroups();
    // A line was replaced by a new line of the same peer: see GroupLine::memberReplaced.
    void lineReplaced(const std::shared_ptr<HFXLine>& old);

    static const QString& didCreateNewGroup();
    static const QString& didDeleteGroup();

private:
    void dropGroup(qsizetype index);

    Hooks m_hooks;
    QList<std::shared_ptr<GroupLine>> m_groups;
};
