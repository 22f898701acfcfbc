// cpubench: what hfxpeer processes in network namespaces cost (root). CPU is utime + stime from
// /proc/PID/stat over a window, as a share of one core.
//
//   cpubench [--seconds N] [--peers N] [--only pair|mesh|start] [--hfxpeer PROGRAM] [--help]
//
//   pair   two peers: idle with their line Available, then on a permanent line; each above idle
//   mesh   one peer with 12 permanent lines (to 12 others): above its idle, and per received
//          stream beyond the first
//   start  N peers (default 250) started together: the time until every peer lists every other,
//          the one-sided pairs at the end, and the idle CPU per discovered peer
#include <hfxtest/peerprocess.h>

#include <hfxtest/netns.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

using hfx::test::PeerProcess;
using hfx::test::spinEvents;

namespace {

constexpr int kWait = 120000;
QString g_program = QStringLiteral(HFXPEER_PROGRAM);

// utime + stime of a process in seconds (-1 when unreadable).
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = f.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Percent of one core each process used over `seconds` (the event loop keeps running).
std::vector<double> measure(const std::vector<PeerProcess*>& peers, double seconds)
{
    std::vector<double> before;
    for (PeerProcess* p : peers)
        before.push_back(cpuSeconds(p->pid()));
    QElapsedTimer t;
    t.start();
    spinEvents([] { return false; }, int(seconds * 1000));
    const double wall = double(t.nsecsElapsed()) / 1e9;
    std::vector<double> pct;
    for (size_t i = 0; i < peers.size(); ++i)
        pct.push_back(100.0 * (cpuSeconds(peers[i]->pid()) - before[i]) / wall);
    return pct;
}

double mean(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? 0 : s / double(v.size());
}

class Lab {
public:
    Lab(const QString& tag, int n, const QString& subnet) : m_lab(tag, n, subnet) {}
    bool ok() const { return m_lab.ok(); }
    QString error() const { return m_lab.error(); }

    PeerProcess& add(int ns, const QString& name, double tone)
    {
        m_homes.push_back(std::make_unique<QTemporaryDir>());
        m_peers.push_back(std::make_unique<PeerProcess>(
            PeerProcess::Options {g_program, m_lab.peer(ns), name, m_homes.back()->path(), tone, false}));
        m_peers.back()->start();
        return *m_peers.back();
    }
    ~Lab() { m_peers.clear(); }
    QString home(size_t i) const { return m_homes[i]->path(); }

private:
    hfx::test::CNetnsLab m_lab;
    std::vector<std::unique_ptr<QTemporaryDir>> m_homes;
    std::vector<std::unique_ptr<PeerProcess>> m_peers;
};

bool waitState(PeerProcess& p, const QString& line, const char* state)
{
    return spinEvents([&] { return p.lastState(line) == QLatin1String(state); }, kWait);
}

// A permanent line between a and b (from nothing to Permanent on both sides).
bool makePermanent(PeerProcess& a, PeerProcess& b)
{
    if (!waitState(a, b.name(), "HFXLineStateAvailable") || !waitState(b, a.name(), "HFXLineStateAvailable"))
        return false;
    a.send("authorize " + b.name());
    if (!waitState(b, a.name(), "HFXLineStateReceivedAuthorizationRequest"))
        return false;
    b.send("accept " + a.name());
    if (!waitState(a, b.name(), "HFXLineStateStandby"))
        return false;
    a.send("permanent " + b.name());
    if (!waitState(b, a.name(), "HFXLineStateReceivedPermanentRequest"))
        return false;
    b.send("permanent " + a.name());
    return waitState(a, b.name(), "HFXLineStatePermanent") && waitState(b, a.name(), "HFXLineStatePermanent");
}

int pair(double seconds)
{
    Lab lab(QStringLiteral("cp"), 2, QStringLiteral("10.231.71"));
    if (!lab.ok()) {
        std::printf("pair: %s\n", qPrintable(lab.error()));
        return 1;
    }
    PeerProcess& a = lab.add(0, "Anna", 1000);
    PeerProcess& b = lab.add(1, "Bert", 600);
    if (!waitState(a, "Bert", "HFXLineStateAvailable") || !waitState(b, "Anna", "HFXLineStateAvailable")) {
        std::printf("pair: the peers did not find each other\n");
        return 1;
    }
    spinEvents([] { return false; }, 2000);
    const std::vector<double> idle = measure({&a, &b}, seconds);
    if (!makePermanent(a, b)) {
        std::printf("pair: no permanent line\n");
        return 1;
    }
    spinEvents([] { return false; }, 2000);
    const std::vector<double> call = measure({&a, &b}, seconds);
    std::printf("pair    idle %.2f %% / %.2f %%  permanent %.2f %% / %.2f %%  above idle %.2f %% / %.2f %% of a core (%.0f s)\n",
                idle[0], idle[1], call[0], call[1], call[0] - idle[0], call[1] - idle[1], seconds);
    return 0;
}

int mesh(double seconds)
{
    constexpr int kLines = 12;
    Lab lab(QStringLiteral("cm"), kLines + 1, QStringLiteral("10.231.72"));
    if (!lab.ok()) {
        std::printf("mesh: %s\n", qPrintable(lab.error()));
        return 1;
    }
    PeerProcess& hub = lab.add(0, "Hub", 1000);
    std::vector<PeerProcess*> others;
    for (int i = 1; i <= kLines; ++i)
        others.push_back(&lab.add(i, QStringLiteral("S%1").arg(i), 300 + 50 * i));
    for (PeerProcess* o : others)
        if (!waitState(hub, o->name(), "HFXLineStateAvailable")) {
            std::printf("mesh: %s not seen\n", qPrintable(o->name()));
            return 1;
        }
    spinEvents([] { return false; }, 2000);
    const double idle = measure({&hub}, seconds)[0];
    std::vector<double> oneStream;
    for (PeerProcess* o : others) {
        if (!makePermanent(hub, *o)) {
            std::printf("mesh: no permanent line to %s\n", qPrintable(o->name()));
            return 1;
        }
        if (o == others.front()) {
            spinEvents([] { return false; }, 2000);
            oneStream = measure({&hub}, seconds);
        }
    }
    spinEvents([] { return false; }, 2000);
    const double all = measure({&hub}, seconds)[0];
    std::printf("mesh    idle %.2f %%  one line %.2f %%  %d lines %.2f %%  above idle %.2f %%  per extra stream %.3f %% of a core (%.0f s)\n",
                idle, oneStream[0], kLines, all, all - idle, (all - oneStream[0]) / (kLines - 1), seconds);
    return 0;
}

int start(int n, double seconds)
{
    if (n > 253) {
        std::printf("start: at most 253 peers (one /24)\n");
        return 1;
    }
    Lab lab(QStringLiteral("cs"), n, QStringLiteral("10.231.73"));
    if (!lab.ok()) {
        std::printf("start: %s\n", qPrintable(lab.error()));
        return 1;
    }
    std::vector<PeerProcess*> peers;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        peers.push_back(&lab.add(i, QStringLiteral("P%1").arg(i), 400 + i));
    const double started = double(t.nsecsElapsed()) / 1e9;
    // Every peer sees a line for every other (from the newLine events; checked with `lines` at the end).
    auto seen = [&](PeerProcess* p) {
        QSet<QString> names;
        for (const QJsonObject& e : p->events())
            if (e.value("event") == "newLine")
                names.insert(e.value("line").toString());
        return int(names.size());
    };
    double allSeen = -1;
    // What the peers used until then (utime + stime, in core-seconds): the start is bound by it
    // once the machine's cores are busy.
    double cpuUntilAllSeen = -1;
    // When half, 90 % and 99 % of all the lines to be seen were seen (a long tail or a slow start).
    const double shares[] = {0.5, 0.9, 0.99};
    double shareSeen[] = {-1, -1, -1};
    QElapsedTimer sinceCount;
    sinceCount.start();
    spinEvents([&] {
        // Counting walks every event: at most a few times a second.
        if (sinceCount.elapsed() < 250)
            return false;
        sinceCount.restart();
        long total = 0;
        bool all = true;
        for (PeerProcess* p : peers) {
            const int k = seen(p);
            total += k;
            all = all && k >= n - 1;
        }
        const double now = double(t.nsecsElapsed()) / 1e9;
        for (int i = 0; i < 3; ++i)
            if (shareSeen[i] < 0 && double(total) >= shares[i] * double(n) * double(n - 1))
                shareSeen[i] = now;
        if (!all)
            return false;
        allSeen = now;
        cpuUntilAllSeen = 0;
        for (PeerProcess* p : peers)
            cpuUntilAllSeen += std::max(0.0, cpuSeconds(p->pid()));
        return true;
    }, kWait);
    std::printf("start   lines seen: half after %.1f s, 90 %% after %.1f s, 99 %% after %.1f s\n", shareSeen[0],
                shareSeen[1], shareSeen[2]);
    // One-sided pairs: a lists b, b does not list a.
    std::vector<std::set<QString>> listed(peers.size());
    for (size_t i = 0; i < peers.size(); ++i)
        if (const auto lines = peers[i]->lines(kWait))
            for (const QJsonObject& l : *lines)
                listed[i].insert(l.value("line").toString());
    int oneSided = 0, full = 0;
    for (size_t i = 0; i < peers.size(); ++i) {
        full += int(listed[i].size()) == n - 1;
        for (size_t j = i + 1; j < peers.size(); ++j)
            oneSided += listed[i].count(peers[j]->name()) != listed[j].count(peers[i]->name());
    }
    // Peers that ended before the end: how many, and the last words of the first.
    int ended = 0;
    for (size_t i = 0; i < peers.size(); ++i) {
        if (peers[i]->running())
            continue;
        if (++ended > 1)
            continue;
        QFile log(lab.home(i) + QStringLiteral("/hfxpeer.log"));
        if (log.open(QIODevice::ReadOnly)) {
            const QByteArray all = log.readAll();
            std::printf("start   %s ended early; its log ends:\n%s\n", qPrintable(peers[i]->name()),
                        all.right(1500).constData());
        }
    }
    if (ended > 0)
        std::printf("start   %d of %d peers ended early\n", ended, n);
    // Where the start-up time goes: connections the caps turned away, and retries, from the logs.
    const char* const marks[] = {"Too many peers waiting", "Too many greeted", "Too many connections without",
                                 "Gave up connecting", "COULD NOT CONNECT", "disconnected due to", "Connecting "};
    for (const char* mark : marks) {
        long total = 0, most = 0;
        for (size_t i = 0; i < peers.size(); ++i) {
            QFile log(lab.home(i) + QStringLiteral("/hfxpeer.log"));
            if (!log.open(QIODevice::ReadOnly))
                continue;
            const long k = long(log.readAll().count(mark));
            total += k;
            most = std::max(most, k);
        }
        std::printf("start   log \"%s\": %ld in all, at most %ld in one peer\n", mark, total, most);
    }
    const std::vector<double> idle = measure(peers, seconds);
    const double perPeer = mean(idle);
    std::printf("start   %d peers (started in %.1f s)  all see all after %s (the peers used %.1f core-seconds until then)  "
                "listing all %d of %d  one-sided pairs %d  idle %.2f %% per peer, %.4f %% per discovered peer (%.0f s)\n",
                n, started, allSeen < 0 ? "(not within the wait)" : qPrintable(QString::number(allSeen, 'f', 1) + " s"),
                cpuUntilAllSeen, full, n, oneSided, perPeer, perPeer / std::max(1, n - 1), seconds);
    return 0;
}

void usage()
{
    std::printf(
        "cpubench: the CPU of hfxpeer processes in network namespaces (root)\n"
        "  --seconds N        each measuring window (default 30)\n"
        "  --peers N          peers started together by the start bench (default 250, at least 2)\n"
        "  --only KIND        pair, mesh or start: that bench alone (default: all three)\n"
        "  --hfxpeer PROGRAM  the peer program to start (default: the one built beside it)\n"
        "  --help             this text\n");
}

// A number option's value: all of the text a number, within [low, high].
bool number(const char* text, double low, double high, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == 0 && value >= low && value <= high;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 30;
    int peers = 250;
    QString only;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        double v = 0;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            usage();
            return 0;
        } else if (std::strcmp(a, "--seconds") == 0 && value && number(value, 1, 3600, v)) {
            seconds = v;
        } else if (std::strcmp(a, "--peers") == 0 && value && number(value, 2, 1000, v) && v == std::floor(v)) {
            peers = int(v);
        } else if (std::strcmp(a, "--only") == 0 && value
                   && (std::strcmp(value, "pair") == 0 || std::strcmp(value, "mesh") == 0 || std::strcmp(value, "start") == 0)) {
            only = QString::fromLocal8Bit(value);
        } else if (std::strcmp(a, "--hfxpeer") == 0 && value) {
            g_program = QString::fromLocal8Bit(value);
        } else {
            const bool known = std::strcmp(a, "--seconds") == 0 || std::strcmp(a, "--peers") == 0
                               || std::strcmp(a, "--only") == 0 || std::strcmp(a, "--hfxpeer") == 0;
            if (known && value)
                std::fprintf(stderr, "cpubench: bad value for %s: %s (see --help)\n", a, value);
            else if (known)
                std::fprintf(stderr, "cpubench: %s needs a value (see --help)\n", a);
            else
                std::fprintf(stderr, "cpubench: unknown option %s (see --help)\n", a);
            return 2;
        }
        ++i;
    }
    if (!hfx::test::isRoot()) {
        std::printf("cpubench: needs root (network namespaces); skipped\n");
        return 0;
    }
    int rc = 0;
    if (only.isEmpty() || only == "pair")
        rc |= pair(seconds);
    if (only.isEmpty() || only == "mesh")
        rc |= mesh(seconds);
    if (only.isEmpty() || only == "start")
        rc |= start(peers, seconds);
    return rc;
}
