/*
 * Tests how line state records are archived, stored in the preferences, updated, expired and
 * looked up by address. Most tests write a list through saveResurrectionArray or the preferences,
 * call one operation and load the list again to compare it. Records dated with the fixture's fixed
 * times serve the order and expiry tests, while the address lookup needs dates relative to the
 * current clock. The store is shared state, and LoadAndStoreKeepOrder relies on finding it empty
 * at its start.
 */
#include <lines/core/hfxlinestatepersistent.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/keyedarchive.h>
#include <platform/userdefaults.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <hfxtest/linestatesupport.h>

namespace {

using linestatetest::kPeerAddress;
using linestatetest::record;

// Two ids that differ in each digit group, so a mix-up of records shows at once in a failed
// comparison.
const QString kA = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kB = QStringLiteral("22222222-2222-4222-8222-222222222222");

// Adds helpers for fixed dates, short list comparisons and raw stored bytes to the shared fixture.
class LineStatePersistentTest : public linestatetest::HomeFixture {
protected:
    // Counts from a fixed UTC instant, so results depend neither on the running clock nor on the
    // time zone. Negative values work too: at(-1) is one second before at(0).
    static QDateTime at(qint64 secs) { return QDateTime::fromSecsSinceEpoch(1'800'000'000 + secs, Qt::UTC); }

    // Reduces each record to "deviceId/value", in list order, so one comparison checks length,
    // order and states together. Volume, date and address are left out and need their own checks.
    static QStringList ids(const QList<HFXLineStatePersistentModel>& records)
    {
        QStringList out;
        for (const auto& r : records)
            out << r.deviceId + QLatin1Char('/') + r.value;
        return out;
    }

    // Gives the byte form of an archive, which is what the preferences list holds for one record.
    // Tests use it to write to the store without going through HFXLineStatePersistent.
    static QByteArray archived(const QJsonObject& object) { return hfx::Archive::toData(object); }
};

TEST_F(LineStatePersistentTest, NewRecordAndArchiveRoundTrip)
{
    // The clock is read before and after construction, so the default date can be checked as lying
    // between the two readings without knowing it exactly.
    const QDateTime before = hfx::Clock::wallNow();
    const HFXLineStatePersistentModel fresh;
    EXPECT_EQ(fresh.value, "HFXLineStateNoState");
    EXPECT_EQ(fresh.deviceId, "");
    EXPECT_EQ(fresh.volume, 0.0f);
    EXPECT_GE(fresh.dateTimeSaved, before);
    EXPECT_LE(fresh.dateTimeSaved, hfx::Clock::wallNow());

    HFXLineStatePersistentModel typed;
    typed.setValueState(HFXLineState::Permanent);
    EXPECT_EQ(typed.value, "HFXLineStatePermanent");
    // The text is a plain field and accepts anything; valueState() maps a name it does not know to
    // Initialized instead of failing.
    typed.value = "HFXLineStateBogus";
    EXPECT_EQ(typed.valueState(), HFXLineState::Initialized);

    const auto original = record(kA, "HFXLineStateStandby", 0.25f, at(0));
    const auto restored = HFXLineStatePersistentModel::unarchive(original.archive());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->deviceId, kA);
    EXPECT_EQ(restored->value, "HFXLineStateStandby");
    EXPECT_EQ(restored->volume, 0.25f);
    EXPECT_EQ(restored->dateTimeSaved, at(0));
    EXPECT_EQ(restored->address, kPeerAddress);
}

// Archives that restore and those that do not: "volume" may be absent (0), the others must be
// there with their types.
TEST_F(LineStatePersistentTest, UnarchiveChecksKeysAndTypes)
{
    // The starting point for the cases below. Each one changes at most one key of it, so a wrong
    // result points to that key.
    const QJsonObject good = record(kA, "HFXLineStateStandby", 0.75f, at(5)).archive();
    // The expected volume and address count only when restores is true; the failing cases leave
    // them at 0 and the default.
    struct Case {
        const char* what;
        QJsonObject archive;
        bool restores;
        float volume;
        QString address = kPeerAddress;
    };
    // Works on a copy, so good stays complete for the next case.
    auto without = [&](const char* key) {
        QJsonObject o = good;
        o.remove(QLatin1String(key));
        return o;
    };
    // Replaces the value under an existing key, again on a copy; this is how the cases of wrong
    // type are made.
    auto with = [&](const char* key, QJsonValue v) {
        QJsonObject o = good;
        o.insert(QLatin1String(key), v);
        return o;
    };
    const Case cases[] = {
        {"complete", good, true, 0.75f},
        {"no volume", without("volume"), true, 0.0f},
        {"no address (older builds): unknown", without("address"), true, 0.75f, QString()},
        {"address a number", with("address", 10), false, 0},
        {"no value", without("value"), false, 0},
        {"no deviceId", without("deviceId"), false, 0},
        {"no date", without("dateTimeSaved"), false, 0},
        {"value a number", with("value", 5), false, 0},
        {"deviceId an array", with("deviceId", QJsonArray{}), false, 0},
        {"date a string", with("dateTimeSaved", "yesterday"), false, 0},
        {"volume a string", with("volume", "loud"), false, 0},
        {"other class", with("$class", "HFXSavedGroup"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto restored = HFXLineStatePersistentModel::unarchive(c.archive);
        // The assertion ends the whole test at the first case that differs, and the trace above
        // names that case.
        ASSERT_EQ(restored.has_value(), c.restores);
        if (restored) {
            EXPECT_EQ(restored->volume, c.volume);
            EXPECT_EQ(restored->address, c.address);
            EXPECT_EQ(restored->deviceId, kA);
            EXPECT_EQ(restored->value, "HFXLineStateStandby");
            EXPECT_EQ(restored->dateTimeSaved, at(5));
        }
    }
}

TEST_F(LineStatePersistentTest, LoadAndStoreKeepOrder)
{
    EXPECT_TRUE(HFXLineStatePersistent::loadResurrectionArray().isEmpty());
    // kB stands before kA on purpose: a store that sorted by id would return another order and
    // fail.
    const QList<HFXLineStatePersistentModel> list = {record(kB, "HFXLineStateStandby", 0.1f, at(1)),
                                                     record(kA, "HFXLineStatePermanent", 0.2f, at(2)),
                                                     record("C", "HFXLineStateRequestingAuthorization", 0.3f, at(3))};
    HFXLineStatePersistent::saveResurrectionArray(list);
    // Reloads the defaults between store and load, so the list read back does not rest on the
    // state left by the save call alone.
    hfx::UserDefaults::standard().reload();
    EXPECT_EQ(ids(HFXLineStatePersistent::loadResurrectionArray()), ids(list));
    // The raw list must hold one item per record, three here, and not one item for the whole list.
    EXPECT_EQ(HFXPreferences::sharedInstance().persistentResurrectionState().size(), 3);
}

TEST_F(LineStatePersistentTest, ExpiryRemovesAtOrBeforeTheCutOff)
{
    // Nothing stored: an empty list is stored.
    HFXLineStatePersistent::clearResurrectionState(at(0));
    // The key has to exist after clearing even though there was nothing to remove.
    EXPECT_TRUE(hfx::UserDefaults::standard().contains("persistentResurrectionState"));
    EXPECT_TRUE(HFXLineStatePersistent::loadResurrectionArray().isEmpty());

    // With the cut-off at at(0), the record one second older and the one exactly on it go, while
    // the one a single millisecond later stays. This pins the comparison as "at or before".
    HFXLineStatePersistent::saveResurrectionArray({record("old", "HFXLineStateStandby", 0, at(-1)),
                                                   record("cut", "HFXLineStateStandby", 0, at(0)),
                                                   record("after", "HFXLineStateStandby", 0, at(0).addMSecs(1)),
                                                   record("new", "HFXLineStateStandby", 0, at(100))});
    HFXLineStatePersistent::clearResurrectionState(at(0));
    EXPECT_EQ(ids(HFXLineStatePersistent::loadResurrectionArray()),
              (QStringList{"after/HFXLineStateStandby", "new/HFXLineStateStandby"}));
}

TEST_F(LineStatePersistentTest, SaveAppendsThenUpdatesInPlace)
{
    // A record of another device comes first, so that the new one must land at index 1 and the
    // later update must leave index 0 alone.
    HFXLineStatePersistent::saveResurrectionArray({record(kB, "HFXLineStateStandby", 0.5f, at(0))});
    const QDateTime before = hfx::Clock::wallNow();
    HFXLineStatePersistent::saveStateModel(kA, "HFXLineStateRequestingAuthorization", 0.3f);
    auto list = HFXLineStatePersistent::loadResurrectionArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].deviceId, kA);
    EXPECT_EQ(list[1].value, "HFXLineStateRequestingAuthorization");
    EXPECT_EQ(list[1].volume, 0.3f);
    // Both sides are compared as whole milliseconds since the epoch.
    EXPECT_GE(list[1].dateTimeSaved.toMSecsSinceEpoch(), before.toMSecsSinceEpoch());
    const QDateTime firstSaved = list[1].dateTimeSaved;

    // From here the test moves the clock itself, so the second save gets a clearly later date
    // without waiting.
    hfx::TestClock clock;
    clock.advance(30);
    HFXLineStatePersistent::saveStateModel(kA, "HFXLineStatePermanent", 0.9f);
    list = HFXLineStatePersistent::loadResurrectionArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].deviceId, kB);
    // Updating kA must not refresh the date of kB, or saving one device would keep the others from
    // expiring.
    EXPECT_EQ(list[0].dateTimeSaved, at(0));
    EXPECT_EQ(list[1].deviceId, kA);
    EXPECT_EQ(list[1].value, "HFXLineStatePermanent");
    EXPECT_EQ(list[1].volume, 0.9f);
    // The clock was advanced by 30 seconds, so the two saves lie at least 30,000 ms apart. An
    // update that kept the old date would give 0.
    EXPECT_GE(firstSaved.msecsTo(list[1].dateTimeSaved), 30'000);
}

TEST_F(LineStatePersistentTest, SeveralRecordsOfOneDevice)
{
    // The same device appears at index 0 and 2 with another one between them, which shows whether
    // an operation stops at its first match.
    const QList<HFXLineStatePersistentModel> list = {record(kA, "HFXLineStateStandby", 0.1f, at(1)),
                                                     record(kB, "HFXLineStateStandby", 0.2f, at(2)),
                                                     record(kA, "HFXLineStatePermanent", 0.3f, at(3))};
    HFXLineStatePersistent::saveResurrectionArray(list);
    HFXLineStatePersistent::saveStateModel(kA, "HFXLineStateRequestingPermanent", 0.4f);
    const auto updated = HFXLineStatePersistent::loadResurrectionArray();
    ASSERT_EQ(updated.size(), 3);
    // The save rewrites both records of kA in their places and appends nothing, so the size stays
    // 3.
    for (int i : {0, 2}) {
        EXPECT_EQ(updated[i].value, "HFXLineStateRequestingPermanent");
        EXPECT_EQ(updated[i].volume, 0.4f);
    }
    EXPECT_EQ(updated[1].value, "HFXLineStateStandby");

    // A device without records: the list stays as it was.
    HFXLineStatePersistent::clearStateModel("33333333-3333-4333-8333-333333333333");
    EXPECT_EQ(ids(HFXLineStatePersistent::loadResurrectionArray()), ids(updated));

    // Clearing takes out both records of kA in one call and leaves the one of kB.
    HFXLineStatePersistent::clearStateModel(kA);
    EXPECT_EQ(ids(HFXLineStatePersistent::loadResurrectionArray()), QStringList{kB + "/HFXLineStateStandby"});
}

// Items that do not restore are skipped one by one; the records around them survive a load and
// the next store.
TEST_F(LineStatePersistentTest, DamagedItemsCostOnlyThemselves)
{
    // Two archives short of one key each: without deviceId the item is lost, without volume it
    // still restores with 0.
    QJsonObject noDevice = record(kA, "HFXLineStateStandby", 0.1f, at(1)).archive();
    noDevice.remove("deviceId");
    QJsonObject noVolume = record(kB, "HFXLineStatePermanent", 0.6f, at(2)).archive();
    noVolume.remove("volume");
    // Six items go in: a good one, bytes that are no archive, one without its device id, one cut
    // off in the middle, an empty one, and one without volume. The first and the last restore. The
    // second item needs its length given, since it begins with a zero byte that would otherwise
    // end the text.
    HFXPreferences::sharedInstance().setPersistentResurrectionState({
        archived(record(kA, "HFXLineStateStandby", 0.1f, at(1)).archive()),
        QByteArray("\x00\xff garbage", 10),
        archived(noDevice),
        QByteArray("{\"$class\":\"HFXLineStatePersistentModel\",\"value\":"),
        QByteArray(),
        archived(noVolume),
    });
    auto list = HFXLineStatePersistent::loadResurrectionArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].deviceId, kA);
    EXPECT_EQ(list[1].deviceId, kB);
    EXPECT_EQ(list[1].volume, 0.0f);

    // Saving loads the list, appends and stores it, so the result is the two readable records
    // followed by the new one.
    HFXLineStatePersistent::saveStateModel("C", "HFXLineStateStandby", 0.5f);
    EXPECT_EQ(ids(HFXLineStatePersistent::loadResurrectionArray()),
              (QStringList{kA + "/HFXLineStateStandby", kB + "/HFXLineStatePermanent", "C/HFXLineStateStandby"}));
}

} // namespace

// Discovery asks whether a device was saved at an address: only an unexpired record of that device
// with that address answers yes.
TEST_F(LineStatePersistentTest, IsSavedAtAddressAsksTheDeviceTheAddressAndTheAge)
{
    // isSavedAtAddress takes no date and judges the age itself, so the records are dated from the
    // current clock and not from the fixed base.
    const QDateTime now = hfx::Clock::wallNow();
    // Hides the fixture's at() inside this test: it builds a record with a chosen address and date
    // in place of the default ones.
    auto at = [](const QString& id, const QString& address, const QDateTime& saved) {
        HFXLineStatePersistentModel r = record(id, "HFXLineStatePermanent", 0.5f, saved);
        r.address = address;
        return r;
    };
    // One record is a minute old with an address, one equally fresh without an address, and one
    // lies a second beyond the expiry interval. The last would match on id and address, so its age
    // alone must turn it down.
    HFXLineStatePersistent::saveResurrectionArray({
        at(kA, "10.0.0.5", now.addSecs(-60)),
        at(kB, QString(), now.addSecs(-60)),
        at("OLD", "10.0.0.7", now.addSecs(-qint64(HFXLineStatePersistent::kExpiryInterval) - 1)),
    });
    struct SCase {
        const char* name;
        QString id, address;
        bool saved;
    } cases[] = {
        {"its address", kA, "10.0.0.5", true},
        {"its address, IPv4-mapped", kA, "::ffff:10.0.0.5", true},
        {"another address", kA, "10.0.0.6", false},
        {"another device at that address", kB, "10.0.0.5", false},
        {"a record without address", kB, "", false},
        {"an expired record", "OLD", "10.0.0.7", false},
    };
    // A failed case is reported by its name and the loop goes on, so one run shows the results of
    // the remaining cases too.
    for (const SCase& c : cases)
        EXPECT_EQ(HFXLineStatePersistent::isSavedAtAddress(c.id, c.address), c.saved) << c.name;
    // The stored list as it is now, also when it was written around this store.
    HFXPreferences::sharedInstance().setPersistentResurrectionState({archived(at(kB, "10.0.0.5", now.addSecs(-60)).archive())});
    // The replaced list has no record of kA, so the question answered with yes above is now
    // answered with no. An answer remembered from the earlier list would fail here.
    EXPECT_FALSE(HFXLineStatePersistent::isSavedAtAddress(kA, "10.0.0.5"));
    EXPECT_TRUE(HFXLineStatePersistent::isSavedAtAddress(kB, "10.0.0.5"));
}
