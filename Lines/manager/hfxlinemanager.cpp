/*
 * Turns discovered peers and accepted TCP connections into lines, kept in a table by device id.
 * Two paths meet in tryToCreateLine: discovery leads to connectToClient, which makes a shell and
 * an outgoing socket, while an accepted socket waits in m_inSockets until handleFirstPacket files
 * it under the id in its hello. Whichever path comes second finds the other's socket and can
 * complete the line. Shells and sockets leave their waiting maps once the line has them. Group and
 * echo line calls go to helper objects, which reach the table through callbacks set in the
 * constructor.
 */
#include <lines/hfxlinemanager.h>

#include <lines/hfxsystemlog.h>

#include <network/packetconstants.h>
#include <network/packetprocessors.h>

#include <platform/mainqueue.h>
#include <platform/timer.h>
#include <platform/uuid.h>

#include <tracker/usertracker.h>

#include "HFXAudioController.h"

#include <QDebug>
#include <QJsonDocument>

namespace {

// Shared by the whole process and false until set, which selects the tablet limit.
bool s_phoneIdiom = false;

const QString kTag = QStringLiteral("[HFXLineManager] ");

QString describe(const QJsonObject& packet)
{
    // Peer text in a log line: compact and cut short.
    QByteArray text = QJsonDocument(packet).toJson(QJsonDocument::Compact);
    // The limit counts UTF-8 bytes: a packet of 450 bytes becomes its first 300 plus three dots,
    // 303 in all.
    if (text.size() > 300)
        text = text.left(300) + "...";
    return QString::fromUtf8(text);
}

} // namespace

// Compares with the two known values instead of casting, so a stored or foreign number cannot
// become a MaxLines without a name; anything else gives nullopt.
std::optional<MaxLines> maxLinesFromRawValue(int raw)
{
    if (raw == int(MaxLines::phone))
        return MaxLines::phone;
    if (raw == int(MaxLines::tablet))
        return MaxLines::tablet;
    return std::nullopt;
}

// Stores the flag and nothing more. The limit follows when setMaxLinesAllowed runs next, which the
// constructor also does, so set the flag before the first sharedManager() call or call
// setMaxLinesAllowed afterwards.
void HFXLineManager::setPhoneIdiom(bool phone)
{
    s_phoneIdiom = phone;
}

bool HFXLineManager::isPhoneIdiom()
{
    return s_phoneIdiom;
}

// Built on first use and never deleted, so its destructor does not run at program exit, when other
// static objects may already be gone.
HFXLineManager& HFXLineManager::sharedManager()
{
    static HFXLineManager* shared = new HFXLineManager();
    return *shared;
}

// Subscribes to the discovery notifications, sets the line limit, installs itself as the current
// manager and builds the two helpers. The helpers come after the members their callbacks use, and
// initGroups is last because it needs m_groups.
HFXLineManager::HFXLineManager()
{
    m_audioControllerSource = [] { return HFXAudioControllerFactory::audioControllerForWifi(); };
    auto& center = hfx::NotificationCenter::defaultCenter();
    m_observers.emplace_back(center.addObserver(QStringLiteral("reva.newClient"), nullptr, [this](const hfx::Notification& n) {
        if (n.object)
            clientDiscovered(*static_cast<const HFXRevaClient*>(n.object));
    }));
    m_observers.emplace_back(center.addObserver(QStringLiteral("reva.clientConnects"), nullptr, [this](const hfx::Notification& n) {
        // The notification carries a bare pointer. shared_from_this turns it back into shared
        // ownership, which requires that the poster still holds the socket in a shared_ptr.
        if (n.object)
            connectionAccepted(static_cast<hfx::TcpSocket*>(const_cast<void*>(n.object))->shared_from_this());
    }));
    m_observers.emplace_back(center.addObserver(QStringLiteral("reva.clientUpdated"), nullptr, [this](const hfx::Notification& n) {
        if (n.object)
            clientUpdated(*static_cast<const HFXRevaClient*>(n.object));
    }));
    setMaxLinesAllowed();
    HFXLineManaging::install(this);

    HFXLineManagerGroups::Hooks hooks;
    hooks.manager = this;
    hooks.connectedLines = [this] { return connectedLines(); };
    // Finds the line behind a notification's object by comparing pointers with each line in the
    // table; an object that belongs to no line gives null.
    hooks.lookup = [this](const void* object) -> std::shared_ptr<HFXLine> {
        for (const auto& line : std::as_const(m_linesById))
            if (line && line->notificationObject() == object)
                return line;
        return nullptr;
    };
    m_groups = std::make_unique<HFXLineManagerGroups>(std::move(hooks));
    // The echo line is kept in the same table as peer lines, so lines() and the state filters see
    // it as well.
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

// Uninstalls itself only where it is still the current manager, so a manager installed later stays
// in place. Then it stops the timers and takes itself out as delegate, because sockets held
// elsewhere can outlive it and would call a destroyed object.
HFXLineManager::~HFXLineManager()
{
    if (&HFXLineManaging::current() == this)
        HFXLineManaging::install(nullptr);
    if (&HFXEchoLineManaging::current() == this)
        HFXEchoLineManaging::install(nullptr);
    for (auto& timer : m_unidentifiedTimers)
        timer->invalidate();
    for (const auto& weak : m_ownOutSockets) {
        // A socket that meanwhile has another delegate is left alone, since clearing that would
        // cut off its new user.
        if (auto sock = weak.lock(); sock && sock->delegate() == this)
            sock->setDelegate(nullptr);
    }
    for (const auto& sock : m_inSockets)
        sock->setDelegate(nullptr);
    for (const auto& sock : m_inSocketsById)
        sock->setDelegate(nullptr);
}

void HFXLineManager::setAudioControllerSource(AudioControllerSource source)
{
    m_audioControllerSource = std::move(source);
}

void HFXLineManager::log(const QString& text) const
{
    qInfo().noquote() << kTag + text;
}

QList<std::shared_ptr<HFXLine>> HFXLineManager::lines() const
{
    return m_linesById.values();
}

namespace {
// Collects the lines whose state satisfies pred; a line without a state is skipped. The result is
// a separate list, so callers may change line states or the table while they go through it. Its
// order is that of the hash and must not be relied on.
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

// Counts connected lines alone, while the next method adds those still asking for authorization.
// With a limit of 4, three connected lines and one sent request reach that limit but not this one.
bool HFXLineManager::reachedMaxLines() const
{
    return connectedLines().size() >= m_maxLinesOnScreen;
}

bool HFXLineManager::reachedMaxLinesInclSentRequests() const
{
    return connectedLines().size() + sentRequestsLines().size() >= m_maxLinesOnScreen;
}

// An unknown id gives a null pointer, as value() then returns a default-constructed one.
std::shared_ptr<HFXLine> HFXLineManager::lineWithDeviceId(const QUuid& id) const
{
    return m_linesById.value(id);
}

// Takes the limit from the idiom flag and removes the authorization of connected lines beyond it.
// With a limit of 4 and six connected lines, the loop visits index 5 and then 4.
void HFXLineManager::setMaxLinesAllowed()
{
    m_maxLinesOnScreen = int(s_phoneIdiom ? MaxLines::phone : MaxLines::tablet);
    for (int i = int(connectedLines().size()) - 1; i >= m_maxLinesOnScreen; --i) {
        // Fetched anew in each round, because removeAuth can change which lines count as
        // connected; the size check covers a list that shrank by more than one.
        const auto connected = connectedLines();
        if (i < connected.size())
            connected[i]->removeAuth();
    }
}

// Tells observers and checks nothing; the decision that the limit is reached lies with the caller.
void HFXLineManager::broadcastMaxLinesReached()
{
    hfx::NotificationCenter::defaultCenter().post(LineManagerNotificationConstants().HFXLineManagerDidReachLinesOnScreenLimit, this);
}

void HFXLineManager::clientDiscovered(const HFXRevaClient& client)
{
    log(QStringLiteral("Ping from Vaze – New client: %1.").arg(client.description()));
    connectToClient(client);
}

// Reacts to a new port of a device already recorded. An unknown device or an unchanged port is
// ignored, so repeated announcements do not replace a working line.
void HFXLineManager::clientUpdated(const HFXRevaClient& client)
{
    const auto old = m_revaClientsById.constFind(client.clientId);
    if (old == m_revaClientsById.constEnd() || old->port == client.port)
        return;
    qInfo().noquote() << QStringLiteral("[%1] Replacing Client Port %2 with %3")
                             .arg(hfx::Uuid::toString(client.clientId))
                             .arg(old->port)
                             .arg(client.port);
    connectToClient(client);
}

// Records the peer, prepares a shell, opens the outgoing connection and sends our hello. It is
// also the way back in for retries and port changes, so it has to cope with a shell, a socket or a
// line that exists already for the id.
void HFXLineManager::connectToClient(const HFXRevaClient& client)
{
    const QUuid id = client.clientId;
    // The limit applies to new ids only; a device that has a shell waiting may replace it even
    // when the map is full.
    if (!m_lineShellsById.contains(id) && m_lineShellsById.size() >= kMaxPendingShells) {
        log(QStringLiteral("Too many peers waiting for their line; %1 is not connected now.").arg(client.description()));
        return;
    }
    // Stored before anything can fail, since clientUpdated and the address check in
    // handleFirstPacket compare with this entry.
    m_revaClientsById.insert(id, client);

    auto controller = m_audioControllerSource ? m_audioControllerSource() : nullptr;
    if (!controller) {
        log(QStringLiteral("No audio controller; %1 is not connected.").arg(client.description()));
        return;
    }
    auto shell = std::make_shared<WifiLine>(client.listenerPort, controller);
    m_lineShellsById.insert(id, shell);

    auto sock = hfx::TcpSocket::create(this);
    hfx::SocketError error;
    if (!sock->connectToHost(client.ip, client.port, &error)) {
        sock->setDelegate(nullptr);
        qInfo().noquote() << QStringLiteral("COULD NOT CONNECT TO %1: %2").arg(client.description(), error.description());
        return;
    }
    // Clears out entries of sockets that no longer exist, so the list the destructor walks through
    // does not grow with each connection.
    std::erase_if(m_ownOutSockets, [](const std::weak_ptr<hfx::TcpSocket>& w) { return w.expired(); });
    m_ownOutSockets.push_back(sock);
    // Marks the socket as ours and keeps the peer with it; socketDidDisconnect reads it back to
    // know whom to call again.
    sock->setUserData(client);
    // An earlier outgoing connection that never became part of a line is closed.
    if (auto earlier = m_outSocketsById.value(id); earlier && earlier != sock)
        closeSocket(earlier);
    m_outSocketsById.insert(id, sock);

    // The hello names our voice port, taken from the shell, so the shell must exist before this
    // point.
    const QJsonObject hello = HelloPacketProcessor::createPacket(shell->myVoicePort(), client.listenerPort);
    if (auto bytes = PacketProcessorBase::serialize(hello, true))
        sock->write(*bytes, 0);
    log(QStringLiteral("Successfully connected %1 to %2 and sent HELLO.").arg(sock->description(), client.description()));
    // The peer's hello may have arrived first and be waiting; if not, the attempt ends there and
    // handleFirstPacket makes the next one.
    tryToCreateLine(id);
}

// The delegate goes first, so a deliberate close does not come back through socketDidDisconnect
// and start a retry or a second clean-up.
void HFXLineManager::closeSocket(const std::shared_ptr<hfx::TcpSocket>& sock)
{
    sock->setDelegate(nullptr);
    sock->disconnect();
}

void HFXLineManager::connectionAccepted(const std::shared_ptr<hfx::TcpSocket>& socket)
{
    const QString host = socket->connectedHost().value_or(QString());
    // Checked before the socket is adopted: a refused one gets no delegate, no read and no timer.
    if (m_inSockets.size() >= kMaxUnidentified) {
        log(QStringLiteral("Too many connections without a hello; refused the one from %1.").arg(host));
        socket->disconnect();
        return;
    }
    socket->setDelegate(this);
    socket->setMaxReadLength(16 * 1024); // a hello is small; an avatar comes only on the line's link
    socket->readToDelimiter(hfx::TcpSocket::crlf(), 0);
    m_inSockets.append(socket);
    // The timer callback holds weak references, so it neither keeps the socket alive nor touches
    // the manager after its end.
    std::weak_ptr<hfx::TcpSocket> weak = socket;
    std::weak_ptr<bool> alive = m_alive;
    m_unidentifiedTimers.insert(socket.get(), hfx::Timer::schedule(kUnidentifiedTimeout, false, [this, weak, alive] {
        auto sock = weak.lock();
        if (!sock || alive.expired())
            return;
        if (m_inSockets.contains(sock)) {
            log(QStringLiteral("No hello from %1 in time; connection closed.").arg(sock->description()));
            dropUnidentified(sock, true);
        }
    }));
    log(QStringLiteral("Ping from Vaze – New Connection from %1.").arg(host));
}

// Ends the wait of an accepted socket: its timer stops and it leaves m_inSockets. With close false
// the connection itself stays as it is, either because it has been identified or because it has
// already ended.
void HFXLineManager::dropUnidentified(const std::shared_ptr<hfx::TcpSocket>& sock, bool close)
{
    if (auto timer = m_unidentifiedTimers.take(sock.get()))
        timer->invalidate();
    // Remove one equal element: the last of equal ones.
    const qsizetype at = m_inSockets.lastIndexOf(sock);
    if (at >= 0)
        m_inSockets.removeAt(at);
    if (close)
        closeSocket(sock);
}

void HFXLineManager::socketDidRead(const std::shared_ptr<hfx::TcpSocket>& sock, const QByteArray& data, long)
{
    // Data matters here only from sockets still waiting for their hello; once identified, a socket
    // is no longer in this list.
    if (!m_inSockets.contains(sock))
        return;
    handleFirstPacket(sock, data);
}

// Reads the hello of an accepted connection and files the socket under the device id it names.
// Refused hellos close the connection, another kind of packet asks for the next one, and
// unreadable input ends the reading until the timer closes the socket.
void HFXLineManager::handleFirstPacket(const std::shared_ptr<hfx::TcpSocket>& sock, const QByteArray& data)
{
    const auto packet = PacketProcessorBase::parse(data);
    if (!packet) {
        qInfo().noquote() << QStringLiteral("Received wrong package.");
        // Not read any further; it goes when its idle time runs out.
        return;
    }
    const QJsonValue action = packet->value(PacketBaseConstants::action());
    // Another named action is passed over and one more packet is requested. Without that request
    // nothing more would be read and the hello behind it would be missed.
    if (action.isString() && action.toString() != QStringLiteral("hello")) {
        sock->readToDelimiter(hfx::TcpSocket::crlf(), 0);
        return;
    }
    const QJsonValue idValue = packet->value(QStringLiteral("deviceId"));
    const auto id = idValue.isString() ? hfx::Uuid::parse(idValue.toString()) : std::nullopt;
    if (!id) {
        qInfo().noquote() << QStringLiteral("Invalid Device Id in packet: ") + describe(*packet);
        return;
    }
    const QString host = sock->connectedHost().value_or(QString());
    // If discovery has already given an address for this id, the hello must come from it. An id
    // not heard of yet passes, and tryToCreateLine makes the same comparison once the device is
    // known.
    const auto known = m_revaClientsById.constFind(*id);
    if (known != m_revaClientsById.constEnd() && known->ip != host) {
        HFXLog::systemRepeated(QStringLiteral("manager.helloFromOtherAddress"),
                               kTag + QStringLiteral("Hello for %1 from %2, but that device was heard at %3; connection closed.")
                                          .arg(hfx::Uuid::toString(*id), host, known->ip));
        dropUnidentified(sock, true);
        return;
    }
    // Counts ids, not sockets: a second hello for an id already waiting replaces the first and is
    // accepted even at the limit.
    if (!m_inSocketsById.contains(*id) && m_inSocketsById.size() >= kMaxIdentifiedWaiting) {
        log(QStringLiteral("Too many greeted connections waiting; the one from %1 is closed.").arg(host));
        dropUnidentified(sock, true);
        return;
    }
    // No longer waiting for a hello: the idle time-out ends.
    if (auto timer = m_unidentifiedTimers.take(sock.get()))
        timer->invalidate();
    // tryToCreateLine takes the hello from here with a cast that throws on another type, so it has
    // to be set before the socket enters m_inSocketsById.
    sock->setUserData(*packet);
    if (auto earlier = m_inSocketsById.value(*id); earlier && earlier != sock)
        closeSocket(earlier);
    m_inSocketsById.insert(*id, sock);
    tryToCreateLine(*id);
    // Removes the socket from the unidentified list without closing it, as it now waits under its
    // id or already serves a line.
    dropUnidentified(sock, false);
}

// Expects a line already taken out of m_linesById. The posted callback holds the reference passed
// in, which matters when the replacement is triggered from within the line's own code.
void HFXLineManager::retireLine(const QUuid& id, std::shared_ptr<HFXLine> line)
{
    // The replaced line stops its control link, its voice and its tracker timers; it goes once
    // the current callback has returned.
    line->_stopTransmitAudio();
    line->set_networkManager(nullptr);
    UserTracker::sharedTracker().forgetLineTimers(hfx::Uuid::toString(id));
    hfx::MainQueue::post([line = std::move(line)]() mutable { line.reset(); });
}

// Builds the line once a shell, an incoming socket, an outgoing socket and the discovery record
// are present for the id. If a part is missing it returns and leaves the others in their maps for
// the next attempt. Both paths call it, in either order.
void HFXLineManager::tryToCreateLine(const QUuid& id)
{
    const QString idText = hfx::Uuid::toString(id);
    // The old line goes first, even if the attempt then stops for a missing part: a new connection
    // or hello for the id means the peer has started afresh.
    if (auto existing = m_linesById.take(id)) {
        log(QStringLiteral("tryToCreateLine: Removing Line %1 due to incoming replacement.").arg(idText));
        retireLine(id, std::move(existing));
    }
    const auto incoming = m_inSocketsById.value(id);
    if (!incoming) {
        log(QStringLiteral("tryToCreateLine: Tried to start %1, but could not find an incoming socket.").arg(idText));
        return;
    }
    log(QStringLiteral("tryToCreateLine: In Socket found."));
    const auto outgoing = m_outSocketsById.value(id);
    if (!outgoing) {
        log(QStringLiteral("tryToCreateLine: Tried to start %1, but could not find an outgoing socket.").arg(idText));
        return;
    }
    log(QStringLiteral("tryToCreateLine: Out Socket found."));
    const auto client = m_revaClientsById.constFind(id);
    if (client == m_revaClientsById.constEnd())
        return;
    log(QStringLiteral("tryToCreateLine: Vaze found."));
    const auto shell = m_lineShellsById.value(id);
    if (!shell)
        return;
    // A hello that waited before the device was heard must come from where it was heard.
    if (incoming->connectedHost().value_or(QString()) != client->ip) {
        HFXLog::systemRepeated(QStringLiteral("manager.lineFromOtherAddress"),
                               kTag + QStringLiteral("tryToCreateLine: the hello for %1 came from another address than %2; dropped.")
                                          .arg(idText, client->ip));
        m_inSocketsById.remove(id);
        closeSocket(incoming);
        return;
    }
    // The cast is valid because handleFirstPacket stores the parsed hello before it files the
    // socket.
    const QJsonObject hello = std::any_cast<QJsonObject>(incoming->userData());
    // The hello names the listener of the run of the peer that sent it. When our connection
    // went to another listener (an earlier run of a restarted peer), the two connections would
    // reach two different runs: connect to the run that greeted instead.
    const int helloPort = hello.value(QStringLiteral("controlPort")).toInt(0);
    // A missing port reads as 0 and skips this check. Example: we reached port 5000 and the hello
    // says 6000, so the retry goes to 6000. connectToClient records that port and finds the same
    // hello still waiting, so the ports agree the next time and the retry does not repeat.
    if (helloPort > 0 && helloPort <= 65535 && quint16(helloPort) != client->port) {
        log(QStringLiteral("tryToCreateLine: %1 greeted from listener %2, we reached %3; connecting to the greeting one.")
                .arg(idText).arg(helloPort).arg(client->port));
        HFXRevaClient retry = *client;
        retry.port = quint16(helloPort);
        std::weak_ptr<bool> alive = m_alive;
        hfx::MainQueue::post([this, alive, retry] {
            if (!alive.expired())
                connectToClient(retry);
        });
        return;
    }
    log(QStringLiteral("tryToCreateLine: Shell found. Applying Hello Packet ") + describe(hello));
    // handleHello fills the shell from the packet, so the id is compared afterwards: the shell
    // must now carry the id under which the socket was filed.
    if (!HelloPacketProcessor::handleHello(hello, *shell) || shell->deviceId() != id) {
        HFXLog::systemRepeated(QStringLiteral("manager.unusableHello"),
                               kTag + QStringLiteral("tryToCreateLine: the hello of %1 is unusable; no line.").arg(idText));
        m_inSocketsById.remove(id);
        closeSocket(incoming);
        return;
    }
    // The manager lets go of the incoming socket before the line's network manager takes over, so
    // later reads and disconnects do not arrive here.
    incoming->setDelegate(nullptr);
    shell->startNetworkManager(incoming, outgoing);
    // Voice is taken only from the peer's address, from the first moment on.
    shell->peerAddressSeen(client->ip);
    // Entered before the notification is posted, so an observer that looks the line up by its id
    // finds it.
    m_linesById.insert(id, shell);
    hfx::NotificationCenter::defaultCenter().post(LineManagerNotificationConstants().HFXLineManagerDidCreateNewLine,
                                                  static_cast<const HFXLine*>(shell.get()));
    // The line has the shell and both sockets now. Were they left in the maps, the next
    // connectToClient for this id would close the outgoing socket as an earlier unused one.
    m_lineShellsById.remove(id);
    m_outSocketsById.remove(id);
    m_inSocketsById.remove(id);
}

void HFXLineManager::socketDidConnect(const std::shared_ptr<hfx::TcpSocket>& sock, const QString& host, quint16 port)
{
    log(QStringLiteral("Socket %1 connected to %2:%3").arg(sock->description(), host).arg(port));
}

// Handles two cases: an accepted socket that never sent its hello is forgotten, and an outgoing
// one that failed because the network was unreachable is tried again after a delay. Other endings
// are just logged.
void HFXLineManager::socketDidDisconnect(const std::shared_ptr<hfx::TcpSocket>& sock, const std::optional<hfx::SocketError>& error)
{
    log(QStringLiteral("Socket %1 disconnected due to %2").arg(sock->description(), error ? error->description() : QStringLiteral("(none)")));
    if (m_inSockets.contains(sock)) {
        // An accepted connection that ended before its hello.
        dropUnidentified(sock, false);
        return;
    }
    if (!error || error->kind != hfx::SocketErrorKind::NetworkUnreachable)
        return;
    // The pointer form of the cast gives null instead of throwing. Outgoing sockets carry the peer
    // record; accepted ones carry a hello packet or nothing and are not retried.
    const HFXRevaClient* client = std::any_cast<HFXRevaClient>(&sock->userData());
    if (!client)
        return;
    // Copied out because the retry runs later, when the socket and its user data may be gone.
    const HFXRevaClient retry = *client;
    std::weak_ptr<bool> alive = m_alive;
    hfx::MainQueue::postAfter(kReconnectDelay, [this, alive, retry] {
        if (!alive.expired())
            connectToClient(retry);
    });
}
