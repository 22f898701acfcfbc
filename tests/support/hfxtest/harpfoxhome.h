#pragma once
// A private HARPFOX_HOME per test program, with the defaults emptied around each test.
#include <platform/userdefaults.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace hfx::test {

class HarpfoxHomeTest : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        static QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        qputenv("HARPFOX_HOME", home.path().toUtf8());
    }

protected:
    void SetUp() override { hfx::UserDefaults::standard().resetForTesting(); }
    void TearDown() override { hfx::UserDefaults::standard().resetForTesting(); }
};

} // namespace hfx::test
