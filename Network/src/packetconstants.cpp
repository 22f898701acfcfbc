#include <network/packetconstants.h>

#define HFX_TEXT(holder, fn, text)                                                                             \
    const QString& holder::fn()                                                                                \
    {                                                                                                          \
        static const QString value = QStringLiteral(text);                                                     \
        return value;                                                                                          \
    }

HFX_TEXT(PacketBaseConstants, action, "action")
HFX_TEXT(HelloPacketConstants, hello, "hello")
HFX_TEXT(HelloPacketConstants, name, "name")
HFX_TEXT(HelloPacketConstants, role, "role")
HFX_TEXT(HelloPacketConstants, controlPort, "controlPort")
HFX_TEXT(HelloPacketConstants, voicePort, "voicePort")
HFX_TEXT(HelloPacketConstants, protocol, "protocol")
HFX_TEXT(HelloPacketConstants, type, "type")
HFX_TEXT(HelloPacketConstants, platform, "platform")
HFX_TEXT(HelloPacketConstants, appversion, "appversion")
HFX_TEXT(HelloPacketConstants, deviceId, "deviceId")
HFX_TEXT(HelloPacketConstants, capabilities, "capabilities")
HFX_TEXT(HelloPacketConstants, capabilityPushToTalk, "ptt")
HFX_TEXT(HelloPacketConstants, capabilityPermanent, "permanent")
HFX_TEXT(HelloPacketConstants, capabilityAvatar, "avatar")
HFX_TEXT(HelloPacketConstants, typeClient, "client")
HFX_TEXT(HelloPacketConstants, platformPhone, "iOS-iPhone")
HFX_TEXT(HelloPacketConstants, platformTablet, "iOS-iPad")
HFX_TEXT(HelloPacketConstants, platformPod, "iOS-iPod-touch")
HFX_TEXT(AvatarPacketConstants, sendAvatar, "sendAvatar")
HFX_TEXT(AvatarPacketConstants, mine, "mine")
HFX_TEXT(KeepAlivePacketConstants, keepAlive, "keepAlive")
HFX_TEXT(AuthPacketConstants, add, "add")
HFX_TEXT(AuthPacketConstants, deny, "deny")
HFX_TEXT(PermanentPacketConstants, addPermanent, "addPermanent")
HFX_TEXT(PermanentPacketConstants, denyPermanent, "denyPermanent")
HFX_TEXT(PermanentPacketConstants, listenOnly, "listenOnly")
HFX_TEXT(PushToTalkPacketConstants, startPushToTalk, "startPushToTalk")
HFX_TEXT(PushToTalkPacketConstants, endPushToTalk, "endPushToTalk")
