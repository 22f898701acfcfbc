// peerbench: two hfxpeer processes in network namespaces (root). Measures, over N runs, the time
// from a peer's start to "Available" on the other side, and from "ptt on" to the first decoded
// voice frame on the other side; prints median and maximum.
//
//   peerbench [--runs N] (default 20); needs the hfxpeer program (built with the e2e tests).
#include <hfxtest/peerprocess.h>

#include <hfxtest/netns.h>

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
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[++i]));
    if (!hfx::test::isRoot()) {
        std::printf("peerbench: needs root (network namespaces); skipped\n");
        return 0;
    }
    hfx::test::CNetnsLab lab(QStringLiteral("pb"), 2, QStringLiteral("10.231.70"));
    if (!lab.ok()) {
        std::printf("peerbench: %s\n", qPrintable(lab.error()));
        return 1;
    }
    QTemporaryDir homeA, homeB;
    PeerProcess a({QStringLiteral(HFXPEER_PROGRAM), lab.peer(0), "Anna", homeA.path(), 1000, false});
    PeerProcess b({QStringLiteral(HFXPEER_PROGRAM), lab.peer(1), "Bert", homeB.path(), 600, false});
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
        hfx::test::spinEvents([] { return false; }, 300);
    }
    report("ptt on to first decoded frame", toFirstFrame);
    return 0;
}
