/*
 * Keeps a list of saved line states in the shared preferences, one archived item per record. The
 * calls that touch the list take one mutex, read it through a cache of the last decoded items,
 * change their own copy and write the whole list back. Records become bytes by way of a JSON
 * object; an item that does not restore is skipped on reading, so it is gone once the next change
 * is stored. The lookup by address ignores expired records, while removing them takes a call with
 * a cut-off.
 */
#include <lines/core/hfxlinestatepersistent.h>

#include <lines/core/hfxlinestaterules.h>
#include <platform/hfxsystemlog.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/keyedarchive.h>

#include <QJsonValue>

#include <mutex>

namespace {

// One lock for every load-change-store of the shared list, whichever line asks.
std::mutex& listMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The records last decoded, with the stored items they came from: discovery asks whether a device
// was saved at an address for every new device while its table is full (a flood of made-up ids
// asks thousands of times a second), and the stored list seldom changes. Under listMutex().
struct SDecoded {
    bool valid = false;
    QList<QByteArray> items;
    QList<HFXLineStatePersistentModel> records;
};

SDecoded& decoded()
{
    static SDecoded cache;
    return cache;
}

// Needs listMutex() held. That mutex is not recursive, so a method holding it has to use this and
// storeUnlocked(), not loadResurrectionArray() or saveResurrectionArray().
QList<HFXLineStatePersistentModel> loadUnlocked()
{
    QList<HFXLineStatePersistentModel> records;
    const QList<QByteArray> items = HFXPreferences::sharedInstance().persistentResurrectionState();
    SDecoded& cache = decoded();
    // The raw bytes are compared, so a list changed by whatever route is noticed without a call to
    // reset the cache.
    if (cache.valid && cache.items == items)
        return cache.records;
    records.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        std::optional<HFXLineStatePersistentModel> record;
        if (const auto archive = hfx::Archive::fromData(items[i]))
            record = HFXLineStatePersistentModel::unarchive(*archive);
        if (!record) {
            HFXLog::system(QStringLiteral("[HFXLineStatePersistent] Skipped saved line state %1: it does not restore")
                               .arg(i));
            continue;
        }
        records.append(std::move(*record));
    }
    // Filled even when items were skipped, so a bad item is logged once per decoding, not at each
    // lookup; items may then be longer than records.
    cache = {true, items, records};
    return records;
}

// Leaves the cache alone: the next load finds items that differ from the cached ones and decodes
// them again.
void storeUnlocked(const QList<HFXLineStatePersistentModel>& records)
{
    QList<QByteArray> items;
    items.reserve(records.size());
    for (const HFXLineStatePersistentModel& record : records)
        items.append(hfx::Archive::toData(record.archive()));
    HFXPreferences::sharedInstance().setPersistentResurrectionState(items);
}

} // namespace

HFXLineStatePersistentModel::HFXLineStatePersistentModel()
    : value(hfxLineStateName(HFXLineState::NoState)), dateTimeSaved(hfx::Clock::wallNow())
{
}

HFXLineState HFXLineStatePersistentModel::valueState() const
{
    // An unknown name gives Initialized, the fallback of stateFromName().
    return HFXLineStateInspector::stateFromName(value);
}

void HFXLineStatePersistentModel::setValueState(HFXLineState state)
{
    value = hfxLineStateName(state);
}

const QString& HFXLineStatePersistentModel::className()
{
    static const QString name = QStringLiteral("HFXLineStatePersistentModel");
    return name;
}

QJsonObject HFXLineStatePersistentModel::archive() const
{
    QJsonObject archive;
    archive.insert(QStringLiteral("$class"), className());
    archive.insert(QStringLiteral("value"), value);
    archive.insert(QStringLiteral("deviceId"), deviceId);
    archive.insert(QStringLiteral("dateTimeSaved"), hfx::Archive::encodeDate(dateTimeSaved));
    archive.insert(QStringLiteral("volume"), static_cast<double>(volume));
    // unarchive() accepts a record without this key, so a missing address is simply left out.
    if (!address.isEmpty())
        archive.insert(QStringLiteral("address"), address);
    return archive;
}

// Class, value, deviceId and date are required. Volume and address may be absent and then keep the
// defaults of a new record, but a present one of the wrong type refuses the whole record. The text
// of value is not checked against the known states.
std::optional<HFXLineStatePersistentModel> HFXLineStatePersistentModel::unarchive(const QJsonObject& archive)
{
    if (archive.value(QStringLiteral("$class")).toString() != className())
        return std::nullopt;
    const QJsonValue value = archive.value(QStringLiteral("value"));
    const QJsonValue deviceId = archive.value(QStringLiteral("deviceId"));
    if (!value.isString() || !deviceId.isString())
        return std::nullopt;
    const std::optional<QDateTime> saved = hfx::Archive::decodeDate(archive.value(QStringLiteral("dateTimeSaved")));
    if (!saved)
        return std::nullopt;
    HFXLineStatePersistentModel record;
    record.value = value.toString();
    record.deviceId = deviceId.toString();
    record.dateTimeSaved = *saved;
    if (archive.contains(QStringLiteral("volume"))) {
        const QJsonValue volume = archive.value(QStringLiteral("volume"));
        if (!volume.isDouble())
            return std::nullopt;
        record.volume = static_cast<float>(volume.toDouble());
    }
    if (archive.contains(QStringLiteral("address"))) {
        const QJsonValue address = archive.value(QStringLiteral("address"));
        if (!address.isString())
            return std::nullopt;
        record.address = address.toString();
    }
    return record;
}

QList<HFXLineStatePersistentModel> HFXLineStatePersistent::loadResurrectionArray()
{
    std::lock_guard lock(listMutex());
    return loadUnlocked();
}

void HFXLineStatePersistent::saveResurrectionArray(const QList<HFXLineStatePersistentModel>& records)
{
    std::lock_guard lock(listMutex());
    storeUnlocked(records);
}

void HFXLineStatePersistent::clearResurrectionState(const QDateTime& cutOff)
{
    std::lock_guard lock(listMutex());
    QList<HFXLineStatePersistentModel> records = loadUnlocked();
    // Backwards, because removeAt() moves the later records down one place and a forward loop
    // would step over the next. The limit itself is included: with a cut-off of 12:00, records of
    // 11:59 and 12:00 go and 12:01 stays.
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        if (records[i].dateTimeSaved <= cutOff)
            records.removeAt(i);
    }
    storeUnlocked(records);
}

void HFXLineStatePersistent::saveStateModel(const QString& deviceId, const QString& stateName, float volume,
                                            const QString& address)
{
    std::lock_guard lock(listMutex());
    QList<HFXLineStatePersistentModel> records = loadUnlocked();
    bool found = false;
    // No early exit: if the list holds a device twice, both records get the new values.
    for (HFXLineStatePersistentModel& record : records) {
        if (record.deviceId == deviceId) {
            record.value = stateName;
            record.dateTimeSaved = hfx::Clock::wallNow();
            record.volume = volume;
            record.address = address;
            found = true;
        }
    }
    if (!found) {
        // The constructor has already stamped this one with the current time.
        HFXLineStatePersistentModel record;
        record.deviceId = deviceId;
        record.value = stateName;
        record.volume = volume;
        record.address = address;
        records.append(std::move(record));
    }
    storeUnlocked(records);
}

void HFXLineStatePersistent::clearStateModel(const QString& deviceId)
{
    std::lock_guard lock(listMutex());
    QList<HFXLineStatePersistentModel> records = loadUnlocked();
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        if (records[i].deviceId == deviceId)
            records.removeAt(i);
    }
    storeUnlocked(records);
}

// Strips the IPv4-mapped prefix of IPv6 from either side, in upper or lower case, so the mapped
// and the plain form of one IPv4 address match. The rest must be equal letter for letter, and an
// empty first address matches nothing, not even another empty one.
bool HFXLineStatePersistent::sameAddress(const QString& a, const QString& b)
{
    static const QString mapped = QStringLiteral("::ffff:");
    auto plain = [](const QString& address) {
        return address.startsWith(mapped, Qt::CaseInsensitive) ? address.mid(mapped.size()) : address;
    };
    return !a.isEmpty() && plain(a) == plain(b);
}

bool HFXLineStatePersistent::isSavedAtAddress(const QString& deviceId, const QString& address)
{
    // kExpiryInterval is in seconds: 1.5 would become 1500 ms before now. A record exactly that
    // old counts as expired, as it does in clearResurrectionState() for the same cut-off.
    const QDateTime cutOff = hfx::Clock::wallNow().addMSecs(-static_cast<qint64>(kExpiryInterval * 1000.0));
    std::lock_guard lock(listMutex());
    for (const HFXLineStatePersistentModel& record : loadUnlocked()) {
        if (record.deviceId == deviceId && record.dateTimeSaved > cutOff && sameAddress(record.address, address))
            return true;
    }
    return false;
}
