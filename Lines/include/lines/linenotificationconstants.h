#pragma once
// Names of the notifications that concern a line; a fresh instance wherever a name is needed.
#include <QString>

class LineNotificationConstants {
public:
    // Object: the line; userInfo "old" and "new": state objects.
    const QString HFXLineDidChangeState = QStringLiteral("hfxnet.lineNew.stateChange");
};
