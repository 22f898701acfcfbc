#pragma once
// Saved groups: one record per group (its id, name and the device ids of its members) in the
// preferences list persistentResurrectedGroups, each record a keyed archive. Every operation reads
// the stored list afresh. Main thread.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class HFXGroupLinePersistentModel {
public:
    // A new random id, an empty name, no members.
    HFXGroupLinePersistentModel();

    QUuid deviceId;
    QString groupName;
    QList<QUuid> lines;

    static const QString& className();
    // "deviceId" (UUID), "groupName" (text), "lines" (array of UUIDs).
    QJsonObject archive() const;
    // None unless "deviceId" is a UUID and "groupName" a text; "lines", when present, must be an
    // array of UUIDs (absent: no members).
    static std::optional<HFXGroupLinePersistentModel> unarchive(const QJsonObject& archive);
};

class HFXGroupLinePersistent {
public:
    // In stored order; a damaged item is skipped and logged.
    static QList<HFXGroupLinePersistentModel> loadResurrectedGroups();
    // Updates every record with that id in its place, or appends a new one; writes the list.
    static void saveGroup(const QString& name, const QUuid& deviceId, const QList<QUuid>& idLines);
    // Removes the first record with that id and writes the list; writes nothing without one.
    static void deleteGroup(const QUuid& deviceId);
    // Replaces the stored list by these records.
    static void save(const QList<HFXGroupLinePersistentModel>& groups);
};
