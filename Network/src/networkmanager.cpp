/*
 * Runs the control connection of one line: it reads CRLF-terminated JSON packets from the incoming
 * socket, hands them to a processor chosen by action, and writes packets to the outgoing socket.
 * socketDidRead() arms the next read and calls handleLine(), which counts a packet as a sign of
 * life before it dispatches it. Processors act on the line and may send through this object.
 * Handling a packet may destroy the manager, so handleLine() checks a shared flag after a handler
 * before it touches members. continueResurrection() moves the line back towards its saved state as
 * packets arrive.
 */
#include <network/networkmanager.h>

#include <network/packetconstants.h>

#include <lines/core/hfxline.h>
#include <platform/hfxsystemlog.h>

#include <platform/clock.h>

#include <algorithm>

using S = HFXLineState;

NetworkManager::NetworkManager(HFXLine& line, std::shared_ptr<hfx::TcpSocket> inSocket,
                               std::shared_ptr<hfx::TcpSocket> outSocket)
    : m_line(line), m_inSocket(std::move(inSocket)), m_outSocket(std::move(outSocket))
{
    if (m_inSocket) {
        m_inSocket->setDelegate(this);
        m_inSocket->setMaxReadLength(kMaxPacketLength);
        m_inSocket->readToDelimiter(hfx::TcpSocket::crlf(), 0);
    }
    // The outgoing connection is only written here: its connect and disconnect reports stay
    // with whoever opened it (the line manager reconnects when it drops).

    for (const ControlPacketKind& kind : controlPacketKinds()) {
        if (kind.dispatch != ControlPacketDispatch::ByAction)
            continue;
        std::unique_ptr<PacketProcessorBase> processor = kind.create(m_line, *this);
        // The map holds plain pointers, while m_processors owns the objects; moving the unique_ptr
        // into the vector does not move the processor, so the pointers stay valid.
        for (const QString& action : kind.actions())
            m_runningProcessors.insert(action, processor.get());
        m_processors.push_back(std::move(processor));
    }
    // Kept out of the action map because handleLine() feeds it each valid packet, whatever the
    // action. Its constructor already joins the senders and arms the quiet timer.
    m_keepAliveManager = std::make_unique<KeepAliveProcessor>(m_line, *this);
}

NetworkManager::~NetworkManager()
{
    *m_alive = false;
    // Sending stops before the sockets go, so the shared keep-alive timer no longer reaches this
    // manager.
    m_keepAliveManager->stop();
    for (const auto& sock : {m_inSocket, m_outSocket}) {
        if (!sock)
            continue;
        if (sock->delegate() == this)
            sock->setDelegate(nullptr);
        sock->disconnect();
    }
}

std::shared_ptr<hfx::TcpSocket> NetworkManager::releaseInSocket()
{
    // The caller takes over the open connection: the member is null afterwards, so the destructor
    // does not disconnect it.
    auto sock = std::move(m_inSocket);
    if (sock && sock->delegate() == this)
        sock->setDelegate(nullptr);
    return sock;
}

std::shared_ptr<hfx::TcpSocket> NetworkManager::releaseOutSocket()
{
    return std::move(m_outSocket);
}

QStringList NetworkManager::availableProcessors()
{
    QStringList names;
    for (const ControlPacketKind& kind : controlPacketKinds()) {
        if (kind.dispatch == ControlPacketDispatch::ByAction)
            names.append(QString::fromLatin1(kind.processor));
    }
    return names;
}

PacketProcessorBase* NetworkManager::runningProcessor(const QString& action) const
{
    return m_runningProcessors.value(action, nullptr);
}

void NetworkManager::send(const QJsonObject& packet)
{
    const auto data = PacketProcessorBase::serialize(packet, true);
    if (!data || !m_outSocket)
        return;
    m_outSocket->write(*data, 0);
}

void NetworkManager::sayHello(quint16 voicePort, quint16 listenerPort)
{
    send(HelloPacketProcessor::createPacket(voicePort, listenerPort));
}

void NetworkManager::sendAvatar()
{
    // Without an avatar that encodes there is nothing to send.
    if (const auto packet = AvatarPacketProcessor::createPacket())
        send(*packet);
}

void NetworkManager::requestAuth()
{
    send(AuthPacketProcessor::createPacket(AuthPacketConstants::add()));
}

void NetworkManager::acceptAuth()
{
    // The same packet as requestAuth(): the receiver tells a request from an answer by its own
    // state. In Available it goes to ReceivedAuthorizationRequest, in RequestingAuthorization to
    // Standby.
    send(AuthPacketProcessor::createPacket(AuthPacketConstants::add()));
}

void NetworkManager::denyAuth()
{
    send(AuthPacketProcessor::createPacket(AuthPacketConstants::deny()));
}

void NetworkManager::removeAuth()
{
    send(AuthPacketProcessor::createPacket(AuthPacketConstants::deny()));
}

void NetworkManager::requestPermanent()
{
    send(PermanentProcessor::createPacket(PermanentPacketConstants::addPermanent(), false));
}

void NetworkManager::cancelRequestPermanent()
{
    send(PermanentProcessor::createPacket(PermanentPacketConstants::denyPermanent(), false));
}

void NetworkManager::acceptPermanent()
{
    // A request and an acceptance are the same packet here as well. The listen-only flag stays
    // false even when a listen-only request is accepted; the requester goes by the state it is in.
    send(PermanentProcessor::createPacket(PermanentPacketConstants::addPermanent(), false));
}

void NetworkManager::denyPermanent()
{
    send(PermanentProcessor::createPacket(PermanentPacketConstants::denyPermanent(), false));
}

void NetworkManager::endPermanent()
{
    send(PermanentProcessor::createPacket(PermanentPacketConstants::denyPermanent(), false));
}

void NetworkManager::startPushToTalk()
{
    send(PushToTalkProcessor::createPacket(PushToTalkPacketConstants::startPushToTalk()));
}

void NetworkManager::endPushToTalk()
{
    send(PushToTalkProcessor::createPacket(PushToTalkPacketConstants::endPushToTalk()));
}

void NetworkManager::requestPermanentWithListenOnly(bool listenOnly)
{
    send(PermanentProcessor::createPacket(PermanentPacketConstants::addPermanent(), listenOnly));
}

namespace {
// The keep-alive goes out every second on every line: its text is made once.
const QByteArray& keepAliveLine()
{
    static const QByteArray line = PacketProcessorBase::serialize(KeepAliveProcessor::createPacket(), true).value_or(QByteArray());
    return line;
}
} // namespace

void NetworkManager::keepAlive()
{
    if (m_outSocket && !keepAliveLine().isEmpty())
        m_outSocket->write(keepAliveLine(), 0);
}

void NetworkManager::socketDidRead(const std::shared_ptr<hfx::TcpSocket>& sock, const QByteArray& data, long)
{
    // Re-arm first: every text line is followed by the next read, whatever becomes of it.
    const std::shared_ptr<hfx::TcpSocket> keep = sock;
    keep->readToDelimiter(hfx::TcpSocket::crlf(), 0);
    handleLine(data, keep->connectedHost());
}

void NetworkManager::handleLine(const QByteArray& data, const std::optional<QString>& remoteHost)
{
    // A keep-alive as we write it is known without parsing it (its packet holds nothing else).
    const QByteArray& keepAlive = keepAliveLine();
    // Compared with and without the trailing CRLF, which chopped(2) takes off, so the match does
    // not depend on whether the socket keeps the delimiter.
    const bool isKeepAlive = !keepAlive.isEmpty() && (data == keepAlive || QByteArrayView(data) == QByteArrayView(keepAlive).chopped(2));
    const std::optional<QJsonObject> packet = isKeepAlive ? KeepAliveProcessor::createPacket() : PacketProcessorBase::parse(data);
    if (!packet) {
        HFXLog::consoleRepeated(QStringLiteral("network.invalidPacket"), QStringLiteral("Network: INVALID PACKET"));
        refuseBadLine();
        return;
    }
    const QJsonValue actionValue = packet->value(PacketBaseConstants::action());
    if (!actionValue.isString()) {
        HFXLog::consoleRepeated(QStringLiteral("network.noAction"), QStringLiteral("Network: NO ACTION"));
        refuseBadLine();
        return;
    }
    const QString action = actionValue.toString();
    // A copy of the shared flag outlives this object, so it can still be read when an observer has
    // destroyed the manager during a handler.
    const std::shared_ptr<bool> alive = m_alive;
    // Read before the keep-alive processor sees the packet, because its handlePacket() clears the
    // time-out.
    const bool wasTimedOut = m_keepAliveManager->isTimedOut();
    m_keepAliveManager->handlePacket(*packet);
    if (!*alive)
        return;
    // A line woken from its time-out takes its resurrection step at once, whatever woke it.
    const bool woke = wasTimedOut && !m_keepAliveManager->isTimedOut();
    if (KeepAliveProcessor::supportedTypes().contains(action)) {
        if (woke)
            continueResurrection(m_line);
        return;
    }
    PacketProcessorBase* processor = m_runningProcessors.value(action, nullptr);
    if (!processor) {
        HFXLog::consoleRepeated(QStringLiteral("network.noProcessor"), QStringLiteral("Network: NO RUNNING PROCESSOR FOUND FOR ") +
                                                                               HFXLog::peerText(action, kMaxLoggedPeerText));
        if (!takeUnknownAction()) {
            HFXLog::consoleRepeated(QStringLiteral("network.unknownActionsClosed"),
                                    QStringLiteral("Network: more packets of actions nobody knows than allowed; connection closed."));
            if (m_inSocket)
                m_inSocket->disconnect();
            return;
        }
        if (woke)
            continueResurrection(m_line);
        return;
    }
    // The address is recorded only for packets that have a processor, and before it runs, so the
    // handler finds it up to date.
    if (remoteHost && !remoteHost->isEmpty()) {
        m_lastReceiveIp = *remoteHost;
        m_line.state()->setPeerAddress(m_lastReceiveIp);
        if (auto* voiceLine = dynamic_cast<HFXVoicePortLine*>(&m_line))
            voiceLine->peerAddressSeen(m_lastReceiveIp);
    }
    processor->handlePacket(*packet);
    if (!*alive)
        return;
    continueResurrection(m_line);
}

bool NetworkManager::takeUnknownAction()
{
    // A later version may send actions we do not know, now and then; a flood of them is cut off.
    const double now = hfx::Clock::now();
    // A budget that refills with time up to the burst size, each unknown action costing 1. With
    // 1.4 left and no time passed, the next one leaves 0.4 and passes; the one after leaves -0.6
    // and is refused.
    m_unknownActionBudget = std::min(double(kMaxUnknownActionBurst),
                                     m_unknownActionBudget + (now - m_unknownActionAt) * kUnknownActionsPerSecond);
    m_unknownActionAt = now;
    m_unknownActionBudget -= 1;
    return m_unknownActionBudget >= 0;
}

void NetworkManager::refuseBadLine()
{
    // An honest peer sends packets only: one that keeps sending something else is cut off.
    if (++m_badLines <= kMaxBadLines || !m_inSocket || m_inSocket->isDisconnected())
        return;
    // The first kMaxBadLines lines are tolerated and the one after them gets here; the check for a
    // disconnected socket keeps later lines from logging and closing again.
    HFXLog::consoleRepeated(QStringLiteral("network.badLinesClosed"),
                            QStringLiteral("Network: more than %1 lines that are no packet from %2; connection closed.")
                                .arg(kMaxBadLines)
                                .arg(m_inSocket->description()));
    m_inSocket->disconnect();
}

void NetworkManager::continueResurrection(HFXLine& line)
{
    // Looks the state up at each use, so the checks below see what requestAuth() or acceptAuth()
    // has just changed.
    auto state = [&line] { return line.state(); };
    if (!state()->hasStateToResurrect())
        return;
    // Authorization comes first, since a permanent connection is asked for only from Standby. A
    // line that was itself still requesting authorization when its state was saved does not accept
    // on its own.
    if (state()->valueState() == S::Available) {
        line.requestAuth();
    } else if (state()->valueState() == S::ReceivedAuthorizationRequest &&
               state()->resurrectionValueState() != S::RequestingAuthorization) {
        line.acceptAuth();
    }
    if (!state()->isResurrectionStatePermanent())
        return;
    const S current = state()->valueState();
    const S saved = state()->resurrectionValueState();
    // The saved state decides the kind: RequestingPermanent or Permanent asks without listen-only,
    // RequestingPermanentListenOnly or PermanentListenOnlyListener asks with it.
    // PermanentListenOnlySender asks for nothing and waits for the peer's request, which is
    // accepted below.
    if (current == S::Standby) {
        if (saved == S::RequestingPermanent || saved == S::Permanent)
            line.requestOrDenyPermanentWithListenOnly(false);
        else if (saved == S::RequestingPermanentListenOnly || saved == S::PermanentListenOnlyListener)
            line.requestOrDenyPermanentWithListenOnly(true);
        return;
    }
    if (current == S::ReceivedPermanentRequest && saved == S::Permanent) {
        line.acceptOrCancelPermanentRequest();
        return;
    }
    if (current == S::ReceivedPermanentRequestListenOnly && saved == S::PermanentListenOnlySender)
        line.acceptOrCancelPermanentRequest();
}
