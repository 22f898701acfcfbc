// Saved groups, the group line and the manager's group operations, with real lines, state
// objects and preferences in a private HARPFOX_HOME.
#include <lines/core/groupline.h>
#include <lines/core/hfxgrouplinepersistent.h>
#include <lines/core/linenotificationconstants.h>
#include <lines/manager/hfxlinemanager.h>

#include <platform/hfxpreferences.h>
#include <platform/keyedarchive.h>
#include <platform/notificationcenter.h>
#include <platform/userdefaults.h>
#include <platform/uuid.h>

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <hfxtest/linestatesupport.h>

namespace {

using S = HFXLineState;

// The raw key lets a test tell a list that was never written from an empty one, since both load as
// no groups.
const QString kGroupsKey = QStringLiteral("persistentResurrectedGroups");

// A line with a device id and a volume of its own.
class MemberLine : public HFXLine {
public:
    // The default argument is evaluated on each call, so lines made without an id argument get
    // different ids. Pass an existing id to make a second object for the same device, or
    // std::nullopt for a line with no id.
    MemberLine(const QString& name, std::optional<QUuid> id = QUuid::createUuid())
    {
        if (id)
            setDeviceId(id);
        setDisplayName(name);
    }
    float volume() const override { return m_volume; }
    void setVolume(float volume) override { m_volume = volume; }
    float preMuteVolume() const override { return m_preMute; }
    void setPreMuteVolume(float volume) override { m_preMute = volume; }

    // Through the state rules, as a peer's line gets there.
    void walkTo(S target)
    {
        const std::map<S, std::vector<S>> roads = {
            {S::Standby, {S::Available, S::RequestingAuthorization, S::Standby}},
            {S::Available, {S::Available}},
            {S::ReceivingPushToTalk, {S::ReceivingPushToTalk}},
            {S::Permanent, {S::RequestingPermanent, S::Permanent}},
        };
        for (S step : roads.at(target))
            state()->setValue(step, *this);
        // A failed ASSERT returns from walkTo() only; the calling test is marked as failed but
        // runs on.
        ASSERT_EQ(state()->valueState(), target);
    }

private:
    float m_volume = 0.5f;
    float m_preMute = 0.5f;
};

// A copy of one notification, kept so that it can be checked after the call that posted it. The
// object pointer is only compared, not followed.
struct Posted {
    QString name;
    const void* object;
    QVariantMap userInfo;
};

// Keeps the four group notifications in the order they were posted, whoever posted them, because
// the observers are registered with a null object. Create it after the set-up steps whose
// notifications should not count. The callbacks hold this, so a Recorder must not be copied or
// moved.
class Recorder {
public:
    Recorder()
    {
        for (const QString& name : {GroupLineNotificationConstants().GroupLineDidAddNewLines,
                                    GroupLineNotificationConstants().GroupLineDidRemoveLines,
                                    HFXLineManagerGroups::didCreateNewGroup(), HFXLineManagerGroups::didDeleteGroup()})
            m_tokens.push_back(hfx::ObserverToken::observe(name, nullptr, [this](const hfx::Notification& n) {
                posted.push_back({n.name, n.object, n.userInfo});
            }));
    }
    std::vector<QString> names() const
    {
        std::vector<QString> out;
        for (const auto& p : posted)
            out.push_back(p.name);
        return out;
    }
    std::vector<Posted> posted;

private:
    std::vector<hfx::ObserverToken> m_tokens;
};

// Each line must have a device id, because the optional is dereferenced without a check. The
// result keeps the order of the lines, which matters where it is compared with a saved member
// list.
QList<QUuid> idsOf(const HFXLineList& lines)
{
    QList<QUuid> ids;
    for (const auto& line : lines)
        ids.append(*line->deviceId());
    return ids;
}

// Loads the saved groups anew on each call, so it shows what is stored now and not what a group
// object holds. With two records of one id the first is returned.
std::optional<HFXGroupLinePersistentModel> savedGroup(const QUuid& id)
{
    for (const auto& group : HFXGroupLinePersistent::loadResurrectedGroups())
        if (group.deviceId == id)
            return group;
    return std::nullopt;
}

// The device id is left as the model's own constructor sets it. Tests rely on two calls giving
// different ids and copy an id, or the whole model, when they need a duplicate.
HFXGroupLinePersistentModel model(const QString& name, const QList<QUuid>& lines = {})
{
    HFXGroupLinePersistentModel m;
    m.groupName = name;
    m.lines = lines;
    return m;
}

class SavedGroups : public linestatetest::HomeFixture {};

TEST_F(SavedGroups, AbsentKeyLoadsEmptyAndDeleteWritesNothing)
{
    EXPECT_TRUE(HFXGroupLinePersistent::loadResurrectedGroups().isEmpty());
    // Deleting an unknown id must not write an empty list, or the key would exist afterwards.
    HFXGroupLinePersistent::deleteGroup(QUuid::createUuid());
    EXPECT_FALSE(hfx::UserDefaults::standard().contains(kGroupsKey));
}

TEST_F(SavedGroups, SaveAppendsNewAndRewritesInPlaceAndReadsBackInOrder)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), m1 = QUuid::createUuid(), m2 = QUuid::createUuid();
    HFXGroupLinePersistent::saveGroup(QStringLiteral("A"), a, {m1, m2});
    HFXGroupLinePersistent::saveGroup(QStringLiteral("B"), b, {});
    const QUuid c = QUuid::createUuid();
    HFXGroupLinePersistent::saveGroup(QStringLiteral("C"), c, {m2});
    // Saving the known id a again replaces name and member order at index 0, while B and C stay at
    // 1 and 2. Three records are expected after four saves.
    HFXGroupLinePersistent::saveGroup(QStringLiteral("A2"), a, {m2, m1});

    // Reloading first makes the checks below run on what was stored.
    hfx::UserDefaults::standard().reload();
    const auto groups = HFXGroupLinePersistent::loadResurrectedGroups();
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].deviceId, a);
    EXPECT_EQ(groups[0].groupName, QStringLiteral("A2"));
    EXPECT_EQ(groups[0].lines, (QList<QUuid>{m2, m1}));
    EXPECT_EQ(groups[1].deviceId, b);
    EXPECT_TRUE(groups[1].lines.isEmpty());
    EXPECT_EQ(groups[2].deviceId, c);

    // An empty member list is stored as an empty array, not left out.
    const auto item = hfx::Archive::fromData(HFXPreferences::sharedInstance().persistentResurrectedGroups().at(1));
    // Index 1 is B, the record saved without members.
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->value(QStringLiteral("lines")).isArray());
}

TEST_F(SavedGroups, TwoRecordsWithOneIdAreBothRewrittenAndDeletedOneAtATime)
{
    HFXGroupLinePersistentModel first = model(QStringLiteral("one"));
    HFXGroupLinePersistentModel second = model(QStringLiteral("two"));
    // Gives both records one id, which saveGroup() by itself would not produce because it rewrites
    // a known id. That is why the list is written with save().
    second.deviceId = first.deviceId;
    HFXGroupLinePersistent::save({first, second, model(QStringLiteral("other"))});

    const QUuid member = QUuid::createUuid();
    HFXGroupLinePersistent::saveGroup(QStringLiteral("both"), first.deviceId, {member});
    auto groups = HFXGroupLinePersistent::loadResurrectedGroups();
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].groupName, QStringLiteral("both"));
    EXPECT_EQ(groups[1].groupName, QStringLiteral("both"));
    EXPECT_EQ(groups[1].lines, QList<QUuid>{member});

    // One call takes out one record, so 3 become 2 and a record with the shared id still stands
    // before "other".
    HFXGroupLinePersistent::deleteGroup(first.deviceId);
    groups = HFXGroupLinePersistent::loadResurrectedGroups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].deviceId, first.deviceId);
    EXPECT_EQ(groups[1].groupName, QStringLiteral("other"));
}

TEST_F(SavedGroups, DamagedItemsAreSkippedAndTheRestLoads)
{
    const HFXGroupLinePersistentModel good = model(QStringLiteral("good"), {QUuid::createUuid()});
    QJsonObject withoutLines = model(QStringLiteral("no lines")).archive();
    withoutLines.remove(QStringLiteral("lines"));

    // Copies the good archive and changes a single key, so each item made here can be refused for
    // that key alone. An undefined value stands for a missing key.
    auto damaged = [&](const char* key, const QJsonValue& value) {
        QJsonObject archive = good.archive();
        if (value.isUndefined())
            archive.remove(QLatin1String(key));
        else
            archive.insert(QLatin1String(key), value);
        return hfx::Archive::toData(archive);
    };
    // The first nine items must be skipped and the last two must load. One bad id inside "lines"
    // costs the whole record, not just that member. A "lines" value of the wrong type is refused
    // too, while a record with no "lines" key loads with an empty list.
    const QList<QByteArray> items = {
        QByteArrayLiteral("not json"),
        QByteArrayLiteral("[1,2]"),
        damaged("$class", QStringLiteral("HFXLineStatePersistentModel")),
        damaged("deviceId", QJsonValue(QJsonValue::Undefined)),
        damaged("deviceId", QStringLiteral("not-a-uuid")),
        damaged("groupName", QJsonValue(QJsonValue::Undefined)),
        damaged("groupName", 42),
        damaged("lines", QStringLiteral("A")),
        damaged("lines", QJsonArray{hfx::Archive::encodeUuid(QUuid::createUuid()), QStringLiteral("bad")}),
        hfx::Archive::toData(good.archive()),
        hfx::Archive::toData(withoutLines),
    };
    // Written as raw bytes through the preferences, because save() takes models and could not
    // store most of these items.
    HFXPreferences::sharedInstance().setPersistentResurrectedGroups(items);

    const auto groups = HFXGroupLinePersistent::loadResurrectedGroups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].deviceId, good.deviceId);
    EXPECT_EQ(groups[0].lines, good.lines);
    EXPECT_EQ(groups[1].groupName, QStringLiteral("no lines"));
    EXPECT_TRUE(groups[1].lines.isEmpty());
}

// Makes member lines and groups that find each other through the list all. A group hears of a
// state change by the notifying object and needs lookup() to get the shared line behind it, so a
// line that should be taken back on connecting must be in all before it connects.
class Groups : public linestatetest::HomeFixture {
protected:
    // The line joins all only after it has reached its state, so groups that already exist cannot
    // look it up during the walk.
    std::shared_ptr<MemberLine> line(const QString& name, S state = S::Standby)
    {
        auto l = std::make_shared<MemberLine>(name);
        // Permanent and ReceivingPushToTalk are entered from a connected state. A Permanent line
        // thus goes through Available, RequestingAuthorization, Standby and RequestingPermanent
        // first.
        if (state != S::Available && state != S::Standby)
            l->walkTo(S::Standby);
        l->walkTo(state);
        all.push_back(l);
        return l;
    }
    // Each call makes a group with a new id. The ids passed in are those of saved members the
    // group waits for, not lines it already holds.
    std::shared_ptr<GroupLine> group(const QList<QUuid>& ids = {})
    {
        return std::make_shared<GroupLine>(QStringLiteral("Team"), QUuid::createUuid(), ids, lookup());
    }
    GroupLine::LineLookup lookup()
    {
        // The closure reads all at the time of the call, so lines added later are found as well.
        // It captures the fixture, so it must not be called after the fixture is gone. An unknown
        // object gives null.
        return [this](const void* object) -> std::shared_ptr<HFXLine> {
            for (const auto& l : all)
                if (l->notificationObject() == object)
                    return l;
            return nullptr;
        };
    }
    std::vector<std::shared_ptr<MemberLine>> all;
};

TEST_F(Groups, NewGroupIsAnEmptySavedStandbyLine)
{
    const auto g = group();
    EXPECT_EQ(g->state()->valueState(), S::Standby);
    EXPECT_TRUE(g->lines().isEmpty());
    EXPECT_EQ(g->volume(), 0.5f);
    EXPECT_EQ(g->preMuteVolume(), 0.5f);
    EXPECT_EQ(g->capabilities(), QStringList{QStringLiteral("ptt")});
    // The saved entry is found by the group id, so a different device id must not take effect.
    g->setDeviceId(QUuid::createUuid());
    EXPECT_EQ(g->deviceId(), g->groupId());

    const auto saved = savedGroup(g->groupId());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->groupName, QStringLiteral("Team"));
    EXPECT_TRUE(saved->lines.isEmpty());

    // A rename reaches the saved entry at once, without a separate save call.
    g->setDisplayName(QStringLiteral("Crew"));
    EXPECT_EQ(savedGroup(g->groupId())->groupName, QStringLiteral("Crew"));
}

TEST_F(Groups, PushToTalkChangesTheGroupFirstThenEveryMember)
{
    const auto empty = group();
    empty->startPushToTalk();
    EXPECT_EQ(empty->state()->valueState(), S::SendingPushToTalk);
    // Starts are not counted: a second start changes nothing, and the single end below goes back
    // to Standby.
    empty->startPushToTalk();
    EXPECT_EQ(empty->state()->valueState(), S::SendingPushToTalk);
    empty->endPushToTalk();
    EXPECT_EQ(empty->state()->valueState(), S::Standby);

    const auto idle = line(QStringLiteral("Idle"));
    const auto open = line(QStringLiteral("Open"), S::Permanent);
    const auto talker = line(QStringLiteral("Talker"));
    const auto g = group();
    g->addLines({idle, open, talker});
    // The talker starts after joining, so the group is receiving when its own push to talk begins.
    // Receiving and sending together give SimultaneousPushToTalk, for the group as well as for
    // that member.
    talker->walkTo(S::ReceivingPushToTalk);
    ASSERT_EQ(g->state()->valueState(), S::ReceivingPushToTalk);
    const QString role = g->roleName();

    g->startPushToTalk();
    EXPECT_EQ(g->state()->valueState(), S::SimultaneousPushToTalk);
    EXPECT_EQ(idle->state()->valueState(), S::SendingPushToTalk);
    EXPECT_EQ(open->state()->valueState(), S::Permanent);
    EXPECT_EQ(talker->state()->valueState(), S::SimultaneousPushToTalk);
    EXPECT_EQ(g->roleName(), role);

    // Ending takes away the sending half only. The talker is still heard, so it and the group go
    // back to ReceivingPushToTalk, while the idle member returns to Standby.
    g->endPushToTalk();
    EXPECT_EQ(g->state()->valueState(), S::ReceivingPushToTalk);
    EXPECT_EQ(idle->state()->valueState(), S::Standby);
    EXPECT_EQ(talker->state()->valueState(), S::ReceivingPushToTalk);
}

TEST_F(Groups, StateAndRoleFollowTheMembersWhoTalk)
{
    const auto a = line(QStringLiteral("Ann Lee"));
    const auto b = line(QStringLiteral("Bob"));
    const auto g = group();
    g->addLines({a, b});

    a->walkTo(S::ReceivingPushToTalk);
    EXPECT_EQ(g->state()->valueState(), S::ReceivingPushToTalk);
    EXPECT_EQ(g->roleName(), QStringLiteral("Ann Lee talking\u2026"));
    b->walkTo(S::ReceivingPushToTalk);
    EXPECT_EQ(g->roleName(), QStringLiteral("Multiple talking\u2026"));
    // Set directly because walkTo(S::Standby) would pass through Available and take the member out
    // of the group, which would hide whether the role follows the remaining talker.
    a->state()->setValue(S::Standby, *a);
    EXPECT_EQ(g->roleName(), QStringLiteral("Bob talking\u2026"));
    b->state()->setValue(S::Standby, *b);
    EXPECT_EQ(g->state()->valueState(), S::Standby);
    EXPECT_EQ(g->roleName(), QString());

    // Sending members change neither state nor role.
    a->startPushToTalk();
    EXPECT_EQ(g->state()->valueState(), S::Standby);
    EXPECT_EQ(g->roleName(), QString());
}

TEST_F(Groups, MemberBecomingAvailableLeavesWithoutSaveAndTheGroupStopsShowingItsTalk)
{
    const auto a = line(QStringLiteral("Ann"));
    const auto b = line(QStringLiteral("Bob"));
    const auto g = group();
    g->addLines({a, b});
    a->walkTo(S::ReceivingPushToTalk);
    // The stored bytes are compared after the member has left. They must be the same, so that the
    // saved entry still names Ann and a later launch can wait for her.
    const QList<QByteArray> before = HFXPreferences::sharedInstance().persistentResurrectedGroups();

    Recorder recorder;
    // Ann is the only talker here, so her leaving must also clear the group's receiving state and
    // its role.
    a->walkTo(S::Available);
    EXPECT_EQ(g->lines(), HFXLineList{b});
    ASSERT_EQ(recorder.names(), std::vector<QString>{GroupLineNotificationConstants().GroupLineDidRemoveLines});
    EXPECT_EQ(recorder.posted[0].userInfo.value(QStringLiteral("lines")).value<HFXLineList>(), HFXLineList{a});
    EXPECT_EQ(HFXPreferences::sharedInstance().persistentResurrectedGroups(), before);
    EXPECT_EQ(g->state()->valueState(), S::Standby);
    EXPECT_EQ(g->roleName(), QString());

    // With another member still talking the group stays receiving and names that one.
    const auto c = line(QStringLiteral("Cy"));
    g->addLines({c});
    b->walkTo(S::ReceivingPushToTalk);
    c->walkTo(S::ReceivingPushToTalk);
    b->walkTo(S::Available);
    EXPECT_EQ(g->state()->valueState(), S::ReceivingPushToTalk);
    EXPECT_EQ(g->roleName(), QStringLiteral("Cy talking\u2026"));
}

// A group is heard through its members: it is quiet while no member is heard, and disabled (as a
// line whose peer timed out) while no member can be reached at all, so that it is shown and
// refused as such. Each change of the quiet flag is told as the line's note.
TEST_F(Groups, AGroupNobodyHearsIsQuietAndWhileNobodyCanBeReachedDisabled)
{
    const auto empty = group();
    // The state value stays Standby even while the group is disabled, since the two are separate.
    // With no saved ids there is nobody to wait for either.
    EXPECT_EQ(empty->state()->valueState(), S::Standby);
    EXPECT_TRUE(empty->isLinkQuiet());
    EXPECT_TRUE(empty->state()->isDisabled());
    EXPECT_TRUE(empty->hasNoMembers());
    EXPECT_FALSE(empty->waitsForSavedMembers());

    // A group saved with A and B, recreated while neither is connected.
    const auto a = std::make_shared<MemberLine>(QStringLiteral("A"));
    const auto b = std::make_shared<MemberLine>(QStringLiteral("B"));
    // These lines are put into all by hand and not yet walked to Standby, unlike those from
    // line(), so the group starts with both members away.
    all = {a, b};
    const auto g = group(idsOf({a, b}));
    int notes = 0;
    // Limited to the group's own object, so that notes posted for A or B are not counted.
    hfx::ObserverToken token = hfx::ObserverToken::observe(
        LineNotificationConstants().HFXLineDidChangePeerNote, g->notificationObject(), [&](const hfx::Notification&) { ++notes; });
    // The steps build on each other, so their order matters. For example, "A leaves" gives quiet
    // and disabled only because B timed out two steps before, and the group then waits for A
    // again.
    const struct {
        const char* what;
        std::function<void()> act;
        bool quiet, disabled, waits;
    } steps[] = {
        {"both away", [] {}, true, true, true},
        {"A connects", [&] { a->walkTo(S::Standby); }, false, false, true},
        {"A goes quiet", [&] { a->setLinkQuiet(true); }, true, false, true},
        {"A times out", [&] { a->state()->setDisabled(true, *a); }, true, true, true},
        {"B connects", [&] { b->walkTo(S::Standby); }, false, false, false},
        {"B goes quiet and times out", [&] { b->setLinkQuiet(true); b->state()->setDisabled(true, *b); }, true, true, false},
        {"A is heard again", [&] { a->state()->setDisabled(false, *a); a->setLinkQuiet(false); }, false, false, false},
        {"A leaves", [&] { a->walkTo(S::Available); }, true, true, true},
        {"B is heard again", [&] { b->state()->setDisabled(false, *b); b->setLinkQuiet(false); }, false, false, true},
    };
    // The group starts quiet, so the first step, which does nothing, expects no note. "A times
    // out" expects none either: the group becomes disabled but was already quiet.
    bool wasQuiet = g->isLinkQuiet();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        notes = 0;
        step.act();
        EXPECT_EQ(g->isLinkQuiet(), step.quiet);
        EXPECT_EQ(g->state()->isDisabled(), step.disabled);
        EXPECT_EQ(g->waitsForSavedMembers(), step.waits);
        // Saved members that are away still count as members, so this stays false even with both
        // gone.
        EXPECT_FALSE(g->hasNoMembers());
        EXPECT_EQ(notes, wasQuiet != step.quiet ? 1 : 0) << "each change of the quiet flag is told once";
        wasQuiet = step.quiet;
    }
}

TEST_F(Groups, AddLinesReplacesByDeviceIdAndKeepsPlaces)
{
    const auto a = line(QStringLiteral("A"));
    const auto b = line(QStringLiteral("B"));
    const auto g = group();
    g->addLines({a, b});

    // A new object with the device id of a, as when a device comes back with a fresh line.
    auto again = std::make_shared<MemberLine>(QStringLiteral("A again"), a->deviceId());
    Recorder recorder;
    g->addLines({again, b});
    // The old line is taken out and its replacement goes to the end, so {a, b} becomes {b, again}.
    // Line b is passed again as the same object and keeps its place.
    EXPECT_EQ(g->lines(), (HFXLineList{b, again}));
    EXPECT_EQ(recorder.names(), (std::vector<QString>{GroupLineNotificationConstants().GroupLineDidRemoveLines,
                                                      GroupLineNotificationConstants().GroupLineDidAddNewLines}));
    EXPECT_EQ(savedGroup(g->groupId())->lines, idsOf({b, again}));

    // Two lines without a device id count as one device.
    auto anon1 = std::make_shared<MemberLine>(QStringLiteral("x"), std::nullopt);
    auto anon2 = std::make_shared<MemberLine>(QStringLiteral("y"), std::nullopt);
    g->addLines({anon1, anon2});
    EXPECT_EQ(g->lines(), (HFXLineList{b, again, anon2}));

    recorder.posted.clear();
    // Emptying the store first shows that even a call with no lines writes the group's entry
    // again. It posts the add notification as well.
    HFXPreferences::sharedInstance().setPersistentResurrectedGroups({});
    g->addLines({});
    EXPECT_EQ(recorder.names(), std::vector<QString>{GroupLineNotificationConstants().GroupLineDidAddNewLines});
    EXPECT_TRUE(savedGroup(g->groupId()));
}

TEST_F(Groups, RemoveLinesPostsOnceAndLeavesTheSavedEntry)
{
    const auto a = line(QStringLiteral("A"));
    const auto b = line(QStringLiteral("B"));
    const auto c = line(QStringLiteral("C"));
    const auto g = group();
    g->addLines({a, b, c});
    Recorder recorder;
    // Both lines go out in one notification that lists them together. The saved entry keeps all
    // three ids, in contrast to removeLinesByUser(), which also takes the id out of the entry.
    g->removeLines({a, c});
    EXPECT_EQ(g->lines(), HFXLineList{b});
    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].object, g->notificationObject());
    EXPECT_EQ(recorder.posted[0].userInfo.value(QStringLiteral("lines")).value<HFXLineList>(), (HFXLineList{a, c}));
    EXPECT_EQ(savedGroup(g->groupId())->lines, idsOf({a, b, c}));
}

TEST_F(Groups, VolumeGoesToEveryMembersVolume)
{
    const auto a = line(QStringLiteral("A"));
    const auto b = line(QStringLiteral("B"));
    // A group can be a member of another group, so b is reached only through inner.
    const auto inner = group();
    inner->addLines({b});
    const auto g = group();
    g->addLines({a, inner});

    // The group keeps 0.8 as its own pre-mute volume and leaves its volume at 0.5, but the members
    // get 0.8 as their volume. The pre-mute volume of a therefore stays at 0.5.
    g->setPreMuteVolume(0.8f);
    EXPECT_EQ(g->preMuteVolume(), 0.8f);
    EXPECT_EQ(g->volume(), 0.5f);
    EXPECT_EQ(a->volume(), 0.8f);
    EXPECT_EQ(a->preMuteVolume(), 0.5f);
    EXPECT_EQ(b->volume(), 0.8f);
    g->setVolume(0.2f);
    EXPECT_EQ(a->volume(), 0.2f);
    EXPECT_EQ(inner->volume(), 0.2f);
    EXPECT_EQ(b->volume(), 0.2f);
}

// Adds a group manager to the fixture, working on the same list of lines through hooks instead of
// a full line manager.
class ManagerGroups : public Groups {
protected:
    std::unique_ptr<HFXLineManagerGroups> manager()
    {
        HFXLineManagerGroups::Hooks hooks;
        hooks.manager = &managerObject;
        // Worked out anew on each call, so a test may fill or change all after the manager has
        // been made.
        hooks.connectedLines = [this] {
            HFXLineList out;
            for (const auto& l : all)
                if (l->state()->isConnectedState())
                    out.append(l);
            return out;
        };
        hooks.lookup = lookup();
        return std::make_unique<HFXLineManagerGroups>(hooks);
    }
    // Only its address is used, as the sender that the manager's notifications must carry.
    int managerObject = 0;
};

TEST_F(ManagerGroups, CreateTakesConnectedLinesThenAnnouncesTheGroup)
{
    const auto a = line(QStringLiteral("A"));
    const auto b = line(QStringLiteral("B"));
    const auto away = line(QStringLiteral("Away"), S::Available);
    const auto m = manager();
    Recorder recorder;
    // Away is in state Available and so not among the connected lines; its id is passed but the
    // group gets a and b only. The add notifications must come before didCreateNewGroup, so
    // whoever hears of the new group finds its members in place.
    const auto g = m->createGroup(QStringLiteral("G"), QUuid::createUuid(), idsOf({a, away, b}));
    EXPECT_EQ(recorder.names(), (std::vector<QString>{GroupLineNotificationConstants().GroupLineDidAddNewLines,
                                                      GroupLineNotificationConstants().GroupLineDidAddNewLines,
                                                      HFXLineManagerGroups::didCreateNewGroup()}));
    EXPECT_EQ(recorder.posted.back().object, &managerObject);
    EXPECT_EQ(g->lines(), (HFXLineList{a, b}));
    EXPECT_TRUE(m->groupExistsWithDeviceId(g->groupId()));
}

TEST_F(ManagerGroups, RestartRebuildsSavedGroupsWhichTakeMembersBackAsTheyConnect)
{
    auto a = std::make_shared<MemberLine>(QStringLiteral("A"));
    auto b = std::make_shared<MemberLine>(QStringLiteral("B"));
    QUuid groupId;
    {
        const auto m = manager();
        all = {a, b};
        a->walkTo(S::Standby);
        b->walkTo(S::Standby);
        groupId = m->createGroup(QStringLiteral("Pair"), QUuid::createUuid(), {})->groupId();
        m->groups()[0]->addLines({a, b});
        // Stands for the end of a run: the groups leave the manager but their saved entries
        // remain, unlike with removeGroup(). The block also ends the first manager before the
        // second is made.
        m->removeAllGroups();
        EXPECT_TRUE(m->groups().isEmpty());
    }

    // A new launch: the peers' lines are new objects and not connected yet.
    hfx::UserDefaults::standard().reload();
    all.clear();
    // Same device ids in new objects, so a member can only be recognised by its id and not by its
    // pointer.
    auto a2 = std::make_shared<MemberLine>(QStringLiteral("A"), a->deviceId());
    auto b2 = std::make_shared<MemberLine>(QStringLiteral("B"), b->deviceId());
    all = {a2, b2};
    const auto m = manager();
    m->initGroups();
    ASSERT_EQ(m->groups().size(), 1);
    const auto g = m->groups()[0];
    EXPECT_EQ(g->groupId(), groupId);
    EXPECT_EQ(g->displayName(), QStringLiteral("Pair"));
    EXPECT_TRUE(g->lines().isEmpty());
    // Not back yet, still saved: a second restart now would not lose them.
    EXPECT_EQ(savedGroup(groupId)->lines, idsOf({a, b}));

    Recorder recorder;
    // B connects first, so the order of members becomes {b2, a2} and no longer the saved {a, b}.
    // Once both are back, the saved entry has the new order too.
    b2->walkTo(S::Standby);
    EXPECT_EQ(g->lines(), HFXLineList{b2});
    EXPECT_EQ(recorder.names(), std::vector<QString>{GroupLineNotificationConstants().GroupLineDidAddNewLines});
    a2->walkTo(S::Standby);
    EXPECT_EQ(g->lines(), (HFXLineList{b2, a2}));
    EXPECT_EQ(savedGroup(groupId)->lines, idsOf({b2, a2}));

    // A recreated group takes a member back on every reconnection.
    a2->walkTo(S::Available);
    EXPECT_EQ(g->lines(), HFXLineList{b2});
    a2->walkTo(S::Standby);
    EXPECT_EQ(g->lines(), (HFXLineList{b2, a2}));

    // Unless the user removed it: then it stays out, now and after the next launch.
    g->removeLinesByUser({a2});
    EXPECT_EQ(savedGroup(groupId)->lines, idsOf({b2}));
    // A full disconnect and reconnect, which brought the member back above, must now leave it out.
    a2->walkTo(S::Available);
    a2->walkTo(S::Standby);
    EXPECT_EQ(g->lines(), HFXLineList{b2});
    EXPECT_EQ(savedGroup(groupId)->lines, idsOf({b2}));
}

TEST_F(ManagerGroups, InitSkipsIdsAlreadyHeldAlsoTwiceStored)
{
    const HFXGroupLinePersistentModel one = model(QStringLiteral("one"));
    // Three records with two different ids must give two groups. The second initGroups() call
    // meets only ids already held and adds none.
    HFXGroupLinePersistent::save({one, one, model(QStringLiteral("two"))});
    const auto m = manager();
    m->initGroups();
    m->initGroups();
    ASSERT_EQ(m->groups().size(), 2);
    EXPECT_EQ(m->groups()[0]->groupId(), one.deviceId);
}

TEST_F(ManagerGroups, RemovedGroupDeletesItsEntryAndStopsFollowingLines)
{
    const auto a = line(QStringLiteral("A"));
    const auto m = manager();
    const auto g = m->createGroup(QStringLiteral("G"), QUuid::createUuid(), idsOf({a}));
    ASSERT_EQ(g->lines(), HFXLineList{a});

    Recorder recorder;
    m->removeGroup(g);
    ASSERT_EQ(recorder.names(), std::vector<QString>{HFXLineManagerGroups::didDeleteGroup()});
    // The group travels as a pointer to HFXLine, so the value has to be read with that type and
    // not as GroupLine.
    EXPECT_EQ(recorder.posted[0].userInfo.value(QStringLiteral("group")).value<std::shared_ptr<HFXLine>>(), g);
    EXPECT_FALSE(m->groupExistsWithDeviceId(g->groupId()));
    EXPECT_FALSE(savedGroup(g->groupId()));

    // The screens may still hold it: it neither changes membership nor writes its entry back.
    a->walkTo(S::Available);
    a->walkTo(S::Standby);
    g->addLines({a});
    g->setDisplayName(QStringLiteral("renamed"));
    EXPECT_FALSE(savedGroup(g->groupId()));
    // One is the delete, the other comes from addLines(), which posts even for an empty list. Had
    // the group still followed its member, leaving and coming back would have added more.
    EXPECT_EQ(recorder.names().size(), 2u);
}

TEST_F(ManagerGroups, LineManagerRecreatesSavedGroupsAndHoldsTheEchoLineAmongItsLines)
{
    const HFXGroupLinePersistentModel saved = model(QStringLiteral("saved"), {QUuid::createUuid()});
    // Must be stored before the manager is made, because its constructor recreates the groups; no
    // initGroups() call follows here.
    HFXGroupLinePersistent::save({saved});
    HFXLineManager manager;
    ASSERT_EQ(manager.groups().size(), 1);
    EXPECT_EQ(manager.groups()[0]->groupId(), saved.deviceId);
    EXPECT_EQ(manager.groups()[0]->ressurectLineIds(), saved.lines);

    manager.createEchoLine();
    // The second call must not add another echo line, hence the single line expected below.
    manager.createEchoLine();
    ASSERT_EQ(manager.lines().size(), 1);
    // The local pointer keeps the line readable after its deletion, when its state is checked once
    // more.
    const auto echo = manager.getEchoLine();
    ASSERT_TRUE(echo);
    EXPECT_EQ(manager.lineWithDeviceId(*echo->deviceId()), echo);
    // Goes through current() and not through manager, which shows that both reach the same list of
    // lines.
    HFXEchoLineManaging::current().deleteEchoLine();
    EXPECT_TRUE(manager.lines().isEmpty());
    EXPECT_EQ(echo->state()->valueState(), S::Available);

    manager.removeGroup(manager.groups()[0]);
    EXPECT_TRUE(HFXGroupLinePersistent::loadResurrectedGroups().isEmpty());
}

} // namespace
