#pragma once
// A temporary HARPFOX_HOME with fresh user defaults and default shell hooks for each test; sound
// goes to the null device (the tutorial speaks without a peer), never to the machine's devices.
#include <shell/shellservices.h>
#include <shell/urlopener.h>

#include <platform/audio/nullbackend.h>
#include <voice/HFXAudioController.h>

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
        HFXAudioControllerFactory::setBackendMaker([] { return std::make_unique<hfx::audio::NullBackend>(); });
    }
    void TearDown() override
    {
        hfx::ui::UrlOpener::setHandlerForTesting(nullptr);
        hfx::shell::resetServices();
        HFXAudioControllerFactory::cleanup();
        HFXAudioControllerFactory::setBackendMaker(nullptr);
    }
    QString homePath() const { return m_home.path(); }

    QList<QUrl> opened;

private:
    hfx::test::HarpfoxHome m_home;
};
