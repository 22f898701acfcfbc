#include <lines/manager/hfxlinemanager.h>

#include <lines/core/hfxlinestatepersistent.h>
#include <platform/hfxsystemlog.h>

#include <network/networkmanager.h>
#include <network/packetconstants.h>
#include <network/packetprocessors.h>

#include <platform/clock.h>
#include <platform/filelimit.h>
#include <platform/mainqueue.h>
#include <platform/notificationnames.h>
#include <platform/timer.h>
#include <platform/uuid.h>

#include <tracker/usertracker.h>

#include <voice/HFXAudioController.h>

#include <QDebug>
#include <QJsonDocument>

#include <algorithm>

namespace {

bool s_phoneIdiom = false;

const QString kTag = QStringLiteral("[HFXLineManager] ");

QString describe(const QJsonObject& packet)
{
    // Peer text in a log line: compact, cut short, its control characters escaped.
    const QByteArray text = QJsonDocument(packet).toJson(QJsonDocument::Compact);
    return HFXLog::peerText(QString::fromUtf8(text.left(1200)), 300);
}

} // namespace

std::optional<MaxLines> maxLinesFromRawValue(int raw)
{
    if (raw == int(MaxLines::phone))
        return MaxLines::phone;
    if (raw == int(MaxLines::tablet))
        return MaxLines::tablet;
    return std::nullopt;
}

void HFXLineManager::setPhoneIdiom(bool phone)
{
    s_phoneIdiom = phone;
}

bool HFXLineManager::isPhoneIdiom()
{
    return s_phoneIdiom;
}

HFXLineManager& HFXLineManager::sharedManager()
{
    static HFXLineManager* shared = new HFXLineManager();
    return *shared;
}

HFXLineManager::HFXLineManager()
{
    const int tables = kMaxUnidentified + kMaxIdentifiedWaiting + kMaxPendingShells * kDescriptorsPerShell;
    const int forLines = (hfx::openFileLimit() / 2 - tables) / kDescriptorsPerLine;
    m_maxUnauthorizedLines = std::clamp(forLines, kMinUnauthorizedLines, kMaxUnauthorizedLines);
    m_audioControllerSource = [] { return HFXAudioControllerFactory::audioControllerForWifi(); };
    auto& center = hfx::NotificationCenter::defaultCenter();
    m_observers.emplace_back(center.addObserver(hfx::notification::kRevaNewClient, nullptr, [this](const hfx::Notification& n) {
        if (n.object)
            clientDiscovered(*static_cast<const HFXRevaClient*>(n.object));
    }));
    m_observers.emplace_back(center.addObserver(hfx::notification::kRevaClientConnects, nullptr, [this](const hfx::Notification& n) {
        if (n.object)
            connectionAccepted(static_cast<hfx::TcpSocket*>(const_cast<void*>(n.object))->shared_from_this());
    }));
    m_observers.emplace_back(center.addObserver(hfx::notification::kRevaClientUpdated, nullptr, [this](const hfx::Notification& n) {
        if (n.object)
            clientUpdated(*static_cast<const HFXRevaClient*>(n.object));
    }));
    m_observers.emplace_back(center.addObserver(hfx::notification::kRevaClientsDied, nullptr, [this](const hfx::Notification& n) {
        if (n.object)
            clientsDied(*static_cast<const QList<HFXRevaClient>*>(n.object));
    }));
    // A device id goes back to the address its saved line was authorized at, whoever claimed it meanwhile.
    HFXReva::setAuthorizedAddressCheck([](const QUuid& id, const QString& host) {
        return HFXLineStatePersistent::isSavedAtAddress(id.toString(QUuid::WithoutBraces).toUpper(), host);
    });
    setMaxLinesAllowed();
    HFXLineManaging::install(this);

    HFXLineManagerGroups::Hooks hooks;
    hooks.manager = this;
    hooks.connectedLines = [this] { return connectedLines(); };
    hooks.lookup = [this](const void* object) -> std::shared_ptr<HFXLine> {
        for (const auto& line : std::as_const(m_linesById))
            if (line && line->notificationObject() == object)
                return line;
        return nullptr;
    };
    m_groups = std::make_unique<HFXLineManagerGroups>(std::move(hooks));
    HFXLineManagerEchoLine::Table table;
    table.manager = this;
    table.lines = [this] { return m_linesById.values(); };
    table.insert = [this](const QUuid& id, std::shared_ptr<HFXLine> line) { m_linesById.insert(id, std::move(line)); };
    table.remove = [this](const QUuid& id) { m_linesById.remove(id); };
    m_echoLine = std::make_unique<HFXLineManagerEchoLine>(std::move(table));
    HFXEchoLineManaging::install(this);
    initGroups();
}

const QList<std::shared_ptr<GroupLine>>& HFXLineManager::groups() const
{
    return m_groups->groups();
}

void HFXLineManager::initGroups()
{
    m_groups->initGroups();
}

bool HFXLineManager::groupExistsWithDeviceId(const QUuid& id) const
{
    return m_groups->groupExistsWithDeviceId(id);
}

std::shared_ptr<GroupLine> HFXLineManager::createGroup(const QString& name, const QUuid& groupId, const QList<QUuid>& ids)
{
    return m_groups->createGroup(name, groupId, ids);
}

void HFXLineManager::removeGroup(const std::shared_ptr<GroupLine>& group)
{
    m_groups->removeGroup(group);
}

void HFXLineManager::removeAllGroups()
{
    m_groups->removeAllGroups();
}

std::shared_ptr<EchoLine> HFXLineManager::getEchoLine() const
{
    return m_echoLine->getEchoLine();
}

void HFXLineManager::createEchoLine(std::shared_ptr<hfx::SpeechOutput> output)
{
    m_echoLine->createEchoLine(std::move(output));
}

void HFXLineManager::deleteEchoLine()
{
    m_echoLine->deleteEchoLine();
}

HFXLineManager::~HFXLineManager()
{
    if (&HFXLineManaging::current() == this)
        HFXLineManaging::install(nullptr);
    if (&HFXEchoLineManaging::current() == this)
        HFXEchoLineManaging::install(nullptr);
    for (auto& timer : m_unidentifiedTimers)
        timer->invalidate();
    for (const auto& weak : m_ownOutSockets) {
        if (auto sock = weak.lock(); sock && sock->delegate() == this)
            sock->setDelegate(nullptr);
    }
    for (const auto& sock : m_inSockets)
        sock->setDelegate(nullptr);
    for (const auto& sock : m_inSocketsById)
        sock->setDelegate(nullptr);
}

void HFXLineManager::audioForTalkingLines()
{
    for (const auto& line : lines()) {
        if (line->state()->isPushToTalkState() || line->state()->isPermanentState()) {
            if (m_audioControllerSource)
                m_audioControllerSource();
            return;
        }
    }
}

void HFXLineManager::setAudioControllerSource(AudioControllerSource source)
{
    m_audioControllerSource = std::move(source);
}

void HFXLineManager::log(const QString& text) const
{
    HFXLog::system(kTag + text);
}

void HFXLineManager::logStep(const QString& kind, const QString& text) const
{
    // The steps of forming a line: a host that greets again whenever its line is dropped repeats
    // them at will, so they are written once and then counted.
    HFXLog::systemRepeated(kind, kTag + text);
}

QList<std::shared_ptr<HFXLine>> HFXLineManager::lines() const
{
    return m_linesById.values();
}

namespace {
template <typename Pred>
QList<std::shared_ptr<HFXLine>> linesWhere(const QHash<QUuid, std::shared_ptr<HFXLine>>& lines, Pred pred)
{
    QList<std::shared_ptr<HFXLine>> result;
    for (const auto& line : lines) {
        if (line->state() && pred(*line->state()))
            result.append(line);
    }
    return result;
}
} // namespace

QList<std::shared_ptr<HFXLine>> HFXLineManager::availableLines() const
{
    return linesWhere(m_linesById, [](const HFXLineStateNew& s) { return s.isAvailableState(); });
}

QList<std::shared_ptr<HFXLine>> HFXLineManager::requestingLines() const
{
    return linesWhere(m_linesById, [](const HFXLineStateNew& s) { return s.isRequestingState(); });
}

QList<std::shared_ptr<HFXLine>> HFXLineManager::connectedLines() const
{
    return linesWhere(m_linesById, [](const HFXLineStateNew& s) { return s.isConnectedState(); });
}

QList<std::shared_ptr<HFXLine>> HFXLineManager::sentRequestsLines() const
{
    return linesWhere(m_linesById, [](const HFXLineStateNew& s) {
        return s.valueState() == HFXLineState::RequestingAuthorization;
    });
}

bool HFXLineManager::reachedMaxLines() const
{
    return connectedLines().size() >= m_maxLinesOnScreen;
}

bool HFXLineManager::reachedMaxLinesInclSentRequests() const
{
    return connectedLines().size() + sentRequestsLines().size() >= m_maxLinesOnScreen;
}

std::shared_ptr<HFXLine> HFXLineManager::lineWithDeviceId(const QUuid& id) const
{
    return m_linesById.value(id);
}

void HFXLineManager::setMaxLinesAllowed()
{
    m_maxLinesOnScreen = int(s_phoneIdiom ? MaxLines::phone : MaxLines::tablet);
    for (int i = int(connectedLines().size()) - 1; i >= m_maxLinesOnScreen; --i) {
        const auto connected = connectedLines();
        if (i < connected.size())
            connected[i]->removeAuth();
    }
}

void HFXLineManager::broadcastMaxLinesReached()
{
    hfx::NotificationCenter::defaultCenter().post(LineManagerNotificationConstants().HFXLineManagerDidReachLinesOnScreenLimit, this);
}

void HFXLineManager::clientDiscovered(const HFXRevaClient& client)
{
    log(QStringLiteral("Ping from Vaze – New client: %1.").arg(client.description()));
    const QUuid id = client.clientId;
    const auto known = m_revaClientsById.constFind(id);
    if (known != m_revaClientsById.constEnd() && known->ip != client.ip) {
        // Discovery heard the id anew from another address, its first one silent. A line that
        // still works keeps its peer; anything else of the first address goes.
        if (lineOutgoingIsUp(id))
            return;
        dropPending(id);
        dropGreeted(id);
        removeLine(id);
        m_revaClientsById.remove(id);
    }
    // Heard anew (discovery renewed its set) at the port of a line that works: nothing to do.
    if (lineOutgoingIsUp(id) && m_revaClientsById.value(id).port == client.port)
        return;
    m_connectAttempts.remove(client.clientId);
    connectInTurn(client);
}

void HFXLineManager::connectInTurn(const HFXRevaClient& client)
{
    const QUuid id = client.clientId;
    // A peer whose hello waits here, or that has a line, is not kept waiting.
    if ((m_waitingConnectOrder.isEmpty() && connectsUnderWay() < kMaxConnectsUnderWay) || m_inSocketsById.contains(id) ||
        m_linesById.contains(id)) {
        connectToClient(client);
        return;
    }
    if (!m_linesById.contains(id) || !m_revaClientsById.contains(id))
        m_revaClientsById.insert(id, client);
    if (!m_waitingConnects.contains(id)) {
        m_waitingConnects.insert(id);
        m_waitingConnectOrder.append(id);
    }
    postWaitingConnects(0);
}

int HFXLineManager::connectsUnderWay()
{
    const double now = hfx::Clock::now();
    int n = 0;
    for (auto it = m_connectOpenedAt.begin(); it != m_connectOpenedAt.end();) {
        if (!m_outSocketsById.contains(it.key()) || now - *it > kConnectTurn) {
            it = m_connectOpenedAt.erase(it);
            continue;
        }
        ++n;
        ++it;
    }
    return n;
}

void HFXLineManager::postWaitingConnects(double delay)
{
    if (m_waitingConnectsPosted || m_waitingConnectOrder.isEmpty())
        return;
    m_waitingConnectsPosted = true;
    std::weak_ptr<bool> alive = m_alive;
    hfx::MainQueue::postAfter(delay, [this, alive] {
        if (!alive.expired())
            takeWaitingConnects();
    });
}

void HFXLineManager::takeWaitingConnects()
{
    m_waitingConnectsPosted = false;
    while (!m_waitingConnectOrder.isEmpty() && connectsUnderWay() < kMaxConnectsUnderWay) {
        const QUuid id = m_waitingConnectOrder.takeFirst();
        m_waitingConnects.remove(id);
        if (!m_revaClientsById.contains(id) || m_outSocketsById.contains(id) || lineOutgoingIsUp(id))
            continue;
        connectToClient(m_revaClientsById.value(id));
    }
    // The turns free up as connections become lines or fail: looked at again shortly.
    postWaitingConnects(0.02);
}

void HFXLineManager::clientUpdated(const HFXRevaClient& client)
{
    const auto old = m_revaClientsById.constFind(client.clientId);
    if (old == m_revaClientsById.constEnd())
        return;
    if (old->port == client.port) {
        retryIfUnconnected(*old);
        return;
    }
    // A host can announce ever new ports: counted after the first.
    HFXLog::systemRepeated(QStringLiteral("manager.replacingPort"), QStringLiteral("[%1] Replacing Client Port %2 with %3")
                                                                     .arg(hfx::Uuid::toString(client.clientId))
                                                                     .arg(old->port)
                                                                     .arg(client.port));
    // Taken in slices from the main queue: a burst of announcements costs one attempt per id.
    if (!m_pendingUpdates.contains(client.clientId))
        m_pendingUpdateOrder.append(client.clientId);
    m_pendingUpdates.insert(client.clientId, client);
    postUpdates();
}

void HFXLineManager::retryIfUnconnected(const HFXRevaClient& client)
{
    const QUuid id = client.clientId;
    // Its attempts ran out, or both sides closed what the other had opened: while it announces
    // itself it is tried again, one attempt at a time.
    if (lineOutgoingIsUp(id) || m_outSocketsById.contains(id) || m_reconnectsDue.contains(id) || m_waitingConnects.contains(id))
        return;
    const double now = hfx::Clock::now();
    const auto last = m_idleRetryAt.constFind(id);
    if (last == m_idleRetryAt.constEnd()) {
        // First seen idle: the attempts under way have their time first.
        m_idleRetryAt.insert(id, now);
        return;
    }
    if (now - *last < kIdleRetryInterval)
        return;
    m_idleRetryAt.insert(id, now);
    m_connectAttempts.insert(id, kMaxConnectAttempts - 1);
    connectToClient(client);
}

void HFXLineManager::postUpdates()
{
    if (m_updatesPosted || m_pendingUpdateOrder.isEmpty())
        return;
    m_updatesPosted = true;
    std::weak_ptr<bool> alive = m_alive;
    hfx::MainQueue::post([this, alive] {
        if (!alive.expired())
            takeUpdates();
    });
}

void HFXLineManager::takeUpdates()
{
    m_updatesPosted = false;
    const double now = hfx::Clock::now();
    for (int i = 0; i < kUpdatesPerSlice && !m_pendingUpdateOrder.isEmpty(); ++i) {
        const QUuid id = m_pendingUpdateOrder.takeFirst();
        if (const auto taken = m_portChangeTakenAt.constFind(id);
            taken != m_portChangeTakenAt.constEnd() && now - *taken < kPortChangeInterval) {
            // Taken again once the interval is over, with the last port heard by then.
            std::weak_ptr<bool> alive = m_alive;
            hfx::MainQueue::postAfter(*taken + kPortChangeInterval - now, [this, alive, id] {
                if (alive.expired() || !m_pendingUpdates.contains(id) || m_pendingUpdateOrder.contains(id))
                    return;
                m_pendingUpdateOrder.append(id);
                postUpdates();
            });
            continue;
        }
        const HFXRevaClient client = m_pendingUpdates.take(id);
        // A line that works needs no other port: an announcement alone changes nothing there.
        if (lineOutgoingIsUp(id))
            continue;
        if (m_revaClientsById.contains(id) && m_revaClientsById.value(id).port != client.port) {
            m_portChangeTakenAt.insert(id, now);
            m_connectAttempts.remove(id);
            connectToClient(client);
        }
    }
    postUpdates();
}

void HFXLineManager::clientsDied(const QList<HFXRevaClient>& clients)
{
    for (const HFXRevaClient& client : clients) {
        const QUuid id = client.clientId;
        m_pendingUpdateOrder.removeAll(id);
        m_pendingUpdates.remove(id);
        if (m_waitingConnects.remove(id))
            m_waitingConnectOrder.removeAll(id);
        dropPending(id);
        dropGreeted(id);
        if (const auto line = m_linesById.value(id); line && lineIsAuthorized(*line))
            continue;
        removeLine(id);
        m_revaClientsById.remove(id);
        m_connectAttempts.remove(id);
        m_idleRetryAt.remove(id);
        m_portChangeTakenAt.remove(id);
    }
}

bool HFXLineManager::lineIsAuthorized(const HFXLine& line) const
{
    const auto state = line.state();
    return state && (state->isConnectedState() || state->hasStateToResurrect());
}

QString HFXLineManager::hostOf(const QUuid& id) const
{
    return m_revaClientsById.value(id).ip;
}

namespace {
// The key of the oldest entry of the host that holds the most entries.
template <typename Key>
std::optional<Key> oldestOfBusiestHost(const QList<std::tuple<Key, QString, double>>& entries)
{
    QHash<QString, int> perHost;
    for (const auto& [key, host, at] : entries)
        ++perHost[host];
    int most = 0;
    for (int n : std::as_const(perHost))
        most = std::max(most, n);
    std::optional<Key> oldest;
    double oldestAt = 0;
    for (const auto& [key, host, at] : entries) {
        if (perHost.value(host) == most && (!oldest || at < oldestAt)) {
            oldest = key;
            oldestAt = at;
        }
    }
    return oldest;
}

// The key of the oldest entry of `host` when it holds at least `limit` entries.
template <typename Key>
std::optional<Key> oldestOfHostAtLimit(const QList<std::tuple<Key, QString, double>>& entries, const QString& host, int limit)
{
    QList<std::tuple<Key, QString, double>> own;
    for (const auto& entry : entries)
        if (std::get<1>(entry) == host)
            own.append(entry);
    if (own.size() < limit)
        return std::nullopt;
    return oldestOfBusiestHost(own);
}
} // namespace

bool HFXLineManager::makeRoomForShell(const QUuid& id, const QString& host)
{
    if (m_lineShellsById.contains(id))
        return true;
    QList<std::tuple<QUuid, QString, double>> entries;
    for (auto it = m_lineShellsById.cbegin(); it != m_lineShellsById.cend(); ++it)
        entries.append({it.key(), hostOf(it.key()), m_shellMadeAt.value(it.key())});
    // One address runs one app: a host with more ids than a few makes room among its own.
    if (const auto own = oldestOfHostAtLimit(entries, host, kMaxPerHost)) {
        dropPending(*own);
        return true;
    }
    if (m_lineShellsById.size() < kMaxPendingShells)
        return true;
    entries.append({id, host, hfx::Clock::now()});
    const auto victim = oldestOfBusiestHost(entries);
    if (!victim || *victim == id)
        return false;
    HFXLog::systemRepeated(QStringLiteral("manager.shellEvicted"),
                           kTag + QStringLiteral("Too many peers waiting for their line; dropped the oldest of %1.").arg(hostOf(*victim)));
    dropPending(*victim);
    return true;
}

void HFXLineManager::makeRoomForLine(const QUuid& id)
{
    QList<std::tuple<QUuid, QString, double>> entries;
    for (auto it = m_linesById.cbegin(); it != m_linesById.cend(); ++it) {
        if (it.key() != id && m_lineMadeAt.contains(it.key()) && !lineIsAuthorized(**it))
            entries.append({it.key(), hostOf(it.key()), m_lineMadeAt.value(it.key())});
    }
    // One address runs one app: a host with more ids than a few makes room among its own.
    if (const auto own = oldestOfHostAtLimit(entries, hostOf(id), kMaxPerHost)) {
        HFXLog::systemRepeated(QStringLiteral("manager.lineEvicted"),
                               kTag + QStringLiteral("Too many lines nobody authorized from %1; removed its oldest.").arg(hostOf(id)));
        removeLine(*own);
        return;
    }
    if (entries.size() < m_maxUnauthorizedLines)
        return;
    if (const auto victim = oldestOfBusiestHost(entries)) {
        HFXLog::systemRepeated(QStringLiteral("manager.lineEvicted"),
                               kTag + QStringLiteral("Too many lines nobody authorized; removed the oldest of %1.").arg(hostOf(*victim)));
        removeLine(*victim);
    }
}

void HFXLineManager::connectToClient(const HFXRevaClient& client)
{
    const QUuid id = client.clientId;
    // A peer with a line keeps its record (and its port) until a new pair of connections replaces it.
    if (!m_linesById.contains(id) || !m_revaClientsById.contains(id))
        m_revaClientsById.insert(id, client);

    // An earlier outgoing connection that never became part of a line is closed.
    if (auto earlier = m_outSocketsById.take(id))
        closeSocket(earlier);
    auto sock = hfx::TcpSocket::create(this);
    sock->setUserData(client);
    hfx::SocketError error;
    if (!sock->connectToHost(client.ip, client.port, &error)) {
        sock->setDelegate(nullptr);
        HFXLog::system(QStringLiteral("COULD NOT CONNECT TO %1: %2").arg(client.description(), error.description()));
        scheduleReconnect(client);
        return;
    }
    std::erase_if(m_ownOutSockets, [](const std::weak_ptr<hfx::TcpSocket>& w) { return w.expired(); });
    m_ownOutSockets.push_back(sock);
    m_outSocketsById.insert(id, sock);
    m_connectOpenedAt.insert(id, hfx::Clock::now());
    const QString line = QStringLiteral("Connecting %1 to %2; the hello goes once it is up.").arg(sock->description(), client.description());
    // Retries are many when peers refuse (a flood of made-up ids), and so are port changes (a host
    // that announces ever new ones).
    if (m_connectAttempts.value(id) > 0 || m_portChangeTakenAt.contains(id))
        HFXLog::systemRepeated(QStringLiteral("manager.reconnecting"), kTag + line);
    else
        logStep(QStringLiteral("manager.connecting"), line);
}

void HFXLineManager::scheduleReconnect(const HFXRevaClient& client)
{
    const QUuid id = client.clientId;
    const int attempt = m_connectAttempts.value(id);
    if (attempt >= kMaxConnectAttempts) {
        HFXLog::systemRepeated(QStringLiteral("manager.gaveUp"),
                               kTag + QStringLiteral("Gave up connecting to %1 after %2 attempts.").arg(client.description()).arg(attempt));
        return;
    }
    m_connectAttempts.insert(id, attempt + 1);
    const double delay = std::min(kReconnectDelay * double(1 << std::min(attempt, 16)), kMaxReconnectDelay);
    std::weak_ptr<bool> alive = m_alive;
    m_reconnectsDue.insert(id);
    hfx::MainQueue::postAfter(delay, [this, alive, client] {
        if (alive.expired())
            return;
        const QUuid id = client.clientId;
        m_reconnectsDue.remove(id);
        // Still wanted: the peer is known, nothing is on its way, and no line works with it.
        if (!m_revaClientsById.contains(id) || m_outSocketsById.contains(id) || lineOutgoingIsUp(id))
            return;
        connectToClient(client);
    });
}

bool HFXLineManager::lineOutgoingIsUp(const QUuid& id) const
{
    if (!m_linesById.contains(id))
        return false;
    const auto out = m_lineOutSockets.value(id).lock();
    return out && out->isConnected();
}

void HFXLineManager::closeSocket(const std::shared_ptr<hfx::TcpSocket>& sock)
{
    sock->setDelegate(nullptr);
    sock->disconnect();
}

void HFXLineManager::connectionAccepted(const std::shared_ptr<hfx::TcpSocket>& socket)
{
    const QString host = socket->connectedHost().value_or(QString());
    if (m_inSockets.size() >= kMaxUnidentified) {
        QList<std::tuple<hfx::TcpSocket*, QString, double>> entries;
        for (const auto& sock : std::as_const(m_inSockets))
            entries.append({sock.get(), sock->connectedHost().value_or(QString()), m_acceptedAt.value(sock.get())});
        entries.append({socket.get(), host, hfx::Clock::now()});
        const auto victim = oldestOfBusiestHost(entries);
        if (!victim || *victim == socket.get()) {
            HFXLog::systemRepeated(QStringLiteral("manager.unidentifiedRefused"),
                                   kTag + QStringLiteral("Too many connections without a hello; refused the one from %1.").arg(host));
            socket->disconnect();
            return;
        }
        for (const auto& sock : std::as_const(m_inSockets)) {
            if (sock.get() == *victim) {
                HFXLog::systemRepeated(QStringLiteral("manager.unidentifiedEvicted"),
                                       kTag + QStringLiteral("Too many connections without a hello; closed the oldest from %1.").arg(sock->description()));
                dropUnidentified(std::shared_ptr<hfx::TcpSocket>(sock), true);
                break;
            }
        }
    }
    socket->setDelegate(this);
    socket->setMaxReadLength(16 * 1024); // a hello is small; an avatar comes only on the line's link
    socket->readToDelimiter(hfx::TcpSocket::crlf(), 0);
    m_inSockets.append(socket);
    m_acceptedAt.insert(socket.get(), hfx::Clock::now());
    std::weak_ptr<hfx::TcpSocket> weak = socket;
    std::weak_ptr<bool> alive = m_alive;
    m_unidentifiedTimers.insert(socket.get(), hfx::Timer::schedule(kUnidentifiedTimeout, false, [this, weak, alive] {
        auto sock = weak.lock();
        if (!sock || alive.expired())
            return;
        if (m_inSockets.contains(sock)) {
            HFXLog::systemRepeated(QStringLiteral("manager.noHello"),
                                   kTag + QStringLiteral("No hello from %1 in time; connection closed.").arg(sock->description()));
            dropUnidentified(sock, true);
            return;
        }
        // Greeted, but still not part of a line.
        for (auto it = m_inSocketsById.cbegin(); it != m_inSocketsById.cend(); ++it) {
            if (*it == sock) {
                log(QStringLiteral("The greeted connection %1 waited too long for its line; closed.").arg(sock->description()));
                dropGreeted(it.key());
                return;
            }
        }
    }));
    HFXLog::systemRepeated(QStringLiteral("manager.newConnection"), kTag + QStringLiteral("Ping from Vaze – New Connection from %1.").arg(host));
}

void HFXLineManager::dropUnidentified(const std::shared_ptr<hfx::TcpSocket>& sock, bool close)
{
    if (auto timer = m_unidentifiedTimers.take(sock.get()))
        timer->invalidate();
    m_acceptedAt.remove(sock.get());
    // Remove one equal element: the last of equal ones.
    const qsizetype at = m_inSockets.lastIndexOf(sock);
    if (at >= 0)
        m_inSockets.removeAt(at);
    if (close)
        closeSocket(sock);
}

void HFXLineManager::dropGreeted(const QUuid& id)
{
    const auto sock = m_inSocketsById.take(id);
    if (!sock)
        return;
    if (auto timer = m_unidentifiedTimers.take(sock.get()))
        timer->invalidate();
    m_acceptedAt.remove(sock.get());
    closeSocket(sock);
}

void HFXLineManager::dropPending(const QUuid& id)
{
    if (auto out = m_outSocketsById.take(id))
        closeSocket(out);
    m_lineShellsById.remove(id);
    m_shellMadeAt.remove(id);
}

void HFXLineManager::socketDidRead(const std::shared_ptr<hfx::TcpSocket>& sock, const QByteArray& data, long)
{
    if (!m_inSockets.contains(sock))
        return;
    handleFirstPacket(sock, data);
}

void HFXLineManager::handleFirstPacket(const std::shared_ptr<hfx::TcpSocket>& sock, const QByteArray& data)
{
    const auto packet = PacketProcessorBase::parse(data);
    if (!packet) {
        HFXLog::systemRepeated(QStringLiteral("manager.wrongPackage"), QStringLiteral("Received wrong package."));
        // Not read any further; it goes when its idle time runs out.
        return;
    }
    const QJsonValue action = packet->value(PacketBaseConstants::action());
    if (action.isString() && action.toString() != QStringLiteral("hello")) {
        sock->readToDelimiter(hfx::TcpSocket::crlf(), 0);
        return;
    }
    const QJsonValue idValue = packet->value(QStringLiteral("deviceId"));
    const auto id = idValue.isString() ? hfx::Uuid::parse(idValue.toString()) : std::nullopt;
    if (!id) {
        HFXLog::systemRepeated(QStringLiteral("manager.invalidDeviceId"), QStringLiteral("Invalid Device Id in packet: ") + describe(*packet));
        return;
    }
    const QString host = sock->connectedHost().value_or(QString());
    const auto known = m_revaClientsById.constFind(*id);
    if (known != m_revaClientsById.constEnd() && known->ip != host) {
        HFXLog::systemRepeated(QStringLiteral("manager.helloFromOtherAddress"),
                               kTag + QStringLiteral("Hello for %1 from %2, but that device was heard at %3; connection closed.")
                                          .arg(hfx::Uuid::toString(*id), host, known->ip));
        dropUnidentified(sock, true);
        return;
    }
    if (!m_inSocketsById.contains(*id) && m_inSocketsById.size() >= kMaxIdentifiedWaiting) {
        QList<std::tuple<QUuid, QString, double>> entries;
        for (auto it = m_inSocketsById.cbegin(); it != m_inSocketsById.cend(); ++it)
            entries.append({it.key(), (*it)->connectedHost().value_or(QString()), m_acceptedAt.value(it->get())});
        entries.append({*id, host, m_acceptedAt.value(sock.get())});
        const auto victim = oldestOfBusiestHost(entries);
        if (!victim || *victim == *id) {
            HFXLog::systemRepeated(QStringLiteral("manager.greetedRefused"),
                                   kTag + QStringLiteral("Too many greeted connections waiting; the one from %1 is closed.").arg(host));
            dropUnidentified(sock, true);
            return;
        }
        HFXLog::systemRepeated(QStringLiteral("manager.greetedEvicted"),
                               kTag + QStringLiteral("Too many greeted connections waiting; closed the oldest of %1.").arg(host));
        dropGreeted(*victim);
    }
    sock->setUserData(*packet);
    // Taken out of the unidentified ones; its time-out runs on until it is part of a line.
    const qsizetype at = m_inSockets.lastIndexOf(sock);
    if (at >= 0)
        m_inSockets.removeAt(at);
    if (auto earlier = m_inSocketsById.value(*id); earlier && earlier != sock)
        dropGreeted(*id);
    m_inSocketsById.insert(*id, sock);
    tryToCreateLine(*id);
}

void HFXLineManager::retireLine(const QUuid& id, std::shared_ptr<HFXLine> line)
{
    // The replaced line stops its control link, its voice and its tracker timers; it goes once
    // the current callback has returned.
    m_lineOutSockets.remove(id);
    m_lineMadeAt.remove(id);
    line->_stopTransmitAudio();
    line->set_networkManager(nullptr);
    UserTracker::sharedTracker().forgetLineTimers(hfx::Uuid::toString(id));
    hfx::MainQueue::post([line = std::move(line)]() mutable { line.reset(); });
}

void HFXLineManager::removeLine(const QUuid& id)
{
    auto line = m_linesById.take(id);
    if (!line)
        return;
    HFXLog::systemRepeated(QStringLiteral("manager.lineRemoved"),
                           kTag + QStringLiteral("Removed the line of %1: its peer is gone.").arg(hfx::Uuid::toString(id)));
    const HFXLine* object = line.get();
    retireLine(id, std::move(line));
    hfx::NotificationCenter::defaultCenter().post(LineManagerNotificationConstants().HFXLineManagerDidDeleteLine, object);
}

void HFXLineManager::tryToCreateLine(const QUuid& id)
{
    const QString idText = hfx::Uuid::toString(id);
    const auto incoming = m_inSocketsById.value(id);
    if (!incoming) {
        log(QStringLiteral("tryToCreateLine: Tried to start %1, but could not find an incoming socket.").arg(idText));
        return;
    }
    logStep(QStringLiteral("manager.inSocketFound"), QStringLiteral("tryToCreateLine: In Socket found."));
    const auto client = m_revaClientsById.constFind(id);
    if (client == m_revaClientsById.constEnd())
        return;
    // A hello that waited before the device was heard must come from where it was heard.
    if (incoming->connectedHost().value_or(QString()) != client->ip) {
        HFXLog::systemRepeated(QStringLiteral("manager.lineFromOtherAddress"),
                               kTag + QStringLiteral("tryToCreateLine: the hello for %1 came from another address than %2; dropped.")
                                          .arg(idText, client->ip));
        dropGreeted(id);
        return;
    }
    const QJsonObject hello = std::any_cast<QJsonObject>(incoming->userData());
    const int helloPort = hello.value(QStringLiteral("controlPort")).toInt(0);
    if (m_linesById.contains(id) && helloPort == client->port) {
        // The run of the peer that has the line opened a new connection to us (its earlier one
        // dropped): the line reads from the new one and stays as it is.
        log(QStringLiteral("tryToCreateLine: %1 renewed its connection; the line reads from the new one.").arg(idText));
        m_inSocketsById.remove(id);
        if (auto timer = m_unidentifiedTimers.take(incoming.get()))
            timer->invalidate();
        m_acceptedAt.remove(incoming.get());
        incoming->setDelegate(nullptr);
        const int voicePort = hello.value(QStringLiteral("voicePort")).toInt(0);
        if (auto* voiceLine = dynamic_cast<HFXVoicePortLine*>(m_linesById.value(id).get()); voiceLine && voicePort > 0 && voicePort <= 65535)
            voiceLine->setConnectedVoicePort(quint16(voicePort));
        renewLink(id, incoming, nullptr);
        if (!lineOutgoingIsUp(id) && !m_outSocketsById.contains(id)) {
            m_connectAttempts.remove(id);
            connectToClient(*client);
        }
        return;
    }
    const auto outgoing = m_outSocketsById.value(id);
    const HFXRevaClient* target = outgoing ? std::any_cast<HFXRevaClient>(&outgoing->userData()) : nullptr;
    // The hello names the listener of the run of the peer that sent it. When our connection
    // goes to another listener (an earlier run of a restarted peer), the two connections would
    // reach two different runs: connect to the run that greeted instead. A peer that greets
    // anew while it has a line, or whose connection from us is missing, is connected to again.
    const bool helloPortValid = helloPort > 0 && helloPort <= 65535;
    if (!outgoing || (helloPortValid && target && target->port != quint16(helloPort))) {
        log(QStringLiteral("tryToCreateLine: Tried to start %1, but could not find an outgoing socket to the run that greeted; connecting.").arg(idText));
        HFXRevaClient retry = *client;
        if (helloPortValid)
            retry.port = quint16(helloPort);
        m_connectAttempts.remove(id);
        connectToClient(retry);
        return;
    }
    if (!outgoing->isConnected() || m_greetedOut.value(id).lock() != outgoing) {
        // Its connect is reported later, with our hello written first; the line is made then.
        log(QStringLiteral("tryToCreateLine: the connection to %1 is not up yet.").arg(idText));
        return;
    }
    logStep(QStringLiteral("manager.outSocketFound"), QStringLiteral("tryToCreateLine: Out Socket found."));
    const auto shell = m_lineShellsById.value(id);
    if (!shell)
        return;
    logStep(QStringLiteral("manager.applyingHello"), QStringLiteral("tryToCreateLine: Shell found. Applying Hello Packet ") + describe(hello));
    if (!HelloPacketProcessor::handleHello(hello, *shell) || shell->deviceId() != id) {
        HFXLog::systemRepeated(QStringLiteral("manager.unusableHello"),
                               kTag + QStringLiteral("tryToCreateLine: the hello of %1 is unusable; no line.").arg(idText));
        dropGreeted(id);
        return;
    }
    if (auto existing = m_linesById.take(id)) {
        log(QStringLiteral("tryToCreateLine: Removing Line %1 due to incoming replacement.").arg(idText));
        // Its groups keep its place for the new line.
        m_groups->lineReplaced(existing);
        retireLine(id, std::move(existing));
    } else {
        makeRoomForLine(id);
    }
    if (auto timer = m_unidentifiedTimers.take(incoming.get()))
        timer->invalidate();
    m_acceptedAt.remove(incoming.get());
    incoming->setDelegate(nullptr);
    shell->startNetworkManager(incoming, outgoing);
    // Voice is taken only from the peer's address, from the first moment on.
    shell->peerAddressSeen(client->ip);
    m_revaClientsById.insert(id, *target);
    m_linesById.insert(id, shell);
    m_lineOutSockets.insert(id, outgoing);
    m_lineMadeAt.insert(id, hfx::Clock::now());
    m_connectAttempts.remove(id);
    m_lineShellsById.remove(id);
    m_shellMadeAt.remove(id);
    m_outSocketsById.remove(id);
    m_inSocketsById.remove(id);
    m_greetedOut.remove(id);
    hfx::NotificationCenter::defaultCenter().post(LineManagerNotificationConstants().HFXLineManagerDidCreateNewLine,
                                                  static_cast<const HFXLine*>(shell.get()));
}

void HFXLineManager::renewLink(const QUuid& id, std::shared_ptr<hfx::TcpSocket> in, std::shared_ptr<hfx::TcpSocket> out)
{
    const auto line = std::dynamic_pointer_cast<WifiLine>(m_linesById.value(id));
    if (!line)
        return;
    auto* link = dynamic_cast<NetworkManager*>(line->_networkManager().get());
    if (!in && link)
        in = link->releaseInSocket();
    if (!out && link)
        out = link->releaseOutSocket();
    if (!in || !out)
        return;
    line->startNetworkManager(std::move(in), out);
    m_lineOutSockets.insert(id, out);
}

void HFXLineManager::socketDidConnect(const std::shared_ptr<hfx::TcpSocket>& sock, const QString& host, quint16 port)
{
    logStep(QStringLiteral("manager.connected"), QStringLiteral("Socket %1 connected to %2:%3").arg(sock->description(), host).arg(port));
    const HFXRevaClient* client = std::any_cast<HFXRevaClient>(&sock->userData());
    if (!client || m_outSocketsById.value(client->clientId) != sock)
        return;
    const QUuid id = client->clientId;
    if (const auto line = std::dynamic_pointer_cast<WifiLine>(m_linesById.value(id)); line && client->port == m_revaClientsById.value(id).port) {
        // A new connection to the run of the peer that has the line (the earlier one dropped):
        // greeted like every connection, and the line writes to it from now on.
        m_outSocketsById.remove(id);
        const QJsonObject hello = HelloPacketProcessor::createPacket(line->myVoicePort(), client->listenerPort);
        if (auto bytes = PacketProcessorBase::serialize(hello, true))
            sock->write(*bytes, 0);
        log(QStringLiteral("Renewed the connection of the line to %1 and sent HELLO.").arg(client->description()));
        renewLink(id, nullptr, sock);
        m_connectAttempts.remove(id);
        return;
    }
    // The shell (with its voice receiver) is made once the connection is up, and the hello
    // that names its voice port is the first packet on it.
    if (!m_lineShellsById.contains(id)) {
        if (!makeRoomForShell(id, client->ip)) {
            HFXLog::systemRepeated(QStringLiteral("manager.shellRefused"),
                                   kTag + QStringLiteral("Too many peers waiting for their line; %1 is not connected now.").arg(client->description()));
            m_outSocketsById.remove(id);
            closeSocket(sock);
            return;
        }
        auto controller = m_audioControllerSource ? m_audioControllerSource() : nullptr;
        if (!controller) {
            log(QStringLiteral("No audio controller; %1 is not connected.").arg(client->description()));
            m_outSocketsById.remove(id);
            closeSocket(sock);
            return;
        }
        auto made = std::make_shared<WifiLine>(client->listenerPort, controller);
        if (made->myVoicePort() == 0) {
            // No voice socket (no descriptor or port left): a line without voice would take the
            // place of the peer's line, an authorized one too. Tried again a little later.
            const HFXRevaClient again = *client;
            HFXLog::systemRepeated(QStringLiteral("manager.noVoiceSocket"),
                                   kTag + QStringLiteral("No voice socket for %1; it is connected again later.").arg(again.description()));
            m_outSocketsById.remove(id);
            closeSocket(sock);
            scheduleReconnect(again);
            return;
        }
        m_lineShellsById.insert(id, std::move(made));
        m_shellMadeAt.insert(id, hfx::Clock::now());
    }
    const auto shell = m_lineShellsById.value(id);
    const QJsonObject hello = HelloPacketProcessor::createPacket(shell->myVoicePort(), client->listenerPort);
    if (auto bytes = PacketProcessorBase::serialize(hello, true))
        sock->write(*bytes, 0);
    m_greetedOut.insert(id, sock);
    logStep(QStringLiteral("manager.helloSent"), QStringLiteral("Successfully connected %1 to %2 and sent HELLO.").arg(sock->description(), client->description()));
    tryToCreateLine(id);
}

void HFXLineManager::socketDidDisconnect(const std::shared_ptr<hfx::TcpSocket>& sock, const std::optional<hfx::SocketError>& error)
{
    const QString line = QStringLiteral("Socket %1 disconnected due to %2").arg(sock->description(), error ? error->description() : QStringLiteral("(none)"));
    // A host can refuse or reset connections at will: failures are counted after the first.
    if (error)
        HFXLog::systemRepeated(QStringLiteral("manager.disconnectError"), kTag + line);
    else
        log(line);
    if (m_inSockets.contains(sock)) {
        // An accepted connection that ended before its hello.
        dropUnidentified(sock, false);
        return;
    }
    for (auto it = m_inSocketsById.cbegin(); it != m_inSocketsById.cend(); ++it) {
        if (*it == sock) {
            dropGreeted(it.key());
            return;
        }
    }
    const HFXRevaClient* client = std::any_cast<HFXRevaClient>(&sock->userData());
    if (!client)
        return;
    const QUuid id = client->clientId;
    const bool pending = m_outSocketsById.value(id) == sock;
    const bool ofLine = m_linesById.contains(id) && m_lineOutSockets.value(id).lock() == sock;
    if (pending) {
        // Nothing is kept for a peer that cannot be reached: the next connection that is up
        // makes its shell anew.
        m_outSocketsById.remove(id);
        m_greetedOut.remove(id);
        m_lineShellsById.remove(id);
        m_shellMadeAt.remove(id);
    }
    if (!error || (!pending && !ofLine))
        return;
    // A line nobody authorized ends with its connection: its peer, back, greets anew.
    if (ofLine && !lineIsAuthorized(*m_linesById.value(id))) {
        removeLine(id);
        return;
    }
    // Our own disconnects carry no error; a connection that failed or dropped is tried again
    // (a line's own too, with the error code 51 and any other): the line stays, and its
    // control link moves to the new connection.
    scheduleReconnect(*client);
}
