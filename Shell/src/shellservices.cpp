/*
 * Holds the table of callbacks through which the shell reaches alerts, the echo line, audio, Wi-Fi
 * and the user's own profile. services() builds the table on first use and hands out the one
 * mutable instance, so an entry assigned there is what later callers get. The defaults mostly log
 * that nothing was done, or fall back on the preferences, the Wi-Fi monitor and an avatar kept in
 * memory; resetServices() puts them back.
 */
#include <shell/shellservices.h>

#include <platform/hfxpreferences.h>
#include <platform/hfxsystemlog.h>
#include <platform/wifiinfo.h>

namespace hfx::shell {
namespace {

void logSkipped(const char* what)
{
    HFXLog::system(HFXLog::shell(), QLatin1String(what) + QStringLiteral(" is not wired in; nothing done"));
}

// Without the own-profile object, name and role live in the preferences and the photo in memory.
struct FallbackProfile {
    std::optional<QImage> avatar;
};

FallbackProfile& fallbackProfile()
{
    static FallbackProfile profile;
    return profile;
}

Services makeDefaults()
{
    Services s;
    s.showAlertUpdateReminder = [](QWidget*) { logSkipped("update reminder alert"); };
    s.showAlertNewVersionAvailable = [](QWidget*, const QString&, const QString& version) {
        HFXLog::system(HFXLog::shell(), "a newer version is published: " + HFXLog::quoted(version));
    };
    s.showAlertRevaFail = [](QWidget*) { logSkipped("discovery failure alert"); };
    s.createEchoLine = [] { logSkipped("echo line creation"); };
    s.deleteEchoLine = [] { logSkipped("echo line removal"); };
    s.networkUnsupported = [] { return false; };
    s.currentSsid = [] { return hfx::WifiMonitor::shared().latest().ssid(); };
    s.cleanupAudioController = [] { logSkipped("audio controller clean-up"); };
    s.audioForTalkingLines = [] { logSkipped("audio for the talking lines"); };
    s.startWifiObserver = [] { hfx::WifiMonitor::shared(); };
    s.startAudioFeedback = [] { logSkipped("spoken feedback"); };
    // Empty until a factory is assigned; the other entries set here have a default that can be
    // called.
    s.makeMainScreen = nullptr;
    auto& p = s.profile;
    p.displayName = [] { return HFXPreferences::sharedInstance().userFullName().value_or(QString()); };
    p.setDisplayName = [](const QString& name) { HFXPreferences::sharedInstance().setUserFullName(name); };
    p.roleName = [] { return HFXPreferences::sharedInstance().userRole().value_or(QString()); };
    p.setRoleName = [](const QString& role) { HFXPreferences::sharedInstance().setUserRole(role); };
    p.avatarFull = [] { return fallbackProfile().avatar; };
    p.saveAvatar = [](const QImage& image, QSize) {
        // A null image is ignored, so it cannot wipe the stored avatar; deleteAvatar does that.
        // The size is not used here.
        if (!image.isNull())
            fallbackProfile().avatar = image;
    };
    p.deleteAvatar = [] { fallbackProfile().avatar.reset(); };
    return s;
}

} // namespace

Services& services()
{
    static Services s = makeDefaults();
    return s;
}

void resetServices()
{
    // The avatar lives outside the table and needs its own reset; name and role stay in the
    // preferences. The table is then assigned in place, so references from services() remain
    // valid.
    fallbackProfile().avatar.reset();
    services() = makeDefaults();
}

} // namespace hfx::shell
