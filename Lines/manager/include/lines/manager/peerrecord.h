#pragma once
// What the line manager holds for one peer (one device id), in one record. HFXLineManager keeps
// a record per id it deals with and drops it once the record holds nothing.
//
// A record holds the peer's discovery record (where it was heard, and a port change waiting for
// its slice), our outgoing connection under way with the shell line made for it, the peer's
// greeted connection (one it opened to us, its hello read first) with that connection's idle
// time-out, the peer's line with the line's outgoing connection, and the connect attempts and
// times that bound the retries and the tables.
//
// The phase says how far our side of a line with the peer is:
//   Idle        nothing of ours is open to the peer: it is heard, waits for its turn or a retry,
//               or only its hello waits;
//   Connecting  our connection is opened, its connect not reported yet (it ends after its time-out);
//   Greeting    our connection is up, the shell made and our hello written on it;
//   Line        the peer has a line and no other connection of ours is under way.
// connectToClient moves a peer to Connecting, its connect (socketDidConnect) to Greeting, and
// once the peer's hello is held too, tryToCreateLine makes the line: Line. A connection that
// fails or is refused goes back to Idle, or to Line when the peer keeps a line: the renewal of a
// line's connection and the line of a new run of the peer go through Connecting (and Greeting)
// with the line in place. HFXLineManager::setPhase is the one place the phase changes, and it
// closes what the earlier phase leaves behind (and stops the connect time-out).
//
// A hello is admitted in one step, HFXLineManager::admitHello, which names the reason of every
// refusal: when it arrives on an accepted connection (a valid id, the address discovery heard
// that id at, room among the greeted connections), when its line is about to be made (the
// address again, for a hello that came before discovery heard the id), and when it is applied
// to the shell (usable, and naming that id). The hello's packet processor checks the types of
// its fields as it applies them.
#include <lines/wifi/wifiline.h>

#include <network/hfxreva.h>

#include <platform/tcpsocket.h>

#include <QUuid>

#include <cstddef>
#include <memory>
#include <optional>

namespace hfx {
class Timer;
}

enum class PeerPhase { Idle, Connecting, Greeting, Line };

struct PeerRecord {
    PeerPhase phase = PeerPhase::Idle;
    // Discovery's record; a peer with a line keeps its port until a new line replaces it.
    std::optional<HFXRevaClient> client;
    // A port change heard, waiting for its slice.
    std::optional<HFXRevaClient> pendingUpdate;
    // Ours on the way to a line: the connection (its connect time-out while it connects) and the
    // shell (with its voice receiver).
    std::shared_ptr<hfx::TcpSocket> out;
    std::shared_ptr<hfx::Timer> outTimer;
    std::shared_ptr<WifiLine> shell;
    // The peer's greeted connection, its idle time-out and when it was accepted.
    std::shared_ptr<hfx::TcpSocket> in;
    std::shared_ptr<hfx::Timer> inTimer;
    double inAcceptedAt = 0;
    // The line and its outgoing connection (its connect and disconnect come to the manager).
    std::shared_ptr<HFXLine> line;
    std::weak_ptr<hfx::TcpSocket> lineOut;
    int connectAttempts = 0;
    bool reconnectDue = false;
    bool waitingConnect = false;
    // Monotonic clock; connectOpenedAt: when `out` was opened.
    std::optional<double> connectOpenedAt;
    std::optional<double> lineMadeAt;
    std::optional<double> idleRetryAt;
    std::optional<double> portChangeTakenAt;

    bool holdsNothing() const
    {
        return !client && !pendingUpdate && !out && !shell && !in && !line && connectAttempts == 0 && !reconnectDue &&
               !waitingConnect && !idleRetryAt && !portChangeTakenAt;
    }
};

struct PeerIdHash {
    std::size_t operator()(const QUuid& id) const noexcept { return std::size_t(qHash(id)); }
};
