#pragma once
// Saved line states: one record per peer device (state name, device id, time of saving, volume,
// the peer's address when it was saved), kept as a list of keyed archives under the preference
// persistentResurrectionState.
#include <lines/core/hfxlinestate.h>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class HFXLineStatePersistentModel {
public:
    // A new record: NoState, no device id, saved now, volume 0.
    HFXLineStatePersistentModel();

    QString value;
    QString deviceId;
    QDateTime dateTimeSaved;
    float volume = 0.0f;
    // The peer's address the state was saved with; empty when unknown (records of older builds).
    QString address;

    // The state of `value` (a name that matches no state reads as Initialized).
    HFXLineState valueState() const;
    void setValueState(HFXLineState state);

    // Keyed archive: "$class", "value", "deviceId", "dateTimeSaved", "volume", and "address" when known.
    QJsonObject archive() const;
    // Nothing when "value", "deviceId" or "dateTimeSaved" is missing or of another type, or
    // "volume" or "address" is present but of another type; without "volume" the volume is 0,
    // without "address" the address is unknown.
    static std::optional<HFXLineStatePersistentModel> unarchive(const QJsonObject& archive);

    static const QString& className();
};

class HFXLineStatePersistent {
public:
    // Saved states older than this (seconds) expire: at launch, and whenever a line looks for its own.
    static constexpr double kExpiryInterval = 43200.0;

    // Every stored record that restores, in order; an item that does not restore is skipped
    // and logged, the others are kept.
    static QList<HFXLineStatePersistentModel> loadResurrectionArray();
    // Replaces the stored list with these records, in order.
    static void saveResurrectionArray(const QList<HFXLineStatePersistentModel>& records);
    // Removes every record saved at or before the cut-off, then stores the list.
    static void clearResurrectionState(const QDateTime& cutOff);
    // Updates every record of the device (state name, now, volume, address), or appends a new one.
    static void saveStateModel(const QString& deviceId, const QString& stateName, float volume,
                               const QString& address = QString());
    // Removes every record of the device.
    static void clearStateModel(const QString& deviceId);
    // Whether a record of the device, not yet expired, was saved with this peer address; records
    // without an address never match.
    static bool isSavedAtAddress(const QString& deviceId, const QString& address);
    // Two addresses as the socket layer writes them, an IPv4-mapped one equal to its IPv4 form.
    static bool sameAddress(const QString& a, const QString& b);
};
