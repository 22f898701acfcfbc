#pragma once
// What the shell's screens ask of parts that live elsewhere (alerts, line manager, discovery, audio,
// own profile, the main screen), as replaceable hooks. Each default is a logged no-op or a plain
// reading of the preferences, so the screens work before the app wires the real parts in.
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace hfx::shell {

struct OwnProfileHooks {
    std::function<QString()> displayName;
    std::function<void(const QString&)> setDisplayName;
    std::function<QString()> roleName;
    std::function<void(const QString&)> setRoleName;
    std::function<std::optional<QImage>()> avatarFull;
    std::function<void(const QImage&, QSize)> saveAvatar;
    std::function<void()> deleteAvatar;
};

struct Services {
    // Alerts (the alert manager).
    std::function<void(QWidget*)> showAlertUpdateReminder;
    std::function<void(QWidget*, const QString& storeUrl, const QString& version)> showAlertNewVersionAvailable;
    std::function<void(QWidget*)> showAlertRevaFail;
    // Line manager and discovery.
    std::function<void()> createEchoLine;
    std::function<void()> deleteEchoLine;
    std::function<bool()> networkUnsupported;
    // The current network's name, none when not connected.
    std::function<std::optional<QString>()> currentSsid;
    // Stops and drops the audio controller.
    std::function<void()> cleanupAudioController;
    // Back online: the audio controller again for the lines that talk or listen right now.
    std::function<void()> audioForTalkingLines;
    // Start-up: the Wi-Fi observer and the spoken feedback (which makes the line manager).
    std::function<void()> startWifiObserver;
    std::function<void()> startAudioFeedback;
    // The main screen that the profile set-up leads to.
    std::function<QWidget*(QWidget* parent)> makeMainScreen;
    OwnProfileHooks profile;
};

// The app's hooks; unset members fall back to the defaults.
Services& services();
// Every member back to its default (tests).
void resetServices();

} // namespace hfx::shell
