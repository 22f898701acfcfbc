/*
 * Keeps groups of lines in the preferences as a list of encoded archives, one for each group, told
 * apart by device id. Loading decodes the entries and drops those that do not restore; saving or
 * deleting a group loads the whole list, changes it in memory and writes it all back. An entry
 * that loading dropped is therefore gone from the preferences after the next write. Nothing is
 * cached here between calls.
 */
#include <lines/core/hfxgrouplinepersistent.h>

#include <platform/hfxsystemlog.h>

#include <platform/hfxpreferences.h>
#include <platform/keyedarchive.h>
#include <platform/uuid.h>

#include <QJsonArray>

namespace {

// These keys are part of the saved format: rename one and groups saved earlier no longer read back
// as they were.
const QString kDeviceId = QStringLiteral("deviceId");
const QString kGroupName = QStringLiteral("groupName");
const QString kLines = QStringLiteral("lines");

} // namespace

// A new model has an id of its own at once; unarchive() and saveGroup() overwrite it with the real
// one.
HFXGroupLinePersistentModel::HFXGroupLinePersistentModel() : deviceId(hfx::Uuid::create()) {}

const QString& HFXGroupLinePersistentModel::className()
{
    static const QString name = QStringLiteral("HFXGroupLinePersistentModel");
    return name;
}

QJsonObject HFXGroupLinePersistentModel::archive() const
{
    QJsonObject archive = hfx::Archive::object(className());
    archive.insert(kDeviceId, hfx::Archive::encodeUuid(deviceId));
    archive.insert(kGroupName, groupName);
    QJsonArray ids;
    for (const QUuid& id : lines)
        ids.append(hfx::Archive::encodeUuid(id));
    archive.insert(kLines, ids);
    return archive;
}

// Fails as a whole: a wrong class name, a name that is not a string, or one id that does not
// decode, the group's own or a member's, gives nullopt and not a half-filled model.
std::optional<HFXGroupLinePersistentModel> HFXGroupLinePersistentModel::unarchive(const QJsonObject& archive)
{
    if (hfx::Archive::className(archive) != className())
        return std::nullopt;
    HFXGroupLinePersistentModel model;
    const std::optional<QUuid> id = hfx::Archive::decodeUuid(archive.value(kDeviceId));
    if (!id)
        return std::nullopt;
    model.deviceId = *id;
    const QJsonValue name = archive.value(kGroupName);
    if (!name.isString())
        return std::nullopt;
    model.groupName = name.toString();
    // A missing list is accepted and leaves the group without lines; a value that is there but is
    // no array is refused.
    if (archive.contains(kLines)) {
        const QJsonValue ids = archive.value(kLines);
        if (!ids.isArray())
            return std::nullopt;
        const QJsonArray array = ids.toArray();
        for (const QJsonValue& value : array) {
            const std::optional<QUuid> member = hfx::Archive::decodeUuid(value);
            if (!member)
                return std::nullopt;
            model.lines.append(*member);
        }
    }
    return model;
}

QList<HFXGroupLinePersistentModel> HFXGroupLinePersistent::loadResurrectedGroups()
{
    QList<HFXGroupLinePersistentModel> groups;
    const QList<QByteArray> items = HFXPreferences::sharedInstance().persistentResurrectedGroups();
    groups.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        std::optional<HFXGroupLinePersistentModel> group;
        if (const auto archive = hfx::Archive::fromData(items[i], HFXGroupLinePersistentModel::className()))
            group = HFXGroupLinePersistentModel::unarchive(*archive);
        if (!group) {
            HFXLog::system(QStringLiteral("[HFXGroupLinePersistent] Skipped saved group %1: it does not restore").arg(i));
            continue;
        }
        groups.append(std::move(*group));
    }
    return groups;
}

// The device id decides the match, not the name, so a known id with another name renames the
// group. The line list is replaced, not merged: with A and B saved, a call with C leaves just C.
void HFXGroupLinePersistent::saveGroup(const QString& name, const QUuid& deviceId, const QList<QUuid>& idLines)
{
    QList<HFXGroupLinePersistentModel> groups = loadResurrectedGroups();
    bool matched = false;
    for (HFXGroupLinePersistentModel& group : groups) {
        if (group.deviceId != deviceId)
            continue;
        group.groupName = name;
        group.lines = idLines;
        matched = true;
    }
    if (!matched) {
        HFXGroupLinePersistentModel group;
        group.lines = idLines;
        group.deviceId = deviceId;
        group.groupName = name;
        groups.append(std::move(group));
    }
    save(groups);
}

// Writes only after a removal; an unknown id leaves the preferences as they are.
void HFXGroupLinePersistent::deleteGroup(const QUuid& deviceId)
{
    QList<HFXGroupLinePersistentModel> groups = loadResurrectedGroups();
    for (qsizetype i = 0; i < groups.size(); ++i) {
        if (groups[i].deviceId == deviceId) {
            groups.removeAt(i);
            save(groups);
            return;
        }
    }
}

void HFXGroupLinePersistent::save(const QList<HFXGroupLinePersistentModel>& groups)
{
    QList<QByteArray> items;
    items.reserve(groups.size());
    for (const HFXGroupLinePersistentModel& group : groups)
        items.append(hfx::Archive::toData(group.archive()));
    HFXPreferences::sharedInstance().setPersistentResurrectedGroups(items);
}
