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
        return HFXLineStatePersistent::isSavedAtAddress(hfx::Uuid::toString(id), host);
    });
    setMaxLinesAllowed();
    HFXLineManaging::install(this);

    HFXLineManagerGroups::Hooks hooks;
    hooks.manager = this;
    hooks.connectedLines = [this] { return connectedLines(); };
    hooks.lookup = [this](const void* object) -> std::shared_ptr<HFXLine> {
        for (const auto& [id, rec] : m_peers)
            if (rec.line && rec.line->notificationObject() == object)
                return rec.line;
        return nullptr;
    };
    m_groups = std::make_unique<HFXLineManagerGroups>(std::move(hooks));
    HFXLineManagerEchoLine::Table table;
    table.manager = this;
    table.lines = [this] { return lines(); };
    table.insert = [this](const QUuid& id, std::shared_ptr<HFXLine> line) {
        PeerRecord& rec = peerMade(id);
        rec.line = std::move(line);
        setPhase(rec, PeerPhase::Line);
    };
    table.remove = [this](const QUuid& id) {
        if (PeerRecord* rec = peer(id)) {
            rec->line.reset();
            if (rec->phase == PeerPhase::Line)
                setPhase(*rec, PeerPhase::Idle);
            tidy(id);
        }
    };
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
    for (auto& [id, rec] : m_peers) {
        if (rec.inTimer)
            rec.inTimer->invalidate();
        if (rec.outTimer)
            rec.outTimer->invalidate();
        if (rec.in)
            rec.in->setDelegate(nullptr);
    }
}

PeerRecord* HFXLineManager::peer(const QUuid& id)
{
    const auto it = m_peers.find(id);
    return it == m_peers.end() ? nullptr : &it->second;
}

const PeerRecord* HFXLineManager::peer(const QUuid& id) const
{
    const auto it = m_peers.find(id);
    return it == m_peers.end() ? nullptr : &it->second;
}

PeerRecord& HFXLineManager::peerMade(const QUuid& id)
{
    return m_peers[id];
}

void HFXLineManager::tidy(const QUuid& id)
{
    if (const auto it = m_peers.find(id); it != m_peers.end() && it->second.holdsNothing())
        m_peers.erase(it);
}

void HFXLineManager::setPhase(PeerRecord& rec, PeerPhase phase)
{
    rec.phase = phase;
    if (phase != PeerPhase::Connecting) {
        if (auto timer = std::exchange(rec.outTimer, nullptr))
            timer->invalidate();
    }
    switch (phase) {
    case PeerPhase::Connecting:
        rec.connectOpenedAt = hfx::Clock::now();
        break;
    case PeerPhase::Greeting:
        break;
    case PeerPhase::Idle:
    case PeerPhase::Line:
        // Nothing of ours is under way any more: a connection still open is closed (one that
        // became part of the line was taken before) and the shell made for it goes.
        if (auto out = std::exchange(rec.out, nullptr))
            closeSocket(out);
        rec.connectOpenedAt.reset();
        rec.shell.reset();
        break;
    }
}

void HFXLineManager::settle(PeerRecord& rec)
{
    setPhase(rec, rec.line ? PeerPhase::Line : PeerPhase::Idle);
}

namespace {
template <typename Value, typename Get>
QHash<QUuid, Value> viewOf(const std::unordered_map<QUuid, PeerRecord, PeerIdHash>& peers, Get get)
{
    QHash<QUuid, Value> view;
    for (const auto& [id, rec] : peers) {
        if (auto value = get(rec))
            view.insert(id, *value);
    }
    return view;
}
} // namespace

QHash<QUuid, HFXRevaClient> HFXLineManager::revaClientsById() const
{
    return viewOf<HFXRevaClient>(m_peers, [](const PeerRecord& rec) { return rec.client; });
}

QHash<QUuid, std::shared_ptr<hfx::TcpSocket>> HFXLineManager::outSocketsById() const
{
    return viewOf<std::shared_ptr<hfx::TcpSocket>>(m_peers, [](const PeerRecord& rec) {
        return rec.out ? std::optional(rec.out) : std::nullopt;
    });
}

QHash<QUuid, std::shared_ptr<hfx::TcpSocket>> HFXLineManager::inSocketsById() const
{
    return viewOf<std::shared_ptr<hfx::TcpSocket>>(m_peers, [](const PeerRecord& rec) {
        return rec.in ? std::optional(rec.in) : std::nullopt;
    });
}

QHash<QUuid, std::shared_ptr<WifiLine>> HFXLineManager::lineShellsById() const
{
    return viewOf<std::shared_ptr<WifiLine>>(m_peers, [](const PeerRecord& rec) {
        return rec.shell ? std::optional(rec.shell) : std::nullopt;
    });
}

QHash<QUuid, std::shared_ptr<HFXLine>> HFXLineManager::linesById() const
{
    return viewOf<std::shared_ptr<HFXLine>>(m_peers, [](const PeerRecord& rec) {
        return rec.line ? std::optional(rec.line) : std::nullopt;
    });
}

QHash<QUuid, std::weak_ptr<hfx::TcpSocket>> HFXLineManager::greetedOut() const
{
    return viewOf<std::weak_ptr<hfx::TcpSocket>>(m_peers, [](const PeerRecord& rec) {
        return rec.phase == PeerPhase::Greeting && rec.out ? std::optional(std::weak_ptr(rec.out)) : std::nullopt;
    });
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

void HFXLineManager::logStep(const QString& kind, const QString& text) const
{
    // What a host can repeat at will (new ids, greetings whenever its line is dropped, the steps
    // of forming a line): written once, then counted.
    HFXLog::systemRepeated(kind, kTag + text);
}

QList<std::shared_ptr<HFXLine>> HFXLineManager::lines() const
{
    QList<std::shared_ptr<HFXLine>> result;
    for (const auto& [id, rec] : m_peers)
        if (rec.line)
            result.append(rec.line);
    return result;
}

namespace {
template <typename Pred>
QList<std::shared_ptr<HFXLine>> linesWhere(const QList<std::shared_ptr<HFXLine>>& lines, Pred pred)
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
    return linesWhere(lines(), [](const HFXLineStateNew& s) { return s.isAvailableState(); });
}

QList<std::shared_ptr<HFXLine>> HFXLineManager::requestingLines() const
{
    return linesWhere(lines(), [](const HFXLineStateNew& s) { return s.isRequestingState(); });
}

QList<std::shared_ptr<HFXLine>> HFXLineManager::connectedLines() const
{
    return linesWhere(lines(), [](const HFXLineStateNew& s) { return s.isConnectedState(); });
}

QList<std::shared_ptr<HFXLine>> HFXLineManager::sentRequestsLines() const
{
    return linesWhere(lines(), [](const HFXLineStateNew& s) {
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
    const PeerRecord* rec = peer(id);
    return rec ? rec->line : nullptr;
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
    // A host can announce ever new ids: written once, then counted.
    logStep(QStringLiteral("manager.newClient"), QStringLiteral("Ping from Vaze – New client: %1.").arg(client.description()));
    const QUuid id = client.clientId;
    if (const PeerRecord* known = peer(id); known && known->client && known->client->ip != client.ip) {
        // Discovery heard the id anew from another address, its first one silent. A line that
        // still works keeps its peer; anything else of the first address goes.
        if (lineOutgoingIsUp(id))
            return;
        dropPending(id);
        dropGreeted(id);
        removeLine(id);
        peerMade(id).client.reset();
    }
    // Heard anew (discovery renewed its set) where a line works: nothing is connected; the record
    // takes what was heard (our own listener port, a new port of the peer) for the next connection.
    if (lineOutgoingIsUp(id) && peer(id)->client && peer(id)->client->ip == client.ip) {
        PeerRecord& rec = *peer(id);
        if (rec.client->port != client.port)
            logReplacingPort(rec.client->port, client);
        rec.client = client;
        return;
    }
    peerMade(id).connectAttempts = 0;
    connectInTurn(client);
}

void HFXLineManager::connectInTurn(const HFXRevaClient& client)
{
    const QUuid id = client.clientId;
    const PeerRecord* known = peer(id);
    // A peer whose hello waits here, or that has a line, is not kept waiting.
    if ((m_waitingConnectOrder.isEmpty() && connectsUnderWay() < kMaxConnectsUnderWay) || (known && (known->in || known->line))) {
        connectToClient(client);
        return;
    }
    PeerRecord& rec = peerMade(id);
    if (!rec.line || !rec.client)
        rec.client = client;
    if (!rec.waitingConnect) {
        rec.waitingConnect = true;
        m_waitingConnectOrder.append(id);
    }
    postWaitingConnects(0);
}

int HFXLineManager::connectsUnderWay() const
{
    const double now = hfx::Clock::now();
    int n = 0;
    for (const auto& [id, rec] : m_peers)
        n += rec.out && rec.connectOpenedAt && now - *rec.connectOpenedAt <= kConnectTurn;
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
    const double now = hfx::Clock::now();
    while (!m_waitingConnectOrder.isEmpty() && connectsUnderWay() < kMaxConnectsUnderWay) {
        const QUuid id = m_waitingConnectOrder.takeFirst();
        PeerRecord* rec = peer(id);
        if (rec)
            rec->waitingConnect = false;
        if (!rec || !rec->client || rec->out || lineOutgoingIsUp(id)) {
            tidy(id);
            continue;
        }
        // Not heard lately (a host that announced once and is gone): connected to at its next
        // announcement (retryIfUnconnected finds its retry due).
        if (now - rec->client->seenTime > kHeardWithin) {
            rec->idleRetryAt = now - kIdleRetryInterval;
            continue;
        }
        const HFXRevaClient client = *rec->client;
        connectToClient(client);
    }
    // The turns free up as connections become lines or fail: looked at again shortly.
    postWaitingConnects(0.02);
}

void HFXLineManager::logReplacingPort(quint16 old, const HFXRevaClient& client) const
{
    // A host can announce ever new ports: counted after the first.
    HFXLog::systemRepeated(QStringLiteral("manager.replacingPort"), QStringLiteral("[%1] Replacing Client Port %2 with %3")
                                                                     .arg(hfx::Uuid::toString(client.clientId))
                                                                     .arg(old)
                                                                     .arg(client.port));
}

void HFXLineManager::clientUpdated(const HFXRevaClient& client)
{
    PeerRecord* rec = peer(client.clientId);
    if (!rec || !rec->client)
        return;
    // When it was heard (a peer waiting for its turn is taken only while it is heard), and our
    // own listener port as it is now (named in our next hello).
    rec->client->seen = client.seen;
    rec->client->seenTime = client.seenTime;
    rec->client->listenerPort = client.listenerPort;
    const HFXRevaClient old = *rec->client;
    if (old.port == client.port) {
        retryIfUnconnected(old);
        return;
    }
    logReplacingPort(old.port, client);
    // A line that works needs no connection for it: its next one goes to the new port.
    if (lineOutgoingIsUp(client.clientId)) {
        if (old.ip == client.ip)
            rec->client = client;
        return;
    }
    // Taken in slices from the main queue: a burst of announcements costs one attempt per id.
    if (!rec->pendingUpdate)
        m_pendingUpdateOrder.append(client.clientId);
    rec->pendingUpdate = client;
    postUpdates();
}

void HFXLineManager::retryIfUnconnected(const HFXRevaClient& client)
{
    const QUuid id = client.clientId;
    // Its attempts ran out, or both sides closed what the other had opened: while it announces
    // itself it is tried again, one attempt at a time.
    if (const PeerRecord* rec = peer(id); lineOutgoingIsUp(id) || (rec && (rec->out || rec->reconnectDue || rec->waitingConnect)))
        return;
    PeerRecord& rec = peerMade(id);
    const double now = hfx::Clock::now();
    if (!rec.idleRetryAt) {
        // First seen idle: the attempts under way have their time first.
        rec.idleRetryAt = now;
        return;
    }
    if (now - *rec.idleRetryAt < kIdleRetryInterval)
        return;
    rec.idleRetryAt = now;
    rec.connectAttempts = kMaxConnectAttempts - 1;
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
        PeerRecord* rec = peer(id);
        if (!rec || !rec->pendingUpdate)
            continue;
        if (rec->portChangeTakenAt && now - *rec->portChangeTakenAt < kPortChangeInterval) {
            // Taken again once the interval is over, with the last port heard by then.
            std::weak_ptr<bool> alive = m_alive;
            hfx::MainQueue::postAfter(*rec->portChangeTakenAt + kPortChangeInterval - now, [this, alive, id] {
                if (alive.expired())
                    return;
                const PeerRecord* waiting = peer(id);
                if (!waiting || !waiting->pendingUpdate || m_pendingUpdateOrder.contains(id))
                    return;
                m_pendingUpdateOrder.append(id);
                postUpdates();
            });
            continue;
        }
        const HFXRevaClient client = *std::exchange(rec->pendingUpdate, std::nullopt);
        // A line that works needs no connection for it: an announcement alone changes nothing
        // there but where the line's next connection goes.
        if (lineOutgoingIsUp(id)) {
            if (rec->client && rec->client->ip == client.ip)
                rec->client = client;
            continue;
        }
        if (rec->client && rec->client->port != client.port) {
            rec->portChangeTakenAt = now;
            rec->connectAttempts = 0;
            connectToClient(client);
        }
        tidy(id);
    }
    postUpdates();
}

void HFXLineManager::clientsDied(const QList<HFXRevaClient>& clients)
{
    for (const HFXRevaClient& client : clients) {
        const QUuid id = client.clientId;
        m_pendingUpdateOrder.removeAll(id);
        if (PeerRecord* rec = peer(id)) {
            rec->pendingUpdate.reset();
            if (std::exchange(rec->waitingConnect, false))
                m_waitingConnectOrder.removeAll(id);
        }
        dropPending(id);
        dropGreeted(id);
        if (const PeerRecord* rec = peer(id); rec && rec->line && lineIsAuthorized(*rec->line))
            continue;
        removeLine(id);
        if (PeerRecord* rec = peer(id)) {
            rec->client.reset();
            rec->connectAttempts = 0;
            rec->idleRetryAt.reset();
            rec->portChangeTakenAt.reset();
        }
        tidy(id);
    }
}

bool HFXLineManager::lineIsAuthorized(const HFXLine& line) const
{
    const auto state = line.state();
    return state && (state->isConnectedState() || state->hasStateToResurrect());
}

QString HFXLineManager::hostOf(const QUuid& id) const
{
    const PeerRecord* rec = peer(id);
    return rec && rec->client ? rec->client->ip : QString();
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

bool HFXLineManager::makeRoomForConnect(const QUuid& id, const QString& host)
{
    // A connection of its own is replaced; an authorized line's next connection is the line's own.
    if (const PeerRecord* rec = peer(id); rec && (rec->out || (rec->line && lineIsAuthorized(*rec->line))))
        return true;
    QList<std::tuple<QUuid, QString, double>> entries;
    for (const auto& [key, rec] : m_peers)
        if (key != id && rec.out && !(rec.line && lineIsAuthorized(*rec.line)))
            entries.append({key, hostOf(key), rec.connectOpenedAt.value_or(0)});
    // One address runs one app: a host with more ids than a few makes room among its own.
    if (const auto own = oldestOfHostAtLimit(entries, host, kMaxPerHost)) {
        dropPending(*own);
        tidy(*own);
        return true;
    }
    if (entries.size() < kMaxPendingShells)
        return true;
    entries.append({id, host, hfx::Clock::now()});
    const auto victim = oldestOfBusiestHost(entries);
    if (!victim || *victim == id)
        return false;
    HFXLog::systemRepeated(QStringLiteral("manager.shellEvicted"),
                           kTag + QStringLiteral("Too many peers waiting for their line; dropped the oldest of %1.").arg(hostOf(*victim)));
    dropPending(*victim);
    tidy(*victim);
    return true;
}

void HFXLineManager::makeRoomForLine(const QUuid& id)
{
    QList<std::tuple<QUuid, QString, double>> entries;
    for (const auto& [key, rec] : m_peers) {
        if (key != id && rec.line && rec.lineMadeAt && !lineIsAuthorized(*rec.line))
            entries.append({key, hostOf(key), *rec.lineMadeAt});
    }
    // One address runs one app: a host with more ids than a few makes room among its own.
    if (const auto own = oldestOfHostAtLimit(entries, hostOf(id), kMaxPerHost)) {
        HFXLog::systemRepeated(QStringLiteral("manager.lineEvicted"),
                               kTag + QStringLiteral("Too many lines nobody authorized from %1; removed its oldest.").arg(hostOf(id)));
        removeLine(*own);
        tidy(*own);
        return;
    }
    if (entries.size() < m_maxUnauthorizedLines)
        return;
    if (const auto victim = oldestOfBusiestHost(entries)) {
        HFXLog::systemRepeated(QStringLiteral("manager.lineEvicted"),
                               kTag + QStringLiteral("Too many lines nobody authorized; removed the oldest of %1.").arg(hostOf(*victim)));
        removeLine(*victim);
        tidy(*victim);
    }
}

void HFXLineManager::connectToClient(const HFXRevaClient& client)
{
    const QUuid id = client.clientId;
    PeerRecord& rec = peerMade(id);
    // A peer with a line keeps its record (and its port) until a new pair of connections replaces it.
    if (!rec.line || !rec.client)
        rec.client = client;

    if (!makeRoomForConnect(id, client.ip)) {
        HFXLog::systemRepeated(QStringLiteral("manager.shellRefused"),
                               kTag + QStringLiteral("Too many peers waiting for their line; %1 is not connected now.").arg(client.description()));
        settle(rec);
        return;
    }
    // An earlier outgoing connection that never became part of a line is closed.
    if (auto earlier = std::exchange(rec.out, nullptr))
        closeSocket(earlier);
    auto sock = hfx::TcpSocket::create(this);
    sock->setUserData(client);
    hfx::SocketError error;
    if (!sock->connectToHost(client.ip, client.port, &error)) {
        sock->setDelegate(nullptr);
        // A host can announce addresses and ports that cannot be connected to, under ever new ids.
        HFXLog::systemRepeated(QStringLiteral("manager.couldNotConnect"),
                               QStringLiteral("COULD NOT CONNECT TO %1: %2").arg(client.description(), error.description()));
        settle(rec);
        scheduleReconnect(client);
        return;
    }
    std::erase_if(m_ownOutSockets, [](const std::weak_ptr<hfx::TcpSocket>& w) { return w.expired(); });
    m_ownOutSockets.push_back(sock);
    rec.out = sock;
    setPhase(rec, PeerPhase::Connecting);
    std::weak_ptr<hfx::TcpSocket> weak = sock;
    std::weak_ptr<bool> alive = m_alive;
    rec.outTimer = hfx::Timer::schedule(kConnectTimeout, false, [this, weak, alive] {
        if (auto timedOut = weak.lock(); timedOut && !alive.expired())
            connectTimedOut(timedOut);
    });
    const QString line = QStringLiteral("Connecting %1 to %2; the hello goes once it is up.").arg(sock->description(), client.description());
    // Retries are many when peers refuse (a flood of made-up ids), and so are port changes (a host
    // that announces ever new ones).
    if (rec.connectAttempts > 0 || rec.portChangeTakenAt)
        HFXLog::systemRepeated(QStringLiteral("manager.reconnecting"), kTag + line);
    else
        logStep(QStringLiteral("manager.connecting"), line);
}

void HFXLineManager::connectTimedOut(const std::shared_ptr<hfx::TcpSocket>& sock)
{
    // Up but not reported yet: its report comes.
    if (sock->isConnected())
        return;
    for (auto& [key, rec] : m_peers) {
        if (rec.out != sock || rec.phase != PeerPhase::Connecting)
            continue;
        const QUuid id = key;
        HFXLog::systemRepeated(QStringLiteral("manager.connectTimedOut"),
                               kTag + QStringLiteral("Connecting %1 took too long; closed, tried again as the peer announces itself.")
                                          .arg(rec.client ? rec.client->description() : hfx::Uuid::toString(id)));
        settle(rec);
        tidy(id);
        return;
    }
}

void HFXLineManager::scheduleReconnect(const HFXRevaClient& client)
{
    const QUuid id = client.clientId;
    PeerRecord& rec = peerMade(id);
    const int attempt = rec.connectAttempts;
    if (attempt >= kMaxConnectAttempts) {
        HFXLog::systemRepeated(QStringLiteral("manager.gaveUp"),
                               kTag + QStringLiteral("Gave up connecting to %1 after %2 attempts.").arg(client.description()).arg(attempt));
        return;
    }
    rec.connectAttempts = attempt + 1;
    const double delay = std::min(kReconnectDelay * double(1 << std::min(attempt, 16)), kMaxReconnectDelay);
    std::weak_ptr<bool> alive = m_alive;
    rec.reconnectDue = true;
    hfx::MainQueue::postAfter(delay, [this, alive, client] {
        if (alive.expired())
            return;
        const QUuid id = client.clientId;
        PeerRecord* rec = peer(id);
        if (rec)
            rec->reconnectDue = false;
        // Still wanted: the peer is known, nothing is on its way, and no line works with it.
        if (!rec || !rec->client || rec->out || lineOutgoingIsUp(id)) {
            tidy(id);
            return;
        }
        connectToClient(client);
    });
}

bool HFXLineManager::lineOutgoingIsUp(const QUuid& id) const
{
    const PeerRecord* rec = peer(id);
    if (!rec || !rec->line)
        return false;
    const auto out = rec->lineOut.lock();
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
        for (const auto& [id, rec] : m_peers) {
            if (rec.in == sock) {
                HFXLog::systemRepeated(QStringLiteral("manager.greetedTimedOut"),
                                       kTag + QStringLiteral("The greeted connection %1 waited too long for its line; closed.").arg(sock->description()));
                const QUuid greeted = id;
                dropGreeted(greeted);
                tidy(greeted);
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
    PeerRecord* rec = peer(id);
    if (!rec || !rec->in)
        return;
    const auto sock = std::exchange(rec->in, nullptr);
    if (auto timer = std::exchange(rec->inTimer, nullptr))
        timer->invalidate();
    rec->inAcceptedAt = 0;
    closeSocket(sock);
}

void HFXLineManager::dropPending(const QUuid& id)
{
    PeerRecord* rec = peer(id);
    if (!rec || (!rec->out && !rec->shell))
        return;
    settle(*rec);
}

void HFXLineManager::socketDidRead(const std::shared_ptr<hfx::TcpSocket>& sock, const QByteArray& data, long)
{
    if (!m_inSockets.contains(sock))
        return;
    handleFirstPacket(sock, data);
}

QString HFXLineManager::logKind(HelloVerdict verdict)
{
    switch (verdict) {
    case HelloVerdict::Admitted:
        break;
    case HelloVerdict::InvalidDeviceId:
        return QStringLiteral("manager.invalidDeviceId");
    case HelloVerdict::HeardElsewhere:
        return QStringLiteral("manager.helloFromOtherAddress");
    case HelloVerdict::NoRoom:
        return QStringLiteral("manager.greetedRefused");
    case HelloVerdict::CameBeforeDiscoveryFromElsewhere:
        return QStringLiteral("manager.lineFromOtherAddress");
    case HelloVerdict::Unusable:
        return QStringLiteral("manager.unusableHello");
    }
    return QString();
}

HFXLineManager::HelloAdmission HFXLineManager::admitHello(HelloStage stage, const QJsonObject& hello,
                                                          const std::shared_ptr<hfx::TcpSocket>& sock, WifiLine* shell) const
{
    HelloAdmission admission;
    const auto refuse = [&admission](HelloVerdict verdict, const QString& text) {
        admission.verdict = verdict;
        admission.logText = text;
        return admission;
    };
    const QJsonValue idValue = hello.value(HelloPacketConstants::deviceId());
    const auto id = idValue.isString() ? hfx::Uuid::parse(idValue.toString()) : std::nullopt;
    if (!id)
        return refuse(HelloVerdict::InvalidDeviceId, QStringLiteral("Invalid Device Id in packet: ") + describe(hello));
    admission.id = *id;
    const QString idText = hfx::Uuid::toString(*id);
    const QString host = sock->connectedHost().value_or(QString());
    const PeerRecord* rec = peer(*id);
    switch (stage) {
    case HelloStage::Arrived: {
        // A host cannot take over another peer's line by claiming its id.
        if (rec && rec->client && rec->client->ip != host)
            return refuse(HelloVerdict::HeardElsewhere,
                          kTag + QStringLiteral("Hello for %1 from %2, but that device was heard at %3; connection closed.")
                                     .arg(idText, host, rec->client->ip));
        if (rec && rec->in)
            return admission;
        QList<std::tuple<QUuid, QString, double>> entries;
        for (const auto& [key, other] : m_peers)
            if (other.in)
                entries.append({key, other.in->connectedHost().value_or(QString()), other.inAcceptedAt});
        if (entries.size() < kMaxIdentifiedWaiting)
            return admission;
        entries.append({*id, host, m_acceptedAt.value(sock.get())});
        const auto victim = oldestOfBusiestHost(entries);
        if (!victim || *victim == *id)
            return refuse(HelloVerdict::NoRoom,
                          kTag + QStringLiteral("Too many greeted connections waiting; the one from %1 is closed.").arg(host));
        admission.evict = victim;
        return admission;
    }
    case HelloStage::BeforeLine:
        // A hello that waited before the device was heard must come from where it was heard.
        if (rec && rec->client && host != rec->client->ip)
            return refuse(HelloVerdict::CameBeforeDiscoveryFromElsewhere,
                          kTag + QStringLiteral("tryToCreateLine: the hello for %1 came from another address than %2; dropped.")
                                     .arg(idText, rec->client->ip));
        return admission;
    case HelloStage::Applied:
        if (!shell || !HelloPacketProcessor::handleHello(hello, *shell) || shell->deviceId() != *id)
            return refuse(HelloVerdict::Unusable, kTag + QStringLiteral("tryToCreateLine: the hello of %1 is unusable; no line.").arg(idText));
        return admission;
    }
    return admission;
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
    if (action.isString() && action.toString() != HelloPacketConstants::hello()) {
        sock->readToDelimiter(hfx::TcpSocket::crlf(), 0);
        return;
    }
    const HelloAdmission admission = admitHello(HelloStage::Arrived, *packet, sock);
    if (admission.verdict != HelloVerdict::Admitted) {
        HFXLog::systemRepeated(logKind(admission.verdict), admission.logText);
        // Without an id it is not read any further; it goes when its idle time runs out.
        if (admission.verdict != HelloVerdict::InvalidDeviceId)
            dropUnidentified(sock, true);
        return;
    }
    const QUuid id = admission.id;
    if (admission.evict) {
        HFXLog::systemRepeated(QStringLiteral("manager.greetedEvicted"),
                               kTag + QStringLiteral("Too many greeted connections waiting; closed the oldest of %1.")
                                          .arg(sock->connectedHost().value_or(QString())));
        dropGreeted(*admission.evict);
        tidy(*admission.evict);
    }
    sock->setUserData(*packet);
    // Taken out of the unidentified ones; its time-out runs on until it is part of a line.
    const qsizetype at = m_inSockets.lastIndexOf(sock);
    if (at >= 0)
        m_inSockets.removeAt(at);
    if (const PeerRecord* rec = peer(id); rec && rec->in && rec->in != sock)
        dropGreeted(id);
    PeerRecord& rec = peerMade(id);
    rec.in = sock;
    rec.inTimer = m_unidentifiedTimers.take(sock.get());
    rec.inAcceptedAt = m_acceptedAt.take(sock.get());
    tryToCreateLine(id);
}

void HFXLineManager::retireLine(const QUuid& id, std::shared_ptr<HFXLine> line)
{
    // The replaced line stops its control link, its voice and its tracker timers; it goes once
    // the current callback has returned.
    if (PeerRecord* rec = peer(id)) {
        rec->lineOut.reset();
        rec->lineMadeAt.reset();
        if (rec->phase == PeerPhase::Line && !rec->line)
            setPhase(*rec, PeerPhase::Idle);
    }
    line->_stopTransmitAudio();
    line->set_networkManager(nullptr);
    UserTracker::sharedTracker().forgetLineTimers(hfx::Uuid::toString(id));
    hfx::MainQueue::post([line = std::move(line)]() mutable { line.reset(); });
}

void HFXLineManager::removeLine(const QUuid& id)
{
    PeerRecord* rec = peer(id);
    auto line = rec ? std::exchange(rec->line, nullptr) : nullptr;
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
    const auto incoming = peer(id) ? peer(id)->in : nullptr;
    if (!incoming) {
        logStep(QStringLiteral("manager.noInSocket"), QStringLiteral("tryToCreateLine: Tried to start %1, but could not find an incoming socket.").arg(idText));
        return;
    }
    logStep(QStringLiteral("manager.inSocketFound"), QStringLiteral("tryToCreateLine: In Socket found."));
    if (!peer(id)->client)
        return;
    const HFXRevaClient client = *peer(id)->client;
    const QJsonObject hello = std::any_cast<QJsonObject>(incoming->userData());
    if (const auto admission = admitHello(HelloStage::BeforeLine, hello, incoming); admission.verdict != HelloVerdict::Admitted) {
        HFXLog::systemRepeated(logKind(admission.verdict), admission.logText);
        dropGreeted(id);
        return;
    }
    if (tryRenewal(id))
        return;
    const int helloPort = hello.value(HelloPacketConstants::controlPort()).toInt(0);
    const auto outgoing = peer(id)->out;
    const HFXRevaClient* target = outgoing ? std::any_cast<HFXRevaClient>(&outgoing->userData()) : nullptr;
    // The hello names the listener of the run of the peer that sent it. When our connection
    // goes to another listener (an earlier run of a restarted peer), the two connections would
    // reach two different runs: connect to the run that greeted instead. A peer that greets
    // anew while it has a line, or whose connection from us is missing, is connected to again.
    const bool helloPortValid = helloPort > 0 && helloPort <= 65535;
    if (!outgoing || (helloPortValid && target && target->port != quint16(helloPort))) {
        logStep(QStringLiteral("manager.noOutSocket"),
                QStringLiteral("tryToCreateLine: Tried to start %1, but could not find an outgoing socket to the run that greeted; connecting.").arg(idText));
        HFXRevaClient retry = client;
        if (helloPortValid)
            retry.port = quint16(helloPort);
        peer(id)->connectAttempts = 0;
        connectToClient(retry);
        return;
    }
    if (!outgoing->isConnected() || peer(id)->phase != PeerPhase::Greeting) {
        // Its connect is reported later, with our hello written first; the line is made then.
        logStep(QStringLiteral("manager.outNotUp"), QStringLiteral("tryToCreateLine: the connection to %1 is not up yet.").arg(idText));
        return;
    }
    logStep(QStringLiteral("manager.outSocketFound"), QStringLiteral("tryToCreateLine: Out Socket found."));
    const auto shell = peer(id)->shell;
    if (!shell)
        return;
    logStep(QStringLiteral("manager.applyingHello"), QStringLiteral("tryToCreateLine: Shell found. Applying Hello Packet ") + describe(hello));
    if (const auto admission = admitHello(HelloStage::Applied, hello, incoming, shell.get()); admission.verdict != HelloVerdict::Admitted) {
        HFXLog::systemRepeated(logKind(admission.verdict), admission.logText);
        dropGreeted(id);
        return;
    }
    if (auto existing = std::exchange(peer(id)->line, nullptr)) {
        logStep(QStringLiteral("manager.lineReplaced"), QStringLiteral("tryToCreateLine: Removing Line %1 due to incoming replacement.").arg(idText));
        // Its groups keep its place for the new line.
        m_groups->lineReplaced(existing);
        retireLine(id, std::move(existing));
    } else {
        makeRoomForLine(id);
    }
    PeerRecord& rec = peerMade(id);
    if (auto timer = std::exchange(rec.inTimer, nullptr))
        timer->invalidate();
    incoming->setDelegate(nullptr);
    shell->startNetworkManager(incoming, outgoing);
    // Voice is taken only from the peer's address, from the first moment on.
    shell->peerAddressSeen(client.ip);
    // Both connections and the shell are the line's now.
    rec.client = *target;
    rec.line = shell;
    rec.lineOut = outgoing;
    rec.lineMadeAt = hfx::Clock::now();
    rec.connectAttempts = 0;
    rec.in = nullptr;
    rec.inAcceptedAt = 0;
    rec.out = nullptr;
    setPhase(rec, PeerPhase::Line);
    hfx::NotificationCenter::defaultCenter().post(LineManagerNotificationConstants().HFXLineManagerDidCreateNewLine,
                                                  static_cast<const HFXLine*>(shell.get()));
}

bool HFXLineManager::tryRenewal(const QUuid& id)
{
    PeerRecord* rec = peer(id);
    if (!rec || !rec->line || !rec->in || !rec->client)
        return false;
    const auto incoming = rec->in;
    const QJsonObject* helloPtr = std::any_cast<QJsonObject>(&incoming->userData());
    if (!helloPtr)
        return false;
    const QJsonObject hello = *helloPtr;
    const int helloPort = hello.value(HelloPacketConstants::controlPort()).toInt(0);
    // The run of the peer that has the line: at the port it was heard at, or at the one the
    // line's connection goes to (a port heard since may be another host's claim).
    const auto lineOut = rec->lineOut.lock();
    const HFXRevaClient* lineTarget = lineOut ? std::any_cast<HFXRevaClient>(&lineOut->userData()) : nullptr;
    if (helloPort != rec->client->port && !(lineTarget && helloPort == lineTarget->port))
        return false;
    const QString idText = hfx::Uuid::toString(id);
    if (!renewalProven(*rec, hello)) {
        // The line still reads from the peer's connection, which still talks: a greeting for
        // another voice port (a forged announcement made the peer greet us for another id) is no
        // renewal. Closed: a peer that renews in earnest tries again, and gets through once the
        // line's connection is done with.
        HFXLog::systemRepeated(QStringLiteral("manager.renewalRefused"),
                               kTag + QStringLiteral("tryToCreateLine: %1 greets on a new connection for another voice port while the "
                                                     "line's own still works; closed.")
                                          .arg(idText));
        dropGreeted(id);
        return true;
    }
    // The run of the peer that has the line opened a new connection to us (its earlier one
    // dropped): the line reads from the new one and stays as it is.
    logStep(QStringLiteral("manager.renewedIn"),
            QStringLiteral("tryToCreateLine: %1 renewed its connection; the line reads from the new one.").arg(idText));
    rec->in = nullptr;
    if (auto timer = std::exchange(rec->inTimer, nullptr))
        timer->invalidate();
    rec->inAcceptedAt = 0;
    incoming->setDelegate(nullptr);
    const int voicePort = hello.value(HelloPacketConstants::voicePort()).toInt(0);
    if (auto* voiceLine = dynamic_cast<HFXVoicePortLine*>(rec->line.get()); voiceLine && voicePort > 0 && voicePort <= 65535)
        voiceLine->setConnectedVoicePort(quint16(voicePort));
    renewLink(id, incoming, nullptr);
    if (PeerRecord* now = peer(id); now && now->client && !lineOutgoingIsUp(id) && !now->out) {
        now->connectAttempts = 0;
        const HFXRevaClient client = *now->client;
        connectToClient(client);
    }
    return true;
}

bool HFXLineManager::renewalProven(const PeerRecord& rec, const QJsonObject& hello) const
{
    // The peer's line itself greets again: it names the voice port the line sends to.
    const auto* wifi = dynamic_cast<const WifiLine*>(rec.line.get());
    const int voicePort = hello.value(HelloPacketConstants::voicePort()).toInt(0);
    if (wifi && voicePort > 0 && voicePort == wifi->connectedVoicePort())
        return true;
    // Otherwise the line's own connection from the peer must be done with: closed, or quiet
    // (nothing heard on it for a while: the peer writes there no more).
    const auto link = std::dynamic_pointer_cast<NetworkManager>(rec.line->_networkManager());
    const auto in = link ? link->inSocket() : nullptr;
    return !in || !in->isConnected() || rec.line->isLinkQuiet() || (link->keepAliveManager() && link->keepAliveManager()->isTimedOut());
}

void HFXLineManager::renewLink(const QUuid& id, std::shared_ptr<hfx::TcpSocket> in, std::shared_ptr<hfx::TcpSocket> out)
{
    PeerRecord* rec = peer(id);
    const auto line = rec ? std::dynamic_pointer_cast<WifiLine>(rec->line) : nullptr;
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
    if (PeerRecord* now = peer(id))
        now->lineOut = out;
}

void HFXLineManager::socketDidConnect(const std::shared_ptr<hfx::TcpSocket>& sock, const QString& host, quint16 port)
{
    logStep(QStringLiteral("manager.connected"), QStringLiteral("Socket %1 connected to %2:%3").arg(sock->description(), host).arg(port));
    const HFXRevaClient* client = std::any_cast<HFXRevaClient>(&sock->userData());
    if (!client)
        return;
    const QUuid id = client->clientId;
    PeerRecord* rec = peer(id);
    if (!rec || rec->out != sock)
        return;
    if (const auto line = std::dynamic_pointer_cast<WifiLine>(rec->line); line && rec->client && client->port == rec->client->port) {
        // A new connection to the run of the peer that has the line (the earlier one dropped):
        // greeted like every connection, and the line writes to it from now on.
        rec->out = nullptr;
        const QJsonObject hello = HelloPacketProcessor::createPacket(line->myVoicePort(), client->listenerPort);
        if (auto bytes = PacketProcessorBase::serialize(hello, true))
            sock->write(*bytes, 0);
        logStep(QStringLiteral("manager.renewedOut"), QStringLiteral("Renewed the connection of the line to %1 and sent HELLO.").arg(client->description()));
        renewLink(id, nullptr, sock);
        if (PeerRecord* renewed = peer(id)) {
            renewed->connectAttempts = 0;
            settle(*renewed);
        }
        return;
    }
    // The shell (with its voice receiver) is made once the connection is up, and the hello
    // that names its voice port is the first packet on it.
    if (!rec->shell) {
        // Its room was made when it was opened (makeRoomForConnect).
        auto controller = m_audioControllerSource ? m_audioControllerSource() : nullptr;
        if (!controller) {
            HFXLog::systemRepeated(QStringLiteral("manager.noAudioController"),
                                   kTag + QStringLiteral("No audio controller; %1 is not connected.").arg(client->description()));
            settle(*peer(id));
            return;
        }
        auto made = std::make_shared<WifiLine>(client->listenerPort, controller);
        if (made->myVoicePort() == 0) {
            // No voice socket (no descriptor or port left): a line without voice would take the
            // place of the peer's line, an authorized one too. Tried again a little later.
            const HFXRevaClient again = *client;
            HFXLog::systemRepeated(QStringLiteral("manager.noVoiceSocket"),
                                   kTag + QStringLiteral("No voice socket for %1; it is connected again later.").arg(again.description()));
            settle(*peer(id));
            scheduleReconnect(again);
            return;
        }
        rec = peer(id);
        rec->shell = std::move(made);
    }
    const QJsonObject hello = HelloPacketProcessor::createPacket(rec->shell->myVoicePort(), client->listenerPort);
    if (auto bytes = PacketProcessorBase::serialize(hello, true))
        sock->write(*bytes, 0);
    setPhase(*rec, PeerPhase::Greeting);
    logStep(QStringLiteral("manager.helloSent"), QStringLiteral("Successfully connected %1 to %2 and sent HELLO.").arg(sock->description(), client->description()));
    tryToCreateLine(id);
}

void HFXLineManager::socketDidDisconnect(const std::shared_ptr<hfx::TcpSocket>& sock, const std::optional<hfx::SocketError>& error)
{
    const QString line = QStringLiteral("Socket %1 disconnected due to %2").arg(sock->description(), error ? error->description() : QStringLiteral("(none)"));
    // A host can refuse or reset connections at will, and have its lines dropped (ours end then):
    // written once, then counted.
    HFXLog::systemRepeated(error ? QStringLiteral("manager.disconnectError") : QStringLiteral("manager.disconnected"), kTag + line);
    if (m_inSockets.contains(sock)) {
        // An accepted connection that ended before its hello.
        dropUnidentified(sock, false);
        return;
    }
    for (const auto& [id, rec] : m_peers) {
        if (rec.in == sock) {
            const QUuid greeted = id;
            dropGreeted(greeted);
            tidy(greeted);
            return;
        }
    }
    const HFXRevaClient* client = std::any_cast<HFXRevaClient>(&sock->userData());
    if (!client)
        return;
    const QUuid id = client->clientId;
    PeerRecord* rec = peer(id);
    if (!rec)
        return;
    const bool pending = rec->out == sock;
    const bool ofLine = rec->line && rec->lineOut.lock() == sock;
    if (pending) {
        // Nothing is kept for a peer that cannot be reached: the next connection that is up
        // makes its shell anew.
        rec->out = nullptr;
        settle(*rec);
    }
    if (!error || (!pending && !ofLine))
        return;
    // A line nobody authorized ends with its connection: its peer, back, greets anew.
    if (ofLine && !lineIsAuthorized(*rec->line)) {
        removeLine(id);
        return;
    }
    // Our own disconnects carry no error; a connection that failed or dropped is tried again
    // (a line's own too, with the error code 51 and any other): the line stays, and its
    // control link moves to the new connection, to the port the peer was heard at last.
    scheduleReconnect(ofLine && rec->client ? *rec->client : *client);
}
