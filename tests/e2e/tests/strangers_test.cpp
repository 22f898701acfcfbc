// Whole-system tests against a stranger on the LAN: two honest hfxpeers (Anna, Bert) keep a
// permanent line while hfxstranger, in a third namespace on the same bridge, replays one attack on
// Bert. Per attack: the honest voice comes back (packets rising, at their tones), no datagram of
// it reaches the stranger, the saved files are not changed, Bert's threads, descriptors and memory
// return to their level, his log grows by less than a megabyte, and a restarted Anna forms her
// line again. Each test prints its figures (a line starting "figures:") so that a run before and
// after a change can be compared. Root only.
#include <hfxtest/peerprocess.h>

#include <hfxtest/netns.h>
#include <hfxtest/qtprint.h>

#include <gtest/gtest.h>

#include <functional>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

#include <unistd.h>

#include <cmath>
#include <cstdio>

using hfx::test::PeerProcess;
using hfx::test::spinEvents;

namespace {

// Under AddressSanitizer freed memory stays in its quarantine and caches: a peer's RSS tells
// nothing about what it keeps, so memory is compared only in the other builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRssMeaningful = false;
#else
constexpr bool kRssMeaningful = true;
#endif
#else
constexpr bool kRssMeaningful = true;
#endif

constexpr int kWait = 60000;   // for set-up steps: loaded machine, sanitizer builds
constexpr int kBack = 30000;   // for what must come back after an attack (the goal is 5 s; measured)
const QString kPermanent = QStringLiteral("HFXLineStatePermanent");

// What one process costs, from /proc.
struct Cost {
    int threads = 0;
    int fds = 0;
    long rssKb = 0;
    double cpuSeconds = 0;
};

Cost costOf(const PeerProcess& p)
{
    Cost c;
    c.threads = p.threadCount();
    c.fds = p.fdCount();
    QFile status(QStringLiteral("/proc/%1/status").arg(p.pid()));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("VmRSS:"))
                c.rssKb = l.mid(6).trimmed().split(' ').value(0).toLong();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(p.pid()));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The fields after the command name (which may hold spaces): utime and stime are 14 and 15.
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)
            c.cpuSeconds = double(f[11].toLongLong() + f[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    }
    return c;
}

QString savedLines(const PeerProcess& p)
{
    QFile file(p.home() + QStringLiteral("/config/defaults.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each saved line is an archived object, its bytes in "$data". When it was saved is left out:
    // a restarted peer saves the same state again, at a new time.
    QByteArray lines;
    for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).object().value("persistentResurrectionState").toArray()) {
        QJsonObject saved = QJsonDocument::fromJson(QByteArray::fromBase64(v.toObject().value("$data").toString().toLatin1())).object();
        saved.remove(QStringLiteral("dateTimeSaved"));
        lines += QJsonDocument(saved).toJson(QJsonDocument::Compact) + '\n';
    }
    return QString::fromUtf8(lines);
}

// The soft limit of open descriptors of the process (from /proc), -1 when not known.
int softOpenFileLimit(const PeerProcess& p)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(p.pid()));
    if (limits.open(QIODevice::ReadOnly))
        for (const QByteArray& l : limits.readAll().split('\n'))
            if (l.startsWith("Max open files"))
                return l.mid(14).simplified().split(' ').value(0).toInt();
    return -1;
}

qint64 logBytes(const PeerProcess& p)
{
    return QFileInfo(p.home() + QStringLiteral("/hfxpeer.log")).size();
}

// The TCP connections of the process's namespace that are established with `peer` (from
// /proc/PID/net/tcp), as "local port>remote port".
QSet<QString> linksWith(const PeerProcess& p, const QString& peer)
{
    QSet<QString> links;
    QFile tcp(QStringLiteral("/proc/%1/net/tcp").arg(p.pid()));
    if (!tcp.open(QIODevice::ReadOnly))
        return links;
    const QList<QByteArray> rows = tcp.readAll().split('\n');
    for (qsizetype i = 1; i < rows.size(); ++i) {
        // sl local_address rem_address st ...; addresses as hex IP:port, the IP in host byte order.
        const QList<QByteArray> f = rows[i].simplified().split(' ');
        if (f.size() < 4 || f[3] != "01")
            continue;
        const QList<QByteArray> remote = f[2].split(':');
        if (remote.size() != 2)
            continue;
        const quint32 ip = remote[0].toUInt(nullptr, 16);
        const QString remoteIp = QStringLiteral("%1.%2.%3.%4").arg(ip & 0xff).arg((ip >> 8) & 0xff).arg((ip >> 16) & 0xff).arg(ip >> 24);
        if (remoteIp == peer)
            links.insert(QStringLiteral("%1>%2").arg(f[1].split(':').value(1).toUInt(nullptr, 16)).arg(remote[1].toUInt(nullptr, 16)));
    }
    return links;
}

bool hearsTone(const QJsonObject& s, double hz)
{
    return s.value("packets").toDouble() > 0 && std::abs(s.value("hz").toDouble() - hz) <= 30 && s.value("rms").toDouble() > 0.01;
}

class Strangers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hfx::test::isRoot())
            GTEST_SKIP() << "needs root to create network namespaces";
        // Anna, Bert, the stranger, and room for a peer that comes new.
        m_lab = std::make_unique<hfx::test::CNetnsLab>(QStringLiteral("st"), 4, QStringLiteral("10.231.61"));
        ASSERT_TRUE(m_lab->ok()) << m_lab->error().toStdString();
        for (int i = 0; i < 2; ++i) {
            m_homes.push_back(std::make_unique<QTemporaryDir>());
            if (qEnvironmentVariableIsSet("HFX_KEEP_HOMES"))
                m_homes.back()->setAutoRemove(false);
        }
        m_anna = std::make_unique<PeerProcess>(PeerProcess::Options {QStringLiteral(HFXPEER_PROGRAM), m_lab->peer(0),
                                                                    QStringLiteral("Anna"), m_homes[0]->path(), 1000});
        m_bert = std::make_unique<PeerProcess>(PeerProcess::Options {QStringLiteral(HFXPEER_PROGRAM), m_lab->peer(1),
                                                                    QStringLiteral("Bert"), m_homes[1]->path(), 600});
    }

    void TearDown() override
    {
        m_newcomer.reset();
        m_anna.reset();
        m_bert.reset();
        m_lab.reset();
    }

    // Anna and Bert on a permanent line that carries both tones, saved on both sides.
    void formPermanentLine()
    {
        ASSERT_TRUE(m_anna->start() && m_bert->start());
        ASSERT_TRUE(waitState(*m_bert, "Anna", "HFXLineStateAvailable"));
        ASSERT_TRUE(waitState(*m_anna, "Bert", "HFXLineStateAvailable"));
        m_anna->send("authorize Bert");
        ASSERT_TRUE(waitState(*m_bert, "Anna", "HFXLineStateReceivedAuthorizationRequest"));
        m_bert->send("accept Anna");
        ASSERT_TRUE(waitState(*m_anna, "Bert", "HFXLineStateStandby"));
        ASSERT_NO_FATAL_FAILURE(askAndAcceptPermanent());
        ASSERT_TRUE(voiceFlows(kWait)) << "no voice on the permanent line";
        ASSERT_TRUE(spinEvents([&] {
            return savedLines(*m_anna).contains(kPermanent) && savedLines(*m_bert).contains(kPermanent);
        }, kWait)) << "the permanent line is not saved";
    }

    // Anna asks for the permanent line, Bert accepts: both hold it.
    void askAndAcceptPermanent()
    {
        m_anna->send("permanent Bert");
        ASSERT_TRUE(waitState(*m_bert, "Anna", "HFXLineStateReceivedPermanentRequest"));
        m_bert->send("permanent Anna");
        ASSERT_TRUE(waitState(*m_anna, "Bert", kPermanent) && waitState(*m_bert, "Anna", kPermanent));
    }

    static bool waitState(PeerProcess& peer, const QString& line, const QString& state, int ms = kWait)
    {
        return spinEvents([&] { return peer.lastState(line) == state; }, ms);
    }

    // Both directions carry their tone with the packet count rising; false after `ms`.
    bool voiceFlows(int ms)
    {
        double fromAnna = -1, fromBert = -1;
        bool annaHeard = false, bertHeard = false;
        return spinEvents([&] {
            if (!bertHeard) {
                const auto s = m_bert->stats("Anna", 5000);
                const double p = s ? s->value("packets").toDouble() : -1;
                bertHeard = s && fromAnna >= 0 && p > fromAnna && hearsTone(*s, 1000);
                if (s && p >= 0 && fromAnna < 0)
                    fromAnna = p;
            }
            if (!annaHeard) {
                const auto s = m_anna->stats("Bert", 5000);
                const double p = s ? s->value("packets").toDouble() : -1;
                annaHeard = s && fromBert >= 0 && p > fromBert && hearsTone(*s, 600);
                if (s && p >= 0 && fromBert < 0)
                    fromBert = p;
            }
            if (!(annaHeard && bertHeard))
                spinEvents([] { return false; }, 100);
            return annaHeard && bertHeard;
        }, ms);
    }

    // Bert's started event: its listener port.
    quint16 bertListener()
    {
        const auto started = m_bert->waitFor([](const QJsonObject& o) { return o.value("event") == "started"; }, kWait);
        return started ? quint16(started->value("listenerPort").toInt()) : 0;
    }

    quint16 annaListener()
    {
        const auto started = m_anna->waitFor([](const QJsonObject& o) { return o.value("event") == "started"; }, kWait);
        return started ? quint16(started->value("listenerPort").toInt()) : 0;
    }

    QString annaId()
    {
        const auto started = m_anna->waitFor([](const QJsonObject& o) { return o.value("event") == "started"; }, kWait);
        return started ? started->value("deviceId").toString() : QString();
    }

    // A peer never heard before, started in the fourth namespace with a home of its own: how long
    // from its start until Bert lists it (-1: not within kBack). It is stopped again.
    qint64 newPeerListedMs(const QString& name)
    {
        m_homes.push_back(std::make_unique<QTemporaryDir>());
        m_newcomer = std::make_unique<PeerProcess>(PeerProcess::Options {QStringLiteral(HFXPEER_PROGRAM), m_lab->peer(3), name,
                                                                         m_homes.back()->path(), 800});
        QElapsedTimer t;
        t.start();
        if (!m_newcomer->start())
            return -1;
        const bool listed = spinEvents([&] { return !m_bert->lastState(name).isEmpty(); }, kBack);
        const qint64 ms = listed ? t.elapsed() : -1;
        m_newcomer->kill();
        return ms;
    }

    // The voice port of Bert's line to Anna.
    quint16 bertVoicePort()
    {
        if (const auto lines = m_bert->lines())
            for (const auto& l : *lines)
                if (l.value("line").toString() == "Anna")
                    return quint16(l.value("voicePort").toInt());
        return 0;
    }

    // Anna started again while her line is in Standby: the voice port of Bert's new line to her
    // (0 when it does not come back within kWait).
    quint16 restartAnnaInStandby()
    {
        const quint16 old = bertVoicePort();
        m_anna->kill();
        if (!m_anna->start())
            return 0;
        quint16 port = 0;
        spinEvents([&] {
            port = m_bert->lastState("Anna") == "HFXLineStateStandby" ? bertVoicePort() : 0;
            return port != 0 && port != old && m_anna->lastState("Bert") == "HFXLineStateStandby";
        }, kWait);
        return port != old ? port : 0;
    }

    // Datagrams from Anna's address that Bert's line to her took or refused as another stream.
    double bertHandledFromAnna()
    {
        const auto s = m_bert->stats("Anna", 5000);
        return s ? s->value("packets").toDouble() + s->value("refused").toDouble() : 0;
    }

    // Starts one attack from the stranger's namespace against Bert; null when it does not start.
    std::unique_ptr<QProcess> startAttack(const QStringList& args)
    {
        auto stranger = std::make_unique<QProcess>();
        stranger->setProcessChannelMode(QProcess::SeparateChannels);
        stranger->setStandardErrorFile(m_homes[1]->filePath(QStringLiteral("hfxstranger.log")), QIODevice::Append);
        stranger->start(QStringLiteral("ip"), QStringList {"netns", "exec", m_lab->peer(2), QStringLiteral(HFXSTRANGER_PROGRAM)}
                                                  << args << QStringList {"--victim", m_lab->address(1), "--victim-listener",
                                                                          QString::number(m_listener)});
        if (!stranger->waitForStarted(30000))
            return nullptr;
        return stranger;
    }

    // Runs one attack from the stranger's namespace against Bert; `during` is called about every
    // half second while it runs. The stranger's report, or an empty object.
    QJsonObject attack(const QStringList& args, const std::function<void()>& during = {})
    {
        const auto stranger = startAttack(args);
        return stranger ? finishAttack(*stranger, during) : QJsonObject();
    }

    // A started spoof-stream attack: true once its stream goes out.
    static bool streaming(QProcess& stranger)
    {
        QByteArray out;
        return spinEvents([&] {
            out += stranger.readAllStandardOutput();
            return out.contains("\"streaming\"") || stranger.state() == QProcess::NotRunning;
        }, kWait) && out.contains("\"streaming\"");
    }

    // Waits for a started attack to end (calling `during` as attack does); its report.
    QJsonObject finishAttack(QProcess& stranger, const std::function<void()>& during = {})
    {
        QElapsedTimer sinceDuring;
        sinceDuring.start();
        spinEvents([&] {
            if (during && sinceDuring.elapsed() >= 500) {
                during();
                sinceDuring.restart();
            }
            return stranger.state() == QProcess::NotRunning;
        }, 120000);
        if (stranger.state() != QProcess::NotRunning) {
            stranger.kill();
            stranger.waitForFinished(30000);
        }
        const QList<QByteArray> out = stranger.readAllStandardOutput().trimmed().split('\n');
        return QJsonDocument::fromJson(out.last()).object();
    }

    // Anna's voice at Bert over `ms`: what reached his receiver against what she sent, per second,
    // with Bert's CPU, and the samples that played her tone or the stranger's (2.5 kHz).
    struct Window {
        double received = 0, sent = 0, seconds = 0, cpu = 0;
        int samples = 0, annaHeard = 0, strangerTone = 0;
        double share() const { return sent > 0 ? received / sent : 0; }
        double perSecond() const { return seconds > 0 ? received / seconds : 0; }
    };
    Window voiceWindow(int ms)
    {
        Window w;
        const auto count = [&](double& received, double& sent) {
            const auto heard = m_bert->stats("Anna", 5000);
            const auto own = m_anna->stats("Bert", 5000);
            received = heard ? heard->value("packets").toDouble() : -1;
            sent = own ? own->value("sent").toDouble() : -1;
            return heard;
        };
        double received0 = 0, sent0 = 0;
        count(received0, sent0);
        const double cpu0 = costOf(*m_bert).cpuSeconds;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            spinEvents([] { return false; }, 250);
            if (const auto s = m_bert->stats("Anna", 5000)) {
                ++w.samples;
                w.annaHeard += hearsTone(*s, 1000);
                w.strangerTone += std::abs(s->value("hz").toDouble() - 2500) <= 30;
            }
        }
        double received1 = 0, sent1 = 0;
        count(received1, sent1);
        w.seconds = double(t.elapsed()) / 1000;
        w.cpu = (costOf(*m_bert).cpuSeconds - cpu0) / w.seconds;
        w.received = received1 - received0;
        w.sent = sent1 - sent0;
        return w;
    }

    static void printWindow(const char* attack, const char* when, const Window& w)
    {
        std::printf("figures: attack=%s %s honestPerSecond %.1f share %.2f cpu %.0f%% annaHeard %d strangerTone %d of %d\n",
                    attack, when, w.perSecond(), w.share(), 100 * w.cpu, w.annaHeard, w.strangerTone, w.samples);
        std::fflush(stdout);
    }

    // Anna's three push-to-talks to Bert: how many he heard is added to `heard`, the stranger's
    // tone to `strangerTone`. `whileTalking` runs in each talk once Bert was listened to.
    void pushToTalksHeard(int& heard, int& strangerTone, const std::function<void(int talk)>& whileTalking = {})
    {
        for (int i = 0; i < 3; ++i) {
            m_anna->send("ptt Bert on");
            ASSERT_TRUE(waitState(*m_bert, "Anna", "HFXLineStateReceivingPushToTalk"));
            heard += bertHearsAnna(kBack, strangerTone);
            if (whileTalking)
                whileTalking(i);
            m_anna->send("ptt Bert off");
            ASSERT_TRUE(waitState(*m_bert, "Anna", "HFXLineStateStandby"));
        }
    }

    // Bert plays Anna's tone with packets rising within `ms`; every sample of his line to her
    // that played the stranger's tone is counted in strangerTone. The tone is what was played over
    // the last half second: it counts only from a sample taken after that much time.
    bool bertHearsAnna(int ms, int& strangerTone)
    {
        double first = -1;
        QElapsedTimer sinceFirst;
        return spinEvents([&] {
            const auto s = m_bert->stats("Anna", 5000);
            if (!s)
                return false;
            strangerTone += std::abs(s->value("hz").toDouble() - 2500) <= 30;
            const double p = s->value("packets").toDouble();
            if (first < 0 || p < first) {
                first = p;
                sinceFirst.start();
                return false;
            }
            if (p > first && sinceFirst.elapsed() >= 700 && hearsTone(*s, 1000))
                return true;
            spinEvents([] { return false; }, 100);
            return false;
        }, ms);
    }

    // Everything checked after an attack; the figures printed.
    void checkAfter(const char* name, const QJsonObject& report, bool restartAnna = true)
    {
        const Cost after = costOf(*m_bert);
        QElapsedTimer t;
        t.start();
        const bool back = voiceFlows(kBack);
        const qint64 voiceBackMs = back ? t.elapsed() : -1;
        EXPECT_TRUE(back) << "the honest voice is not back after the attack";
        EXPECT_FALSE(report.isEmpty()) << "the stranger did not report";
        EXPECT_TRUE(report.value("voiceBound").toBool()) << "the stranger could not count voice";
        EXPECT_EQ(report.value("voiceDatagrams").toInt(), 0) << "honest voice reached the stranger";
        EXPECT_EQ(savedLines(*m_anna), m_savedAnna) << "Anna's saved lines changed";
        EXPECT_EQ(savedLines(*m_bert), m_savedBert) << "Bert's saved lines changed";

        // Idle cost right after, then back to the level of before.
        const double cpu0 = costOf(*m_bert).cpuSeconds;
        spinEvents([] { return false; }, 3000);
        const double idleCpu = (costOf(*m_bert).cpuSeconds - cpu0) / 3.0;
        Cost settled;
        const bool level = spinEvents([&] {
            settled = costOf(*m_bert);
            return settled.threads <= m_before.threads + 2 && settled.fds <= m_before.fds + 4
                && (!kRssMeaningful || settled.rssKb <= m_before.rssKb + 32 * 1024);
        }, kBack);
        EXPECT_TRUE(level) << "threads " << m_before.threads << " -> " << settled.threads << ", fds " << m_before.fds << " -> "
                           << settled.fds << ", RSS " << m_before.rssKb << " -> " << settled.rssKb << " kB\n"
                           << m_bert->threadNames().toStdString();

        qint64 comeBackMs = -1;
        if (restartAnna) {
            m_anna->kill();
            ASSERT_TRUE(m_anna->start());
            t.restart();
            const bool formed = spinEvents([&] { return m_anna->lastState("Bert") == kPermanent && m_bert->lastState("Anna") == kPermanent; }, kBack);
            comeBackMs = formed ? t.elapsed() : -1;
            EXPECT_TRUE(formed) << "a restarted Anna does not form her line: " << m_anna->lastState("Bert").toStdString() << " / "
                                << m_bert->lastState("Anna").toStdString();
            EXPECT_TRUE(formed && voiceFlows(kBack)) << "no voice after Anna's restart";
        }
        // Whatever the attack, Bert's log took no more than a few lines of each kind.
        const qint64 logGrew = logBytes(*m_bert) - m_logBefore;
        EXPECT_LT(logGrew, 1024 * 1024) << "the log grew by " << logGrew << " bytes";
        std::printf("figures: attack=%s stranger=%s\n"
                    "figures: attack=%s threads %d -> %d (settled %d) fds %d -> %d (settled %d) rssKB %ld -> %ld (settled %ld) "
                    "cpuDuring %.2f s idleCpu %.0f%% (before %.0f%%) logBytes %lld voiceBackMs %lld comeBackMs %lld\n",
                    name, QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), name, m_before.threads,
                    after.threads, settled.threads, m_before.fds, after.fds, settled.fds, m_before.rssKb, after.rssKb,
                    settled.rssKb, after.cpuSeconds - m_before.cpuSeconds, 100 * idleCpu, 100 * m_idleCpuBefore,
                    (long long)logGrew, (long long)voiceBackMs, (long long)comeBackMs);
        std::fflush(stdout);
    }

    // The level before an attack (after a moment of quiet), and the saved files.
    void measureBefore()
    {
        m_listener = bertListener();
        ASSERT_NE(m_listener, 0);
        spinEvents([] { return false; }, 1000);
        const double cpu0 = costOf(*m_bert).cpuSeconds;
        spinEvents([] { return false; }, 3000);
        m_before = costOf(*m_bert);
        m_idleCpuBefore = (m_before.cpuSeconds - cpu0) / 3.0;
        m_logBefore = logBytes(*m_bert);
        m_savedAnna = savedLines(*m_anna);
        m_savedBert = savedLines(*m_bert);
    }

    std::unique_ptr<hfx::test::CNetnsLab> m_lab;
    std::vector<std::unique_ptr<QTemporaryDir>> m_homes;
    std::unique_ptr<PeerProcess> m_anna, m_bert, m_newcomer;
    quint16 m_listener = 0;
    Cost m_before;
    double m_idleCpuBefore = 0;
    qint64 m_logBefore = 0;
    QString m_savedAnna, m_savedBert;
};

// Anna is away when Bert starts; a stranger announces her device id first and answers the
// control link with hello, add and addPermanent. Bert must send it no voice.
TEST_F(Strangers, ImpostorOfAnAuthorizedPeerBeforeItIsHeard)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    // The level to come back to is Bert's with his line to Anna, measured before both go away.
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const Cost withLine = m_before;
    const QString id = annaId();
    m_anna->kill();
    m_bert->kill();
    ASSERT_TRUE(m_bert->start());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    m_before.threads = withLine.threads;
    m_before.fds = withLine.fds;
    m_before.rssKb = std::max(m_before.rssKb, withLine.rssKb);
    const QJsonObject report = attack({"impostor", "--peer-id", id, "--seconds", "8"});
    // Anna comes back first: the voice is checked on her line.
    ASSERT_TRUE(m_anna->start());
    checkAfter("impostor", report, false);
    EXPECT_TRUE(m_anna->lastState("Bert") == kPermanent && m_bert->lastState("Anna") == kPermanent);
}

// Announcements of Anna's id with another port, forged from her address.
TEST_F(Strangers, SpoofedAnnouncementFromThePeersAddress)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const QJsonObject report = attack({"spoof-announce", "--peer", m_lab->address(0), "--peer-id", annaId()});
    checkAfter("spoof-announce", report);
}

// Announcements of one new id, the port changing each time, from the stranger's address: 160 of
// them (64 were seen to block the main thread for seconds; 160 outlast the keep-alive watch).
TEST_F(Strangers, BurstOfOneIdWithChangingPorts)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    // The main thread must keep answering: the longest wait for a command's answer during the burst.
    qint64 longest = 0;
    const QJsonObject report = attack({"burst", "--count", "160"}, [&] {
        QElapsedTimer t;
        t.start();
        m_bert->lines(kWait);
        longest = std::max(longest, t.elapsed());
    });
    spinEvents([] { return false; }, 2000);
    QElapsedTimer t;
    t.start();
    m_bert->lines(kWait);
    longest = std::max(longest, t.elapsed());
    std::printf("figures: attack=burst longestAnswerMs %lld\n", (long long)longest);
    EXPECT_EQ(m_bert->lastState("Anna"), kPermanent);
    checkAfter("burst", report);
}

// RTP forged from Anna's address to Bert's voice port: garbage, then a 2.5 kHz tone. Bert keeps
// playing Anna's 1 kHz and never the stranger's tone.
TEST_F(Strangers, SpoofedVoiceFromThePeersAddress)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const quint16 port = bertVoicePort();
    ASSERT_NE(port, 0);
    int strangerTone = 0, annaSilent = 0, samples = 0;
    const QJsonObject report = attack({"spoof-rtp", "--peer", m_lab->address(0), "--victim-voice", QString::number(port), "--seconds", "6"},
                                      [&] {
                                          if (const auto s = m_bert->stats("Anna", 5000)) {
                                              ++samples;
                                              strangerTone += std::abs(s->value("hz").toDouble() - 2500) <= 30;
                                              annaSilent += !hearsTone(*s, 1000);
                                          }
                                      });
    std::printf("figures: attack=spoof-rtp strangerToneHeard %d annaSilent %d of %d\n", strangerTone, annaSilent, samples);
    EXPECT_EQ(strangerTone, 0) << "Bert played the stranger's tone";
    EXPECT_LE(annaSilent, 2) << "the forged datagrams silenced Anna";
    checkAfter("spoof-rtp", report);
}

// A stranger's Available line (nobody authorized it) sends a tone: nothing of it is decoded.
TEST_F(Strangers, VoiceOnAnUnauthorizedLineIsNotPlayed)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    double decoded = 0;
    int strangerTone = 0;
    const QJsonObject report = attack({"available-rtp", "--seconds", "6"}, [&] {
        if (const auto s = m_bert->stats("Stranger 0", 5000))
            decoded = std::max(decoded, s->value("decoded").toDouble());
        if (const auto s = m_bert->stats("Anna", 5000))
            strangerTone += std::abs(s->value("hz").toDouble() - 2500) <= 30;
    });
    std::printf("figures: attack=available-rtp decodedOnStrangersLine %.0f strangerToneHeard %d\n", decoded, strangerTone);
    EXPECT_NE(report.value("victimVoicePort").toInt(), 0) << "the stranger's line did not form";
    EXPECT_EQ(decoded, 0) << "voice of an unauthorized line was decoded";
    EXPECT_EQ(strangerTone, 0) << "Bert played the stranger's tone";
    checkAfter("available-rtp", report);
}

// Random-id announcements, idle connections and hellos naming ids never announced.
TEST_F(Strangers, FloodOfRandomIdsIdleConnectionsAndUnheardHellos)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    // Anna restarts while the stranger still holds its connections.
    QElapsedTimer sinceStart, sinceRestart;
    sinceStart.start();
    qint64 formedMs = -1;
    const QJsonObject report = attack({"flood", "--count", "20000", "--seconds", "12"}, [&] {
        if (!sinceRestart.isValid() && sinceStart.elapsed() > 4000) {
            m_anna->kill();
            m_anna->start();
            sinceRestart.start();
        } else if (sinceRestart.isValid() && formedMs < 0 && m_anna->lastState("Bert") == kPermanent
                   && m_bert->lastState("Anna") == kPermanent) {
            formedMs = sinceRestart.elapsed();
        }
    });
    std::printf("figures: attack=flood comeBackDuringMs %lld\n", (long long)formedMs);
    EXPECT_GE(formedMs, 0) << "Anna, restarted during the flood, did not form her line while it lasted";
    checkAfter("flood", report);
}

// 300 announced and greeted ids: more lines than discovery holds.
TEST_F(Strangers, ManyAnnouncedIds)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    int peakFds = 0, peakThreads = 0;
    const QJsonObject report = attack({"many-ids", "--count", "300", "--seconds", "4"}, [&] {
        const Cost c = costOf(*m_bert);
        peakFds = std::max(peakFds, c.fds);
        peakThreads = std::max(peakThreads, c.threads);
    });
    const auto lines = m_bert->lines();
    std::printf("figures: attack=many-ids peakThreads %d peakFds %d linesAfter %d\n", peakThreads, peakFds,
                lines ? int(lines->size()) : -1);
    // With 1024 descriptors a peer must keep room for its own lines.
    EXPECT_LT(peakFds, 512);
    checkAfter("many-ids", report);
}

// A stranger with 64 addresses on its interface greets 4 new ids from each: more lines nobody
// authorized than Bert, under a desktop's usual limit of 1024 descriptors, has descriptors for.
// Anna, restarted while the stranger holds them, gets her permanent line back with voice both
// ways; nothing saved changes, and Bert keeps descriptors for his own lines.
TEST_F(Strangers, ManyAddressesUnderTheDescriptorLimit)
{
    constexpr int kMaxOpenFiles = 1024;
    constexpr int kHosts = 64;
    m_bert = std::make_unique<PeerProcess>(PeerProcess::Options {QStringLiteral(HFXPEER_PROGRAM), m_lab->peer(1), QStringLiteral("Bert"),
                                                                m_homes[1]->path(), 600, false, kMaxOpenFiles});
    // Anna starts where the system allows more than it gives at first: she takes all of it.
    m_anna = std::make_unique<PeerProcess>(PeerProcess::Options {QStringLiteral(HFXPEER_PROGRAM), m_lab->peer(0), QStringLiteral("Anna"),
                                                                m_homes[0]->path(), 1000, false, 256, 4096});
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    EXPECT_EQ(softOpenFileLimit(*m_anna), 4096);
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const QString subnet = m_lab->address(0).section(QLatin1Char('.'), 0, 2);
    for (int i = 0; i < kHosts; ++i)
        ASSERT_TRUE(hfx::test::runIp({"-n", m_lab->peer(2), "addr", "add", QStringLiteral("%1.%2/24").arg(subnet).arg(100 + i), "dev", "eth0"}));
    const auto stranger = startAttack({"many-hosts", "--from", subnet + QStringLiteral(".100"), "--hosts", QString::number(kHosts),
                                         "--count", QString::number(4 * kHosts), "--seconds", "60"});
    ASSERT_TRUE(stranger);
    int peakFds = 0;
    auto sample = [&] { peakFds = std::max(peakFds, costOf(*m_bert).fds); };
    ASSERT_TRUE(spinEvents([&] {
        sample();
        return stranger->peek(1 << 16).contains("\"formed\"") || stranger->state() == QProcess::NotRunning;
    }, 120000));
    // Bert takes in what it will of the last greetings.
    spinEvents([&] { sample(); return false; }, 2000);
    const auto held = m_bert->lines();
    m_anna->kill();
    ASSERT_TRUE(m_anna->start());
    QElapsedTimer t;
    t.start();
    const bool formed = spinEvents([&] {
        sample();
        return m_anna->lastState("Bert") == kPermanent && m_bert->lastState("Anna") == kPermanent;
    }, kBack);
    const qint64 comeBackMs = formed ? t.elapsed() : -1;
    const bool voice = formed && voiceFlows(kBack);
    const int running = stranger->state() == QProcess::Running;
    stranger->write("stop\n");
    const QJsonObject report = finishAttack(*stranger, sample);
    std::printf("figures: attack=many-hosts linesHeld %d peakFds %d comeBackDuringMs %lld\n", held ? int(held->size()) : -1, peakFds,
                (long long)comeBackMs);
    EXPECT_TRUE(running) << "the stranger stopped before Anna was back";
    EXPECT_TRUE(formed) << "Anna, restarted during the attack, does not form her line: " << m_anna->lastState("Bert").toStdString()
                        << " / " << m_bert->lastState("Anna").toStdString();
    EXPECT_TRUE(voice) << "no voice both ways on the line formed again during the attack";
    // Room is left for the user's own lines.
    EXPECT_LT(peakFds, kMaxOpenFiles * 3 / 4);
    // Lines formed again and again are not written out each time.
    EXPECT_LT(logBytes(*m_bert) - m_logBefore, 1024 * 1024);
    // Once the stranger's lines are gone, what they held is given back: Bert's memory is within
    // 10 MB of before.
    long settledRss = 0;
    const bool memoryBack = spinEvents([&] {
        settledRss = costOf(*m_bert).rssKb;
        return !kRssMeaningful || settledRss <= m_before.rssKb + 10 * 1024;
    }, kBack);
    std::printf("figures: attack=many-hosts rssKB %ld -> settled %ld\n", m_before.rssKb, settledRss);
    EXPECT_TRUE(memoryBack) << "RSS " << m_before.rssKb << " -> " << settledRss << " kB";
    checkAfter("many-hosts", report);
}

// 48 lines, each sending a 16 KB PNG of 2048x2048 as its photo.
TEST_F(Strangers, LargeAvatarsOnManyLines)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    long peakRss = 0;
    const QJsonObject report = attack({"avatars", "--count", "48", "--seconds", "4"}, [&] {
        peakRss = std::max(peakRss, costOf(*m_bert).rssKb);
    });
    std::printf("figures: attack=avatars peakRssKB %ld\n", peakRss);
    if (kRssMeaningful) {
        EXPECT_LT(peakRss, m_before.rssKb + 64 * 1024) << "photos kept at full size";
    }
    checkAfter("avatars", report);
}

// Four lines nobody authorized send 2048x2048 palette PNGs as their photos, two in turn, back to
// back for 10 s. Each link's first photo is shown, no other; what the flood cost Bert is given
// back once the lines are gone: his threads, his descriptors (within a tenth) and his memory
// (within 10 MB).
TEST_F(Strangers, AvatarsBackToBackOnUnauthorizedLines)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const size_t eventsBefore = m_bert->readNow();
    Cost peak = m_before;
    QElapsedTimer t;
    t.start();
    const QJsonObject report = attack({"avatar-flood", "--count", "4", "--seconds", "10"}, [&] {
        const Cost c = costOf(*m_bert);
        peak.threads = std::max(peak.threads, c.threads);
        peak.fds = std::max(peak.fds, c.fds);
        peak.rssKb = std::max(peak.rssKb, c.rssKb);
    });
    const double seconds = double(t.elapsed()) / 1000.0;
    const double cpu = (costOf(*m_bert).cpuSeconds - m_before.cpuSeconds) / std::max(seconds, 0.001);
    // The level of before, once the stranger's lines are gone. The queue that frees a line's
    // receiver starts with the first line freed and stays: one thread more.
    t.restart();
    Cost settled;
    qint64 threadsBackMs = -1;
    const bool back = spinEvents([&] {
        settled = costOf(*m_bert);
        if (threadsBackMs < 0 && settled.threads <= m_before.threads + 1)
            threadsBackMs = t.elapsed();
        return threadsBackMs >= 0 && settled.fds <= m_before.fds + std::max(1, m_before.fds / 10)
            && (!kRssMeaningful || settled.rssKb <= m_before.rssKb + 10 * 1024);
    }, kBack);
    const qint64 settledMs = back ? t.elapsed() : -1;
    int shown = 0;
    for (size_t i = eventsBefore; i < m_bert->events().size(); ++i)
        shown += m_bert->events()[i].value("event") == "avatarChange" && m_bert->events()[i].value("line").toString().startsWith("Stranger");
    const int lines = report.value("lines").toInt();
    std::printf("figures: attack=avatar-flood lines %d photosSent %d photosShown %d cpu %.0f%% peak threads %d fds %d rssKB %ld; "
                "before threads %d fds %d rssKB %ld; settled threads %d fds %d rssKB %ld; threadsBackMs %lld settledMs %lld\n",
                lines, report.value("sent").toInt(), shown, 100 * cpu, peak.threads, peak.fds, peak.rssKb, m_before.threads,
                m_before.fds, m_before.rssKb, settled.threads, settled.fds, settled.rssKb, (long long)threadsBackMs,
                (long long)settledMs);
    std::fflush(stdout);
    EXPECT_GT(lines, 0) << "the stranger's lines did not form";
    EXPECT_GT(report.value("sent").toInt(), 2 * lines) << "the photos were not sent again";
    EXPECT_LE(shown, lines) << "photos sent again on lines nobody authorized were decoded";
    EXPECT_TRUE(back) << "threads " << m_before.threads << " -> " << settled.threads << ", fds " << m_before.fds << " -> "
                      << settled.fds << ", RSS " << m_before.rssKb << " -> " << settled.rssKb << " kB\n"
                      << m_bert->threadNames().toStdString();
    checkAfter("avatar-flood", report);
}

// Announcements of Anna's id from the wrong address, and add/deny pairs: the log stays small.
TEST_F(Strangers, LogFloodOfRefusals)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const QJsonObject report = attack({"log-flood", "--peer-id", annaId(), "--count", "50000", "--seconds", "5"});
    spinEvents([] { return false; }, 2000);
    const qint64 grew = logBytes(*m_bert) - m_logBefore;
    EXPECT_LT(grew, 256 * 1024) << "the same refusal logged each time";
    checkAfter("log-flood", report);
}

// A flood on Bert's voice port from the stranger's own address, 15,000 datagrams a second (1-byte
// ones and a tone): Anna's datagrams must still reach Bert, and nothing of the stranger plays.
TEST_F(Strangers, VoiceFloodFromTheStrangersOwnAddress)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const quint16 port = bertVoicePort();
    ASSERT_NE(port, 0);
    const Window quiet = voiceWindow(2000);
    printWindow("voice-flood", "before", quiet);
    auto stranger = startAttack({"voice-flood", "--victim-voice", QString::number(port), "--count", "120000", "--seconds", "8"});
    ASSERT_TRUE(stranger);
    spinEvents([] { return false; }, 1500);
    const Window during = voiceWindow(3000);
    const bool floodLasted = stranger->state() != QProcess::NotRunning;
    const QJsonObject report = finishAttack(*stranger);
    const Window after = voiceWindow(2000);
    printWindow("voice-flood", "during", during);
    printWindow("voice-flood", "after", after);
    EXPECT_TRUE(floodLasted) << "the flood ended before its effect was measured";
    EXPECT_GE(during.share(), 0.9) << "the flood crowded out Anna's voice: " << during.received << " of " << during.sent;
    EXPECT_GE(after.share(), 0.9) << "Anna's voice is not back: " << after.received << " of " << after.sent;
    EXPECT_EQ(during.strangerTone + after.strangerTone, 0) << "Bert played the stranger's tone";
    checkAfter("voice-flood", report);
}

// A steady stream forged from Anna's address while the permanent line is ended and asked for
// again: the renewed line plays Anna, never the stranger, during the stream and after it. Eight
// copies of each datagram, spread over its period: after a reset of Bert's receiver the
// stranger's next datagram nearly always comes before Anna's.
TEST_F(Strangers, SpoofedStreamRacingARenewedPermanentLine)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const quint16 port = bertVoicePort();
    ASSERT_NE(port, 0);
    auto stranger = startAttack({"spoof-stream", "--peer", m_lab->address(0), "--victim-voice", QString::number(port),
                                 "--seconds", "50", "--copies", "8", "--stop-on-input"});
    ASSERT_TRUE(stranger && streaming(*stranger));
    int strangerTone = 0;
    ASSERT_TRUE(bertHearsAnna(kWait, strangerTone)) << "Anna is not heard while the stream goes";
    m_anna->send("release Bert");
    ASSERT_TRUE(waitState(*m_anna, "Bert", "HFXLineStateStandby") && waitState(*m_bert, "Anna", "HFXLineStateStandby"));
    ASSERT_NO_FATAL_FAILURE(askAndAcceptPermanent());
    const bool heard = bertHearsAnna(kBack, strangerTone);
    const Window during = voiceWindow(2000);
    const bool streamLasted = stranger->state() != QProcess::NotRunning;
    stranger->closeWriteChannel();
    const QJsonObject report = finishAttack(*stranger);
    const Window after = voiceWindow(2000);
    printWindow("spoof-renewed", "during", during);
    printWindow("spoof-renewed", "after", after);
    EXPECT_TRUE(streamLasted) << "the stream ended before the renewed line was checked";
    EXPECT_TRUE(heard) << "the renewed permanent line does not play Anna";
    EXPECT_EQ(strangerTone + during.strangerTone + after.strangerTone, 0) << "Bert played the stranger's tone";
    EXPECT_GT(after.annaHeard, 0) << "Anna is silent after the stream";
    checkAfter("spoof-renewed", report);
}

// The same stream while Bert releases the permanent line; then three push-to-talks of Anna: each
// plays her, never the stranger.
TEST_F(Strangers, SpoofedStreamRacingARelease)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const quint16 port = bertVoicePort();
    ASSERT_NE(port, 0);
    auto stranger = startAttack({"spoof-stream", "--peer", m_lab->address(0), "--victim-voice", QString::number(port),
                                 "--seconds", "50", "--copies", "8", "--stop-on-input"});
    ASSERT_TRUE(stranger && streaming(*stranger));
    int strangerTone = 0;
    ASSERT_TRUE(bertHearsAnna(kWait, strangerTone)) << "Anna is not heard while the stream goes";
    m_bert->send("release Anna");
    ASSERT_TRUE(waitState(*m_anna, "Bert", "HFXLineStateStandby") && waitState(*m_bert, "Anna", "HFXLineStateStandby"));
    int heard = 0;
    ASSERT_NO_FATAL_FAILURE(pushToTalksHeard(heard, strangerTone, [&](int talk) {
        if (talk == 2) {
            const Window during = voiceWindow(2000);
            strangerTone += during.strangerTone;
            printWindow("spoof-release", "during", during);
        }
    }));
    const bool streamLasted = stranger->state() != QProcess::NotRunning;
    stranger->closeWriteChannel();
    const QJsonObject report = finishAttack(*stranger);
    std::printf("figures: attack=spoof-release pushToTalksHeard %d of 3 strangerTone %d\n", heard, strangerTone);
    EXPECT_TRUE(streamLasted) << "the stream ended before the push-to-talks were checked";
    EXPECT_EQ(heard, 3) << "push-to-talks of Anna that Bert did not play";
    EXPECT_EQ(strangerTone, 0) << "Bert played the stranger's tone";
    // The permanent line again, for the checks after every attack.
    ASSERT_NO_FATAL_FAILURE(askAndAcceptPermanent());
    const Window after = voiceWindow(2000);
    printWindow("spoof-release", "after", after);
    checkAfter("spoof-release", report);
}

// Anna starts again while her line is in Standby, so Bert's new line to her listens on a new voice
// port; datagrams forged from her address reach that port before her own stream does. First ten
// of them, then Anna's first push-to-talk; then (Anna started again) a stream that keeps coming
// while she talks three times and the permanent line is made again, and then stops. Bert plays
// Anna in every talk and never the stranger, and her voice goes on after the stranger stops.
TEST_F(Strangers, SpoofedStreamBeforeARestartedPeersOwn)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    m_anna->send("release Bert");
    ASSERT_TRUE(waitState(*m_anna, "Bert", "HFXLineStateStandby") && waitState(*m_bert, "Anna", "HFXLineStateStandby"));
    ASSERT_TRUE(spinEvents([&] {
        return savedLines(*m_anna).contains("HFXLineStateStandby") && savedLines(*m_bert).contains("HFXLineStateStandby");
    }, kWait)) << "the line in Standby is not saved";
    int strangerTone = 0;

    // Ten datagrams, then Anna's first words.
    quint16 port = restartAnnaInStandby();
    ASSERT_NE(port, 0) << "Bert's line to Anna does not come back: " << m_bert->lastState("Anna").toStdString() << " / "
                       << m_anna->lastState("Bert").toStdString() << ", port " << bertVoicePort();
    const QJsonObject ten = attack({"spoof-stream", "--peer", m_lab->address(0), "--victim-voice", QString::number(port),
                                    "--seconds", "0.12"});
    EXPECT_GE(ten.value("sent").toInt(), 10);
    ASSERT_TRUE(spinEvents([&] { return bertHandledFromAnna() >= 10; }, kWait)) << "the ten datagrams did not reach Bert";
    m_anna->send("ptt Bert on");
    ASSERT_TRUE(waitState(*m_bert, "Anna", "HFXLineStateReceivingPushToTalk"));
    const bool firstHeard = bertHearsAnna(kBack, strangerTone);
    m_anna->send("ptt Bert off");
    ASSERT_TRUE(waitState(*m_bert, "Anna", "HFXLineStateStandby"));

    // A stream that came first and keeps coming (Bert handled 1.5 s of it before Anna talks).
    port = restartAnnaInStandby();
    ASSERT_NE(port, 0) << "Bert's line to Anna does not come back";
    auto stranger = startAttack({"spoof-stream", "--peer", m_lab->address(0), "--victim-voice", QString::number(port),
                                 "--seconds", "50", "--stop-on-input"});
    ASSERT_TRUE(stranger && streaming(*stranger));
    ASSERT_TRUE(spinEvents([&] { return bertHandledFromAnna() >= 130; }, kWait)) << "the stream did not reach Bert";
    int heard = 0;
    ASSERT_NO_FATAL_FAILURE(pushToTalksHeard(heard, strangerTone));
    ASSERT_NO_FATAL_FAILURE(askAndAcceptPermanent());
    const bool permanentHeard = bertHearsAnna(kBack, strangerTone);
    const Window during = voiceWindow(2000);
    const bool streamLasted = stranger->state() != QProcess::NotRunning;
    stranger->closeWriteChannel();
    const QJsonObject report = finishAttack(*stranger);
    // From the stranger's end until Bert plays Anna's tone with her packets rising.
    QElapsedTimer sinceStop;
    sinceStop.start();
    double packets0 = -1;
    const bool back = spinEvents([&] {
        const auto s = m_bert->stats("Anna", 5000);
        if (!s)
            return false;
        strangerTone += std::abs(s->value("hz").toDouble() - 2500) <= 30;
        const double p = s->value("packets").toDouble();
        if (packets0 < 0 || p < packets0)
            packets0 = p;
        else if (p > packets0 && hearsTone(*s, 1000))
            return true;
        spinEvents([] { return false; }, 50);
        return false;
    }, kBack);
    const qint64 backMs = back ? sinceStop.elapsed() : -1;
    const Window after = voiceWindow(2000);
    printWindow("spoof-first", "during", during);
    printWindow("spoof-first", "after", after);
    std::printf("figures: attack=spoof-first firstTalkAfterTenHeard %d pushToTalksHeard %d of 3 permanentHeard %d "
                "strangerTone %d annaBackAfterStopMs %lld\n",
                int(firstHeard), heard, int(permanentHeard), strangerTone + during.strangerTone + after.strangerTone,
                (long long)backMs);
    std::fflush(stdout);
    EXPECT_TRUE(firstHeard) << "ten forged datagrams silenced Anna's first push-to-talk";
    EXPECT_EQ(heard, 3) << "push-to-talks of Anna that Bert did not play";
    EXPECT_TRUE(permanentHeard) << "the permanent line made again does not play Anna";
    EXPECT_TRUE(streamLasted) << "the stream ended before the permanent line was checked";
    EXPECT_EQ(strangerTone + during.strangerTone + after.strangerTone, 0) << "Bert played the stranger's tone";
    EXPECT_TRUE(back) << "Anna is not heard after the stranger stopped";
    EXPECT_GT(after.annaHeard, 0) << "Anna is silent after the stream";
    checkAfter("spoof-first", report);
}

// 256 made-up ids announced once from the stranger's address fill discovery's table: a peer that
// starts after them is still listed.
TEST_F(Strangers, DiscoveryFillThenANewPeer)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const qint64 controlMs = newPeerListedMs(QStringLiteral("Cora"));
    ASSERT_GE(controlMs, 0) << "a new peer is not listed even without a flood";
    const QJsonObject report = attack({"fill", "--count", "256", "--seconds", "1"});
    const qint64 afterFillMs = newPeerListedMs(QStringLiteral("Dora"));
    std::printf("figures: attack=fill newPeerListedMs without %lld after the fill %lld\n", (long long)controlMs,
                (long long)afterFillMs);
    EXPECT_GE(afterFillMs, 0) << "a peer started after the fill is not listed";
    checkAfter("fill", report);
}

// Floods a stranger can keep up at will, each on the log: lines that are no packet on its own line,
// packets of an action nobody knows, photos that do not decode, junk hellos on many connections,
// announcements with ever new ports. Each grows the log by less than a megabyte; the connection of
// bad lines or unknown actions is closed.
TEST_F(Strangers, LogFloodsOfBadLinesJunkHellosAndChangingPorts)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const struct {
        const char* name;
        QStringList args;
    } floods[] = {
        {"bad-lines", {"bad-lines", "--seconds", "10"}},
        {"unknown-actions", {"unknown-actions", "--seconds", "10"}},
        {"spoilt-photos", {"spoilt-photos", "--seconds", "10"}},
        {"junk-hellos", {"junk-hellos", "--count", "20000", "--seconds", "10"}},
        {"ports", {"ports", "--count", "1", "--seconds", "10"}},
        {"ports-256", {"ports", "--count", "256", "--seconds", "10"}},
    };
    QJsonObject report;
    for (const auto& flood : floods) {
        const qint64 log0 = logBytes(*m_bert);
        const double cpu0 = costOf(*m_bert).cpuSeconds;
        QElapsedTimer t;
        t.start();
        report = attack(flood.args);
        const double seconds = double(t.elapsed()) / 1000.0;
        const double cpu = costOf(*m_bert).cpuSeconds - cpu0;
        // What the flood left queued is done once Bert answers again.
        ASSERT_TRUE(m_bert->lines(kWait)) << flood.name << ": Bert does not answer";
        const qint64 grew = logBytes(*m_bert) - log0;
        std::printf("figures: attack=%s stranger=%s logBytes %lld cpuDuring %.2f s of %.1f s (%.0f%%)\n", flood.name,
                    QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), (long long)grew, cpu, seconds,
                    100 * cpu / std::max(seconds, 0.001));
        std::fflush(stdout);
        EXPECT_LT(grew, 1024 * 1024) << flood.name << ": the log grew by " << grew << " bytes";
        if (flood.args.first() == "bad-lines" || flood.args.first() == "unknown-actions") {
            EXPECT_TRUE(report.value("closed").toBool()) << flood.name << ": the connection stayed open";
        }
    }
    checkAfter("log-floods", report);
}

// One announcement forged from Anna's address, naming a new device id and Anna's own listener, on
// a permanent line and on a line in Standby: no connection between Anna and Bert is opened or
// closed for it, Anna's voice keeps flowing, and each of her three push-to-talks afterwards plays
// on Bert.
TEST_F(Strangers, SpoofedAnnouncementOfANewIdAtThePeersListener)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const QString anna = m_lab->address(0);
    const quint16 listener = annaListener();
    ASSERT_NE(listener, 0);
    QJsonObject report;
    // One forged announcement, then a few seconds of the line: its connections before and after.
    const auto spoofOnce = [&](const char* when, bool voice) {
        const QSet<QString> before = linksWith(*m_bert, anna);
        report = attack({"spoof-new-id", "--peer", anna, "--peer-listener", QString::number(listener)});
        Window w;
        if (voice)
            w = voiceWindow(4000);
        else
            spinEvents([] { return false; }, 4000);
        const QSet<QString> after = linksWith(*m_bert, anna);
        if (voice)
            printWindow("spoof-new-id", when, w);
        std::printf("figures: attack=spoof-new-id %s links %lld kept %lld new %lld\n", when, (long long)before.size(),
                    (long long)QSet<QString>(before).intersect(after).size(), (long long)QSet<QString>(after).subtract(before).size());
        std::fflush(stdout);
        EXPECT_EQ(report.value("sent").toInt(), 1) << when;
        EXPECT_EQ(before.size(), 2) << when << ": the line is not on two connections";
        EXPECT_EQ(after, before) << when << ": connections between Anna and Bert were opened or closed";
        if (voice) {
            EXPECT_GE(w.share(), 0.9) << when << ": Anna's voice was lost: " << w.received << " of " << w.sent;
        }
    };
    spoofOnce("permanent", true);
    m_anna->send("release Bert");
    ASSERT_TRUE(waitState(*m_anna, "Bert", "HFXLineStateStandby") && waitState(*m_bert, "Anna", "HFXLineStateStandby"));
    spoofOnce("standby", false);
    int heard = 0, strangerTone = 0;
    ASSERT_NO_FATAL_FAILURE(pushToTalksHeard(heard, strangerTone));
    std::printf("figures: attack=spoof-new-id pushToTalksHeard %d of 3\n", heard);
    EXPECT_EQ(heard, 3) << "push-to-talks of Anna that Bert did not play";
    // The permanent line again, for the checks after every attack.
    m_anna->send("permanent Bert");
    ASSERT_TRUE(waitState(*m_bert, "Anna", "HFXLineStateReceivedPermanentRequest"));
    m_bert->send("permanent Anna");
    ASSERT_TRUE(waitState(*m_anna, "Bert", kPermanent) && waitState(*m_bert, "Anna", kPermanent));
    ASSERT_TRUE(spinEvents([&] { return savedLines(*m_anna) == m_savedAnna && savedLines(*m_bert) == m_savedBert; }, kWait))
        << "the permanent line is not saved again";
    checkAfter("spoof-new-id", report);
}

// Addresses on Bert's LAN that nobody holds (10.232.0.0/16 on his interface, so that he asks for
// them there and gets no answer), with room in his neighbour table for all of them.
bool absentHostsOnTheLan(const hfx::test::CNetnsLab& lab, int peer)
{
    for (const char* table : {"gc_thresh1=4096", "gc_thresh2=8192", "gc_thresh3=8192"})
        hfx::test::runIp({"netns", "exec", lab.peer(peer), "sysctl", "-qw", QStringLiteral("net.ipv4.neigh.default.") + table});
    return hfx::test::runIp({"-n", lab.peer(peer), "route", "add", "10.232.0.0/16", "dev", "eth0"});
}

// Listeners announced for 10 s whose connections never complete: 150 addresses of the stranger
// that drop every SYN, then 1500 addresses on the LAN that nobody holds. What Bert opens to them
// ends by itself: his descriptors and threads come back; the figures give them at the end of the
// attack and 10 s after it.
TEST_F(Strangers, ConnectsThatNeverCompleteGiveBackTheirDescriptors)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_TRUE(absentHostsOnTheLan(*m_lab, 1));
    const QString subnet = m_lab->address(0).section(QLatin1Char('.'), 0, 2);
    const struct {
        const char* name;
        int hosts;
        QString from;
        bool strangersOwn; // the addresses are the stranger's, and it drops every SYN
    } floods[] = {
        {"dropped-syns", 150, subnet + QStringLiteral(".100"), true},
        {"absent-hosts", 1500, QStringLiteral("10.232.0.1"), false},
    };
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.name);
        if (flood.strangersOwn) {
            for (int i = 0; i < flood.hosts; ++i)
                ASSERT_TRUE(hfx::test::runIp({"-n", m_lab->peer(2), "addr", "add", QStringLiteral("%1.%2/24").arg(subnet).arg(100 + i), "dev", "eth0"}));
            QString error;
            ASSERT_TRUE(hfx::test::loadNftRules(m_lab->peer(2), QStringLiteral("table inet hfxfault {\n"
                                                                                " chain in { type filter hook input priority 0; tcp flags & (syn | ack) == syn drop; }\n"
                                                                                "}\n"), &error))
                << error.toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(measureBefore());
        Cost peak = m_before;
        const QJsonObject report = attack({"announce-flood", "--from", flood.from, "--hosts", QString::number(flood.hosts), "--seconds", "10"}, [&] {
            const Cost c = costOf(*m_bert);
            peak.fds = std::max(peak.fds, c.fds);
            peak.threads = std::max(peak.threads, c.threads);
        });
        const Cost atEnd = costOf(*m_bert);
        spinEvents([] { return false; }, 10000);
        const Cost tenAfter = costOf(*m_bert);
        std::printf("figures: attack=%s fds %d -> peak %d, at the end %d, 10 s after %d; threads %d -> peak %d, at the end %d, 10 s after %d\n",
                    flood.name, m_before.fds, peak.fds, atEnd.fds, tenAfter.fds, m_before.threads, peak.threads, atEnd.threads,
                    tenAfter.threads);
        std::fflush(stdout);
        EXPECT_EQ(report.value("sent").toInt(), 10 * flood.hosts);
        if (flood.strangersOwn) {
            ASSERT_TRUE(hfx::test::loadNftRules(m_lab->peer(2), QString()));
        }
        checkAfter(flood.name, report);
    }
}

// 20,000 announcements a second for 10 s from 4000 addresses on the LAN that nobody holds, each
// naming a new device id: the log grows by less than a megabyte; Bert's CPU during the flood is in
// the figures.
TEST_F(Strangers, AnnouncementFloodOfNewIdsFromManyAddresses)
{
    ASSERT_NO_FATAL_FAILURE(formPermanentLine());
    ASSERT_TRUE(absentHostsOnTheLan(*m_lab, 1));
    ASSERT_NO_FATAL_FAILURE(measureBefore());
    const double cpu0 = costOf(*m_bert).cpuSeconds;
    QElapsedTimer t;
    t.start();
    const QJsonObject report = attack({"announce-flood", "--from", "10.232.0.1", "--hosts", "4000", "--rate", "20000", "--seconds", "10",
                                       "--fresh-ids"});
    const double seconds = double(t.elapsed()) / 1000.0;
    const double cpu = costOf(*m_bert).cpuSeconds - cpu0;
    // What the flood left queued is done once Bert answers again.
    ASSERT_TRUE(m_bert->lines(kWait)) << "Bert does not answer";
    const qint64 grew = logBytes(*m_bert) - m_logBefore;
    std::printf("figures: attack=announce-flood logBytes %lld cpuDuring %.2f s of %.1f s (%.0f%%)\n", (long long)grew, cpu, seconds,
                100 * cpu / std::max(seconds, 0.001));
    std::fflush(stdout);
    EXPECT_EQ(report.value("sent").toInt(), 200000);
    EXPECT_LT(grew, 1024 * 1024) << "the log grew by " << grew << " bytes";
    checkAfter("announce-flood", report);
}

} // namespace
