#pragma once
// The tests' HARPFOX_HOME: a private temporary folder with the user defaults emptied around it.
//   HarpfoxHome         a folder of its own while the object lives (a member: one per test)
//   HarpfoxHomeTest     a fixture: one folder per test program, defaults emptied around each test
//   HarpfoxHome::shared the program's folder (made on first use) for tests without the fixture
#include <platform/hfxsystemlog.h>
#include <platform/userdefaults.h>

#include "singletonreset.h"

#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

namespace hfx::test {

class HarpfoxHome {
public:
    HarpfoxHome()
    {
        if (!m_dir.isValid())
            ADD_FAILURE() << "no temporary folder for HARPFOX_HOME";
        qputenv("HARPFOX_HOME", m_dir.path().toUtf8());
        m_defaults.emplace({&resetDefaults});
    }
    // The defaults are emptied while HARPFOX_HOME still names the folder.
    ~HarpfoxHome()
    {
        m_defaults.reset();
        qunsetenv("HARPFOX_HOME");
    }
    HarpfoxHome(const HarpfoxHome&) = delete;
    HarpfoxHome& operator=(const HarpfoxHome&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // The program's folder, set as HARPFOX_HOME on every call; it lives until the program ends.
    static const QString& shared()
    {
        static QTemporaryDir dir;
        static const QString path = dir.path();
        qputenv("HARPFOX_HOME", path.toUtf8());
        return path;
    }

    static void resetDefaults() { onInstance<&hfx::UserDefaults::standard, &hfx::UserDefaults::resetForTesting>(); }

private:
    QTemporaryDir m_dir;
    std::optional<SingletonReset> m_defaults;
};

class HarpfoxHomeTest : public testing::Test {
public:
    static void SetUpTestSuite() { ASSERT_FALSE(HarpfoxHome::shared().isEmpty()); }

protected:
    // Derived fixtures call these where their own steps need the defaults emptied. Each test also
    // starts with the repeated log lines of the tests before it forgotten.
    void SetUp() override
    {
        m_defaults.again();
        HFXLog::resetRepeatsForTesting();
    }
    void TearDown() override { m_defaults.again(); }

    SingletonReset m_defaults{&HarpfoxHome::resetDefaults};
};

} // namespace hfx::test
