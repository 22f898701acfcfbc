/*
 * Maps each typed property to one key of the shared user defaults. The accessors at the bottom
 * pair a key name with a typed helper, and the helper settles the stored JSON type and what a
 * missing key reads as. Single values go straight to the store. Lists of data items are coded
 * element by element, and their decoded form is remembered in a table behind a mutex; a read uses
 * that entry only while the stored value still equals the one it was decoded from.
 */
#include <platform/hfxpreferences.h>
#include <platform/hfxsystemlog.h>
#include <platform/keyedarchive.h>
#include <platform/userdefaults.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <mutex>

namespace {

using hfx::UserDefaults;

UserDefaults& defaults()
{
    return UserDefaults::standard();
}

// A stored value that is not a string reads as nullopt, like a missing key: the number 5 under
// userEmail gives no text.
std::optional<QString> text(const char* key)
{
    return defaults().stringValue(QLatin1String(key));
}

void setText(const char* key, const std::optional<QString>& value)
{
    // Empty text and nullopt differ: an empty string is stored and reads back as present, while
    // nullopt deletes the key.
    if (value)
        defaults().setObject(QLatin1String(key), *value);
    else
        defaults().removeObject(QLatin1String(key));
}

// The fallback 0 covers more than a missing key: the string "7" and numbers beyond qint64 such as
// 1e30 also read as 0. A fraction is cut, so 7.9 reads as 7.
qint64 integer(const char* key)
{
    return defaults().integerValue(QLatin1String(key), 0);
}

void setInteger(const char* key, qint64 value)
{
    defaults().setObject(QLatin1String(key), value);
}

// A stored number also works as a flag: 0 is false, 2.5 and -1 are true. A string such as "yes"
// falls back to false.
bool boolean(const char* key)
{
    return defaults().boolValue(QLatin1String(key), false);
}

void setBoolean(const char* key, bool value)
{
    defaults().setObject(QLatin1String(key), value);
}

double number(const char* key)
{
    return defaults().doubleValue(QLatin1String(key), 0.0);
}

void setNumber(const char* key, double value)
{
    // JSON has no NaN or infinity: such a value is not stored (the key reads as before).
    if (!std::isfinite(value)) {
        HFXLog::warning(HFXLog::platform(), QStringLiteral("HFXPreferences: not storing a non-finite value for ") + QLatin1String(key));
        // After a volume of 0.4, setting NaN leaves 0.4 stored; a key that was never written stays
        // missing.
        return;
    }
    defaults().setObject(QLatin1String(key), value);
}

// The items last decoded for a key, with the stored value they came from: the saved line states
// are read for every device discovery weighs while its table is full (a flood of made-up ids asks
// thousands of times a second), and they seldom change.
struct SDecodedList {
    // Compared with the current stored value on each read. This is why writes and reloads need no
    // step that clears the table: a changed value no longer matches, and its entry is replaced.
    QJsonValue stored;
    QList<QByteArray> items;
};

// Guards decodedLists(). Hold it for each lookup and insert, and while an iterator into the table
// is in use.
std::mutex& decodedMutex()
{
    static std::mutex mutex;
    return mutex;
}

QHash<QString, SDecodedList>& decodedLists()
{
    static QHash<QString, SDecodedList> lists;
    return lists;
}

// Data items are stored as {"$data": "<base64>"} elements; an element that is not one is skipped.
QList<QByteArray> dataList(const char* key)
{
    QList<QByteArray> out;
    // One snapshot serves the comparison, the decoding and the new table entry, so a write from
    // another thread in between cannot pair new items with an old value.
    const auto value = defaults().object(QLatin1String(key));
    if (!value || !value->isArray())
        return out;
    {
        // The inner block releases the lock before decoding, so other readers do not wait for it.
        // Two threads may decode the same list at once; the later insert replaces the earlier one.
        std::lock_guard lock(decodedMutex());
        const auto it = decodedLists().constFind(QLatin1String(key));
        if (it != decodedLists().cend() && it->stored == *value)
            return it->items;
    }
    const QJsonArray array = value->toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // Stays empty for an element that is not an object and for one whose "$data" does not
        // decode. Good items around it keep their order.
        std::optional<QByteArray> item;
        if (array.at(i).isObject())
            item = hfx::Archive::decodeData(array.at(i).toObject().value(QLatin1String("$data")));
        if (item)
            out.append(*item);
        else
            hfx::Archive::logSkipped(QLatin1String(key), i);
    }
    std::lock_guard lock(decodedMutex());
    // Skipped elements are logged when the list is decoded, not again on reads answered from this
    // entry.
    decodedLists().insert(QLatin1String(key), SDecodedList {*value, out});
    return out;
}

// An empty list is stored as an empty array, so the key exists afterwards. The single byte "a"
// becomes {"$data": "YQ=="}.
void setDataList(const char* key, const QList<QByteArray>& items)
{
    QJsonArray array;
    for (const QByteArray& item : items)
        array.append(QJsonObject{{QLatin1String("$data"), hfx::Archive::encodeData(item)}});
    defaults().setObject(QLatin1String(key), array);
}

} // namespace

HFXPreferences& HFXPreferences::sharedInstance()
{
    // Created by the first call, once even if several threads race for it, and never deleted, so
    // the reference stays valid until the process ends.
    static HFXPreferences* instance = new HFXPreferences;
    return *instance;
}

// Maintained by hand: a new property needs its key here as well as its accessors below.
QStringList HFXPreferences::allKeys()
{
    return {"userEmail", "userFullName", "userRole", "deviceIdentifier", "launches", "lastUpdateCheck",
            "walkthroughDisplayed", "quittingLearned", "isOnline", "audioFeedbackOn", "audioFeedbackVolume",
            "fireBackgroundNotifications", "showWifiNotConnectedInfo", "enableUsedByNotification",
            "enbaleListenOnlyRequests", "enableEchoLine", "inputType", "persistentResurrectionState",
            "persistentResurrectedGroups"};
}

// clang-format off
std::optional<QString> HFXPreferences::userEmail() const { return text("userEmail"); }
void HFXPreferences::setUserEmail(const std::optional<QString>& v) { setText("userEmail", v); }
std::optional<QString> HFXPreferences::userFullName() const { return text("userFullName"); }
void HFXPreferences::setUserFullName(const std::optional<QString>& v) { setText("userFullName", v); }
std::optional<QString> HFXPreferences::userRole() const { return text("userRole"); }
void HFXPreferences::setUserRole(const std::optional<QString>& v) { setText("userRole", v); }
std::optional<QString> HFXPreferences::deviceIdentifier() const { return text("deviceIdentifier"); }
void HFXPreferences::setDeviceIdentifier(const std::optional<QString>& v) { setText("deviceIdentifier", v); }

qint64 HFXPreferences::launches() const { return integer("launches"); }
void HFXPreferences::setLaunches(qint64 v) { setInteger("launches", v); }
double HFXPreferences::lastUpdateCheck() const { return number("lastUpdateCheck"); }
void HFXPreferences::setLastUpdateCheck(double v) { setNumber("lastUpdateCheck", v); }
qint64 HFXPreferences::walkthroughDisplayed() const { return integer("walkthroughDisplayed"); }
void HFXPreferences::setWalkthroughDisplayed(qint64 v) { setInteger("walkthroughDisplayed", v); }

bool HFXPreferences::quittingLearned() const { return boolean("quittingLearned"); }
void HFXPreferences::setQuittingLearned(bool v) { setBoolean("quittingLearned", v); }
bool HFXPreferences::isOnline() const { return boolean("isOnline"); }
void HFXPreferences::setIsOnline(bool v) { setBoolean("isOnline", v); }
bool HFXPreferences::audioFeedbackOn() const { return boolean("audioFeedbackOn"); }
void HFXPreferences::setAudioFeedbackOn(bool v) { setBoolean("audioFeedbackOn", v); }
float HFXPreferences::audioFeedbackVolume() const { return float(number("audioFeedbackVolume")); }
// Widening to double is exact, so narrowing in the getter returns the same float: 0.3f is stored
// as about 0.3000000119 and reads back equal to 0.3f.
void HFXPreferences::setAudioFeedbackVolume(float v) { setNumber("audioFeedbackVolume", double(v)); }
bool HFXPreferences::fireBackgroundNotifications() const { return boolean("fireBackgroundNotifications"); }
void HFXPreferences::setFireBackgroundNotifications(bool v) { setBoolean("fireBackgroundNotifications", v); }
bool HFXPreferences::showWifiNotConnectedInfo() const { return boolean("showWifiNotConnectedInfo"); }
void HFXPreferences::setShowWifiNotConnectedInfo(bool v) { setBoolean("showWifiNotConnectedInfo", v); }
bool HFXPreferences::enableUsedByNotification() const { return boolean("enableUsedByNotification"); }
void HFXPreferences::setEnableUsedByNotification(bool v) { setBoolean("enableUsedByNotification", v); }
// The key is spelled like the method. Changing the string would make values already saved read as
// missing.
bool HFXPreferences::enbaleListenOnlyRequests() const { return boolean("enbaleListenOnlyRequests"); }
void HFXPreferences::setEnbaleListenOnlyRequests(bool v) { setBoolean("enbaleListenOnlyRequests", v); }

// Being text, this can tell "never set" from "0", which a flag read through boolean() cannot.
std::optional<QString> HFXPreferences::enableEchoLine() const { return text("enableEchoLine"); }
void HFXPreferences::setEnableEchoLine(const std::optional<QString>& v) { setText("enableEchoLine", v); }
std::optional<QString> HFXPreferences::inputType() const { return text("inputType"); }
void HFXPreferences::setInputType(const std::optional<QString>& v) { setText("inputType", v); }

QList<QByteArray> HFXPreferences::persistentResurrectionState() const { return dataList("persistentResurrectionState"); }
void HFXPreferences::setPersistentResurrectionState(const QList<QByteArray>& v) { setDataList("persistentResurrectionState", v); }
QList<QByteArray> HFXPreferences::persistentResurrectedGroups() const { return dataList("persistentResurrectedGroups"); }
void HFXPreferences::setPersistentResurrectedGroups(const QList<QByteArray>& v) { setDataList("persistentResurrectedGroups", v); }
// clang-format on
