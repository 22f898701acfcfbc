// Wi-Fi lines over the real voice bridge (null audio device with a tone microphone, real codec,
// loopback UDP) and real loopback TCP control links, wired by hand in one process.
#include <lines/wifi/wifiline.h>
#include <lines/core/hfxlineme.h>
#include <lines/core/hfxlinestatepersistent.h>
#include <platform/hfxsystemlog.h>
#include <lines/core/linenotificationconstants.h>

#include <network/networkmanager.h>
#include <network/packetconstants.h>

#include <platform/audio/nullbackend.h>
#include <platform/notificationcenter.h>
#include <platform/udpsocket.h>
#include <platform/uuid.h>

#include <voice/HFXAceReceiver.h>
#include <voice/HFXAceSender.h>
#include <voice/HFXAudioController.h>
#include <voice/ACESocketIODevice.h>

#include <hfxtest/harpfoxhome.h>
#include <hfxtest/qtprint.h>
#include <hfxtest/singletonreset.h>
#include <hfxtest/voicecores.h>
#include <hfxtest/linepaths.h>
#include <hfxtest/tcppair.h>
#include <hfxtest/tone.h>

#include <QJsonDocument>
#include <QPainter>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

using S = HFXLineState;
using hfx::test::spinEventsFor;
using hfx::test::spinEventsUntil;

namespace {

constexpr double kToneHz = 1000.0;

// What the null device plays, left channel.
struct Speaker {
    std::mutex mutex;
    std::vector<int16_t> left;

    std::vector<int16_t> last(size_t n)
    {
        std::lock_guard lock(mutex);
        if (left.size() < n)
            return {};
        return std::vector<int16_t>(left.end() - long(n), left.end());
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        left.clear();
    }
};

Speaker& speaker()
{
    static Speaker s;
    return s;
}

bool toneIsPlaying()
{
    const std::vector<int16_t> tail = speaker().last(44100 / 4);
    if (tail.empty())
        return false;
    const double f = hfx::test::zeroCrossingFrequency(tail, 44100.0, 0, tail.size());
    return std::abs(f - kToneHz) < 15.0 && hfx::test::rms(tail, 0, tail.size()) > 1000.0;
}

// Counts datagrams that reach a UDP port.
class Probe : public hfx::UdpSocketDelegate {
public:
    Probe() : sock(hfx::UdpSocket::create(this))
    {
        sock->bind(0);
        sock->beginReceiving();
    }
    ~Probe() override { sock->setDelegate(nullptr); }
    void socketDidReceive(const std::shared_ptr<hfx::UdpSocket>&, const QByteArray&, const QString&, quint16) override
    {
        ++count;
    }
    std::shared_ptr<hfx::UdpSocket> sock;
    int count = 0;
};

uint rtpReceived(WifiLine& line)
{
    return line.aceReceiver()->stats().value("rtpReceived").toUInt();
}

uint receiverStat(WifiLine& line, const char* key)
{
    return line.aceReceiver()->stats().value(QString::fromLatin1(key)).toUInt();
}

// Sends a tone's voice datagrams from another host of the loopback net (127.0.0.2).
void voiceFromForeignHost(uint16_t port, size_t count)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto stream = hfx::test::encodedTone(count, kToneHz, 10000.0, 0x5151);
    for (const auto& d : stream)
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
}

// Datagrams the system dropped on a receiver's socket (its filter on the peer's host, a full buffer).
uint32_t socketDrops(WifiLine& line)
{
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof info;
    const int fd = line.aceReceiver() ? line.aceReceiver()->engine().descriptor() : -1;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0)
        return 0;
    return info[SK_MEMINFO_DROPS];
}

std::vector<std::pair<std::string, uint16_t>> destinations(const std::shared_ptr<HFXAceSender>& sender)
{
    std::vector<std::pair<std::string, uint16_t>> out;
    for (const auto& a : sender->engine().device()->destinations())
        out.emplace_back(a.hostText(), a.port());
    return out;
}

class WifiLineTest : public hfx::test::HarpfoxHomeTest {
public:
    static void SetUpTestSuite()
    {
        HarpfoxHomeTest::SetUpTestSuite();
        HFXAudioControllerFactory::setBackendMaker([] {
            auto backend = std::make_unique<hfx::audio::NullBackend>(hfx::audio::NullBackend::Pace::RealTime);
            backend->setSource(hfx::audio::NullBackend::toneSource(kToneHz, 44100.0, 0.5));
            backend->setSink([](const int16_t* samples, uint32_t frames, uint32_t channels) {
                std::lock_guard lock(speaker().mutex);
                for (uint32_t i = 0; i < frames; ++i)
                    speaker().left.push_back(samples[i * channels]);
                if (speaker().left.size() > 44100 * 4)
                    speaker().left.erase(speaker().left.begin(), speaker().left.begin() + 44100 * 2);
            });
            return backend;
        });
    }
    static void TearDownTestSuite()
    {
        HFXAceSender::resetSharedForTesting();
        HFXAudioControllerFactory::cleanup();
        HFXAudioControllerFactory::setBackendMaker(nullptr);
    }

protected:
    void SetUp() override
    {
        HarpfoxHomeTest::SetUp();
        HFXLineMe::globalMe().deleteAvatar();
        m_reset.again();
        controller = HFXAudioControllerFactory::audioControllerForWifi();
        ASSERT_TRUE(controller);
    }

    std::shared_ptr<HFXAudioController> controller;
    hfx::test::SingletonReset m_reset{&HFXLineMe::resetForTesting};
};

// Two lines of one process that stand for two devices: `a` is A's line for B, `b` B's line for A.
struct WiredPair {
    hfx::test::TcpPair aToB = hfx::test::TcpPair::make();
    hfx::test::TcpPair bToA = hfx::test::TcpPair::make();
    std::unique_ptr<WifiLine> a;
    std::unique_ptr<WifiLine> b;

    explicit WiredPair(const std::shared_ptr<HFXAudioController>& controller)
    {
        a = std::make_unique<WifiLine>(4711, controller);
        b = std::make_unique<WifiLine>(4712, controller);
        // The hellos the managers would exchange, each with its own device id.
        QJsonObject helloFromA = HelloPacketProcessor::createPacket(a->myVoicePort(), 4711);
        helloFromA.insert("deviceId", hfx::Uuid::toString(hfx::Uuid::create()));
        QJsonObject helloFromB = HelloPacketProcessor::createPacket(b->myVoicePort(), 4712);
        helloFromB.insert("deviceId", hfx::Uuid::toString(hfx::Uuid::create()));
        EXPECT_TRUE(HelloPacketProcessor::handleHello(helloFromA, *b));
        EXPECT_TRUE(HelloPacketProcessor::handleHello(helloFromB, *a));
        a->startNetworkManager(bToA.reader, aToB.writer);
        b->startNetworkManager(aToB.reader, bToA.writer);
    }

    bool bothIn(S sa, S sb)
    {
        return spinEventsUntil([&] { return a->state()->valueState() == sa && b->state()->valueState() == sb; });
    }

    // Authorization asked by A and granted by B.
    bool authorize()
    {
        a->requestAuth();
        if (!bothIn(S::RequestingAuthorization, S::ReceivedAuthorizationRequest))
            return false;
        b->acceptAuth();
        return bothIn(S::Standby, S::Standby);
    }

    // Writes a raw packet on B's outgoing connection, as B's device would.
    void injectToA(const QJsonObject& packet)
    {
        bToA.writer->write(QJsonDocument(packet).toJson(QJsonDocument::Compact) + "\r\n");
    }
};

} // namespace

TEST_F(WifiLineTest, ShellBasicsAndVolume)
{
    WifiLine line(4711, controller);
    WifiLine other(4711, controller);
    EXPECT_EQ(line.connectedVoicePort(), 0);
    EXPECT_EQ(line.connectedHost(), QString());
    EXPECT_NE(line.myVoicePort(), 0);
    EXPECT_NE(line.myVoicePort(), other.myVoicePort());
    EXPECT_EQ(line.aceSender(), other.aceSender());
    EXPECT_FLOAT_EQ(line.volume(), 0.5f);
    EXPECT_FLOAT_EQ(line.preMuteVolume(), 0.5f);
    EXPECT_EQ(line.listenerPort(), 4711);

    std::vector<QVariantMap> posts;
    hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
        LineNotificationConstants().HFXLineDidChangeVolume, line.notificationObject(),
        [&](const hfx::Notification& n) { posts.push_back(n.userInfo); }));
    // Every set saves the line's state, also one that changes nothing.
    line.setDeviceId(hfx::Uuid::create());
    ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, S::Standby));
    line.state()->drainPersistentQueue();
    HFXLineStatePersistent::saveResurrectionArray({});
    line.setVolume(0.5f);
    EXPECT_TRUE(posts.empty());
    line.state()->drainPersistentQueue();
    const auto saved = HFXLineStatePersistent::loadResurrectionArray();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].deviceId, line.deviceIdText());
    EXPECT_FLOAT_EQ(saved[0].volume, 0.5f);
    line.setVolume(0.8f);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FLOAT_EQ(posts[0].value("old").toFloat(), 0.5f);
    EXPECT_FLOAT_EQ(posts[0].value("new").toFloat(), 0.8f);
    line.setPreMuteVolume(0.7f);
    EXPECT_FLOAT_EQ(line.volume(), 0.7f);
    EXPECT_FLOAT_EQ(line.preMuteVolume(), 0.5f);
    EXPECT_EQ(posts.size(), 1u);

    // Without a peer address nothing is added to the sender.
    line.setConnectedVoicePort(50000);
    line._startTransmitAudio();
    EXPECT_FALSE(line.transmitDestination());
    EXPECT_TRUE(destinations(line.aceSender()).empty());
}

TEST_F(WifiLineTest, ConsoleLinesAndTheAvatarOnStart)
{
    QImage photo(200, 150, QImage::Format_RGB32);
    photo.fill(Qt::green);
    HFXLineMe::globalMe().saveAvatar(photo, {});
    ASSERT_TRUE(HFXLineMe::globalMe().avatar());

    QStringList console;
    HFXLog::setConsoleSink([&](const QString& l) { console << l; });
    auto aToB = hfx::test::TcpPair::make();
    auto bToA = hfx::test::TcpPair::make();
    hfx::test::LineCollector peerReads(aToB.reader);
    {
        WifiLine shell(4711, controller);
        shell.startNetworkManager(bToA.reader, aToB.writer);
        ASSERT_TRUE(spinEventsUntil([&] { return peerReads.lines.size() >= 1; }));
        spinEventsFor(100);
        // Exactly one packet, the avatar; no hello.
        ASSERT_GE(peerReads.lines.size(), 1);
        EXPECT_EQ(QJsonDocument::fromJson(peerReads.lines[0]).object().value("action").toString(), "sendAvatar");
        for (const QByteArray& l : peerReads.lines.mid(1))
            EXPECT_EQ(QJsonDocument::fromJson(l).object().value("action").toString(), "keepAlive");
        const QString tag = QLatin1Char('[') + shell.description() + QStringLiteral("] ");
        EXPECT_TRUE(shell.description().startsWith("<HARPFOX.WifiLine: 0x"));
        EXPECT_EQ(console, (QStringList {tag + "Network established.", tag + "sent Avatar."}));
    }
    console.clear();
    peerReads.lines.clear();
    auto c = hfx::test::TcpPair::make();
    auto d = hfx::test::TcpPair::make();
    hfx::test::LineCollector greeted(c.reader);
    {
        WifiLine complete(d.reader, c.writer, 4711, controller);
        ASSERT_TRUE(spinEventsUntil([&] { return greeted.lines.size() >= 2; }));
        const QJsonObject hello = QJsonDocument::fromJson(greeted.lines[0]).object();
        EXPECT_EQ(hello.value("action").toString(), "hello");
        EXPECT_EQ(hello.value("voicePort").toInt(), complete.myVoicePort());
        EXPECT_EQ(hello.value("controlPort").toInt(), 4711);
        EXPECT_EQ(QJsonDocument::fromJson(greeted.lines[1]).object().value("action").toString(), "sendAvatar");
        const QString tag = QLatin1Char('[') + complete.description() + QStringLiteral("] ");
        // Lines form as often as peers, or a stranger, connect: an event that another line wrote
        // a moment ago is counted, not written again.
        EXPECT_EQ(console, (QStringList {tag + "started.", tag + "said Hello."}));
    }
    console.clear();
    auto e = hfx::test::TcpPair::make();
    auto f = hfx::test::TcpPair::make();
    hfx::test::LineCollector again(e.reader);
    {
        WifiLine formedAgain(f.reader, e.writer, 4711, controller);
        ASSERT_TRUE(spinEventsUntil([&] { return again.lines.size() >= 2; }));
        EXPECT_EQ(console, QStringList {});
    }
    HFXLog::setConsoleSink(nullptr);
}

TEST_F(WifiLineTest, TwoLinesGoThroughPushToTalkAndPermanentWithTheToneCrossing)
{
    WiredPair pair(controller);
    WifiLine& a = *pair.a;
    WifiLine& b = *pair.b;
    const auto sender = a.aceSender();
    ASSERT_TRUE(sender);
    EXPECT_EQ(a.connectedVoicePort(), b.myVoicePort());
    EXPECT_EQ(b.connectedVoicePort(), a.myVoicePort());
    ASSERT_TRUE(pair.bothIn(S::Available, S::Available));
    ASSERT_TRUE(pair.authorize());
    EXPECT_EQ(a.connectedHost(), "127.0.0.1");
    EXPECT_EQ(b.connectedHost(), "127.0.0.1");
    EXPECT_TRUE(destinations(sender).empty());

    // Push-to-talk from A: B's receiver plays A's microphone.
    speaker().clear();
    a.startPushToTalk();
    ASSERT_TRUE(pair.bothIn(S::SendingPushToTalk, S::ReceivingPushToTalk));
    using D = std::vector<std::pair<std::string, uint16_t>>;
    EXPECT_EQ(destinations(sender), (D {{"127.0.0.1", b.myVoicePort()}}));
    ASSERT_TRUE(spinEventsUntil(toneIsPlaying, 30000));
    EXPECT_GT(rtpReceived(b), 0u);
    EXPECT_EQ(rtpReceived(a), 0u);

    a.endPushToTalk();
    ASSERT_TRUE(pair.bothIn(S::Standby, S::Standby));
    EXPECT_TRUE(destinations(sender).empty());

    // A permanent line: both sides send.
    a.requestOrDenyPermanentWithListenOnly(false);
    ASSERT_TRUE(pair.bothIn(S::RequestingPermanent, S::ReceivedPermanentRequest));
    EXPECT_TRUE(destinations(sender).empty());
    b.acceptOrCancelPermanentRequest();
    ASSERT_TRUE(pair.bothIn(S::Permanent, S::Permanent));
    EXPECT_EQ(destinations(sender).size(), 2u);
    ASSERT_TRUE(spinEventsUntil([&] { return rtpReceived(a) > 5; }, 30000));

    // And back to Standby from A's side.
    a.acceptOrCancelPermanentRequest();
    ASSERT_TRUE(pair.bothIn(S::Standby, S::Standby));
    EXPECT_TRUE(destinations(sender).empty());
}

// A peer that asked for a permanent line sends once we accept: the accept itself is the sign
// that its stream begins, so both sides play the other's voice from the start of the line (the
// two lines share one sender here, so neither played it before).
TEST_F(WifiLineTest, APermanentLineWeAcceptPlaysThePeersVoiceThatBeginsAfterTheAccept)
{
    WiredPair pair(controller);
    WifiLine& a = *pair.a;
    WifiLine& b = *pair.b;
    ASSERT_TRUE(pair.bothIn(S::Available, S::Available));
    ASSERT_TRUE(pair.authorize());
    a.requestOrDenyPermanentWithListenOnly(false);
    ASSERT_TRUE(pair.bothIn(S::RequestingPermanent, S::ReceivedPermanentRequest));
    speaker().clear();
    b.acceptOrCancelPermanentRequest();
    ASSERT_TRUE(pair.bothIn(S::Permanent, S::Permanent));
    EXPECT_TRUE(spinEventsUntil([&] { return rtpReceived(a) > 20 && rtpReceived(b) > 20; }, 30000))
        << "A received " << rtpReceived(a) << ", B " << rtpReceived(b);
    EXPECT_TRUE(spinEventsUntil(toneIsPlaying, 30000));
    a.acceptOrCancelPermanentRequest();
    ASSERT_TRUE(pair.bothIn(S::Standby, S::Standby));
}

// The app switched offline drops the audio controller (the factory's clean-up); the next line that
// talks or listens makes it again, and the voice crosses both ways as before.
TEST_F(WifiLineTest, AudioControllerDroppedOfflineIsMadeAgainWhenALineTalks)
{
    WiredPair pair(controller);
    WifiLine& a = *pair.a;
    WifiLine& b = *pair.b;
    ASSERT_TRUE(pair.bothIn(S::Available, S::Available));
    ASSERT_TRUE(pair.authorize());
    controller.reset();
    HFXAudioControllerFactory::cleanup();
    ASSERT_FALSE(HFXAudioControllerFactory::currentWifiController());

    speaker().clear();
    a.startPushToTalk();
    ASSERT_TRUE(pair.bothIn(S::SendingPushToTalk, S::ReceivingPushToTalk));
    const auto made = HFXAudioControllerFactory::currentWifiController();
    ASSERT_TRUE(made) << "no audio controller for the line that talks";
    EXPECT_TRUE(made->running());
    EXPECT_TRUE(spinEventsUntil(toneIsPlaying, 30000)) << "no voice after the controller was made again";
    a.endPushToTalk();
    ASSERT_TRUE(pair.bothIn(S::Standby, S::Standby));

    // The other way, on the same new controller.
    const uint64_t before = rtpReceived(a);
    b.startPushToTalk();
    ASSERT_TRUE(pair.bothIn(S::ReceivingPushToTalk, S::SendingPushToTalk));
    EXPECT_TRUE(spinEventsUntil([&] { return rtpReceived(a) > before + 5; }, 30000));
    EXPECT_EQ(HFXAudioControllerFactory::currentWifiController(), made);
    b.endPushToTalk();
    ASSERT_TRUE(pair.bothIn(S::Standby, S::Standby));
}

TEST_F(WifiLineTest, VoiceStopsOnEveryRoadOutOfASendingState)
{
    struct Road {
        const char* what;
        std::function<void(WiredPair&)> go;
        S expectA; // NoState: the line was released
    };
    const Road roads[] = {
        {"permanent request received during push-to-talk, then denied",
         [](WiredPair& p) {
             p.injectToA(PermanentProcessor::createPacket("addPermanent", false));
             ASSERT_TRUE(spinEventsUntil([&] { return p.a->state()->valueState() == S::ReceivedPermanentRequest; }));
             p.a->requestOrDenyPermanentWithListenOnly(false);
         },
         S::Standby},
        {"authorization removed during push-to-talk", [](WiredPair& p) { p.a->removeAuth(); }, S::Available},
        {"hello repeated during push-to-talk",
         [](WiredPair& p) {
             QJsonObject hello = HelloPacketProcessor::createPacket(p.b->myVoicePort(), 4712);
             p.injectToA(hello);
             ASSERT_TRUE(spinEventsUntil([&] { return p.a->state()->valueState() == S::Available; }));
         },
         S::Available},
        {"line disabled by the keep-alive watch", [](WiredPair& p) { p.a->state()->setDisabled(true, *p.a); }, S::Standby},
        {"line released during push-to-talk", [](WiredPair& p) { p.a.reset(); }, S::NoState},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        WiredPair pair(controller);
        const auto sender = pair.a->aceSender();
        ASSERT_TRUE(pair.authorize());
        pair.a->startPushToTalk();
        ASSERT_TRUE(pair.bothIn(S::SendingPushToTalk, S::ReceivingPushToTalk));
        ASSERT_TRUE(spinEventsUntil([&] { return rtpReceived(*pair.b) > 0; }, 30000));

        road.go(pair);
        if (road.expectA != S::NoState) {
            EXPECT_EQ(pair.a->state()->valueState(), road.expectA);
            EXPECT_FALSE(pair.a->transmitDestination());
        }
        EXPECT_TRUE(destinations(sender).empty());

        // Proof by a probe destination: datagrams sent before the road have long arrived once the
        // probe has had 25; from then on to its 40th, B's receiver gets none.
        Probe probe;
        sender->addIp("127.0.0.1", probe.sock->localPort());
        ASSERT_TRUE(spinEventsUntil([&] { return probe.count >= 25; }, 30000));
        const uint before = rtpReceived(*pair.b);
        ASSERT_TRUE(spinEventsUntil([&] { return probe.count >= 40; }, 30000));
        spinEventsFor(50);
        EXPECT_EQ(rtpReceived(*pair.b), before);
        sender->removeIp("127.0.0.1", probe.sock->localPort());

        if (road.expectA == S::NoState) {
            // The released line's control link is gone: B's connection from it closes.
            EXPECT_TRUE(spinEventsUntil([&] { return pair.aToB.reader->isDisconnected(); }));
        }
    }
}

// From the moment a line forms its receiver knows the peer: another host's voice is refused. The
// peer's own voice plays only while the line is in a state the user agreed to, and is dropped
// unheard in the others.
TEST_F(WifiLineTest, VoicePlaysOnlyFromThePeerAndOnlyInStatesTheUserAgreedTo)
{
    WiredPair pair(controller);
    WifiLine& a = *pair.a;
    WifiLine& b = *pair.b;
    b.setVolume(1.0f);
    speaker().clear();
    // A line nobody authorized reads no voice at all: it has its socket, but no network thread.
    ASSERT_TRUE(b.aceReceiver());
    EXPECT_FALSE(b.aceReceiver()->engine().isListening());
    ASSERT_TRUE(pair.authorize());
    EXPECT_TRUE(b.aceReceiver()->engine().isListening());
    // From the first moment it listens, only its peer's host is heard: the other host's datagrams
    // are dropped by the socket's filter (or, read before it was set, by the receiver).
    voiceFromForeignHost(b.myVoicePort(), 100);
    ASSERT_TRUE(spinEventsUntil([&] { return receiverStat(b, "refusedSenders") + socketDrops(b) >= 50; }, 30000))
        << receiverStat(b, "refusedSenders") << " refused, " << socketDrops(b) << " dropped by the system, "
        << receiverStat(b, "droppedNotAllowed") << " dropped";
    EXPECT_EQ(rtpReceived(b), 0u);
    EXPECT_FALSE(toneIsPlaying());

    const auto sender = a.aceSender();
    const uint16_t port = b.myVoicePort();
    struct Step {
        const char* what;
        std::function<bool()> reach;
        bool plays;
    };
    const Step steps[] = {
        {"authorized", [&] { return pair.bothIn(S::Standby, S::Standby); }, true},
        {"authorization removed", [&] {
             b.removeAuth();
             return pair.bothIn(S::Available, S::Available);
         }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.reach());
        speaker().clear();
        const uint dropped = receiverStat(b, "droppedNotAllowed");
        const uint received = rtpReceived(b);
        // The peer's voice arrives whatever its side thinks of the line (as after its sign that
        // it begins to send).
        b.peerSessionStarted();
        sender->addIp("127.0.0.1", port);
        if (step.plays) {
            EXPECT_TRUE(spinEventsUntil(toneIsPlaying, 30000));
            EXPECT_GT(rtpReceived(b), received);
        } else {
            EXPECT_TRUE(spinEventsUntil([&] { return receiverStat(b, "droppedNotAllowed") > dropped + 40; }, 30000));
            EXPECT_EQ(rtpReceived(b), received);
            EXPECT_FALSE(toneIsPlaying());
        }
        sender->removeIp("127.0.0.1", port);
    }
}
