#pragma once
// Names of the notifications that concern a line; a fresh instance wherever a name is needed.
// All are posted on the default centre with the line as object.
#include <QString>

class LineNotificationConstants {
public:
    // Declared only; nothing posts it.
    const QString HFXLineDidStartRunning = QStringLiteral("hfxnet.lineNew.running");
    // userInfo "old" and "new": state objects.
    const QString HFXLineDidChangeState = QStringLiteral("hfxnet.lineNew.stateChange");
    // userInfo "old" and "new": texts.
    const QString HFXLineDidChangeDisplayName = QStringLiteral("hfxnet.lineNew.nameChange");
    const QString HFXLineDidChangeRoleName = QStringLiteral("hfxnet.lineNew.roleChange");
    // No userInfo; the new image is on the line.
    const QString HFXLineDidChangeAvatar = QStringLiteral("hfxnet.lineNew.avatarChange");
    // userInfo "old" and "new": floats.
    const QString HFXLineDidChangeVolume = QStringLiteral("hfxnet.lineNew.volumeChange");
    // No userInfo.
    const QString HFXLineReceivedCancelPermanent = QStringLiteral("hfxnet.lineNew.receivedCancelPermanent");
};

// The two client types of a line.
class LineType {
public:
    const QString HFXLineTypeGateway = QStringLiteral("gateway");
    const QString HFXLineTypeClient = QStringLiteral("client");
};
