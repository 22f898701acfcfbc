// Discovery between real sockets: two instances and a foreign host, each in its own network
// namespace of one lab (root only).
#include <network/hfxreva.h>

#include <platform/clock.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/uuid.h>

#include <hfxtest/netns.h>
#include <hfxtest/qtlogcapture.h>
#include <hfxtest/qtspin.h>

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <functional>
#include <atomic>

#include <sys/resource.h>


#include <memory>

using hfx::test::spinFor;
using hfx::test::spinUntil;

namespace {

struct Heard {
    QString name;
    HFXRevaClient client;
    QList<HFXRevaClient> died;
    hfx::TcpSocket* socket = nullptr;
};

// Records every discovery notification.
class Recorder : public hfx::UdpSocketDelegate {
public:
    Recorder()
    {
        for (const QString& name : {hfx::notification::kRevaNewClient, hfx::notification::kRevaClientUpdated, hfx::notification::kRevaClientsDied, hfx::notification::kRevaFail, hfx::notification::kRevaClientConnects}) {
            m_tokens.emplace_back(hfx::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const hfx::Notification& n) {
                    Heard h;
                    h.name = n.name;
                    if (n.name == hfx::notification::kRevaNewClient || n.name == hfx::notification::kRevaClientUpdated)
                        h.client = *static_cast<const HFXRevaClient*>(n.object);
                    else if (n.name == hfx::notification::kRevaClientsDied)
                        h.died = *static_cast<const QList<HFXRevaClient>*>(n.object);
                    else if (n.name == hfx::notification::kRevaClientConnects) {
                        auto* sock = static_cast<hfx::TcpSocket*>(const_cast<void*>(n.object));
                        h.socket = sock;
                        sockets.push_back(sock->shared_from_this());
                    }
                    events.push_back(h);
                }));
        }
    }
    int count(const QString& name) const
    {
        return int(std::count_if(events.begin(), events.end(), [&](const Heard& h) { return h.name == name; }));
    }
    int countAbout(const QString& name, const QUuid& id) const
    {
        return int(std::count_if(events.begin(), events.end(), [&](const Heard& h) { return h.name == name && h.client.clientId == id; }));
    }
    std::vector<Heard> events;
    std::vector<std::shared_ptr<hfx::TcpSocket>> sockets;

private:
    std::vector<hfx::ObserverToken> m_tokens;
};

// A plain UDP socket on port 5055 of the foreign host: it sends made-up datagrams and hears the answers.
class Foreign : public hfx::UdpSocketDelegate {
public:
    void socketDidReceive(const std::shared_ptr<hfx::UdpSocket>&, const QByteArray& data, const QString& host, quint16) override
    {
        received.push_back({data, host});
    }
    std::vector<std::pair<QByteArray, QString>> received;
};

QByteArray announcement(const QUuid& id, quint16 port, int extra = 0)
{
    QByteArray data = id.toRfc4122();
    data.append(char(port >> 8)).append(char(port & 0xff));
    return data + QByteArray(extra, 'x');
}

class RevaLab : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (hfx::test::isRoot())
            s_lab = new hfx::test::CNetnsLab(QStringLiteral("rv"), 3, QStringLiteral("10.231.40"));
    }
    static void TearDownTestSuite()
    {
        delete s_lab;
        s_lab = nullptr;
    }
    void SetUp() override
    {
        if (!hfx::test::isRoot())
            GTEST_SKIP() << "needs root to create network namespaces";
        ASSERT_TRUE(s_lab->ok()) << s_lab->error().toStdString();
    }

    // An instance made inside peer i's namespace.
    std::unique_ptr<HFXReva> makeReva(int i, const QUuid& id = hfx::Uuid::create())
    {
        hfx::test::CNetnsEnter inside(s_lab->peer(i));
        EXPECT_TRUE(inside.ok());
        return HFXReva::revaWithClientId(id);
    }
    std::shared_ptr<hfx::UdpSocket> makeForeign(Foreign* delegate, quint16 port = 5055)
    {
        hfx::test::CNetnsEnter inside(s_lab->peer(2));
        auto sock = hfx::UdpSocket::create(delegate);
        EXPECT_TRUE(sock->bind(port) && sock->beginReceiving());
        return sock;
    }
    static QString address(int i) { return s_lab->address(i); }

    static hfx::test::CNetnsLab* s_lab;
};
hfx::test::CNetnsLab* RevaLab::s_lab = nullptr;

TEST_F(RevaLab, TwoDevicesHearEachOtherAndNotThemselves)
{
    Recorder rec;
    auto a = makeReva(0);
    auto b = makeReva(1);
    ASSERT_TRUE(a && b);
    a->startDiscovery();
    b->startDiscovery();
    ASSERT_TRUE(spinUntil([&] { return a->clients().size() == 1 && b->clients().size() == 1; }));
    EXPECT_EQ(a->clients()[0].clientId, b->myId());
    EXPECT_EQ(a->clients()[0].ip, address(1));
    EXPECT_EQ(a->clients()[0].port, b->listenerPort());
    EXPECT_EQ(a->clients()[0].listenerPort, a->listenerPort());
    EXPECT_EQ(b->clients()[0].clientId, a->myId());
    EXPECT_EQ(rec.count(hfx::notification::kRevaNewClient), 2);
    // Further announcements only update.
    ASSERT_TRUE(spinUntil([&] { return rec.count(hfx::notification::kRevaClientUpdated) >= 2; }));
    EXPECT_EQ(rec.count(hfx::notification::kRevaNewClient), 2);
    EXPECT_FALSE(a->networkUnsupported());
    EXPECT_EQ(rec.count(hfx::notification::kRevaFail), 0);
}

TEST_F(RevaLab, AnswersANewDeviceOnceAndKeepsItsRecord)
{
    Recorder rec;
    auto a = makeReva(0);
    ASSERT_TRUE(a);
    Foreign foreign;
    auto sock = makeForeign(&foreign);
    const QUuid peer = hfx::Uuid::create();

    sock->send(announcement(peer, 0x13BF), address(0), 5055);
    ASSERT_TRUE(spinUntil([&] { return rec.count(hfx::notification::kRevaNewClient) == 1; }));
    ASSERT_EQ(a->clients().size(), 1);
    EXPECT_EQ(a->clients()[0].port, 5055);
    EXPECT_EQ(a->clients()[0].ip, address(2));
    ASSERT_TRUE(spinUntil([&] { return foreign.received.size() == 1; }));
    EXPECT_EQ(foreign.received[0].first, a->createAnnouncementPacket());
    EXPECT_EQ(foreign.received[0].second, address(0));

    // Further announcements (another port, bytes past the 18th) update without an answer.
    sock->send(announcement(peer, 4712, 5), address(0), 5055);
    ASSERT_TRUE(spinUntil([&] { return rec.count(hfx::notification::kRevaClientUpdated) == 1; }));
    EXPECT_EQ(a->clients()[0].port, 4712);
    spinFor(200);
    EXPECT_EQ(foreign.received.size(), 1u);
    EXPECT_EQ(rec.count(hfx::notification::kRevaNewClient), 1);
}

// A host that announces ever new ids is answered at most once a second: it cannot have us send a
// datagram for each (to its own address, or to one it forged). Each of its devices is still heard.
TEST_F(RevaLab, AHostMakingUpIdsIsAnsweredOnceASecond)
{
    hfx::TestClock clock;
    Recorder rec;
    auto a = makeReva(0);
    ASSERT_TRUE(a);
    Foreign foreign;
    auto sock = makeForeign(&foreign);
    for (int i = 0; i < 20; ++i)
        sock->send(announcement(hfx::Uuid::create(), 4711), address(0), 5055);
    ASSERT_TRUE(spinUntil([&] { return rec.count(hfx::notification::kRevaNewClient) == 20; }));
    spinFor(200);
    EXPECT_EQ(foreign.received.size(), 1u);
    clock.advance(HFXReva::kAnswerInterval);
    sock->send(announcement(hfx::Uuid::create(), 4711), address(0), 5055);
    EXPECT_TRUE(spinUntil([&] { return foreign.received.size() == 2; }));
    EXPECT_EQ(rec.count(hfx::notification::kRevaNewClient), 21);
}

TEST_F(RevaLab, ShortAndOwnDatagramsOnlyClearTheFailure)
{
    Recorder rec;
    auto a = makeReva(0);
    ASSERT_TRUE(a);
    Foreign foreign;
    auto sock = makeForeign(&foreign);
    struct Case {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"17 bytes", announcement(hfx::Uuid::create(), 4711).left(17)},
        {"empty", QByteArray()},
        {"own id", announcement(a->myId(), 4711)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a->discoveryFailed();
        ASSERT_TRUE(a->networkUnsupported());
        sock->send(c.data, address(0), 5055);
        ASSERT_TRUE(spinUntil([&] { return !a->networkUnsupported(); }));
    }
    spinFor(100);
    EXPECT_TRUE(a->clients().isEmpty());
    EXPECT_EQ(rec.count(hfx::notification::kRevaNewClient), 0);
    EXPECT_EQ(rec.count(hfx::notification::kRevaFail), int(std::size(cases)));
    EXPECT_TRUE(foreign.received.empty());
}

TEST_F(RevaLab, AKnownDeviceIdFromAnotherAddressIsIgnored)
{
    Recorder rec;
    auto a = makeReva(0);
    auto b = makeReva(1);
    ASSERT_TRUE(a && b);
    b->startDiscovery();
    ASSERT_TRUE(spinUntil([&] { return a->clients().size() == 1; }));
    // a answered b's announcement, and b, hearing a anew, answers back: that comes in first.
    ASSERT_TRUE(spinUntil([&] { return rec.countAbout(hfx::notification::kRevaClientUpdated, b->myId()) >= 1; }));
    b->stopDiscovery();
    Foreign foreign;
    auto sock = makeForeign(&foreign);
    rec.events.clear();
    sock->send(announcement(b->myId(), 9999), address(0), 5055);
    spinFor(300);
    ASSERT_EQ(a->clients().size(), 1);
    EXPECT_EQ(a->clients()[0].ip, address(1));
    EXPECT_EQ(a->clients()[0].port, b->listenerPort());
    EXPECT_EQ(rec.count(hfx::notification::kRevaClientUpdated), 0);
    EXPECT_TRUE(foreign.received.empty());

    // A flood of such claims writes at most one more line, not one each.
    int ignoredLines = 0;
    {
        hfx::test::QtLogCapture log;
        for (int i = 0; i < 200; ++i)
            sock->send(announcement(b->myId(), quint16(10000 + i)), address(0), 5055);
        spinFor(500);
        ignoredLines = log.count(QStringLiteral("ignored an announcement"));
    }
    EXPECT_LE(ignoredLines, 1);
    EXPECT_EQ(a->clients()[0].ip, address(1));
}

// An impostor that claimed a device id first keeps the record only until the device is heard at the
// address the user authorized it at; an address nobody authorized takes nothing over.
TEST_F(RevaLab, TheAuthorizedAddressTakesAClaimedIdBack)
{
    Recorder rec;
    auto a = makeReva(0);
    auto b = makeReva(1);
    ASSERT_TRUE(a && b);
    const QString authorizedHost = address(1);
    HFXReva::setAuthorizedAddressCheck([&](const QUuid& id, const QString& host) {
        return id == b->myId() && host == authorizedHost;
    });
    struct SReset {
        ~SReset() { HFXReva::setAuthorizedAddressCheck(nullptr); }
    } reset;
    Foreign foreign;
    auto sock = makeForeign(&foreign);
    sock->send(announcement(b->myId(), 9999), address(0), 5055);
    ASSERT_TRUE(spinUntil([&] { return a->clients().size() == 1; }));
    EXPECT_EQ(a->clients()[0].ip, address(2));
    rec.events.clear();

    b->startDiscovery();
    ASSERT_TRUE(spinUntil([&] { return !a->clients().isEmpty() && a->clients()[0].ip == address(1); }));
    EXPECT_EQ(a->clients().size(), 1);
    EXPECT_EQ(a->clients()[0].port, b->listenerPort());
    // (b hears a too: only the notifications about b's id count here.)
    const QUuid bId = b->myId();
    auto aboutB = [&](const Heard& h) {
        return h.client.clientId == bId || (!h.died.isEmpty() && h.died[0].clientId == bId);
    };
    std::vector<Heard> events;
    std::copy_if(rec.events.begin(), rec.events.end(), std::back_inserter(events),
                 [&](const Heard& h) { return aboutB(h) && h.name != hfx::notification::kRevaClientUpdated; });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, hfx::notification::kRevaClientsDied) << "the impostor's record goes first";
    EXPECT_EQ(events[0].died[0].ip, address(2));
    EXPECT_EQ(events[1].name, hfx::notification::kRevaNewClient);
    EXPECT_EQ(events[1].client.ip, address(1));

    // Back at the authorized address, the impostor's claims are ignored again.
    rec.events.clear();
    for (int i = 0; i < 5; ++i)
        sock->send(announcement(b->myId(), 9999), address(0), 5055);
    spinFor(300);
    EXPECT_EQ(a->clients()[0].ip, address(1));
    EXPECT_EQ(std::count_if(rec.events.begin(), rec.events.end(),
                            [&](const Heard& h) { return aboutB(h) && h.name != hfx::notification::kRevaClientUpdated; }),
              0);
    b->stopDiscovery();
}

TEST_F(RevaLab, AKnownDeviceIdMovesToAnotherAddressOnceItsFirstOneIsSilent)
{
    hfx::TestClock clock;
    Recorder rec;
    auto a = makeReva(0);
    auto b = makeReva(1);
    ASSERT_TRUE(a && b);
    b->startDiscovery();
    ASSERT_TRUE(spinUntil([&] { return a->clients().size() == 1; }));
    // a answered b's announcement, and b, hearing a anew, answers back: that comes in first.
    ASSERT_TRUE(spinUntil([&] { return rec.countAbout(hfx::notification::kRevaClientUpdated, b->myId()) >= 1; }));
    b->stopDiscovery();
    Foreign foreign;
    auto sock = makeForeign(&foreign);
    rec.events.clear();
    clock.advance(HFXReva::kAddressMoveSilence + 0.5);
    sock->send(announcement(b->myId(), 9999), address(0), 5055);
    ASSERT_TRUE(spinUntil([&] { return rec.count(hfx::notification::kRevaNewClient) == 1; }));
    ASSERT_EQ(a->clients().size(), 1);
    EXPECT_NE(a->clients()[0].ip, address(1));
    EXPECT_EQ(a->clients()[0].port, 9999);
}

// A flood of made-up ids: kMaxClients are kept, not one more; each new one is reported once.
TEST_F(RevaLab, KeepsAtMostTheCapOfDevices)
{
    Recorder rec;
    auto a = makeReva(0);
    ASSERT_TRUE(a);
    Foreign foreign;
    auto sock = makeForeign(&foreign);
    for (int i = 0; i < HFXReva::kMaxClients + 8; ++i) {
        sock->send(announcement(hfx::Uuid::create(), 4711), address(0), 5055);
        if (i % 32 == 31) // paced: the receive buffer keeps them all
            spinUntil([&] { return int(a->clients().size()) >= std::min(i + 1, HFXReva::kMaxClients); });
    }
    ASSERT_TRUE(spinUntil([&] { return int(a->clients().size()) == HFXReva::kMaxClients; }));
    spinFor(300);
    EXPECT_EQ(int(a->clients().size()), HFXReva::kMaxClients);
    EXPECT_EQ(rec.count(hfx::notification::kRevaNewClient), HFXReva::kMaxClients);
}

TEST_F(RevaLab, SilentClientsExpireAfter180Seconds)
{
    hfx::TestClock clock;
    Recorder rec;
    auto a = makeReva(0);
    ASSERT_TRUE(a);
    Foreign foreign;
    auto sock = makeForeign(&foreign);
    const QUuid peer = hfx::Uuid::create();
    sock->send(announcement(peer, 4711), address(0), 5055);
    ASSERT_TRUE(spinUntil([&] { return a->clients().size() == 1; }));
    a->startDiscovery();
    clock.drain();
    clock.advance(180.0);
    EXPECT_EQ(a->clients().size(), 1) << "seen exactly 180 s ago stays";
    clock.advance(1.0);
    EXPECT_TRUE(a->clients().isEmpty());
    ASSERT_EQ(rec.count(hfx::notification::kRevaClientsDied), 1);
    const auto died = std::find_if(rec.events.begin(), rec.events.end(), [](const Heard& h) { return h.name == hfx::notification::kRevaClientsDied; });
    ASSERT_EQ(died->died.size(), 1);
    EXPECT_EQ(died->died[0].clientId, peer);
    // Heard again, it is new again.
    sock->send(announcement(peer, 4711), address(0), 5055);
    ASSERT_TRUE(spinUntil([&] { return rec.count(hfx::notification::kRevaNewClient) == 2; }));
    a->stopDiscovery();
}

TEST_F(RevaLab, FailureTimerFiresOnSilenceAndEndsWithStop)
{
    hfx::TestClock clock;
    Recorder rec;
    auto a = makeReva(0);
    ASSERT_TRUE(a);
    // No event processing: not even the own looped-back announcement is read.
    a->startDiscovery();
    a->startDiscovery();
    clock.drain();
    EXPECT_TRUE(a->isRunning());
    clock.advance(30.0);
    EXPECT_EQ(rec.count(hfx::notification::kRevaFail), 1);
    EXPECT_TRUE(a->networkUnsupported());
    EXPECT_TRUE(a->isRunning()) << "the check goes on";
    // The next datagram (the own announcement) clears the flag without a notification.
    ASSERT_TRUE(spinUntil([&] { return !a->networkUnsupported(); }));
    EXPECT_EQ(rec.count(hfx::notification::kRevaFail), 1);

    a->stopDiscovery();
    EXPECT_FALSE(a->isRunning());
    a->startDiscovery();
    clock.drain();
    a->stopDiscovery();
    clock.advance(31.0);
    EXPECT_EQ(rec.count(hfx::notification::kRevaFail), 1) << "a stopped discovery reports no failure";
}

TEST_F(RevaLab, TakenPortIsAFailure)
{
    Recorder rec;
    Foreign foreign;
    std::shared_ptr<hfx::UdpSocket> holder;
    {
        hfx::test::CNetnsEnter inside(s_lab->peer(0));
        holder = hfx::UdpSocket::create(&foreign);
        ASSERT_TRUE(holder->bind(5055));
    }
    EXPECT_EQ(makeReva(0), nullptr);
    EXPECT_EQ(rec.count(hfx::notification::kRevaFail), 1);
}

TEST_F(RevaLab, AcceptedConnectionsAreHandedOverWithoutDelegate)
{
    Recorder rec;
    auto a = makeReva(0);
    ASSERT_TRUE(a);
    std::shared_ptr<hfx::TcpSocket> out;
    {
        hfx::test::CNetnsEnter inside(s_lab->peer(2));
        out = hfx::TcpSocket::create();
        ASSERT_TRUE(out->connectToHost(address(0), a->listenerPort()));
    }
    ASSERT_TRUE(spinUntil([&] { return rec.count(hfx::notification::kRevaClientConnects) == 1; }));
    ASSERT_EQ(rec.sockets.size(), 1u);
    EXPECT_EQ(rec.sockets[0]->delegate(), nullptr);
    EXPECT_EQ(rec.sockets[0]->connectedHost().value_or(QString()), address(2));
}

TEST_F(RevaLab, RebootRenewsListenerAndForgetsClients)
{
    Recorder rec;
    auto a = makeReva(0);
    auto b = makeReva(1);
    ASSERT_TRUE(a && b);
    b->startDiscovery();
    ASSERT_TRUE(spinUntil([&] { return a->clients().size() == 1; }));
    const quint16 before = a->listenerPort();
    a->reboot();
    EXPECT_TRUE(a->clients().isEmpty());
    EXPECT_NE(a->listenerPort(), 0);
    EXPECT_NE(a->listenerPort(), before);
    EXPECT_EQ(HFXReva::parseAnnouncement(a->createAnnouncementPacket())->second, a->listenerPort());
    // a hears b anew (b's own records of a come from a's answers and are not counted here), and
    // b learns a's new listener port from the answer.
    ASSERT_TRUE(spinUntil([&] { return a->clients().size() == 1 && b->clients().size() == 1 && b->clients()[0].port == a->listenerPort(); }));
    EXPECT_EQ(rec.countAbout(hfx::notification::kRevaNewClient, b->myId()), 2);
    b->stopDiscovery();
}

TEST_F(RevaLab, RebootWithoutAListenerFailsAndAnnouncesNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a process without any free descriptor trips the sanitizer runtime";
#endif
    Recorder rec;
    auto a = makeReva(0);
    ASSERT_TRUE(a);
    Foreign foreign;
    auto sock = makeForeign(&foreign);
    // No descriptor left for a new listener.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    a->reboot();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(a->listenerPort(), 0);
    EXPECT_EQ(rec.count(hfx::notification::kRevaFail), 1);
    EXPECT_TRUE(a->networkUnsupported());

    // Heard by a new device, it does not answer with a port nobody listens on.
    sock->send(announcement(hfx::Uuid::create(), 4711), address(0), 5055);
    ASSERT_TRUE(spinUntil([&] { return rec.count(hfx::notification::kRevaNewClient) == 1; }));
    a->startDiscovery();
    spinFor(300);
    EXPECT_TRUE(foreign.received.empty());
    a->stopDiscovery();
    // A later reboot that can listen brings the announcements back.
    a->reboot();
    EXPECT_NE(a->listenerPort(), 0);
}

// Announcements handed to discovery as its socket would, from any address of the lab's subnet
// (its answers go there and are lost).
void hear(HFXReva& reva, const QUuid& id, const QString& host, quint16 port = 4711)
{
    reva.socketDidReceive(nullptr, announcement(id, port), host, 5055);
}

// A full table makes room for a new device: the least recently heard record of the host that holds
// the most goes, unless that host holds no more than the newcomer's; a device saved at its address
// stays.
TEST_F(RevaLab, AFullTableMakesRoomForANewDeviceAtTheCostOfTheBusiestHost)
{
    const QString x = s_lab->address(99), y = s_lab->address(98), z = s_lab->address(97);
    struct Row {
        const char* what;
        int fromX, fromZ;         // the table filled: first fromX records of x, then fromZ of z
        QString newcomer;         // the new device's host
        QSet<int> saved;          // records (by fill order) saved at their address
        int reheard;              // a record heard again before the newcomer (-1: none)
        int dropped;              // the record that goes (by fill order); -1: the newcomer is ignored
    };
    const Row rows[] = {
        {"one stranger filled it", HFXReva::kMaxClients, 0, y, {}, -1, 0},
        {"the filler's own next id", HFXReva::kMaxClients, 0, x, {}, -1, -1},
        {"the busiest host loses first", 200, 56, y, {}, -1, 0},
        {"the busiest host loses first, the other way round", 56, 200, y, {}, -1, 56},
        {"never from a host that holds no more than the newcomer's", 128, 128, x, {}, -1, -1},
        {"a saved device stays", HFXReva::kMaxClients, 0, y, {0, 1}, -1, 2},
        {"a busiest host of saved devices only: the next host", 200, 56, y, [] { QSet<int> all; for (int i = 0; i < 200; ++i) all.insert(i); return all; }(), -1, 200},
        {"the least recently heard goes", HFXReva::kMaxClients, 0, y, {}, 0, 1},
    };
    for (const Row& row : rows) {
        hfx::TestClock clock;
        auto a = makeReva(0);
        ASSERT_TRUE(a) << row.what;
        std::vector<std::pair<QUuid, QString>> fill;
        for (int i = 0; i < row.fromX + row.fromZ; ++i)
            fill.push_back({hfx::Uuid::create(), i < row.fromX ? x : z});
        QSet<QUuid> savedIds;
        for (int i : row.saved)
            savedIds.insert(fill[size_t(i)].first);
        HFXReva::setAuthorizedAddressCheck([&](const QUuid& id, const QString& host) {
            return savedIds.contains(id) && std::any_of(fill.begin(), fill.end(), [&](const auto& f) { return f.first == id && f.second == host; });
        });
        struct SReset {
            ~SReset() { HFXReva::setAuthorizedAddressCheck(nullptr); }
        } reset;
        for (const auto& [id, host] : fill) {
            hear(*a, id, host);
            clock.advance(0.001);
        }
        ASSERT_EQ(int(a->clients().size()), HFXReva::kMaxClients) << row.what;
        if (row.reheard >= 0)
            hear(*a, fill[size_t(row.reheard)].first, fill[size_t(row.reheard)].second);
        Recorder rec;
        const QUuid newcomer = hfx::Uuid::create();
        hear(*a, newcomer, row.newcomer);
        EXPECT_EQ(int(a->clients().size()), HFXReva::kMaxClients) << row.what;
        const bool listed = std::any_of(a->clients().begin(), a->clients().end(), [&](const HFXRevaClient& c) { return c.clientId == newcomer; });
        if (row.dropped < 0) {
            EXPECT_FALSE(listed) << row.what;
            EXPECT_TRUE(rec.events.empty()) << row.what;
            continue;
        }
        EXPECT_TRUE(listed) << row.what;
        ASSERT_EQ(rec.events.size(), 2u) << row.what;
        EXPECT_EQ(rec.events[0].name, hfx::notification::kRevaClientsDied) << row.what;
        ASSERT_EQ(rec.events[0].died.size(), 1) << row.what;
        EXPECT_EQ(rec.events[0].died[0].clientId, fill[size_t(row.dropped)].first) << row.what;
        EXPECT_EQ(rec.events[1].name, hfx::notification::kRevaNewClient) << row.what;
        EXPECT_EQ(rec.events[1].client.clientId, newcomer) << row.what;
    }
}

// What a full table counts per host follows its records: a host whose records expired, moved to
// another address, or went with a reboot holds none of them, and its new device takes room from
// the host that fills the table.
TEST_F(RevaLab, AHostWhoseRecordsWentHoldsNoneOfThemForTheRoom)
{
    const QString x = s_lab->address(99), w = s_lab->address(98);
    const struct {
        const char* what;
        std::function<void(HFXReva&, hfx::TestClock&, const std::vector<QUuid>&)> gone;
    } ways[] = {
        {"expired",
         [](HFXReva& a, hfx::TestClock& clock, const std::vector<QUuid>&) {
             clock.advance(HFXReva::kClientLifetime + 1);
             a.checkClients();
         }},
        {"moved",
         [&](HFXReva& a, hfx::TestClock& clock, const std::vector<QUuid>& ids) {
             clock.advance(HFXReva::kAddressMoveSilence + 1);
             for (const QUuid& id : ids) // heard anew elsewhere, then silent
                 hear(a, id, s_lab->address(97));
             clock.advance(HFXReva::kClientLifetime + 1);
             a.checkClients();
         }},
        {"rebooted", [](HFXReva& a, hfx::TestClock&, const std::vector<QUuid>&) { a.reboot(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        hfx::TestClock clock;
        auto a = makeReva(0);
        ASSERT_TRUE(a);
        std::vector<QUuid> ofX;
        for (int i = 0; i < HFXReva::kMaxClients; ++i) {
            ofX.push_back(hfx::Uuid::create());
            hear(*a, ofX.back(), x);
            clock.advance(0.001);
        }
        way.gone(*a, clock, ofX);
        ASSERT_TRUE(a->clients().isEmpty());
        for (int i = 0; i < HFXReva::kMaxClients; ++i) {
            hear(*a, hfx::Uuid::create(), w);
            clock.advance(0.001);
        }
        const QUuid newcomer = hfx::Uuid::create();
        hear(*a, newcomer, x);
        EXPECT_TRUE(std::any_of(a->clients().begin(), a->clients().end(), [&](const HFXRevaClient& c) { return c.clientId == newcomer; }));
        EXPECT_EQ(int(a->clients().size()), HFXReva::kMaxClients);
    }
}

// A device id known at one address and announced from another: the record moves only when the
// new address is the authorized one and the old one is not.
TEST_F(RevaLab, AClaimedIdMovesOnlyToItsAuthorizedAddress)
{
    const QString first = s_lab->address(99), second = s_lab->address(98);
    struct Row {
        const char* what;
        bool check;                    // a check is set
        bool firstAuthorized, secondAuthorized;
        bool moves;
    };
    const Row rows[] = {
        {"no check", false, false, false, false},
        {"neither address authorized", true, false, false, false},
        {"the first one authorized", true, true, false, false},
        {"the new one authorized", true, false, true, true},
        {"both authorized", true, true, true, false},
    };
    for (const Row& row : rows) {
        hfx::TestClock clock;
        auto a = makeReva(0);
        ASSERT_TRUE(a) << row.what;
        const QUuid id = hfx::Uuid::create();
        if (row.check)
            HFXReva::setAuthorizedAddressCheck([&](const QUuid& asked, const QString& host) {
                return asked == id && ((host == first && row.firstAuthorized) || (host == second && row.secondAuthorized));
            });
        struct SReset {
            ~SReset() { HFXReva::setAuthorizedAddressCheck(nullptr); }
        } reset;
        hear(*a, id, first, 1000);
        Recorder rec;
        hear(*a, id, second, 2000);
        ASSERT_EQ(a->clients().size(), 1) << row.what;
        EXPECT_EQ(a->clients()[0].ip, row.moves ? second : first) << row.what;
        EXPECT_EQ(a->clients()[0].port, row.moves ? 2000 : 1000) << row.what;
        EXPECT_EQ(rec.count(hfx::notification::kRevaNewClient), row.moves ? 1 : 0) << row.what;
        EXPECT_EQ(rec.count(hfx::notification::kRevaClientsDied), row.moves ? 1 : 0) << row.what;
    }
}

} // namespace
