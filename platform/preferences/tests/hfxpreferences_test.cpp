// Every preference key on a fresh HARPFOX_HOME, and after a write and a restart.
#include <platform/hfxpreferences.h>
#include <platform/userdefaults.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <hfxtest/harpfoxhome.h>

#include <gmock/gmock.h>

#include <cmath>
#include <functional>

using hfx::UserDefaults;

namespace {

// googletest builds a new fixture for each test, so m_home is set up before the body runs and torn
// down after it. The tests rely on this for empty defaults, because the preferences object itself
// is shared by all of them.
class PlatformPreferencesTest : public testing::Test {
protected:
    hfx::test::HarpfoxHome m_home;
};

HFXPreferences& prefs()
{
    return HFXPreferences::sharedInstance();
}

// One key: how it reads when missing, how a value is written and read back, and the stored type.
struct KeyCase {
    const char* key;
    std::function<bool()> readsMissing;
    std::function<void()> write;
    std::function<bool()> readsWritten;
    // Compared with the raw stored value, so a flag saved as a number would fail even if its
    // getter still read it correctly. QJsonValue has a single number type, hence Double for
    // integers too.
    QJsonValue::Type storedAs;
};

// Three items that strain the coding: text full of JSON quotes, the bytes 00 and ff, and an empty
// item that must come back instead of being dropped. The explicit length 2 is needed because a
// plain C string would end at the zero byte.
const QList<QByteArray> kStates{QByteArray("{\"$class\":\"A\"}"), QByteArray("\x00\xff", 2), QByteArray()};

// One case per key, in the order of allKeys(). Each written value differs from what a missing key
// reads as, so readsWritten cannot pass by accident; even the empty userRole differs from nullopt.
std::vector<KeyCase> keyCases()
{
    // The closures outlive this function. They may use p only because it refers to the shared
    // instance; a local object captured this way would be gone when they run.
    auto& p = prefs();
    using T = QJsonValue::Type;
    return {
        {"userEmail", [&] { return !p.userEmail(); }, [&] { p.setUserEmail("ann@example.org"); },
         [&] { return p.userEmail() == QStringLiteral("ann@example.org"); }, T::String},
        {"userFullName", [&] { return !p.userFullName(); }, [&] { p.setUserFullName("Ann Üble"); },
         [&] { return p.userFullName() == QStringLiteral("Ann Üble"); }, T::String},
        {"userRole", [&] { return !p.userRole(); }, [&] { p.setUserRole(""); },
         [&] { return p.userRole() == QString(""); }, T::String},
        {"deviceIdentifier", [&] { return !p.deviceIdentifier(); },
         [&] { p.setDeviceIdentifier("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"); },
         [&] { return p.deviceIdentifier() == QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"); }, T::String},
        {"launches", [&] { return p.launches() == 0; }, [&] { p.setLaunches(3); }, [&] { return p.launches() == 3; },
         T::Double},
        {"lastUpdateCheck", [&] { return p.lastUpdateCheck() == 0.0; }, [&] { p.setLastUpdateCheck(1700000000.5); },
         [&] { return p.lastUpdateCheck() == 1700000000.5; }, T::Double},
        {"walkthroughDisplayed", [&] { return p.walkthroughDisplayed() == 0; }, [&] { p.setWalkthroughDisplayed(2); },
         [&] { return p.walkthroughDisplayed() == 2; }, T::Double},
        {"quittingLearned", [&] { return !p.quittingLearned(); }, [&] { p.setQuittingLearned(true); },
         [&] { return p.quittingLearned(); }, T::Bool},
        {"isOnline", [&] { return !p.isOnline(); }, [&] { p.setIsOnline(true); }, [&] { return p.isOnline(); }, T::Bool},
        {"audioFeedbackOn", [&] { return !p.audioFeedbackOn(); }, [&] { p.setAudioFeedbackOn(true); },
         [&] { return p.audioFeedbackOn(); }, T::Bool},
        {"audioFeedbackVolume", [&] { return p.audioFeedbackVolume() == 0.0f; }, [&] { p.setAudioFeedbackVolume(0.3f); },
         [&] { return p.audioFeedbackVolume() == 0.3f; }, T::Double},
        {"fireBackgroundNotifications", [&] { return !p.fireBackgroundNotifications(); },
         [&] { p.setFireBackgroundNotifications(true); }, [&] { return p.fireBackgroundNotifications(); }, T::Bool},
        {"showWifiNotConnectedInfo", [&] { return !p.showWifiNotConnectedInfo(); },
         [&] { p.setShowWifiNotConnectedInfo(true); }, [&] { return p.showWifiNotConnectedInfo(); }, T::Bool},
        {"enableUsedByNotification", [&] { return !p.enableUsedByNotification(); },
         [&] { p.setEnableUsedByNotification(true); }, [&] { return p.enableUsedByNotification(); }, T::Bool},
        {"enbaleListenOnlyRequests", [&] { return !p.enbaleListenOnlyRequests(); },
         [&] { p.setEnbaleListenOnlyRequests(true); }, [&] { return p.enbaleListenOnlyRequests(); }, T::Bool},
        {"enableEchoLine", [&] { return !p.enableEchoLine(); }, [&] { p.setEnableEchoLine("0"); },
         [&] { return p.enableEchoLine() == QStringLiteral("0"); }, T::String},
        {"inputType", [&] { return !p.inputType(); }, [&] { p.setInputType("controlAsNewbie"); },
         [&] { return p.inputType() == QStringLiteral("controlAsNewbie"); }, T::String},
        {"persistentResurrectionState", [&] { return p.persistentResurrectionState().isEmpty(); },
         [&] { p.setPersistentResurrectionState(kStates); }, [&] { return p.persistentResurrectionState() == kStates; },
         T::Array},
        {"persistentResurrectedGroups", [&] { return p.persistentResurrectedGroups().isEmpty(); },
         [&] { p.setPersistentResurrectedGroups({QByteArray("g")}); },
         [&] { return p.persistentResurrectedGroups() == QList<QByteArray>{QByteArray("g")}; }, T::Array},
    };
}

} // namespace

TEST_F(PlatformPreferencesTest, EveryKeyReadsMissingWhenFreshAndKeepsAWriteAcrossARestart)
{
    const auto cases = keyCases();
    QStringList covered;
    for (const KeyCase& c : cases)
        covered << c.key;
    // Order counts as well. A key that is added, dropped or moved on one side only fails here,
    // which keeps the cases complete.
    EXPECT_EQ(covered, HFXPreferences::allKeys());

    for (const KeyCase& c : cases)
        EXPECT_TRUE(c.readsMissing()) << c.key;
    // Reading must not create keys: with every getter called once, the store is still empty. This
    // check has to come before the first write.
    EXPECT_TRUE(UserDefaults::standard().keys().isEmpty());

    for (const KeyCase& c : cases) {
        c.write();
        // Stored at once under the property's own name, with its own type.
        const auto stored = UserDefaults::standard().object(c.key);
        // Ends the test when the key is absent, because the next check dereferences the value.
        ASSERT_TRUE(stored) << c.key;
        EXPECT_EQ(stored->type(), c.storedAs) << c.key;
    }
    // Makes the loop below compare what reached the file, not what the store still held in memory.
    UserDefaults::standard().reload(); // as after a restart
    for (const KeyCase& c : cases)
        EXPECT_TRUE(c.readsWritten()) << c.key;
}

TEST_F(PlatformPreferencesTest, IntegersAreStoredWholeAndTextsCanBeRemoved)
{
    auto& p = prefs();
    p.setLaunches(1);
    p.setLaunches(p.launches() + 1);
    // Looks past the getter at the raw value: the count is stored as the number 2, not as text.
    EXPECT_EQ(UserDefaults::standard().object("launches")->toDouble(), 2.0);
    EXPECT_EQ(p.launches(), 2);

    p.setEnableEchoLine("");
    ASSERT_TRUE(p.enableEchoLine()); // empty is present, not missing
    EXPECT_TRUE(p.enableEchoLine()->isEmpty());
    // Removing the key is the contrast to the empty text above, which left it in place.
    p.setEnableEchoLine(std::nullopt);
    EXPECT_FALSE(UserDefaults::standard().contains("enableEchoLine"));

    // For a list, empty does not mean removed: the key stays, although the getter returns the same
    // as for a missing one.
    p.setPersistentResurrectionState({});
    EXPECT_TRUE(UserDefaults::standard().contains("persistentResurrectionState"));
    EXPECT_TRUE(p.persistentResurrectionState().isEmpty());
}

TEST_F(PlatformPreferencesTest, WrongTypesAndBadItemsReadAsMissingOrAreSkipped)
{
    // Writes through the store directly, since the typed setters cannot produce these mismatched
    // values.
    auto& d = UserDefaults::standard();
    d.setObject("userEmail", 5);
    d.setObject("launches", "7");
    // Four elements, two of them good: "YQ==" and "Yg==" decode to a and b, "plain" is not an
    // object, and "!!" is not base64.
    d.setObject("persistentResurrectionState",
                QJsonArray{QJsonObject{{"$data", "YQ=="}}, "plain", QJsonObject{{"$data", "!!"}}, QJsonObject{{"$data", "Yg=="}}});
    d.setObject("persistentResurrectedGroups", "not a list");
    auto& p = prefs();
    EXPECT_FALSE(p.userEmail());
    EXPECT_EQ(p.launches(), 0);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(p.persistentResurrectionState(), (QList<QByteArray>{"a", "b"}));
    EXPECT_TRUE(p.persistentResurrectedGroups().isEmpty());
}

// A hand-edited or damaged defaults file: numbers out of range or where a flag is expected read
// safely, and a value JSON cannot hold is never written.
TEST_F(PlatformPreferencesTest, AHandEditedFileReadsSafelyAndNonFiniteValuesAreNotStored)
{
    auto& d = UserDefaults::standard();
    d.setObject("launches", 1); // makes the file and its folder
    const QString path = d.filePath();
    // Replaces the whole file behind the store's back and then reloads it, so each case sees only
    // its own JSON. A failing ASSERT in here leaves just the lambda; the test goes on.
    auto writeFile = [&](const QByteArray& json) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(json), json.size());
        // Closing flushes the buffered bytes; the reload that follows could otherwise find the
        // file empty or cut short.
        f.close();
        d.reload();
    };
    struct IntCase {
        const char* stored;
        qint64 reads;
    };
    // The largest qint64 is about 9.22e18, so 9.3e18 is just out of range and reads as 0 instead
    // of being clamped. The value true counts as 1, while the quoted 7 is text and reads as 0.
    const IntCase ints[] = {{"1e30", 0}, {"-1e30", 0}, {"9.3e18", 0}, {"12", 12}, {"-3", -3}, {"7.9", 7}, {"true", 1}, {"\"7\"", 0}};
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.stored);
        // The case text is inserted as it stands, so 12 becomes a JSON number and only the case
        // that carries its own quotes becomes a string.
        writeFile(QByteArray("{\"launches\": ") + c.stored + "}");
        EXPECT_EQ(prefs().launches(), c.reads);
    }
    struct BoolCase {
        const char* stored;
        bool reads;
    };
    // The numbers show that the rule is "not zero", not "equal to 1" or "positive". The quoted yes
    // is text and gives the default.
    const BoolCase flags[] = {{"1", true}, {"0", false}, {"2.5", true}, {"-1", true}, {"true", true}, {"false", false}, {"\"yes\"", false}};
    for (const BoolCase& c : flags) {
        SCOPED_TRACE(c.stored);
        writeFile(QByteArray("{\"audioFeedbackOn\": ") + c.stored + "}");
        EXPECT_EQ(prefs().audioFeedbackOn(), c.reads);
    }

    // NaN and infinities: not stored, the file keeps the last value and stays valid JSON.
    writeFile("{}");
    // A finite value other than 0.0 comes first, so that a kept value can be told from a reset
    // one.
    prefs().setAudioFeedbackVolume(0.4f);
    // The cast to float preserves NaN and both infinities, so the two setters meet the same three
    // inputs. One key has an earlier value to keep; the other has none and must stay missing.
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        prefs().setAudioFeedbackVolume(float(bad));
        prefs().setLastUpdateCheck(bad);
    }
    d.reload();
    EXPECT_FLOAT_EQ(prefs().audioFeedbackVolume(), 0.4f);
    EXPECT_FALSE(d.contains("lastUpdateCheck"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Searches the raw bytes. The word null is included because Qt writes a non-finite double as
    // null, which would still parse as valid JSON.
    EXPECT_FALSE(text.contains("nan") || text.contains("inf") || text.contains("null")) << text.toStdString();
}

