#pragma once
// A temporary HARPFOX_HOME with fresh user defaults and default shell hooks for each test.
#include <shell/shellservices.h>
#include <shell/urlopener.h>

#include <platform/userdefaults.h>
#include <ui/app/applifecycle.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        qputenv("HARPFOX_HOME", m_home.path().toLocal8Bit());
        hfx::UserDefaults::standard().resetForTesting();
        hfx::shell::resetServices();
        hfx::ui::UrlOpener::setHandlerForTesting([this](const QUrl& url) { opened.append(url); });
    }
    void TearDown() override
    {
        hfx::ui::UrlOpener::setHandlerForTesting(nullptr);
        hfx::shell::resetServices();
        hfx::UserDefaults::standard().resetForTesting();
        qunsetenv("HARPFOX_HOME");
    }
    QString homePath() const { return m_home.path(); }

    QList<QUrl> opened;

private:
    QTemporaryDir m_home;
};
