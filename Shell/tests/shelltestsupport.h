#pragma once
// A temporary HARPFOX_HOME with fresh user defaults and default shell hooks for each test.
#include <shell/shellservices.h>
#include <shell/urlopener.h>

#include <platform/userdefaults.h>
#include <ui/app/applifecycle.h>

#include <hfxtest/harpfoxhome.h>

#include <gtest/gtest.h>

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hfx::shell::resetServices();
        hfx::ui::UrlOpener::setHandlerForTesting([this](const QUrl& url) { opened.append(url); });
    }
    void TearDown() override
    {
        hfx::ui::UrlOpener::setHandlerForTesting(nullptr);
        hfx::shell::resetServices();
    }
    QString homePath() const { return m_home.path(); }

    QList<QUrl> opened;

private:
    hfx::test::HarpfoxHome m_home;
};
