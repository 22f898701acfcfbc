#include <network/hfxreva.h>

#include <platform/hfxsystemlog.h>

#include <platform/clock.h>
#include <platform/mainqueue.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/timer.h>
#include <platform/uuid.h>

#include <QDebug>
#include <QHash>

#include <algorithm>
#include <cstdio>

namespace {

void post(const QString& name, const void* object)
{
    hfx::NotificationCenter::defaultCenter().post(name, object);
}

} // namespace

QString HFXRevaClient::description() const
{
    // Written into log lines that a host can cause with every new id it makes up (and built also
    // when the limiter only counts them): the UTC time is put together here, Qt's ISO text of it
    // costs more than the rest of a new device.
    QString when;
    if (seen.isValid() && seen.timeSpec() == Qt::UTC) {
        const QDate d = seen.date();
        const QTime t = seen.time();
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                      t.second(), t.msec());
        when = QString::fromLatin1(text);
    } else {
        when = seen.toString(Qt::ISODateWithMs);
    }
    return QStringLiteral("RevaClient(%1:%2 @ %3)").arg(ip, QString::number(port), when);
}

namespace {
struct SShared {
    bool built = false;
    QUuid id;
    std::unique_ptr<HFXReva> reva;
};

SShared& shared()
{
    static SShared s;
    return s;
}
} // namespace

HFXReva* HFXReva::sharedRevaOnMainQueueWithMyId(const QUuid& myId)
{
    SShared& s = shared();
    if (!s.built) {
        s.built = true;
        s.id = myId;
        s.reva = revaWithClientId(myId);
    }
    return s.reva.get();
}

HFXReva* HFXReva::restartedSharedRevaWithMyId(const QUuid& myId)
{
    SShared& s = shared();
    if (s.built && !s.reva)
        s.reva = revaWithClientId(s.id);
    return sharedRevaOnMainQueueWithMyId(myId);
}

std::unique_ptr<HFXReva> HFXReva::revaWithClientId(const QUuid& myId, quint16 port, const QString& group)
{
    std::unique_ptr<HFXReva> reva(new HFXReva(myId, port, group));
    if (!reva->setupSockets()) {
        HFXLog::system(HFXLog::network(), "Discovery: " + reva->m_lastError);
        reva->discoveryFailed();
        return nullptr;
    }
    return reva;
}

std::unique_ptr<HFXReva> HFXReva::revaWithErrorPtr(quint16 port)
{
    return revaWithClientId(hfx::Uuid::create(), port);
}

HFXReva::HFXReva(const QUuid& myId, quint16 port, const QString& group)
    : m_myId(myId), m_port(port), m_group(group)
{
    m_clients.reserve(20);
}

HFXReva::~HFXReva()
{
    if (m_checkTimer)
        m_checkTimer->invalidate();
    cancelFailureTimer();
    for (auto* udp : {m_receiver.get(), m_sender.get()}) {
        if (udp) {
            udp->setDelegate(nullptr);
            udp->close();
        }
    }
    if (m_listener) {
        m_listener->setDelegate(nullptr);
        m_listener->close();
    }
}

bool HFXReva::setupSockets()
{
    hfx::SocketError err;
    m_receiver = hfx::UdpSocket::create(this);
    m_sender = hfx::UdpSocket::create(this);
    if (!m_receiver->bind(m_port, &err)) {
        m_lastError = err.kind == hfx::SocketErrorKind::AddressInUse
            ? QStringLiteral("UDP port %1 is taken by another program; no discovery.").arg(m_port)
            : QStringLiteral("cannot bind UDP port %1: %2").arg(m_port).arg(err.description());
        return false;
    }
    if (!m_receiver->joinMulticastGroup(m_group, &err)) {
        m_lastError = QStringLiteral("cannot join multicast group %1: %2").arg(m_group, err.description());
        return false;
    }
    if (!m_receiver->beginReceiving(&err)) {
        m_lastError = QStringLiteral("cannot receive on UDP port %1: %2").arg(m_port).arg(err.description());
        return false;
    }
    // The sender's port is the system's choice; binding it now makes its socket here (in the
    // network namespace of the caller) rather than at the first send.
    if (!m_sender->bind(0, &err) || !m_sender->enableBroadcast(true, &err)) {
        m_lastError = QStringLiteral("cannot enable broadcast: %1").arg(err.description());
        return false;
    }
    return setupListener();
}

bool HFXReva::setupListener()
{
    m_listener = hfx::TcpListener::create(this);
    hfx::SocketError err;
    if (!m_listener->listen(0, &err)) {
        m_lastError = QStringLiteral("cannot open the TCP listener: %1").arg(err.description());
        m_listener->setDelegate(nullptr);
        m_listener.reset();
        return false;
    }
    return true;
}

quint16 HFXReva::listenerPort() const
{
    return m_listener && m_listener->isListening() ? m_listener->localPort() : 0;
}

bool HFXReva::isRunning() const
{
    return m_checkTimer && m_checkTimer->isValid();
}

QByteArray HFXReva::createAnnouncementPacket() const
{
    QByteArray packet = m_myId.toRfc4122();
    const quint16 port = listenerPort();
    packet.append(char(port >> 8));
    packet.append(char(port & 0xff));
    return packet;
}

std::optional<std::pair<QUuid, quint16>> HFXReva::parseAnnouncement(const QByteArray& data)
{
    if (data.size() < kAnnouncementSize)
        return std::nullopt;
    const QUuid id = QUuid::fromRfc4122(QByteArrayView(data.constData(), 16));
    const quint16 port = quint16((quint8(data[16]) << 8) | quint8(data[17]));
    return std::make_pair(id, port);
}

void HFXReva::announce(const QString& host)
{
    // Without a listener the announcement would name port 0: nobody could connect.
    if (!m_sender || listenerPort() == 0)
        return;
    m_sender->send(createAnnouncementPacket(), host, m_port);
}

void HFXReva::answer(const QString& host, double now)
{
    if (const auto it = m_answeredAt.constFind(host); it != m_answeredAt.cend() && now - *it < kAnswerInterval)
        return;
    if (m_answeredAt.size() >= kMaxAnsweredHosts)
        m_answeredAt.removeIf([now](const QHash<QString, double>::iterator& it) { return now - it.value() >= kAnswerInterval; });
    // Still full: answered without being remembered.
    if (m_answeredAt.size() < kMaxAnsweredHosts)
        m_answeredAt.insert(host, now);
    announce(host);
}

void HFXReva::startDiscovery()
{
    announce(m_group);
    // The timers are made after the current main-queue work, as a separate step.
    std::weak_ptr<hfx::UdpSocket> guard = m_receiver;
    hfx::MainQueue::post([this, guard] {
        if (guard.expired())
            return;
        if (m_checkTimer)
            m_checkTimer->invalidate();
        m_checkTimer = hfx::Timer::schedule(kCheckInterval, true, [this, guard] {
            if (!guard.expired())
                checkClients();
        });
        cancelFailureTimer();
        m_failureTimer = hfx::Timer::schedule(kFailureTimeout, false, [this, guard] {
            if (!guard.expired())
                discoveryFailed();
        });
    });
}

void HFXReva::stopDiscovery()
{
    if (m_checkTimer)
        m_checkTimer->invalidate();
    m_checkTimer.reset();
    // A stopped discovery does not report a failure later on.
    cancelFailureTimer();
}

void HFXReva::cancelFailureTimer()
{
    if (m_failureTimer)
        m_failureTimer->invalidate();
    m_failureTimer.reset();
}

void HFXReva::reboot()
{
    m_clients = QList<HFXRevaClient>();
    m_clients.reserve(20);
    m_perHost.clear();
    m_hostsWithCount.clear();
    m_answeredAt.clear();
    if (m_listener) {
        m_listener->setDelegate(nullptr);
        m_listener->close();
        m_listener.reset();
    }
    if (!setupListener()) {
        HFXLog::system(HFXLog::network(), "Discovery: " + m_lastError);
        discoveryFailed();
    }
}

void HFXReva::checkClients()
{
    announce(m_group);
    const double now = hfx::Clock::now();
    QList<HFXRevaClient> died;
    for (qsizetype i = m_clients.size() - 1; i >= 0; --i) {
        // A microsecond of slack: the two readings are large doubles, so exactly 180 s may come out a hair over.
        if (now - m_clients[i].seenTime > kClientLifetime + 1e-6)
            died.prepend(takeClientAt(i));
    }
    if (!died.isEmpty())
        post(hfx::notification::kRevaClientsDied, &died);
}

void HFXReva::discoveryFailed()
{
    m_networkUnsupported = true;
    post(hfx::notification::kRevaFail, nullptr);
}

namespace {
HFXReva::AuthorizedAddressCheck& authorizedAddressCheck()
{
    static HFXReva::AuthorizedAddressCheck check;
    return check;
}
} // namespace

void HFXReva::setAuthorizedAddressCheck(AuthorizedAddressCheck check)
{
    authorizedAddressCheck() = std::move(check);
}

void HFXReva::socketDidReceive(const std::shared_ptr<hfx::UdpSocket>&, const QByteArray& data,
                               const QString& host, quint16)
{
    m_networkUnsupported = false;
    cancelFailureTimer();
    const auto parsed = parseAnnouncement(data);
    if (!parsed || parsed->first == m_myId)
        return;
    HFXRevaClient client;
    client.clientId = parsed->first;
    client.ip = host;
    client.port = parsed->second;
    client.listenerPort = listenerPort();
    client.seen = hfx::Clock::wallNow();
    client.seenTime = hfx::Clock::now();

    qsizetype known = m_clients.indexOf(client);
    if (known >= 0 && m_clients[known].ip != host && client.seenTime - m_clients[known].seenTime > kAddressMoveSilence) {
        // The first host fell silent: the id is heard anew from the one that announces it now.
        takeClientAt(known);
        known = -1;
    }
    if (known >= 0 && m_clients[known].ip != host) {
        const AuthorizedAddressCheck& authorized = authorizedAddressCheck();
        if (!authorized || !authorized(client.clientId, host) || authorized(client.clientId, m_clients[known].ip)) {
            // Another host that claims a device id heard elsewhere: the record stays with the first
            // host while it keeps announcing.
            HFXLog::systemRepeated(HFXLog::network(), QStringLiteral("discovery.otherAddress"),
                                   QStringLiteral("Discovery: ignored an announcement of a known device from another address (%1).").arg(host));
            return;
        }
        // The device came back where the user authorized it: the host that claimed it meanwhile goes.
        HFXLog::system(HFXLog::network(), QStringLiteral("Discovery: ") + client.clientId.toString(QUuid::WithoutBraces) +
                       QStringLiteral(" is back at its authorized address ") + host +
                       QStringLiteral("; the record of ") + m_clients[known].ip + QStringLiteral(" is dropped."));
        QList<HFXRevaClient> died {takeClientAt(known)};
        post(hfx::notification::kRevaClientsDied, &died);
        announce(host);
        addClient(client);
        post(hfx::notification::kRevaNewClient, &client);
        return;
    }
    if (known >= 0) {
        takeClientAt(known);
        addClient(client);
        post(hfx::notification::kRevaClientUpdated, &client);
        return;
    }
    if (m_clients.size() >= kMaxClients && !makeRoomFor(host))
        return;
    answer(host, client.seenTime);
    addClient(client);
    post(hfx::notification::kRevaNewClient, &client);
}

void HFXReva::addClient(const HFXRevaClient& client)
{
    m_clients.append(client);
    const int count = ++m_perHost[client.ip];
    if (count > 1 && --m_hostsWithCount[count - 1] == 0)
        m_hostsWithCount.erase(count - 1);
    ++m_hostsWithCount[count];
}

HFXRevaClient HFXReva::takeClientAt(qsizetype i)
{
    HFXRevaClient client = m_clients.takeAt(i);
    const auto it = m_perHost.find(client.ip);
    if (it == m_perHost.end())
        return client;
    const int count = it.value()--;
    if (--m_hostsWithCount[count] == 0)
        m_hostsWithCount.erase(count);
    if (count > 1)
        ++m_hostsWithCount[count - 1];
    else
        m_perHost.erase(it);
    return client;
}

bool HFXReva::makeRoomFor(const QString& host)
{
    // Bounded work per announcement, without counting afresh: the hosts that hold more records
    // than the newcomer's, from the most records down; of those at one count, the least recently
    // heard record goes (the list runs from the least recently heard on), a device with a saved
    // line stays. A host never takes room from one that holds no more than it.
    const int own = m_perHost.value(host);
    const AuthorizedAddressCheck& authorized = authorizedAddressCheck();
    for (auto level = m_hostsWithCount.crbegin(); level != m_hostsWithCount.crend() && level->first > own; ++level) {
        const int count = level->first;
        for (qsizetype i = 0; i < m_clients.size(); ++i) {
            const HFXRevaClient& c = m_clients[i];
            if (m_perHost.value(c.ip) != count || (authorized && authorized(c.clientId, c.ip)))
                continue;
            HFXLog::systemRepeated(HFXLog::network(), QStringLiteral("discovery.full"),
                                   QStringLiteral("Discovery: the table is full; dropped a record of %1 (%2 records) for a device at %3.")
                                       .arg(c.ip).arg(count).arg(host));
            QList<HFXRevaClient> died {takeClientAt(i)};
            post(hfx::notification::kRevaClientsDied, &died);
            return true;
        }
    }
    HFXLog::systemRepeated(HFXLog::network(), QStringLiteral("discovery.fullRefused"),
                           QStringLiteral("Discovery: the table is full; ignored a new device at %1.").arg(host));
    return false;
}

void HFXReva::listenerDidAccept(const std::shared_ptr<hfx::TcpListener>&, const std::shared_ptr<hfx::TcpSocket>& newSocket)
{
    newSocket->setDelegate(nullptr);
    post(hfx::notification::kRevaClientConnects, newSocket.get());
}
