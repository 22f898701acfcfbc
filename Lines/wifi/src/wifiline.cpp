#include <lines/wifi/wifiline.h>

#include <platform/hfxsystemlog.h>
#include <lines/core/linenotificationconstants.h>

#include <network/networkmanager.h>

#include <voice/HFXAceReceiver.h>
#include <voice/HFXAceSender.h>
#include <voice/HFXAudioController.h>

#include <QHostAddress>

using S = HFXLineState;

WifiLine::WifiLine(quint16 listenerPort, std::shared_ptr<HFXAudioController> audioController)
{
    initShell(listenerPort, audioController);
    createReceiver(audioController);
    observeOwnState();
}

WifiLine::WifiLine(std::shared_ptr<hfx::TcpSocket> inSocket, std::shared_ptr<hfx::TcpSocket> outSocket,
                   quint16 listenerPort, std::shared_ptr<HFXAudioController> audioController)
{
    initShell(listenerPort, audioController);
    const std::optional<QString> peer = inSocket ? inSocket->connectedHost() : std::nullopt;
    set_networkManager(std::make_shared<NetworkManager>(*this, std::move(inSocket), std::move(outSocket)));
    createReceiver(audioController);
    observeOwnState();
    if (peer)
        peerAddressSeen(*peer);
    log(QStringLiteral("started."));
    _networkManager()->sayHello(myVoicePort(), m_listenerPort);
    log(QStringLiteral("said Hello."));
    _networkManager()->sendAvatar();
    log(QStringLiteral("sent Avatar."));
}

WifiLine::~WifiLine()
{
    m_observations.clear();
    // A released line sends no more voice and no more keep-alives.
    _stopTransmitAudio();
    set_networkManager(nullptr);
    // Freed on a background queue: nothing waits for it here.
    HFXAceReceiver::release(std::move(m_aceReceiver));
}

void WifiLine::initShell(quint16 listenerPort, const std::shared_ptr<HFXAudioController>& audioController)
{
    m_connectedVoicePort = 0;
    m_aceSender = HFXAceSender::getSenderWithAudioController(audioController);
    m_listenerPort = listenerPort;
}

void WifiLine::createReceiver(const std::shared_ptr<HFXAudioController>& audioController)
{
    // A line nobody authorized reads no voice: only the socket whose port its hello names is bound.
    m_aceReceiver = HFXAceReceiver::initWithLine(this, audioController, state()->isConnectedState());
    followVoiceConsent();
}

void WifiLine::observeOwnState()
{
    m_observations.emplace_back(hfx::NotificationCenter::defaultCenter().addObserver(
        LineNotificationConstants().HFXLineDidChangeState, notificationObject(), [this](const hfx::Notification&) {
            followVoiceConsent();
            // The line comes to a state in which the peer sends (we accepted its permanent
            // request, a saved permanent line came back, it talks): its stream begins about now.
            const bool peerSends = isPeerSendingState(state()->valueState());
            if (peerSends && !m_peerSends)
                peerSessionStarted();
            m_peerSends = peerSends;
            // Voice needs the audio controller: one dropped meanwhile (the app switched offline)
            // is made again here, and the sender and receivers follow it.
            if (state()->isPushToTalkState() || state()->isPermanentState())
                HFXAudioControllerFactory::audioControllerForWifi();
            if (m_destination && !isSendingState(state()->valueState()))
                _stopTransmitAudio();
        }));
}

void WifiLine::followVoiceConsent()
{
    // The peer's voice plays only in the states the user agreed to; the rest is dropped unheard.
    if (m_aceReceiver)
        m_aceReceiver->setVoiceAllowed(state()->isConnectedState());
}

bool WifiLine::isSendingState(HFXLineState s)
{
    return s == S::SendingPushToTalk || s == S::SimultaneousPushToTalk || s == S::Permanent ||
           s == S::PermanentListenOnlySender;
}

bool WifiLine::isPeerSendingState(HFXLineState s)
{
    return s == S::ReceivingPushToTalk || s == S::SimultaneousPushToTalk || s == S::Permanent ||
           s == S::PermanentListenOnlyListener;
}

void WifiLine::log(const QString& event) const
{
    // Written each time a line forms, which a stranger can make happen at will: counted by event.
    HFXLog::consoleRepeated(QStringLiteral("wifiLine ") + event, QLatin1Char('[') + description() + QStringLiteral("] ") + event);
}

QString WifiLine::connectedHost() const
{
    if (auto link = _networkManager())
        return link->lastReceiveIp();
    return {};
}

void WifiLine::setConnectedHost(const QString& host)
{
    if (auto link = _networkManager()) {
        link->setLastReceiveIp(host);
        peerAddressSeen(host);
    }
}

void WifiLine::peerAddressSeen(const QString& host)
{
    if (QHostAddress(host).isNull())
        return;
    state()->setPeerAddress(host);
    if (m_aceReceiver)
        m_aceReceiver->setPeerHost(host.toStdString());
}

void WifiLine::peerSessionStarted()
{
    if (m_aceReceiver)
        m_aceReceiver->allowNewStream();
}

quint16 WifiLine::myVoicePort() const
{
    return m_aceReceiver ? m_aceReceiver->localPort() : 0;
}

float WifiLine::volume() const
{
    return m_aceReceiver ? m_aceReceiver->volume() : 0.0f;
}

void WifiLine::setVolume(float v)
{
    const float old = volume();
    if (m_aceReceiver)
        m_aceReceiver->setVolume(v);
    if (!deviceIdText().isEmpty())
        state()->saveStateForResurrecting(deviceIdText(), *this);
    if (old != v) {
        hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineDidChangeVolume,
                                                      notificationObject(),
                                                      {{QStringLiteral("old"), old}, {QStringLiteral("new"), v}});
    }
}

float WifiLine::preMuteVolume() const
{
    return m_aceReceiver ? m_aceReceiver->preMuteVolume() : 0.0f;
}

void WifiLine::setPreMuteVolume(float v)
{
    if (m_aceReceiver)
        m_aceReceiver->setVolume(v);
}

void WifiLine::_startTransmitAudio()
{
    const QString host = connectedHost();
    const quint16 port = m_connectedVoicePort;
    // Without a known peer address and port no voice goes anywhere.
    if (QHostAddress(host).isNull() || port == 0)
        return;
    const std::pair<QString, quint16> destination {host, port};
    if (m_destination == destination)
        return;
    if (m_destination)
        _stopTransmitAudio();
    m_aceSender->addIp(host.toStdString(), port);
    m_destination = destination;
}

void WifiLine::_stopTransmitAudio()
{
    // The destination that was added, also when the peer's address or port changed since.
    if (!m_destination)
        return;
    m_aceSender->removeIp(m_destination->first.toStdString(), m_destination->second);
    m_destination.reset();
}

void WifiLine::acceptOrCancelPermanentRequest()
{
    if (m_aceReceiver)
        m_aceReceiver->resetNetworkBufferStats();
    HFXLine::acceptOrCancelPermanentRequest();
}

void WifiLine::requestOrDenyPermanentWithListenOnly(bool listenOnly)
{
    if (m_aceReceiver)
        m_aceReceiver->resetNetworkBufferStats();
    HFXLine::requestOrDenyPermanentWithListenOnly(listenOnly);
}

void WifiLine::startNetworkManager(std::shared_ptr<hfx::TcpSocket> inSocket, std::shared_ptr<hfx::TcpSocket> outSocket)
{
    // The peer is where its connection comes from: voice and a saved state are taken from there
    // alone from the first moment on.
    if (const std::optional<QString> peer = inSocket ? inSocket->connectedHost() : std::nullopt)
        peerAddressSeen(*peer);
    set_networkManager(std::make_shared<NetworkManager>(*this, std::move(inSocket), std::move(outSocket)));
    log(QStringLiteral("Network established."));
    _networkManager()->sendAvatar();
    log(QStringLiteral("sent Avatar."));
    // A saved state is brought back from the start: waiting for the peer's first packet could
    // wait for ever, as a peer without a photo sends none until the user acts.
    NetworkManager::continueResurrection(*this);
}
