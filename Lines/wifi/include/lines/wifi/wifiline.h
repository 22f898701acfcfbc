#pragma once
// The line to one peer on the network: the shared voice sender, a voice receiver of its own, and
// the peer's voice address (the control link's last receive address and the hello's voice port).
// The own voice goes to the peer only while the line is in a sending state: leaving one by any
// road, and releasing the line, removes the peer from the sender. The peer's voice plays only
// while the line is in a connected state (one the user agreed to). Main thread only.
#include <lines/core/hfxline.h>

#include <network/packetprocessors.h>

#include <platform/tcpsocket.h>

#include <memory>
#include <optional>

class HFXAceSender;
class HFXAceReceiver;
class HFXAudioController;

class WifiLine : public HFXLine, public HFXVoicePortLine {
public:
    // A shell without control link (the line manager's way).
    WifiLine(quint16 listenerPort, std::shared_ptr<HFXAudioController> audioController);
    // A line with its control link from the start, which greets the peer itself.
    WifiLine(std::shared_ptr<hfx::TcpSocket> inSocket, std::shared_ptr<hfx::TcpSocket> outSocket,
             quint16 listenerPort, std::shared_ptr<HFXAudioController> audioController);
    ~WifiLine() override;

    const std::shared_ptr<HFXAceSender>& aceSender() const { return m_aceSender; }
    const std::shared_ptr<HFXAceReceiver>& aceReceiver() const { return m_aceReceiver; }
    QString connectedHost() const;
    void setConnectedHost(const QString& host);
    quint16 connectedVoicePort() const { return m_connectedVoicePort; }
    void setConnectedVoicePort(quint16 port) override { m_connectedVoicePort = port; }
    void peerAddressSeen(const QString& host) override;
    void peerSessionStarted() override;
    // 0 when the line has no receiver (its hello then offers no voice).
    quint16 myVoicePort() const;
    quint16 listenerPort() const { return m_listenerPort; }
    void setListenerPort(quint16 port) { m_listenerPort = port; }

    float volume() const override;
    void setVolume(float volume) override;
    float preMuteVolume() const override;
    void setPreMuteVolume(float volume) override;

    void _startTransmitAudio() override;
    void _stopTransmitAudio() override;
    void acceptOrCancelPermanentRequest() override;
    void requestOrDenyPermanentWithListenOnly(bool listenOnly) override;

    // Turns the shell into a complete line: in = the connection the peer opened (read),
    // out = the one this device opened (written). Sends the avatar, no hello.
    void startNetworkManager(std::shared_ptr<hfx::TcpSocket> inSocket, std::shared_ptr<hfx::TcpSocket> outSocket);

    // The destination the line currently feeds, if any.
    std::optional<std::pair<QString, quint16>> transmitDestination() const { return m_destination; }

    // Sending states: the own voice goes to the peer in these only.
    static bool isSendingState(HFXLineState state);
    // States in which the peer sends its voice to us.
    static bool isPeerSendingState(HFXLineState state);

protected:
    QString className() const override { return QStringLiteral("WifiLine"); }

private:
    void initShell(quint16 listenerPort, const std::shared_ptr<HFXAudioController>& audioController);
    void createReceiver(const std::shared_ptr<HFXAudioController>& audioController);
    void observeOwnState();
    void followVoiceConsent();
    void log(const QString& event) const;

    std::shared_ptr<HFXAceSender> m_aceSender;
    std::shared_ptr<HFXAceReceiver> m_aceReceiver;
    quint16 m_connectedVoicePort = 0;
    quint16 m_listenerPort = 0;
    std::optional<std::pair<QString, quint16>> m_destination;
    bool m_peerSends = false; // the line is in a state in which the peer sends
};
