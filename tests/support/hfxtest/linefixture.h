#pragma once
// Lines for screen tests: real lines in a real line manager, each over a loopback control link to
// an in-process peer that sends its hello (name, role, capabilities) and records every packet the
// line sends it. A line can then be put into any of the 18 states, disabled or muted.
//
// Use on the main thread of a Qt test program, inside a HARPFOX_HOME of its own.
#include <hfxtest/linepaths.h>
#include <hfxtest/tcppair.h>

#include <voice/HFXAudioController.h>
#include <lines/core/hfxline.h>
#include <lines/manager/hfxlinemanager.h>
#include <network/hfxreva.h>
#include <platform/audio/nullbackend.h>
#include <platform/mainqueue.h>
#include <platform/tcpsocket.h>
#include <platform/uuid.h>

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

namespace hfx::test {

// Runs main-queue work until it has settled: work queued by work (a reload that makes cells that
// queue their texts) gets its turns too, whatever the machine's speed.
inline void drainMainQueue(int rounds = 4)
{
    for (int i = 0; i < rounds; ++i) {
        bool reached = false;
        hfx::MainQueue::post([&reached] { reached = true; });
        spinEventsUntil([&reached] { return reached; });
    }
}

struct PeerInfo {
    QString name = QStringLiteral("Peer");
    QString role = QStringLiteral("Tester");
    QStringList capabilities = {QStringLiteral("ptt"), QStringLiteral("permanent"), QStringLiteral("avatar")};
};

// One in-process peer: it listens for the manager's connection (and records what arrives on it)
// and connects to the manager's listener with its hello.
class FixturePeer : public hfx::TcpListenerDelegate, public hfx::TcpSocketDelegate {
public:
    explicit FixturePeer(PeerInfo info) : info(std::move(info)), id(hfx::Uuid::create()) {}
    ~FixturePeer() override
    {
        if (listener) {
            listener->setDelegate(nullptr);
            listener->close();
        }
        for (auto* s : {incoming.get(), outgoing.get()})
            if (s) {
                s->setDelegate(nullptr);
                s->disconnect();
            }
    }

    void listenerDidAccept(const std::shared_ptr<hfx::TcpListener>&, const std::shared_ptr<hfx::TcpSocket>& s) override
    {
        incoming = s;
        s->setDelegate(this);
        s->readToDelimiter(hfx::TcpSocket::crlf());
    }
    void socketDidRead(const std::shared_ptr<hfx::TcpSocket>& s, const QByteArray& data, long) override
    {
        const QJsonObject packet = QJsonDocument::fromJson(data.trimmed()).object();
        received.append(packet);
        s->readToDelimiter(hfx::TcpSocket::crlf());
        // A keep-alive is answered as a device on the network answers it, unless the test has
        // pulled this peer's link.
        if (answerKeepAlives && packet.value("action").toString() == QLatin1String("keepAlive"))
            send(QJsonObject{{"action", "keepAlive"}});
    }

    // Writes a packet to the line, as the peer's device would.
    void send(const QJsonObject& packet)
    {
        if (outgoing)
            outgoing->write(QJsonDocument(packet).toJson(QJsonDocument::Compact) + "\r\n");
    }
    QJsonObject hello() const
    {
        QJsonArray caps;
        for (const auto& c : info.capabilities)
            caps.append(c);
        return QJsonObject{{"action", "hello"},       {"name", info.name},        {"role", info.role},
                           {"controlPort", listener ? int(listener->localPort()) : 1}, {"voicePort", 4000},        {"protocol", 2},
                           {"type", "client"},        {"platform", "iPad"},       {"appversion", "1.0-1"},
                           {"deviceId", hfx::Uuid::toString(id)}, {"capabilities", caps}};
    }
    // The actions of the packets the line sent, hello and keep-alives left out.
    QStringList sentActions() const
    {
        QStringList out;
        for (const auto& p : received) {
            const QString a = p.value("action").toString();
            if (a != QLatin1String("hello") && a != QLatin1String("keepalive") && a != QLatin1String("keepAlive"))
                out.append(a);
        }
        return out;
    }

    PeerInfo info;
    QUuid id;
    bool answerKeepAlives = true;
    std::shared_ptr<hfx::TcpListener> listener;
    std::shared_ptr<hfx::TcpSocket> incoming; // the line's connection to the peer
    std::shared_ptr<hfx::TcpSocket> outgoing; // the peer's connection to the line
    QList<QJsonObject> received;
};

class LineFixture : public hfx::TcpListenerDelegate {
public:
    // The null audio device for the lines' voice (no sound card needed).
    static void useNullAudio()
    {
        HFXAudioControllerFactory::setBackendMaker(
            [] { return std::make_unique<hfx::audio::NullBackend>(hfx::audio::NullBackend::Pace::Stepped); });
    }

    explicit LineFixture(HFXLineManager& manager) : m_manager(manager), m_listener(hfx::TcpListener::create(this))
    {
        m_listener->listen(0);
    }
    ~LineFixture() override
    {
        m_listener->setDelegate(nullptr);
        m_listener->close();
    }

    void listenerDidAccept(const std::shared_ptr<hfx::TcpListener>&, const std::shared_ptr<hfx::TcpSocket>& s) override
    {
        m_manager.connectionAccepted(s);
    }

    // A new peer and its line in the manager (in Initialized, as the manager makes it); nullptr
    // when the line did not come about.
    std::shared_ptr<HFXLine> addLine(PeerInfo info = {})
    {
        auto peer = std::make_unique<FixturePeer>(std::move(info));
        peer->listener = hfx::TcpListener::create(peer.get());
        if (!peer->listener->listen(0))
            return nullptr;
        HFXRevaClient client;
        client.clientId = peer->id;
        client.ip = QStringLiteral("127.0.0.1");
        client.port = peer->listener->localPort();
        client.listenerPort = m_listener->localPort();
        client.seen = QDateTime::currentDateTimeUtc();
        m_manager.clientDiscovered(client);
        peer->outgoing = hfx::TcpSocket::create();
        peer->outgoing->connectToHost(QStringLiteral("127.0.0.1"), m_listener->localPort());
        FixturePeer* p = peer.get();
        if (!spinEventsUntil([p] { return p->outgoing->isConnected(); }))
            return nullptr;
        p->send(p->hello());
        const QUuid id = p->id;
        if (!spinEventsUntil([&] { return m_manager.lineWithDeviceId(id) != nullptr; }))
            return nullptr;
        m_peers.push_back(std::move(peer));
        return m_manager.lineWithDeviceId(id);
    }

    // Puts a line into a state along allowed moves, each posting its change as a real one does.
    // The state rules lead into neither AuthorizationDenied nor NoState; no line reaches them.
    static bool bringTo(HFXLine& line, HFXLineState target)
    {
        for (HFXLineState s : pathTo(target))
            if (!line.state()->setValue(s, line) && line.state()->valueState() != s)
                return false;
        return line.state()->valueState() == target;
    }

    std::shared_ptr<HFXLine> addLineIn(HFXLineState state, PeerInfo info = {})
    {
        auto line = addLine(std::move(info));
        if (line && !bringTo(*line, state))
            return nullptr;
        return line;
    }

    FixturePeer* peerOf(const HFXLine& line) const
    {
        for (const auto& p : m_peers)
            if (line.deviceId() == p->id)
                return p.get();
        return nullptr;
    }

    // Waits until the line's peer has received a packet with that action.
    bool waitForSent(const HFXLine& line, const QString& action, int timeoutMs = 15000) const
    {
        FixturePeer* p = peerOf(line);
        return p && spinEventsUntil([&] { return p->sentActions().contains(action); }, timeoutMs);
    }

private:
    HFXLineManager& m_manager;
    std::shared_ptr<hfx::TcpListener> m_listener;
    std::vector<std::unique_ptr<FixturePeer>> m_peers;
};

} // namespace hfx::test
