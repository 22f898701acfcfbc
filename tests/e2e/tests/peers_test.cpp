// Whole-system tests: hfxpeer processes, each in its own network namespace on one bridge, find
// each other, become lines and carry voice. Root only; every test removes its namespaces.
#include <hfxtest/peerprocess.h>

#include <platform/tcpsocket.h>
#include <platform/udpsocket.h>

#include <hfxtest/netns.h>
#include <hfxtest/soundserver.h>
#include <hfxtest/tone.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <cmath>
#include <random>
#include <tuple>

using hfx::test::PeerProcess;
using hfx::test::spinEvents;

namespace {

constexpr int kWait = 60000; // generous: loaded machine, sanitizer builds

const QString kAvailable = QStringLiteral("HFXLineStateAvailable");
const QString kStandby = QStringLiteral("HFXLineStateStandby");
const QString kPermanent = QStringLiteral("HFXLineStatePermanent");

class Peers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hfx::test::isRoot())
            GTEST_SKIP() << "needs root to create network namespaces";
    }

    // A lab of n namespaces; peers are made in the first `peers` of them.
    bool makeLab(const QString& tag, int namespaces)
    {
        m_lab = std::make_unique<hfx::test::CNetnsLab>(tag, namespaces, QStringLiteral("10.231.60"));
        return m_lab->ok();
    }

    PeerProcess& addPeer(int ns, const QString& name, double tone = 1000, bool phone = false, const QString& audio = {})
    {
        m_homes.push_back(std::make_unique<QTemporaryDir>());
        // HFX_KEEP_HOMES=1 keeps the peers' folders (with their logs, hfxpeer.log) for a look afterwards.
        if (qEnvironmentVariableIsSet("HFX_KEEP_HOMES"))
            m_homes.back()->setAutoRemove(false);
        m_peers.push_back(std::make_unique<PeerProcess>(PeerProcess::Options{
            QStringLiteral(HFXPEER_PROGRAM), m_lab->peer(ns), name, m_homes.back()->path(), tone, phone, 0, 0, audio}));
        EXPECT_TRUE(m_peers.back()->start());
        return *m_peers.back();
    }

    void TearDown() override
    {
        // Processes first, then their namespaces.
        m_peers.clear();
        m_lab.reset();
    }

    static bool waitState(PeerProcess& peer, const QString& line, const QString& state)
    {
        return spinEvents([&] { return peer.lastState(line) == state; }, kWait);
    }

    // Waits until the stats of `line` on `peer` satisfy pred; returns the last stats seen.
    static QJsonObject waitStats(PeerProcess& peer, const QString& line, const std::function<bool(const QJsonObject&)>& pred)
    {
        QJsonObject last;
        spinEvents([&] {
            if (auto s = peer.stats(line))
                last = *s;
            return pred(last);
        }, kWait);
        return last;
    }

    static bool hearsTone(const QJsonObject& s, double hz)
    {
        return s.value("packets").toDouble() > 0 && std::abs(s.value("hz").toDouble() - hz) <= 30 && s.value("rms").toDouble() > 0.01;
    }

    // Loads an nftables rule set inside a peer's namespace (empty text: removes our table).
    bool nft(int ns, const QString& rules)
    {
        QString error;
        const bool ok = hfx::test::loadNftRules(m_lab->peer(ns), rules, &error);
        if (!ok)
            ADD_FAILURE() << "nft: " << error.toStdString();
        return ok;
    }

    static bool haveNft()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty()
            || QFile::exists(QStringLiteral("/usr/sbin/nft"));
    }

    // Two peers in the lab on a permanent line with voice both ways.
    void permanentPair(PeerProcess& a, PeerProcess& b)
    {
        ASSERT_TRUE(waitState(a, b.name(), kAvailable));
        ASSERT_TRUE(waitState(b, a.name(), kAvailable));
        a.send("authorize " + b.name());
        ASSERT_TRUE(waitState(b, a.name(), "HFXLineStateReceivedAuthorizationRequest"));
        b.send("accept " + a.name());
        ASSERT_TRUE(waitState(a, b.name(), kStandby));
        a.send("permanent " + b.name());
        ASSERT_TRUE(waitState(b, a.name(), "HFXLineStateReceivedPermanentRequest"));
        b.send("permanent " + a.name());
        ASSERT_TRUE(waitState(a, b.name(), kPermanent));
        ASSERT_TRUE(waitState(b, a.name(), kPermanent));
    }

    // Both sides Permanent again, and fresh voice (packets that arrived after now) both ways.
    void permanentWithVoiceBothWays(PeerProcess& a, double aTone, PeerProcess& b, double bTone)
    {
        EXPECT_TRUE(spinEvents([&] { return a.lastState(b.name()) == kPermanent && b.lastState(a.name()) == kPermanent; }, 2 * kWait))
            << a.lastState(b.name()).toStdString() << " / " << b.lastState(a.name()).toStdString();
        for (auto [listener, talker, hz] : {std::tuple{&a, &b, bTone}, std::tuple{&b, &a, aTone}}) {
            const double start = listener->stats(talker->name())->value("packets").toDouble();
            const QJsonObject heard = waitStats(*listener, talker->name(), [&](const QJsonObject& s) {
                return s.value("packets").toDouble() > start + 100 && hearsTone(s, hz);
            });
            EXPECT_GT(heard.value("packets").toDouble(), start + 100) << listener->name().toStdString();
            EXPECT_TRUE(hearsTone(heard, hz)) << QJsonDocument(heard).toJson().toStdString();
        }
    }

    // Every peer has exactly one line for each other peer, and no other.
    static bool oneLineEach(const std::vector<PeerProcess*>& peers)
    {
        for (PeerProcess* p : peers) {
            const auto lines = p->lines();
            if (!lines)
                return false;
            QStringList names;
            for (const auto& l : *lines)
                names << l.value("line").toString();
            names.sort();
            QStringList expected;
            for (PeerProcess* q : peers)
                if (q != p)
                    expected << q->name();
            expected.sort();
            if (names != expected)
                return false;
        }
        return true;
    }

    static std::string describeLines(const std::vector<PeerProcess*>& peers)
    {
        std::string text;
        for (PeerProcess* p : peers) {
            text += p->name().toStdString() + ":";
            if (const auto lines = p->lines(5000))
                for (const auto& l : *lines)
                    text += " " + l.value("line").toString().toStdString() + "/" + l.value("state").toString().mid(12).toStdString();
            text += "\n";
        }
        return text;
    }

    std::unique_ptr<hfx::test::CNetnsLab> m_lab;
    std::vector<std::unique_ptr<QTemporaryDir>> m_homes;
    std::vector<std::unique_ptr<PeerProcess>> m_peers;
};

TEST_F(Peers, TwoPeersAuthorizeTalkAndGoPermanent)
{
    ASSERT_TRUE(makeLab(QStringLiteral("e2"), 2)) << m_lab->error().toStdString();
    PeerProcess& a = addPeer(0, QStringLiteral("Anna"), 1000);
    PeerProcess& b = addPeer(1, QStringLiteral("Bert"), 600);

    ASSERT_TRUE(waitState(a, "Bert", kAvailable));
    ASSERT_TRUE(waitState(b, "Anna", kAvailable));

    a.send("authorize Bert");
    ASSERT_TRUE(waitState(b, "Anna", "HFXLineStateReceivedAuthorizationRequest"));
    EXPECT_EQ(a.lastState("Bert"), "HFXLineStateRequestingAuthorization");
    b.send("accept Anna");
    ASSERT_TRUE(waitState(a, "Bert", kStandby));
    ASSERT_TRUE(waitState(b, "Anna", kStandby));

    // Push-to-talk: B hears A's 1 kHz tone.
    a.send("ptt Bert on");
    ASSERT_TRUE(waitState(b, "Anna", "HFXLineStateReceivingPushToTalk"));
    QJsonObject heard = waitStats(b, "Anna", [](const QJsonObject& s) { return hearsTone(s, 1000); });
    EXPECT_TRUE(hearsTone(heard, 1000)) << QJsonDocument(heard).toJson().toStdString();
    a.send("ptt Bert off");
    ASSERT_TRUE(waitState(a, "Bert", kStandby));
    ASSERT_TRUE(waitState(b, "Anna", kStandby));
    // The packets stop: two readings some time apart agree.
    double before = -1;
    const QJsonObject settled = waitStats(b, "Anna", [&](const QJsonObject& s) {
        const double now = s.value("packets").toDouble();
        const bool same = now == before;
        before = now;
        hfx::test::spinEvents([] { return false; }, 500);
        return same;
    });
    EXPECT_EQ(settled.value("packets").toDouble(), before);
    EXPECT_GT(before, 0);

    // A permanent line carries both tones both ways ("accept" takes the request as "permanent" does).
    a.send("permanent Bert");
    ASSERT_TRUE(waitState(b, "Anna", "HFXLineStateReceivedPermanentRequest"));
    b.send("accept Anna");
    ASSERT_TRUE(waitState(a, "Bert", "HFXLineStatePermanent"));
    ASSERT_TRUE(waitState(b, "Anna", "HFXLineStatePermanent"));
    EXPECT_TRUE(hearsTone(waitStats(a, "Bert", [](const QJsonObject& s) { return hearsTone(s, 600); }), 600));
    EXPECT_TRUE(hearsTone(waitStats(b, "Anna", [](const QJsonObject& s) { return hearsTone(s, 1000); }), 1000));
    a.send("release Bert");
    ASSERT_TRUE(waitState(a, "Bert", kStandby));
    ASSERT_TRUE(waitState(b, "Anna", kStandby));

    // A listen-only line: A listens, B sends; nothing goes from A to B.
    a.send("listen Bert");
    ASSERT_TRUE(waitState(b, "Anna", "HFXLineStateReceivedPermanentRequestListenOnly"));
    b.send("permanent Anna");
    ASSERT_TRUE(waitState(b, "Anna", "HFXLineStatePermanentListenOnlySender"));
    ASSERT_TRUE(waitState(a, "Bert", "HFXLineStatePermanentListenOnlyListener"));
    EXPECT_TRUE(hearsTone(waitStats(a, "Bert", [](const QJsonObject& s) { return hearsTone(s, 600); }), 600));
    const double bFirst = b.stats("Anna")->value("packets").toDouble();
    spinEvents([] { return false; }, 1500);
    const QJsonObject bLater = *b.stats("Anna");
    EXPECT_EQ(bLater.value("packets").toDouble(), bFirst) << "B receives nothing from a listener";
    EXPECT_LT(bLater.value("rms").toDouble(), 0.01);
    b.send("release Anna");
    ASSERT_TRUE(waitState(a, "Bert", kStandby));
    ASSERT_TRUE(waitState(b, "Anna", kStandby));

    // Commands that do not parse change nothing.
    const size_t mark = a.events().size();
    for (const char* bad : {"frobnicate", "ptt Bert", "ptt Bert sideways", "authorize Nobody", "mute maybe", "stats"})
        a.send(bad);
    // Every answer is an error (line notifications may come in between).
    auto answers = [&] {
        std::vector<QJsonObject> found;
        for (size_t i = mark; i < a.events().size(); ++i)
            if (!a.events()[i].contains("event"))
                found.push_back(a.events()[i]);
        return found;
    };
    spinEvents([&] { return answers().size() >= 6; }, kWait);
    ASSERT_EQ(answers().size(), 6u);
    for (const QJsonObject& o : answers())
        EXPECT_TRUE(o.contains("error")) << QJsonDocument(o).toJson().toStdString();
    EXPECT_EQ(a.lastState("Bert"), kStandby);

    // B killed and started again (same home, same device id): one line on each side again.
    b.kill();
    ASSERT_TRUE(b.start());
    EXPECT_TRUE(spinEvents([&] { return oneLineEach({&a, &b}); }, kWait));
}

// A LAN of one on the sound server: the tutorial line, accepted, speaks its greeting to the
// speaker (the private server's speaker sink), though no other peer made a line's audio.
TEST_F(Peers, TheTutorialIsHeardOnALanOfOne)
{
    hfx::test::SoundServer server;
    if (const std::string missing = hfx::test::SoundServer::missing(); !missing.empty())
        GTEST_SKIP() << missing;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    ASSERT_TRUE(makeLab(QStringLiteral("tu"), 1)) << m_lab->error().toStdString();
    PeerProcess& a = addPeer(0, QStringLiteral("Anna"), 1000, false, QStringLiteral("pulse"));
    const std::string raw = server.dir() + "/spk.raw";
    const pid_t recorder = server.record("spk.monitor", raw);
    ASSERT_GT(recorder, 0);
    a.send("echo");
    ASSERT_TRUE(waitState(a, "Tessaly", "HFXLineStateReceivedAuthorizationRequest"));
    a.send("accept Tessaly");
    ASSERT_TRUE(waitState(a, "Tessaly", "HFXLineStateReceivingPushToTalk")) << "the tutorial does not speak";
    // The loudest half second recorded so far (speech pauses between words).
    const auto loudest = [&] {
        const std::vector<int16_t> s = hfx::test::SoundServer::readRaw(raw);
        double best = 0;
        for (size_t from = 0; from + 22050 <= s.size(); from += 2205)
            best = std::max(best, hfx::test::rms(s, from, 22050));
        return best;
    };
    double level = 0;
    spinEvents([&] { return (level = loudest()) > 300; }, kWait);
    hfx::test::SoundServer::finish(recorder);
    EXPECT_GT(level, 300) << "the tutorial spoke into silence";
    a.stop();
}

// --help names the flags and every command of standard input; an unknown flag gets the same text
// as an error. No network is touched.
TEST(HfxpeerUsage, HelpListsTheFlagsAndTheCommands)
{
    for (const char* flag : {"--help", "--frobnicate"}) {
        SCOPED_TRACE(flag);
        QProcess peer;
        peer.start(QStringLiteral(HFXPEER_PROGRAM), {QString::fromLatin1(flag)});
        ASSERT_TRUE(peer.waitForFinished(kWait));
        const bool help = QByteArray(flag) == "--help";
        EXPECT_EQ(peer.exitCode(), help ? 0 : 2);
        const QString text = QString::fromUtf8(help ? peer.readAllStandardOutput() : peer.readAllStandardError());
        for (const char* word : {"--name", "--home", "--tone", "--phone", "--audio", "lines", "authorize NAME", "accept NAME",
                                 "deny NAME", "remove NAME", "ptt NAME on|off", "permanent NAME", "listen NAME", "release NAME",
                                 "mute on|off", "stats NAME", "group NAME MEMBER...", "ptt group NAME on|off", "echo", "quit"})
            EXPECT_TRUE(text.contains(QLatin1String(word))) << word << " in:\n" << text.toStdString();
    }
}

// Lines come back in their saved states when a peer starts again, on both sides and without a
// packet from the peer first (hfxpeer has no photo, so it sends no avatar).
TEST_F(Peers, ARestartedPeerComesBackInTheSavedState)
{
    ASSERT_TRUE(makeLab(QStringLiteral("rs"), 2)) << m_lab->error().toStdString();
    PeerProcess& a = addPeer(0, QStringLiteral("Anna"), 1000);
    PeerProcess& b = addPeer(1, QStringLiteral("Bert"), 600);
    // Both sides have the line before Anna acts on hers.
    ASSERT_TRUE(waitState(a, "Bert", kAvailable));
    ASSERT_TRUE(waitState(b, "Anna", kAvailable));
    a.send("authorize Bert");
    ASSERT_TRUE(waitState(b, "Anna", "HFXLineStateReceivedAuthorizationRequest"));
    b.send("accept Anna");
    ASSERT_TRUE(waitState(a, "Bert", kStandby));
    ASSERT_TRUE(waitState(b, "Anna", kStandby));

    // A peer is killed only once its saved state is on disk (it is written just after the change).
    auto saved = [](const PeerProcess& peer, const QString& state) {
        return spinEvents([&] {
            QFile file(peer.home() + QStringLiteral("/config/defaults.json"));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).object().value("persistentResurrectionState").toArray())
                if (QByteArray::fromBase64(v.toObject().value("$data").toString().toLatin1()).contains('"' + state.toLatin1() + '"'))
                    return true;
            return false;
        }, kWait);
    };
    auto both = [&](const QString& state) {
        return spinEvents([&] { return a.lastState("Bert") == state && b.lastState("Anna") == state && oneLineEach({&a, &b}); }, kWait);
    };
    for (PeerProcess* restarted : {&b, &a}) {
        SCOPED_TRACE(restarted->name().toStdString());
        ASSERT_TRUE(saved(*restarted, kStandby));
        restarted->kill();
        ASSERT_TRUE(restarted->start());
        EXPECT_TRUE(both(kStandby)) << a.lastState("Bert").toStdString() << " / " << b.lastState("Anna").toStdString();
    }

    const QString permanent = QStringLiteral("HFXLineStatePermanent");
    a.send("permanent Bert");
    ASSERT_TRUE(waitState(b, "Anna", "HFXLineStateReceivedPermanentRequest"));
    b.send("permanent Anna");
    ASSERT_TRUE(both(permanent));
    ASSERT_TRUE(saved(b, permanent));
    b.kill();
    ASSERT_TRUE(b.start());
    EXPECT_TRUE(both(permanent)) << a.lastState("Bert").toStdString() << " / " << b.lastState("Anna").toStdString();
    EXPECT_TRUE(hearsTone(waitStats(b, "Anna", [](const QJsonObject& s) { return hearsTone(s, 1000); }), 1000));
}

// The control link of a permanent line cut for 12 s (voice still flows), longer than the
// keep-alive time-out: both ways (both sides fall to Standby), then only what comes in to Anna
// (only she times out). Both sides come back to Permanent either way.
TEST_F(Peers, APermanentLineComesBackAfterItsControlLinkWasCut)
{
    if (!haveNft())
        GTEST_SKIP() << "needs nft (nftables) for the cut";
    ASSERT_TRUE(makeLab(QStringLiteral("kc"), 2)) << m_lab->error().toStdString();
    PeerProcess& a = addPeer(0, QStringLiteral("Anna"), 1000);
    PeerProcess& b = addPeer(1, QStringLiteral("Bert"), 600);
    permanentPair(a, b);
    if (HasFatalFailure())
        return;
    const struct {
        const char* what;
        const char* rules;
        bool bertTimesOut;
    } cuts[] = {
        {"both ways",
         "table inet hfxfault {\n"
         " chain in { type filter hook input priority 0; meta l4proto tcp drop; }\n"
         " chain out { type filter hook output priority 0; meta l4proto tcp drop; }\n"
         "}\n",
         true},
        {"into Anna only", "table inet hfxfault {\n chain in { type filter hook input priority 0; meta l4proto tcp drop; }\n}\n", false},
    };
    const auto standby = [](const QJsonObject& o) { return o.contains("event") && o.value("state") == kStandby; };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.what);
        const size_t markA = a.events().size(), markB = b.events().size();
        QDeadlineTimer twelve(12000);
        ASSERT_TRUE(nft(0, QString::fromLatin1(cut.rules)));
        EXPECT_TRUE(a.waitFor(standby, kWait, markA));
        if (cut.bertTimesOut) {
            EXPECT_TRUE(b.waitFor(standby, kWait, markB));
        }
        spinEvents([&] { return twelve.hasExpired(); }, 12000);
        ASSERT_TRUE(nft(0, QString()));
        permanentWithVoiceBothWays(a, 1000, b, 600);
    }
}

// 30 % of the packets lost both ways for 30 s: the permanent line stays or comes back.
TEST_F(Peers, APermanentLineSurvivesHeavyLoss)
{
    if (!haveNft())
        GTEST_SKIP() << "needs nft (nftables) for the loss";
    ASSERT_TRUE(makeLab(QStringLiteral("kl"), 2)) << m_lab->error().toStdString();
    PeerProcess& a = addPeer(0, QStringLiteral("Anna"), 1000);
    PeerProcess& b = addPeer(1, QStringLiteral("Bert"), 600);
    permanentPair(a, b);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(nft(0, QStringLiteral("table inet hfxfault {\n"
                                      " chain in { type filter hook input priority 0; iifname \"eth0\" numgen random mod 100 < 30 drop; }\n"
                                      " chain out { type filter hook output priority 0; oifname \"eth0\" numgen random mod 100 < 30 drop; }\n"
                                      "}\n")));
    const double concealedBefore = a.stats("Bert")->value("concealed").toDouble();
    spinEvents([] { return false; }, 30000);
    // The loss shows on Anna's line: frames made up for the lost ones.
    EXPECT_GT(a.stats("Bert")->value("concealed").toDouble(), concealedBefore);
    ASSERT_TRUE(nft(0, QString()));
    permanentWithVoiceBothWays(a, 1000, b, 600);
}

// Two lines talking at once: each line's stats are of what that line played.
TEST_F(Peers, StatsArePerLine)
{
    ASSERT_TRUE(makeLab(QStringLiteral("sp"), 3)) << m_lab->error().toStdString();
    PeerProcess& a = addPeer(0, QStringLiteral("Anna"), 1000);
    PeerProcess& b = addPeer(1, QStringLiteral("Bert"), 600);
    PeerProcess& c = addPeer(2, QStringLiteral("Cora"), 400);
    for (PeerProcess* talker : {&a, &b}) {
        ASSERT_TRUE(waitState(*talker, "Cora", kAvailable));
        talker->send("authorize Cora");
        ASSERT_TRUE(waitState(c, talker->name(), "HFXLineStateReceivedAuthorizationRequest"));
        c.send("accept " + talker->name());
        ASSERT_TRUE(waitState(*talker, "Cora", kStandby));
    }
    a.send("ptt Cora on");
    b.send("ptt Cora on");
    QJsonObject fromA, fromB;
    EXPECT_TRUE(spinEvents([&] {
        fromA = *c.stats("Anna");
        fromB = *c.stats("Bert");
        return hearsTone(fromA, 1000) && hearsTone(fromB, 600);
    }, kWait)) << QJsonDocument(fromA).toJson().toStdString() << QJsonDocument(fromB).toJson().toStdString();
    for (const QJsonObject* s : {&fromA, &fromB})
        EXPECT_TRUE(s->contains("concealed") && s->contains("lateLost"));
    // One line stops: its level falls, the other's stays.
    a.send("ptt Cora off");
    EXPECT_TRUE(spinEvents([&] {
        fromA = *c.stats("Anna");
        fromB = *c.stats("Bert");
        return fromA.value("rms").toDouble() < 0.01 && hearsTone(fromB, 600);
    }, kWait)) << QJsonDocument(fromA).toJson().toStdString() << QJsonDocument(fromB).toJson().toStdString();
    b.send("ptt Cora off");
}

TEST_F(Peers, PhoneLineLimitOfSix)
{
    ASSERT_TRUE(makeLab(QStringLiteral("el"), 8)) << m_lab->error().toStdString();
    PeerProcess& a = addPeer(0, QStringLiteral("Phone"), 1000, true);
    std::vector<PeerProcess*> others;
    for (int i = 1; i < 8; ++i)
        others.push_back(&addPeer(i, QStringLiteral("P%1").arg(i)));
    for (PeerProcess* o : others)
        ASSERT_TRUE(waitState(a, o->name(), kAvailable)) << o->name().toStdString();
    for (PeerProcess* o : others)
        a.send("authorize " + o->name());
    // Six requests go out; the seventh is refused at the limit and sends nothing.
    int requested = 0;
    ASSERT_TRUE(spinEvents([&] {
        requested = 0;
        for (PeerProcess* o : others)
            requested += o->lastState("Phone") == "HFXLineStateReceivedAuthorizationRequest";
        return requested == 6;
    }, kWait));
    for (PeerProcess* o : others)
        if (o->lastState("Phone") == "HFXLineStateReceivedAuthorizationRequest")
            o->send("accept Phone");
    int standby = 0, available = 0;
    EXPECT_TRUE(spinEvents([&] {
        standby = available = 0;
        for (PeerProcess* o : others) {
            standby += a.lastState(o->name()) == kStandby;
            available += a.lastState(o->name()) == kAvailable;
        }
        return standby == 6 && available == 1;
    }, kWait)) << standby << " in Standby, " << available << " Available";
}

TEST_F(Peers, ForeignHostChangesNothing)
{
    ASSERT_TRUE(makeLab(QStringLiteral("ef"), 3)) << m_lab->error().toStdString();
    PeerProcess& a = addPeer(0, QStringLiteral("Anna"), 1000);
    PeerProcess& b = addPeer(1, QStringLiteral("Bert"), 600);
    ASSERT_TRUE(waitState(b, "Anna", kAvailable));
    ASSERT_TRUE(waitState(a, "Bert", kAvailable));
    a.send("authorize Bert");
    ASSERT_TRUE(waitState(b, "Anna", "HFXLineStateReceivedAuthorizationRequest"));
    b.send("accept Anna");
    ASSERT_TRUE(waitState(b, "Anna", kStandby));

    const auto before = b.lines();
    ASSERT_TRUE(before && before->size() == 1);
    const QString annaId = (*before)[0].value("deviceId").toString();
    const quint16 voicePort = quint16((*before)[0].value("voicePort").toInt());
    ASSERT_NE(voicePort, 0);
    const auto started = b.waitFor([](const QJsonObject& o) { return o.value("event") == "started"; }, kWait);
    ASSERT_TRUE(started);
    const quint16 bListener = quint16(started->value("listenerPort").toInt());
    const double packetsBefore = b.stats("Anna")->value("packets").toDouble();

    // The foreign host: RTP-like datagrams to B's voice port, a hello with A's device id on B's
    // listener, and an announcement of A's device id with another port.
    std::shared_ptr<hfx::UdpSocket> udp;
    std::shared_ptr<hfx::TcpSocket> tcp;
    {
        hfx::test::CNetnsEnter inside(m_lab->peer(2));
        ASSERT_TRUE(inside.ok());
        udp = hfx::UdpSocket::create();
        ASSERT_TRUE(udp->bind(0));
        tcp = hfx::TcpSocket::create();
        ASSERT_TRUE(tcp->connectToHost(m_lab->address(1), bListener));
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        QByteArray rtp(12 + 100, '\0');
        rtp[0] = char(0x80);
        rtp[1] = char(96);
        rtp[2] = char(i >> 8);
        rtp[3] = char(i);
        for (int k = 4; k < rtp.size(); ++k)
            rtp[k] = char(rng());
        udp->send(rtp, m_lab->address(1), voicePort);
    }
    QJsonObject hello{{"action", "hello"}, {"deviceId", annaId}, {"name", "Mallory"}, {"role", ""},
                      {"voicePort", 40000}, {"controlPort", 40001}, {"capabilities", QJsonArray{"ptt", "permanent"}},
                      {"type", "client"}, {"platform", "iOS-iPad"}, {"protocol", 2}};
    tcp->write(QJsonDocument(hello).toJson(QJsonDocument::Compact) + "\r\n");
    QByteArray claim = QUuid::fromString(annaId).toRfc4122();
    claim.append(char(0x9c)).append(char(0x41));
    udp->send(claim, QStringLiteral("226.1.1.1"), 5055);
    spinEvents([] { return false; }, 2000);

    const auto after = b.lines();
    ASSERT_TRUE(after && after->size() == 1);
    EXPECT_EQ((*after)[0].value("line").toString(), "Anna");
    EXPECT_EQ((*after)[0].value("state").toString(), kStandby);
    EXPECT_EQ((*after)[0].value("voicePort").toInt(), voicePort) << "the line was not replaced";
    const QJsonObject s = *b.stats("Anna");
    EXPECT_EQ(s.value("packets").toDouble(), packetsBefore);
    EXPECT_LT(s.value("rms").toDouble(), 0.01);

    // The real peer still talks on the line.
    a.send("ptt Bert on");
    EXPECT_TRUE(hearsTone(waitStats(b, "Anna", [](const QJsonObject& st) { return hearsTone(st, 1000); }), 1000));
    a.send("ptt Bert off");
}

// Disabled for now: on a loaded machine some runs end with a pair of peers that never form their
// line (seen at the simultaneous start of ten peers and after restarts). Run it with
// --gtest_also_run_disabled_tests while that is being found.
TEST_F(Peers, ChurnEndsWithOneLinePerLivePeer)
{
    constexpr int kPeers = 10;
    constexpr int kRounds = 20;
    constexpr int kSurvivors = 3; // never killed
    ASSERT_TRUE(makeLab(QStringLiteral("ec"), kPeers)) << m_lab->error().toStdString();
    std::vector<PeerProcess*> all;
    for (int i = 0; i < kPeers; ++i)
        all.push_back(&addPeer(i, QStringLiteral("C%1").arg(i), 400 + 100 * i));
    ASSERT_TRUE(spinEvents([&] { return oneLineEach(all); }, 3 * kWait)) << describeLines(all);
    // One replacement first (it starts what a replacement uses once, such as the tracker's
    // threads), then the counts to compare with at the end.
    all[kPeers - 1]->kill();
    ASSERT_TRUE(all[kPeers - 1]->start());
    ASSERT_TRUE(spinEvents([&] { return oneLineEach(all); }, 3 * kWait)) << describeLines(all);
    spinEvents([] { return false; }, 1000);
    std::vector<int> threads, fds;
    std::vector<QString> threadNames;
    for (int i = 0; i < kSurvivors; ++i) {
        threadNames.push_back(all[i]->threadNames());
        threads.push_back(all[i]->threadCount());
        fds.push_back(all[i]->fdCount());
    }

    std::mt19937 rng(20261226);
    for (int round = 0; round < kRounds; ++round) {
        std::uniform_int_distribution<int> pick(kSurvivors, kPeers - 1);
        std::uniform_int_distribution<int> howMany(1, 2);
        std::uniform_int_distribution<int> pause(100, 600);
        const int n = howMany(rng);
        std::vector<int> victims;
        for (int k = 0; k < n; ++k)
            victims.push_back(pick(rng));
        for (int v : victims)
            all[v]->kill();
        for (int v : victims) {
            if (!all[v]->running()) {
                ASSERT_TRUE(all[v]->start());
            }
        }
        const int ms = pause(rng);
        spinEvents([] { return false; }, ms);
    }
    EXPECT_TRUE(spinEvents([&] { return oneLineEach(all); }, kWait)) << describeLines(all);
    // Replaced lines are gone with their threads and descriptors.
    for (int i = 0; i < kSurvivors; ++i) {
        SCOPED_TRACE(all[i]->name().toStdString());
        EXPECT_TRUE(spinEvents([&] { return all[i]->threadCount() <= threads[i] + 2 && all[i]->fdCount() <= fds[i] + 4; }, kWait))
            << "threads " << threads[i] << " -> " << all[i]->threadCount() << ", fds " << fds[i] << " -> " << all[i]->fdCount() << "\n"
            << threadNames[i].toStdString() << "\n" << all[i]->threadNames().toStdString();
    }
}

TEST_F(Peers, FortyPeersAllListEachOther)
{
    // 39 peers started together, then one more: the newcomer is answered and connected to by
    // all of them at once, many more connections than a peer takes before their hellos. Refused
    // and failed connections are tried again, and no pair ends with a line on one side only.
    constexpr int kPeers = 40;
    ASSERT_TRUE(makeLab(QStringLiteral("e40"), kPeers)) << m_lab->error().toStdString();
    std::vector<PeerProcess*> all;
    for (int i = 0; i < kPeers - 1; ++i)
        all.push_back(&addPeer(i, QStringLiteral("P%1").arg(i), 300 + 50 * i));
    ASSERT_TRUE(spinEvents([&] { return oneLineEach(all); }, 2 * kWait)) << describeLines(all);
    all.push_back(&addPeer(kPeers - 1, QStringLiteral("P%1").arg(kPeers - 1), 250));
    EXPECT_TRUE(spinEvents([&] { return oneLineEach(all); }, 2 * kWait)) << describeLines(all);
}

} // namespace
