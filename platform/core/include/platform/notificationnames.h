#pragma once
// The names of every notification posted or observed on the default centre, in one place: a post
// and its observers use the same constant, so a typo does not compile. No other file spells a
// name as a literal (a test scans the tree). Objects and userInfo are described by the posters.
#include <QString>

namespace hfx::notification {

// Every name of the app's own family begins with this.
inline const QString kPrefix = QStringLiteral("hfxnet.");

// Wi-Fi observer: the network's switch, identity and connection.
inline const QString kWifiEnabled = QStringLiteral("hfxnet.wifi.enabled");
inline const QString kWifiDisabled = QStringLiteral("hfxnet.wifi.disabled");
inline const QString kWifiSsidChange = QStringLiteral("hfxnet.wifi.ssidChange");
inline const QString kWifiBssidChange = QStringLiteral("hfxnet.wifi.bssidChange");
inline const QString kWifiConnected = QStringLiteral("hfxnet.wifiobserver.connected");
inline const QString kWifiDisconnected = QStringLiteral("hfxnet.wifiobserver.disconnected");

// Discovery.
inline const QString kRevaNewClient = QStringLiteral("reva.newClient");
inline const QString kRevaClientUpdated = QStringLiteral("reva.clientUpdated");
inline const QString kRevaClientsDied = QStringLiteral("reva.clientsDied");
inline const QString kRevaFail = QStringLiteral("reva.fail");
inline const QString kRevaClientConnects = QStringLiteral("reva.clientConnects");

// A line (object: the line).
inline const QString kLinePrefix = QStringLiteral("hfxnet.lineNew.");
inline const QString kLineRunning = QStringLiteral("hfxnet.lineNew.running");
inline const QString kLineStateChange = QStringLiteral("hfxnet.lineNew.stateChange");
inline const QString kLineNameChange = QStringLiteral("hfxnet.lineNew.nameChange");
inline const QString kLineRoleChange = QStringLiteral("hfxnet.lineNew.roleChange");
inline const QString kLineAvatarChange = QStringLiteral("hfxnet.lineNew.avatarChange");
inline const QString kLineVolumeChange = QStringLiteral("hfxnet.lineNew.volumeChange");
inline const QString kLineReceivedCancelPermanent = QStringLiteral("hfxnet.lineNew.receivedCancelPermanent");
// The line's peer note or its quiet link changed (no userInfo).
inline const QString kLinePeerNote = QStringLiteral("hfxnet.lineNew.peerNote");

// The line manager and its groups.
inline const QString kLineManagerNewLine = QStringLiteral("hfxnet.lineManagerNew.newLine");
inline const QString kLineManagerDeleteLine = QStringLiteral("hfxnet.lineManagerNew.deleteLine");
inline const QString kLineManagerLineMoved = QStringLiteral("hfxnet.lineManagerNew.lineMoved");
inline const QString kLineManagerRequestingChanged = QStringLiteral("hfxnet.lineManagerNew.requestingChanged");
inline const QString kLineManagerOnscreenLimit = QStringLiteral("hfxnet.lineManagerNew.onscreenLimit");
inline const QString kLineManagerNewGroup = QStringLiteral("hfxnet.lineManagerNew.newGroup");
inline const QString kLineManagerDelGroup = QStringLiteral("hfxnet.lineManagerNew.delGroup");
inline const QString kMaxGroups = QStringLiteral("hfxnet.maxGroups");

// A group line.
inline const QString kGroupLineNewLines = QStringLiteral("hfxnet.groupLine.newLines");
inline const QString kGroupLineDelLines = QStringLiteral("hfxnet.groupLine.delLines");
inline const QString kGroupLinePermanentRequest = QStringLiteral("hfxnet.groupLine.permanentRequest");

// Headset and media keys.
inline const QString kRemoteActiveLineChanged = QStringLiteral("hfxnet.remoteControl.activeLineChanged");
inline const QString kRemotePlayPause = QStringLiteral("hfxnet.remoteControl.playPause");
inline const QString kRemoteNext = QStringLiteral("hfxnet.remoteControl.next");
inline const QString kRemotePrevious = QStringLiteral("hfxnet.remoteControl.previous");

// Recording and spoken feedback.
inline const QString kAudioPrefix = QStringLiteral("hfxnet.audiofactory.");
inline const QString kAudioStartRecord = QStringLiteral("hfxnet.audiofactory.startRecord");
inline const QString kAudioStopRecord = QStringLiteral("hfxnet.audiofactory.stopRecord");
// The sound device went away (userInfo "reason") and is back; posted on the main thread.
inline const QString kAudioDeviceLost = QStringLiteral("hfxnet.audiofactory.soundDeviceLost");
inline const QString kAudioDeviceBack = QStringLiteral("hfxnet.audiofactory.soundDeviceBack");
inline const QString kFeedbackPrefix = QStringLiteral("hfxnet.audioFeedback.");
inline const QString kFeedbackWillSpeak = QStringLiteral("hfxnet.audioFeedback.willSpeak");
inline const QString kFeedbackFinishedUtterance = QStringLiteral("hfxnet.audioFeedback.finishedUtterance");
inline const QString kFeedbackTest = QStringLiteral("hfxnet.audioFeedback.test");
inline const QString kFeedbackRequestAuthorization = QStringLiteral("HFXAudioFeedbackRequestAuthorization");
inline const QString kFeedbackPermanentRequest = QStringLiteral("HFXAudioFeedbackPermanentRequest");
inline const QString kFeedbackRemovePermanent = QStringLiteral("HFXAudioFeedbackRemovePermanent");

// Screens and start-up.
inline const QString kMenuOpenManagement = QStringLiteral("hfxnet.menuControl.openManagement");
inline const QString kMenuCloseManagement = QStringLiteral("hfxnet.menuControl.closeManagement");
inline const QString kLaunchFromLocalNote = QStringLiteral("hfxnet.launchFromLocalNote");
// The settings' "Pro controls" switch changed the preference inputType.
inline const QString kInputTypeChanged = QStringLiteral("hfxnet.settings.inputTypeChanged");

// Not a notification: the label of the serial queue that saves line states.
inline const QString kPersistentStateQueueLabel = QStringLiteral("hfxnet.lineState.persistentStateQueue");

} // namespace hfx::notification
