#pragma once
// The control packets, one row per packet family (HFX_CONTROL_PACKETS below).
//
// A row holds the family, the processor class that handles its packets, how the control link
// hands packets to it, and three lists of texts, each text as (function, wire text): the "action"
// texts of the family, the keys its packets carry besides "action", and fixed values of those
// keys. From the rows come the constants holder <family>PacketConstants with one function per
// text (the text is made on first use), each processor's supportedTypes (its row's actions) and
// controlPacketKinds(), from which a control link builds its dispatch: one processor of every
// ByAction row, in row order (NetworkManager::availableProcessors), entered under each of the
// row's actions. The HeldApart row is the keep-alive watch: the link keeps it outside the
// dispatch and feeds it every packet first.
//
// Adding a packet: a row here with its lists, and its processor class in packetprocessors.h
// (supportedTypes declared, handlePacket, createPacket); a line that sends the packet also needs a
// send operation on the control link.
#include <QString>
#include <QStringList>

#include <memory>
#include <span>

//      family      processor              dispatch   actions                 keys                values
#define HFX_CONTROL_PACKETS(ROW)                                                                                      \
    ROW(Hello,      HelloPacketProcessor,  ByAction,  HFX_HELLO_ACTIONS,      HFX_HELLO_KEYS,     HFX_HELLO_VALUES)  \
    ROW(Auth,       AuthPacketProcessor,   ByAction,  HFX_AUTH_ACTIONS,       HFX_NO_TEXTS,       HFX_NO_TEXTS)      \
    ROW(Avatar,     AvatarPacketProcessor, ByAction,  HFX_AVATAR_ACTIONS,     HFX_AVATAR_KEYS,    HFX_NO_TEXTS)      \
    ROW(PushToTalk, PushToTalkProcessor,   ByAction,  HFX_PUSHTOTALK_ACTIONS, HFX_NO_TEXTS,       HFX_NO_TEXTS)      \
    ROW(Permanent,  PermanentProcessor,    ByAction,  HFX_PERMANENT_ACTIONS,  HFX_PERMANENT_KEYS, HFX_NO_TEXTS)      \
    ROW(KeepAlive,  KeepAliveProcessor,    HeldApart, HFX_KEEPALIVE_ACTIONS,  HFX_NO_TEXTS,       HFX_NO_TEXTS)

#define HFX_NO_TEXTS(T)

#define HFX_HELLO_ACTIONS(T) T(hello, "hello")
#define HFX_HELLO_KEYS(T)                                                                                            \
    T(name, "name")                                                                                                  \
    T(role, "role")                                                                                                  \
    T(controlPort, "controlPort")                                                                                    \
    T(voicePort, "voicePort")                                                                                        \
    T(protocol, "protocol")                                                                                          \
    T(type, "type")                                                                                                  \
    T(platform, "platform")                                                                                          \
    T(appversion, "appversion")                                                                                      \
    T(deviceId, "deviceId")                                                                                          \
    T(capabilities, "capabilities")
#define HFX_HELLO_VALUES(T)                                                                                          \
    T(capabilityPushToTalk, "ptt")                                                                                   \
    T(capabilityPermanent, "permanent")                                                                              \
    T(capabilityAvatar, "avatar")                                                                                    \
    T(typeClient, "client")                                                                                          \
    T(platformPhone, "iOS-iPhone")                                                                                   \
    T(platformTablet, "iOS-iPad")                                                                                    \
    T(platformPod, "iOS-iPod-touch")

#define HFX_AUTH_ACTIONS(T) T(add, "add") T(deny, "deny")

#define HFX_AVATAR_ACTIONS(T) T(sendAvatar, "sendAvatar")
#define HFX_AVATAR_KEYS(T) T(mine, "mine")

#define HFX_PUSHTOTALK_ACTIONS(T) T(startPushToTalk, "startPushToTalk") T(endPushToTalk, "endPushToTalk")

#define HFX_PERMANENT_ACTIONS(T) T(addPermanent, "addPermanent") T(denyPermanent, "denyPermanent")
#define HFX_PERMANENT_KEYS(T) T(listenOnly, "listenOnly")

#define HFX_KEEPALIVE_ACTIONS(T) T(keepAlive, "keepAlive")

#define HFX_PACKET_TEXT(fn, text)                                                                                    \
    static const QString& fn()                                                                                       \
    {                                                                                                                \
        static const QString value = QStringLiteral(text);                                                           \
        return value;                                                                                                \
    }

// The key every packet has.
class PacketBaseConstants {
public:
    HFX_PACKET_TEXT(action, "action")
};

#define HFX_PACKET_CONSTANTS(family, processor, dispatch, actions, keys, values)                                     \
    class family##PacketConstants {                                                                                  \
    public:                                                                                                          \
        actions(HFX_PACKET_TEXT) keys(HFX_PACKET_TEXT) values(HFX_PACKET_TEXT)                                       \
    };
HFX_CONTROL_PACKETS(HFX_PACKET_CONSTANTS)
#undef HFX_PACKET_CONSTANTS
#undef HFX_PACKET_TEXT

class HFXLine;
class NetworkManager;
class PacketProcessorBase;

enum class ControlPacketDispatch {
    ByAction,  // in the control link's dispatch, under each of its actions
    HeldApart, // the control link's keepAliveManager, made by the link itself and fed every packet
};

// One row of the table, as a control link uses it.
struct ControlPacketKind {
    const char* processor; // the processor's class name
    ControlPacketDispatch dispatch;
    QStringList (*actions)(); // the processor's supportedTypes
    std::unique_ptr<PacketProcessorBase> (*create)(HFXLine& line, NetworkManager& networkManager);
};

// Every row, in table order.
std::span<const ControlPacketKind> controlPacketKinds();
