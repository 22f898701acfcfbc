// peerbench: two hfxpeer processes in network namespaces (root). Measures, over N runs, the time
// from a peer's start to "Available" on the other side, and from "ptt on" to the first decoded
// voice frame on the other side; prints median and maximum.
//
//   peerbench [--runs N] [--pause-ms MS] [--audio pulse] [--hfxpeer PROGRAM]; needs the hfxpeer
//   program (built with the e2e tests; --hfxpeer names another build's, to compare).
//   --runs      rounds of each measure (default 20)
//   --pause-ms  between push-to-talk rounds (default 300); above the rest time of the sound road
//               (5 s) every press finds both roads resting
//   --audio     pulse: both peers on a private sound server (its sine as their microphone)
#include <hfxtest/peerprocess.h>

#include <hfxtest/netns.h>
#include <hfxtest/soundserver.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using hfx::test::PeerProcess;

namespace {

void report(const char* what, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-34s no result\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s runs %zu  median %.1f ms  max %.1f ms\n", what, ms.size(), ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 20;
    int pauseMs = 300;
    QString audio;
    QString program = QStringLiteral(HFXPEER_PROGRAM);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--pause-ms") == 0)
            pauseMs = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--audio") == 0)
            audio = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--hfxpeer") == 0)
            program = QString::fromLocal8Bit(argv[++i]);
    }
    if (!hfx::test::isRoot()) {
        std::printf("peerbench: needs root (network namespaces); skipped\n");
        return 0;
    }
    hfx::test::CNetnsLab lab(QStringLiteral("pb"), 2, QStringLiteral("10.231.70"));
    if (!lab.ok()) {
        std::printf("peerbench: %s\n", qPrintable(lab.error()));
        return 1;
    }
    hfx::test::SoundServer server;
    if (audio == "pulse") {
        bool missing = false;
        const std::string why = server.startWithTone(1000, &missing);
        if (!why.empty()) {
            std::printf("peerbench: %s\n", why.c_str());
            return 1;
        }
    } else if (!audio.isEmpty()) {
        std::printf("peerbench: --audio takes pulse\n");
        return 1;
    }
    QTemporaryDir homeA, homeB;
    PeerProcess a({program, lab.peer(0), "Anna", homeA.path(), 1000, false, 0, 0, audio});
    PeerProcess b({program, lab.peer(1), "Bert", homeB.path(), 600, false, 0, 0, audio});
    const int wait = 60000;
    a.start();

    std::vector<double> toAvailable;
    for (int r = 0; r < runs; ++r) {
        b.kill();
        const size_t from = a.events().size();
        QElapsedTimer t;
        t.start();
        b.start();
        if (a.waitFor([](const QJsonObject& o) { return o.value("event") == "newLine" && o.value("line") == "Bert"; }, wait, from))
            toAvailable.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    report("start to Available on the other side", toAvailable);

    // One authorized line, then push-to-talk rounds.
    hfx::test::spinEvents([&] { return b.lastState("Anna") == "HFXLineStateAvailable"; }, wait);
    a.send("authorize Bert");
    hfx::test::spinEvents([&] { return b.lastState("Anna") == "HFXLineStateReceivedAuthorizationRequest"; }, wait);
    b.send("accept Anna");
    hfx::test::spinEvents([&] { return a.lastState("Bert") == "HFXLineStateStandby"; }, wait);
    std::vector<double> toFirstFrame;
    for (int r = 0; r < runs; ++r) {
        const auto before = b.stats("Anna");
        const double decoded = before ? before->value("decoded").toDouble() : 0;
        QElapsedTimer t;
        t.start();
        a.send("ptt Bert on");
        bool got = hfx::test::spinEvents([&] {
            const auto s = b.stats("Anna");
            return s && s->value("decoded").toDouble() > decoded;
        }, wait);
        if (got)
            toFirstFrame.push_back(double(t.nsecsElapsed()) / 1e6);
        a.send("ptt Bert off");
        hfx::test::spinEvents([&] { return b.lastState("Anna") == "HFXLineStateStandby"; }, wait);
        hfx::test::spinEvents([] { return false; }, pauseMs);
    }
    report("ptt on to first decoded frame", toFirstFrame);
    std::printf("(%d ms between rounds%s)\n", pauseMs, audio.isEmpty() ? ", null device" : ", sound server");
    return 0;
}
