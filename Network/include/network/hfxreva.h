#pragma once
// Discovery: announces this device once a second by UDP multicast (18 bytes: the device id and
// the TCP listener port), answers every newly heard device by unicast (its address at most once a
// second), keeps the heard devices
// and owns the TCP listener on which peers open their control connections. Main thread only.
//
// Notifications on the default centre (object):
//   "reva.newClient"      (const HFXRevaClient*)        a device id not heard before
//   "reva.clientUpdated"  (const HFXRevaClient*)        a further announcement of a known device
//   "reva.clientsDied"    (const QList<HFXRevaClient>*) silent devices removed by a check
//   "reva.fail"           (nullptr)                     discovery failed
//   "reva.clientConnects" (hfx::TcpSocket*)             a connection accepted, without delegate
// The objects live only while the notification is delivered; observers copy what they keep
// (a TcpSocket through shared_from_this()).
#include <platform/tcpsocket.h>
#include <platform/udpsocket.h>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace hfx {
class Timer;
}

class HFXRevaClient {
public:
    QUuid clientId;
    QString ip;
    quint16 port = 0;         // the peer's TCP listener port
    quint16 listenerPort = 0; // this device's own listener port when the client was recorded
    QDateTime seen;           // wall time of the announcement
    double seenTime = 0;      // the same moment on the monotonic clock (expiry)

    bool operator==(const HFXRevaClient& other) const { return clientId == other.clientId; }
    // "RevaClient(<ip>:<port> @ <seen>)"
    QString description() const;
};
// Moved as bytes: a full table drops its least recently heard record from the front.
Q_DECLARE_TYPEINFO(HFXRevaClient, Q_RELOCATABLE_TYPE);

class HFXReva : public hfx::UdpSocketDelegate, public hfx::TcpListenerDelegate {
public:
    static constexpr int kAnnouncementSize = 18;
    static constexpr quint16 kDefaultPort = 5055;
    static constexpr double kCheckInterval = 1.0;
    static constexpr double kFailureTimeout = 30.0;
    static constexpr double kClientLifetime = 180.0;
    // At most this many heard devices are kept (a flood of made-up ids cannot grow the set without
    // end). A new id while the table is full takes the room of the least recently heard record
    // of the host that holds the most, when that host holds more than the newcomer's; a device
    // saved at its authorized address is never dropped so. Otherwise the newcomer is ignored.
    static constexpr int kMaxClients = 256;
    // A device id heard from another address is taken from there (as a new device) only once its
    // first address has been silent this long; until then such announcements are ignored.
    static constexpr double kAddressMoveSilence = 3.0;
    // A host is answered for a new device at most this often: one that makes up ids at will (from
    // its own address or forged ones) does not have us send a datagram for each. The hosts
    // answered are remembered up to kMaxAnsweredHosts at a time.
    static constexpr double kAnswerInterval = 1.0;
    static constexpr int kMaxAnsweredHosts = 4096;

    // The app's instance for myId, built by the first call (later ids are ignored); none while
    // that build failed.
    static HFXReva* sharedRevaOnMainQueueWithMyId(const QUuid& myId);
    // The same instance; when the last build failed (no network then), built anew, which posts
    // "reva.fail" again when it fails again. For starting discovery once the network is there.
    static HFXReva* restartedSharedRevaWithMyId(const QUuid& myId);

    // Builds an instance and sets up its sockets; on failure posts "reva.fail" and returns none.
    // port: the UDP port of every device (5055; tests may use another).
    static std::unique_ptr<HFXReva> revaWithClientId(const QUuid& myId, quint16 port = kDefaultPort,
                                                     const QString& group = QStringLiteral("226.1.1.1"));
    static std::unique_ptr<HFXReva> revaWithErrorPtr(quint16 port = kDefaultPort);

    // Whether host is the address at which the user authorized the device (the lines know it).
    // A known device id heard from another host is ignored, unless that host is the authorized
    // one and the record's is not: then the record moves there (the old one is reported dead and
    // the device as new), so an impostor that claimed the id first cannot keep the peer out.
    using AuthorizedAddressCheck = std::function<bool(const QUuid& id, const QString& host)>;
    static void setAuthorizedAddressCheck(AuthorizedAddressCheck check);

    ~HFXReva() override;
    HFXReva(const HFXReva&) = delete;
    HFXReva& operator=(const HFXReva&) = delete;

    QUuid myId() const { return m_myId; }
    bool networkUnsupported() const { return m_networkUnsupported; }
    QString multicastGroup() const { return m_group; }
    quint16 multicastListenerPort() const { return m_port; }
    quint16 listenerPort() const;
    bool isRunning() const;
    // Text of the last set-up failure (empty when none).
    QString lastError() const { return m_lastError; }
    const QList<HFXRevaClient>& clients() const { return m_clients; }

    // The 18-byte announcement for myId and the listener's current port.
    QByteArray createAnnouncementPacket() const;
    // Reads an announcement: the id and port of its first 18 bytes, none when shorter.
    static std::optional<std::pair<QUuid, quint16>> parseAnnouncement(const QByteArray& data);

    void startDiscovery();
    void stopDiscovery();
    // New listener on a new system-chosen port and an empty client set; a listener that cannot
    // be made is reported as a failure.
    void reboot();
    void checkClients();
    void discoveryFailed();

    // Socket events.
    void socketDidReceive(const std::shared_ptr<hfx::UdpSocket>& sock, const QByteArray& data,
                          const QString& host, quint16 port) override;
    void listenerDidAccept(const std::shared_ptr<hfx::TcpListener>& listener,
                           const std::shared_ptr<hfx::TcpSocket>& newSocket) override;

private:
    HFXReva(const QUuid& myId, quint16 port, const QString& group);
    bool setupSockets();
    bool setupListener();
    void announce(const QString& host);
    void answer(const QString& host, double now);
    void cancelFailureTimer();
    // Drops a record for a new device of host while the table is full; false when none may go.
    bool makeRoomFor(const QString& host);
    // The only ways m_clients grows and shrinks (they keep m_perHost).
    void addClient(const HFXRevaClient& client);
    HFXRevaClient takeClientAt(qsizetype i);

    QUuid m_myId;
    quint16 m_port;
    QString m_group;
    bool m_networkUnsupported = false;
    QList<HFXRevaClient> m_clients;
    // The records per address, and the addresses per count of records, kept with m_clients: a
    // full table finds room without counting afresh.
    QHash<QString, int> m_perHost;
    std::map<int, int> m_hostsWithCount;
    // When each host was last answered (monotonic clock).
    QHash<QString, double> m_answeredAt;
    std::shared_ptr<hfx::UdpSocket> m_receiver;
    std::shared_ptr<hfx::UdpSocket> m_sender;
    std::shared_ptr<hfx::TcpListener> m_listener;
    std::shared_ptr<hfx::Timer> m_checkTimer;
    std::shared_ptr<hfx::Timer> m_failureTimer;
    QString m_lastError;
};
