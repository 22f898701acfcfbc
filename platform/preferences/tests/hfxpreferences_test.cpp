// Every preference key on a fresh HARPFOX_HOME, and after a write and a restart.
#include <platform/hfxpreferences.h>
#include <platform/userdefaults.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <functional>

using hfx::UserDefaults;

namespace {

class PlatformPreferencesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        qputenv("HARPFOX_HOME", m_home.path().toLocal8Bit());
        UserDefaults::standard().resetForTesting();
    }
    void TearDown() override
    {
        UserDefaults::standard().resetForTesting();
        qunsetenv("HARPFOX_HOME");
    }
    QTemporaryDir m_home;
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
    QJsonValue::Type storedAs;
};

const QList<QByteArray> kStates{QByteArray("{\"$class\":\"A\"}"), QByteArray("\x00\xff", 2), QByteArray()};

std::vector<KeyCase> keyCases()
{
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
    EXPECT_EQ(covered, HFXPreferences::allKeys());

    for (const KeyCase& c : cases)
        EXPECT_TRUE(c.readsMissing()) << c.key;
    EXPECT_TRUE(UserDefaults::standard().keys().isEmpty());

    for (const KeyCase& c : cases) {
        c.write();
        // Stored at once under the property's own name, with its own type.
        const auto stored = UserDefaults::standard().object(c.key);
        ASSERT_TRUE(stored) << c.key;
        EXPECT_EQ(stored->type(), c.storedAs) << c.key;
    }
    UserDefaults::standard().reload(); // as after a restart
    for (const KeyCase& c : cases)
        EXPECT_TRUE(c.readsWritten()) << c.key;
}

TEST_F(PlatformPreferencesTest, IntegersAreStoredWholeAndTextsCanBeRemoved)
{
    auto& p = prefs();
    p.setLaunches(1);
    p.setLaunches(p.launches() + 1);
    EXPECT_EQ(UserDefaults::standard().object("launches")->toDouble(), 2.0);
    EXPECT_EQ(p.launches(), 2);

    p.setEnableEchoLine("");
    ASSERT_TRUE(p.enableEchoLine()); // empty is present, not missing
    EXPECT_TRUE(p.enableEchoLine()->isEmpty());
    p.setEnableEchoLine(std::nullopt);
    EXPECT_FALSE(UserDefaults::standard().contains("enableEchoLine"));

    p.setPersistentResurrectionState({});
    EXPECT_TRUE(UserDefaults::standard().contains("persistentResurrectionState"));
    EXPECT_TRUE(p.persistentResurrectionState().isEmpty());
}

TEST_F(PlatformPreferencesTest, WrongTypesAndBadItemsReadAsMissingOrAreSkipped)
{
    auto& d = UserDefaults::standard();
    d.setObject("userEmail", 5);
    d.setObject("launches", "7");
    d.setObject("persistentResurrectionState",
                QJsonArray{QJsonObject{{"$data", "YQ=="}}, "plain", QJsonObject{{"$data", "!!"}}, QJsonObject{{"$data", "Yg=="}}});
    d.setObject("persistentResurrectedGroups", "not a list");
    auto& p = prefs();
    EXPECT_FALSE(p.userEmail());
    EXPECT_EQ(p.launches(), 0);
    EXPECT_EQ(p.persistentResurrectionState(), (QList<QByteArray>{"a", "b"}));
    EXPECT_TRUE(p.persistentResurrectedGroups().isEmpty());
}
