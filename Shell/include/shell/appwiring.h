#pragma once
// Connects the shell's hooks to the app's real parts (alert manager, line manager, discovery,
// Wi-Fi observer, audio controller, own profile, main screen) and registers the settings panel
// as the storyboard's screen "settings".
namespace hfx::shell {
void wireAppServices();
}
