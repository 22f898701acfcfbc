#pragma once
// Action and key texts of the control packets, one holder per packet family.
#include <QString>

class PacketBaseConstants {
public:
    static const QString& action();
};

class HelloPacketConstants {
public:
    static const QString& hello();
    static const QString& name();
    static const QString& role();
    static const QString& controlPort();
    static const QString& voicePort();
    static const QString& protocol();
    static const QString& type();
    static const QString& platform();
    static const QString& appversion();
    static const QString& deviceId();
    static const QString& capabilities();
    static const QString& capabilityPushToTalk();
    static const QString& capabilityPermanent();
    static const QString& capabilityAvatar();
    static const QString& typeClient();
    static const QString& platformPhone();
    static const QString& platformTablet();
    static const QString& platformPod();
};

class AvatarPacketConstants {
public:
    static const QString& sendAvatar();
    static const QString& mine();
};

class KeepAlivePacketConstants {
public:
    static const QString& keepAlive();
};

class AuthPacketConstants {
public:
    static const QString& add();
    static const QString& deny();
};

class PermanentPacketConstants {
public:
    static const QString& addPermanent();
    static const QString& denyPermanent();
    static const QString& listenOnly();
};

class PushToTalkPacketConstants {
public:
    static const QString& startPushToTalk();
    static const QString& endPushToTalk();
};
