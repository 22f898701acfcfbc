#pragma once
// Names of the notifications that concern a line; a fresh instance wherever a name is needed.
// All are posted on the default centre with the line as object.
#include <QString>
#include <platform/notificationnames.h>

class LineNotificationConstants {
public:
    // Declared only; nothing posts it.
    const QString HFXLineDidStartRunning = hfx::notification::kLineRunning;
    // userInfo "old" and "new": state objects.
    const QString HFXLineDidChangeState = hfx::notification::kLineStateChange;
    // userInfo "old" and "new": texts.
    const QString HFXLineDidChangeDisplayName = hfx::notification::kLineNameChange;
    const QString HFXLineDidChangeRoleName = hfx::notification::kLineRoleChange;
    // No userInfo; the new image is on the line.
    const QString HFXLineDidChangeAvatar = hfx::notification::kLineAvatarChange;
    // userInfo "old" and "new": floats.
    const QString HFXLineDidChangeVolume = hfx::notification::kLineVolumeChange;
    // No userInfo.
    const QString HFXLineReceivedCancelPermanent = hfx::notification::kLineReceivedCancelPermanent;
    // No userInfo; the note and the quiet flag are on the line.
    const QString HFXLineDidChangePeerNote = hfx::notification::kLinePeerNote;
};

// The two client types of a line.
class LineType {
public:
    const QString HFXLineTypeGateway = QStringLiteral("gateway");
    const QString HFXLineTypeClient = QStringLiteral("client");
};
