#pragma once
// The one owner of the app's lines. It turns every peer that discovery reports into a line: it
// opens a TCP connection to the peer's listener and writes its hello, adopts the connection the
// peer opens to this device and identifies it by the hello read first from it, and once it holds
// the peer's record, a shell line, both connections and the peer's hello, it makes the line
// (hello applied, control link started) and posts hfx::notification::kLineManagerNewLine with the line
// (an HFXLine*) as object. What it holds of a peer is one record (peerrecord.h: the record, its
// phases and where a hello is admitted). Main thread only.
//
// Beyond the plain road: a hello is taken only from the address at which discovery heard that
// device (a host cannot take over another peer's line by claiming its id; see admitHello). A line
// is built only on an outgoing connection that is up, and a shell only with its voice socket
// (without one the connection is tried again later). When one of a line's connections drops, the
// side that opened it connects again and greets; the line keeps its state and its control link
// moves to the new connection on both sides (nothing is opened in answer). Such a greeting is taken
// for the line only with proof: it names the voice port the line already sends to (the peer's line
// itself greets), or the line's own connection from the peer is closed or quiet; otherwise it is
// closed (a peer that renews in earnest tries again). A new run of the peer (its hello names
// another listener) gets a new line once both new connections are up; the old line is closed down
// and its groups take the new one. An announcement alone never touches a line whose connection
// works (a new port it names is kept for the line's next connection). A failed outgoing connection
// is tried again with a short, growing delay, a bounded number of times; a connect that is not up
// after kConnectTimeout ends, and its peer is tried again only as it announces itself. Every table
// entry is bounded and goes: connections without a hello after kUnidentifiedTimeout, greeted
// connections that wait for discovery after the same time, our connections under way (with their
// shells) when they fail or time out, shells and lines nobody authorized when discovery forgets
// their peer, and such lines when their connection to the peer ends; a host holds at most
// kMaxPerHost connections under way and kMaxPerHost such lines, and a full table makes room by
// dropping the oldest entry of the host that holds the most. All of these together hold at most
// half the descriptors the process may open. Announcements of new ports are taken in slices.
#include <lines/core/echoline.h>
#include <lines/core/groupline.h>
#include <lines/core/hfxline.h>
#include <lines/core/hfxlinemanaging.h>
#include <lines/manager/peerrecord.h>
#include <lines/wifi/wifiline.h>

#include <network/hfxreva.h>

#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/tcpsocket.h>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QUuid>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class HFXAudioController;

namespace hfx {
class Timer;
}

// The line limits.
enum class MaxLines { phone = 6, tablet = 12 };
std::optional<MaxLines> maxLinesFromRawValue(int raw);

class LineManagerNotificationConstants {
public:
    const QString HFXLineManagerDidCreateNewLine = hfx::notification::kLineManagerNewLine;
    const QString HFXLineManagerDidDeleteLine = hfx::notification::kLineManagerDeleteLine;
    const QString HFXLineManagerLineMoved = hfx::notification::kLineManagerLineMoved;
    const QString HFXLineManagerRequestingLinesChanged = hfx::notification::kLineManagerRequestingChanged;
    const QString HFXLineManagerDidReachLinesOnScreenLimit = hfx::notification::kLineManagerOnscreenLimit;
    const QString LineManagerDidCreateNewGroup = hfx::notification::kLineManagerNewGroup;
    const QString LineManagerDidDeleteGroup = hfx::notification::kLineManagerDelGroup;
};

class HFXLineManager : public HFXLineManaging, public HFXEchoLineManaging, public hfx::TcpSocketDelegate {
public:
    // Peers with our connection under way (connecting, or greeting with the shell made for it);
    // those of an authorized line's peer are the line's own.
    static constexpr int kMaxPendingShells = 64;
    static constexpr int kMaxUnidentified = 64;
    static constexpr int kMaxIdentifiedWaiting = 64;
    // Lines nobody authorized: at most kMaxUnauthorizedLines, fewer when the process may open few
    // descriptors (see maxUnauthorizedLines()), never fewer than kMinUnauthorizedLines.
    static constexpr int kMaxUnauthorizedLines = HFXReva::kMaxClients;
    static constexpr int kMinUnauthorizedLines = 16;
    // Descriptors of a line (its two connections, its voice socket and that socket's wake-up)
    // and of a connection under way (the connection; once up, its shell's voice socket and wake-up).
    static constexpr int kDescriptorsPerLine = 4;
    static constexpr int kDescriptorsPerShell = 3;
    // Connections under way and lines nobody authorized of one address (one address runs one app).
    static constexpr int kMaxPerHost = 4;
    static constexpr double kUnidentifiedTimeout = 10.0;
    static constexpr double kReconnectDelay = 0.1;
    static constexpr double kMaxReconnectDelay = 2.0;
    static constexpr int kMaxConnectAttempts = 8;
    // A connect that is not up after this is ended (the system would wait minutes); the peer is
    // then tried again only as it announces itself, not in a row.
    static constexpr double kConnectTimeout = 3.0;
    // A peer that still announces itself but has no line and nothing on its way to it is
    // connected to again, at most this often.
    static constexpr double kIdleRetryInterval = 5.0;
    // Port changes taken from the announcements per turn of the main loop.
    static constexpr int kUpdatesPerSlice = 16;
    // A peer's port change is taken at once, a further one of the same peer at most this often
    // (to the last port heard): a host that announces ever new ports costs one attempt per peer
    // and interval.
    static constexpr double kPortChangeInterval = 1.0;
    // Newly heard peers are connected to a few at a time: peers starting together would
    // otherwise overrun each other's tables of waiting connections. A connection counts as
    // under way for at most kConnectTurn seconds (a peer that never greets back holds no turn).
    static constexpr int kMaxConnectsUnderWay = 16;
    static constexpr double kConnectTurn = 2.0;
    // A peer waiting for its turn is connected to only while discovery hears it: one not heard
    // for this long has its turn when it is heard again.
    static constexpr double kHeardWithin = 5.0;

    // Sets the device's idiom for the line limit before the first sharedManager() call
    // (a desktop counts as a tablet unless told otherwise).
    static void setPhoneIdiom(bool phone);
    static bool isPhoneIdiom();

    // The one manager, made by the first call.
    static HFXLineManager& sharedManager();

    // A manager of its own (tests); the shared one is made the same way.
    HFXLineManager();
    ~HFXLineManager() override;
    HFXLineManager(const HFXLineManager&) = delete;
    HFXLineManager& operator=(const HFXLineManager&) = delete;

    // Where shells get their audio controller (default: the shared controller for Wi-Fi lines).
    using AudioControllerSource = std::function<std::shared_ptr<HFXAudioController>()>;
    void setAudioControllerSource(AudioControllerSource source);
    // Lines that talk or listen (push-to-talk or permanent) get the audio controller from the
    // source (made again when it was dropped); nothing when none does.
    void audioForTalkingLines();

    // Queries; each built afresh from linesById.
    QList<std::shared_ptr<HFXLine>> lines() const;
    QList<std::shared_ptr<HFXLine>> availableLines() const;
    QList<std::shared_ptr<HFXLine>> requestingLines() const;
    QList<std::shared_ptr<HFXLine>> connectedLines() const;
    QList<std::shared_ptr<HFXLine>> sentRequestsLines() const;
    int maxLinesOnScreen() const { return m_maxLinesOnScreen; }
    // What nobody authorized holds together (connections without a hello or waiting, shells and
    // such lines) stays within half the descriptors the process may open when the manager is
    // made: the rest is for the user's lines and the app. The lines get what the tables leave.
    int maxUnauthorizedLines() const { return m_maxUnauthorizedLines; }
    bool reachedMaxLines() const;
    bool reachedMaxLinesInclSentRequests() const override;
    int connectedLinesCount() const override { return int(connectedLines().size()); }
    std::shared_ptr<HFXLine> lineWithDeviceId(const QUuid& id) const;

    void setMaxLinesAllowed();
    void connectToClient(const HFXRevaClient& client);
    void tryToCreateLine(const QUuid& id);
    void broadcastMaxLinesReached();

    // The tables (read-only views for tests and screens), built afresh from the peers' records.
    QHash<QUuid, HFXRevaClient> revaClientsById() const;
    QHash<QUuid, std::shared_ptr<hfx::TcpSocket>> outSocketsById() const;
    const QList<std::shared_ptr<hfx::TcpSocket>>& inSockets() const { return m_inSockets; }
    QHash<QUuid, std::shared_ptr<hfx::TcpSocket>> inSocketsById() const;
    QHash<QUuid, std::shared_ptr<WifiLine>> lineShellsById() const;
    QHash<QUuid, std::shared_ptr<HFXLine>> linesById() const;
    // Per peer, the outgoing connection our hello was written on: one that is up but not yet
    // greeted (its connect is reported on a later turn) is not taken for a line.
    QHash<QUuid, std::weak_ptr<hfx::TcpSocket>> greetedOut() const;

    // Groups: the manager's `groups` list; the saved ones are recreated by the constructor.
    const QList<std::shared_ptr<GroupLine>>& groups() const;
    void initGroups();
    bool groupExistsWithDeviceId(const QUuid& id) const;
    std::shared_ptr<GroupLine> createGroup(const QString& name, const QUuid& groupId, const QList<QUuid>& ids);
    void removeGroup(const std::shared_ptr<GroupLine>& group);
    void removeAllGroups();

    // The echo line, kept in linesById like every line; at most one. output: where its speech
    // plays (nullptr: the null output).
    std::shared_ptr<EchoLine> getEchoLine() const;
    void createEchoLine(std::shared_ptr<hfx::SpeechOutput> output = nullptr);
    void deleteEchoLine() override;

    // Discovery's notifications (the observers call these).
    void clientDiscovered(const HFXRevaClient& client);
    void clientUpdated(const HFXRevaClient& client);
    void retryIfUnconnected(const HFXRevaClient& client);
    void clientsDied(const QList<HFXRevaClient>& clients);
    void connectionAccepted(const std::shared_ptr<hfx::TcpSocket>& socket);

    // Socket callbacks.
    void socketDidConnect(const std::shared_ptr<hfx::TcpSocket>& sock, const QString& host, quint16 port) override;
    void socketDidDisconnect(const std::shared_ptr<hfx::TcpSocket>& sock, const std::optional<hfx::SocketError>& error) override;
    void socketDidRead(const std::shared_ptr<hfx::TcpSocket>& sock, const QByteArray& data, long tag) override;

private:
    // Where a hello is looked at: on arrival (read first from an accepted connection), before
    // its line is made, and as it is applied to the line's shell.
    enum class HelloStage { Arrived, BeforeLine, Applied };
    enum class HelloVerdict {
        Admitted,
        InvalidDeviceId, // no id: the connection waits for its idle time-out
        HeardElsewhere, // discovery heard that id at another address: closed
        NoRoom, // the greeted connections are full and this one goes first: closed
        CameBeforeDiscoveryFromElsewhere, // discovery heard the id later, at another address: dropped
        Unusable, // does not make a line of that id: dropped
    };
    struct HelloAdmission {
        HelloVerdict verdict = HelloVerdict::Admitted;
        QUuid id;
        // Admitted on arrival into a full table: the greeted connection of this peer goes.
        std::optional<QUuid> evict;
        // The log line of a refusal (written once, then counted under its verdict's kind).
        QString logText;
    };
    HelloAdmission admitHello(HelloStage stage, const QJsonObject& hello, const std::shared_ptr<hfx::TcpSocket>& sock,
                              WifiLine* shell = nullptr) const;
    static QString logKind(HelloVerdict verdict);

    PeerRecord* peer(const QUuid& id);
    const PeerRecord* peer(const QUuid& id) const;
    PeerRecord& peerMade(const QUuid& id);
    // Forgets the record of id once it holds nothing.
    void tidy(const QUuid& id);
    void setPhase(PeerRecord& rec, PeerPhase phase);
    // Back to Line when the peer keeps a line, else to Idle.
    void settle(PeerRecord& rec);

    void handleFirstPacket(const std::shared_ptr<hfx::TcpSocket>& sock, const QByteArray& data);
    void dropUnidentified(const std::shared_ptr<hfx::TcpSocket>& sock, bool close);
    void dropGreeted(const QUuid& id);
    void dropPending(const QUuid& id);
    void retireLine(const QUuid& id, std::shared_ptr<HFXLine> line);
    void removeLine(const QUuid& id);
    void renewLink(const QUuid& id, std::shared_ptr<hfx::TcpSocket> in, std::shared_ptr<hfx::TcpSocket> out);
    bool makeRoomForConnect(const QUuid& id, const QString& host);
    void connectTimedOut(const std::shared_ptr<hfx::TcpSocket>& sock);
    // The greeted connection of id names the run of the peer that has the line: false when it
    // does not; otherwise true, and the line reads from it when that is proven (renewalProven),
    // else it is closed.
    bool tryRenewal(const QUuid& id);
    bool renewalProven(const PeerRecord& rec, const QJsonObject& hello) const;
    void makeRoomForLine(const QUuid& id);
    void scheduleReconnect(const HFXRevaClient& client);
    void postUpdates();
    void takeUpdates();
    void connectInTurn(const HFXRevaClient& client);
    int connectsUnderWay() const;
    void postWaitingConnects(double delay);
    void takeWaitingConnects();
    bool lineIsAuthorized(const HFXLine& line) const;
    bool lineOutgoingIsUp(const QUuid& id) const;
    QString hostOf(const QUuid& id) const;
    static void closeSocket(const std::shared_ptr<hfx::TcpSocket>& sock);
    // Every line a peer can make us write is counted after the first of its kind.
    void logStep(const QString& kind, const QString& text) const;
    void logReplacingPort(quint16 old, const HFXRevaClient& client) const;

    int m_maxLinesOnScreen = int(MaxLines::tablet);
    int m_maxUnauthorizedLines = kMaxUnauthorizedLines;
    // One record per peer (see peerrecord.h).
    std::unordered_map<QUuid, PeerRecord, PeerIdHash> m_peers;
    // Accepted connections without a hello yet, their idle time-outs and when they came
    // (monotonic clock); a hello moves a connection into its peer's record.
    QList<std::shared_ptr<hfx::TcpSocket>> m_inSockets;
    QHash<hfx::TcpSocket*, std::shared_ptr<hfx::Timer>> m_unidentifiedTimers;
    QHash<hfx::TcpSocket*, double> m_acceptedAt;
    // Every outgoing socket the manager made and that still lives (it stays their delegate).
    std::vector<std::weak_ptr<hfx::TcpSocket>> m_ownOutSockets;
    // Peers with a port change waiting, in the order heard.
    QList<QUuid> m_pendingUpdateOrder;
    bool m_updatesPosted = false;
    // Peers waiting for their turn to be connected to, in the order heard.
    QList<QUuid> m_waitingConnectOrder;
    bool m_waitingConnectsPosted = false;
    AudioControllerSource m_audioControllerSource;
    std::vector<hfx::ObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<HFXLineManagerGroups> m_groups;
    std::unique_ptr<HFXLineManagerEchoLine> m_echoLine;
};
