#pragma once
// The control link of one line: reads one JSON packet per CR LF line from the connection the peer
// opened (inSocket), feeds the keep-alive watch, hands each packet to the processor of its
// "action" and takes one resurrection step (a connection that keeps sending lines that are no
// packet, or floods packets of actions nobody knows, is closed); writes the line's packets on the connection this
// device opened (outSocket). Main thread only. Destroying it stops its timers and closes both
// connections. Release a line (and so its link) from a posted call, not from inside an observer
// of its own packets; the link alone may go there: the receive path stops, its processor ends
// its work on the line.
#include <lines/core/hfxcontrollink.h>

#include <network/packetprocessors.h>

#include <platform/tcpsocket.h>

#include <QHash>
#include <QJsonObject>

#include <memory>
#include <vector>

class HFXLine;

class NetworkManager : public HFXControlLink, public hfx::TcpSocketDelegate {
public:
    // Longest packet line taken from a peer, CR LF included (an avatar travels in one line).
    static constexpr qsizetype kMaxPacketLength = 512 * 1024;
    // Longest peer text put into a console line.
    static constexpr int kMaxLoggedPeerText = 64;
    // Lines that are no packet (no JSON object, or one without an action) taken from the peer's
    // connection; the next one closes it.
    static constexpr int kMaxBadLines = 8;
    // Packets of an action no processor knows: a burst of this many, then this many a second on
    // average; beyond that the peer's connection is closed.
    static constexpr int kMaxUnknownActionBurst = 64;
    static constexpr double kUnknownActionsPerSecond = 1.0;

    NetworkManager(HFXLine& line, std::shared_ptr<hfx::TcpSocket> inSocket, std::shared_ptr<hfx::TcpSocket> outSocket);
    ~NetworkManager() override;
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // The class names of the dispatched processors, in creation order (the ByAction rows of the
    // packet table).
    static QStringList availableProcessors();
    PacketProcessorBase* runningProcessor(const QString& action) const;
    KeepAliveProcessor* keepAliveManager() const { return m_keepAliveManager.get(); }
    const std::shared_ptr<hfx::TcpSocket>& inSocket() const { return m_inSocket; }
    const std::shared_ptr<hfx::TcpSocket>& outSocket() const { return m_outSocket; }
    HFXLine& line() const { return m_line; }
    // Hands a connection over (to a link that follows this one): this link forgets it and
    // leaves it open.
    std::shared_ptr<hfx::TcpSocket> releaseInSocket();
    std::shared_ptr<hfx::TcpSocket> releaseOutSocket();

    QString lastReceiveIp() const override { return m_lastReceiveIp; }
    void setLastReceiveIp(const QString& ip) override { m_lastReceiveIp = ip; }

    void sayHello(quint16 voicePort, quint16 listenerPort) override;
    void sendAvatar() override;
    void requestAuth() override;
    void acceptAuth() override;
    void denyAuth() override;
    void removeAuth() override;
    void requestPermanent() override;
    void cancelRequestPermanent() override;
    void acceptPermanent() override;
    void denyPermanent() override;
    void endPermanent() override;
    void startPushToTalk() override;
    void endPushToTalk() override;
    void requestPermanentWithListenOnly(bool listenOnly) override;
    void keepAlive() override;

    // One text line as read from `sock` (the receive path without the socket read).
    void handleLine(const QByteArray& data, const std::optional<QString>& remoteHost);
    static void continueResurrection(HFXLine& line);

    void socketDidRead(const std::shared_ptr<hfx::TcpSocket>& sock, const QByteArray& data, long tag) override;

private:
    void send(const QJsonObject& packet);
    void refuseBadLine();
    // False once the peer sent more packets of unknown actions than allowed.
    bool takeUnknownAction();

    HFXLine& m_line;
    std::shared_ptr<hfx::TcpSocket> m_inSocket;
    std::shared_ptr<hfx::TcpSocket> m_outSocket;
    std::vector<std::unique_ptr<PacketProcessorBase>> m_processors;
    QHash<QString, PacketProcessorBase*> m_runningProcessors;
    std::unique_ptr<KeepAliveProcessor> m_keepAliveManager;
    QString m_lastReceiveIp;
    int m_badLines = 0;
    double m_unknownActionBudget = kMaxUnknownActionBurst;
    double m_unknownActionAt = 0;
    // Cleared by the destructor: a receive path whose packet led to the link's release stops.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
