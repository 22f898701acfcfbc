#pragma once
// What a line asks of its control link: one packet per operation, written to the peer.
#include <QString>

class HFXControlLink {
public:
    virtual ~HFXControlLink() = default;

    virtual void sayHello(quint16 voicePort, quint16 listenerPort) = 0;
    virtual void sendAvatar() = 0;
    virtual void requestAuth() = 0;
    virtual void acceptAuth() = 0;
    virtual void denyAuth() = 0;
    virtual void removeAuth() = 0;
    virtual void requestPermanent() = 0;
    virtual void cancelRequestPermanent() = 0;
    virtual void acceptPermanent() = 0;
    virtual void denyPermanent() = 0;
    virtual void endPermanent() = 0;
    virtual void startPushToTalk() = 0;
    virtual void endPushToTalk() = 0;
    virtual void requestPermanentWithListenOnly(bool listenOnly) = 0;
    virtual void keepAlive() = 0;

    // The remote address of the connection that delivered the last handled packet; empty before.
    virtual QString lastReceiveIp() const = 0;
    virtual void setLastReceiveIp(const QString& ip) = 0;
};
