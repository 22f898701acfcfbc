// jbsim: a seeded discrete-event simulation of the voice receive path. Datagrams made once by a
// sender core (real encoder and packer) are delivered to a receiver core (real depacker, jitter
// buffer and decoder) along a simulated network with loss, jitter, reordering and duplicates;
// the core is pulled for 512 samples every 11.61 ms of simulated time.
//
// For each scenario it prints the mean and 95th percentile playout delay above the fastest
// transit of the trace, the least delay any buffer needs (the spread between the fastest transit
// and the 99.5 % quantile of transit), the largest time a unit waited in the buffer, late loss
// and concealment, and the cost of one push and one pull (ns, p50/p99).
//
// The simulated figures depend only on the seed and the length, so a file of expected figures
// can pin them: --write FILE records them, --check FILE recomputes every run the file names and
// fails when a figure moved. It also fails when a goal is missed.
//
//   jbsim [--seconds N] [--seed S] [--write FILE | --check FILE]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <flui/rtppacket.h>

#include <hfxtest/voicecores.h>

using namespace mmt::ace;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::CTime;

namespace {

constexpr double kFrameUs = 512.0 * 1e6 / 44100.0; // 11609.98 us
constexpr uint64_t kPullUs = 11610;
constexpr double kBaseTransitUs = 60000.0; // leaves room for jitter of +-50 ms

struct SArrival {
    double atUs;
    size_t index; // packet number (send order)
};

struct SScenario {
    const char* name;
    double lossRate = 0;      // uniform loss
    bool burstLoss = false;   // Gilbert-Elliott with bursts of about 30 ms, lossRate overall
    double jitterSdMs = 0;    // Gaussian jitter
    bool burstyJitter = false;
    double reorderRate = 0;   // extra delay of 1..3 frames
    double duplicateRate = 0; // a second copy a few ms later
    // Goals checked for this scenario.
    bool goalNoJitter = false;
    bool goalGaussian = false;
};

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
    return v[i];
}

struct SResult {
    double meanDelayMs = 0, p95DelayMs = 0, leastMs = 0, maxWaitMs = 0;
    double lateLossPct = 0, concealedPct = 0;
    double pushP50 = 0, pushP99 = 0, pullP50 = 0, pullP99 = 0;
    size_t played = 0;
};

SResult run(const SScenario& sc, const std::vector<CByteBuffer>& packets, uint32_t seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);

    // The network: transit per packet, loss, reordering, duplicates.
    const size_t n = packets.size();
    std::vector<double> transit(n, kBaseTransitUs);
    std::vector<bool> lost(n, false);
    bool bad = false;
    const double leaveBad = 1.0 / (30000.0 / kFrameUs); // mean burst about 30 ms
    const double enterBad = sc.lossRate * leaveBad / std::max(1e-9, 1.0 - sc.lossRate);
    bool jitterBurst = false;
    for (size_t i = 0; i < n; ++i) {
        double jitter = sc.jitterSdMs * 1000.0 * gauss(random);
        if (sc.burstyJitter) {
            if (!jitterBurst && uniform(random) < 0.005)
                jitterBurst = true;
            else if (jitterBurst && uniform(random) < 1.0 / 25.0)
                jitterBurst = false;
            jitter = (jitterBurst ? 40000.0 + 5000.0 * gauss(random) : 0.0) + 2000.0 * gauss(random);
        }
        jitter = std::clamp(jitter, -50000.0, 50000.0);
        if (sc.reorderRate > 0 && uniform(random) < sc.reorderRate)
            jitter += kFrameUs * double(1 + random() % 3);
        transit[i] = kBaseTransitUs + jitter;
        if (sc.burstLoss) {
            bad = bad ? uniform(random) >= leaveBad : uniform(random) < enterBad;
            lost[i] = bad;
        } else {
            lost[i] = uniform(random) < sc.lossRate;
        }
    }
    // The first packets always arrive, so every scenario starts the same way.
    for (size_t i = 0; i < 3 && i < n; ++i)
        lost[i] = false;

    std::vector<SArrival> arrivals;
    std::vector<double> receivedTransit;
    for (size_t i = 0; i < n; ++i) {
        if (lost[i])
            continue;
        const double at = double(i) * kFrameUs + transit[i];
        arrivals.push_back({at, i});
        receivedTransit.push_back(transit[i]);
        if (sc.duplicateRate > 0 && uniform(random) < sc.duplicateRate)
            arrivals.push_back({at + 2000.0 + 3000.0 * uniform(random), i});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const SArrival& a, const SArrival& b) { return a.atUs < b.atUs; });
    const double minTransit = *std::min_element(receivedTransit.begin(), receivedTransit.end());
    const double q995 = percentile(receivedTransit, 0.995);

    // The receiver.
    CAceReceiverCore core;
    core.setInboundStreamId(CStreamId::createInbound("peer", "d", "c"));
    core.setCodecFactory(hfx::test::voiceCodecFactory());
    (void)core.start(2, 44100, 16); // measured here, checked by the tests
    const uint64_t epochUs = uint64_t(CTime::s_systemTime().toMicroseconds()) - 3600ull * 1000000ull;
    auto timeAt = [&](double us) { return CTime::fromMicroseconds(epochUs + uint64_t(std::llround(us))); };

    mmt::niti::CSmartPtr<mmt::flui::CRtpPacket> firstPacket(new mmt::flui::CRtpPacket);
    (void)firstPacket->parse(mmt::niti::CSmartPtr<CByteBuffer>(new CByteBuffer(packets[0]))); // measured here, checked by the tests
    const uint32_t ts0 = firstPacket->timestamp();

    std::vector<double> pushNs, pullNs, delays, waits;
    std::vector<double> arrivalOf(n, -1.0);
    size_t next = 0;
    bool hadPlayed = false;
    uint32_t lastTs = 0;
    // Frames up to the last unit played: concealment after the stream has ended is no loss.
    uint32_t decodedAtEnd = 0, concealedAtEnd = 0;
    const double endUs = double(n) * kFrameUs + 300000.0;
    CAudioBuffer block;
    for (uint64_t pullAt = 0; double(pullAt) < endUs; pullAt += kPullUs) {
        while (next < arrivals.size() && arrivals[next].atUs <= double(pullAt)) {
            const SArrival& a = arrivals[next++];
            if (arrivalOf[a.index] < 0)
                arrivalOf[a.index] = a.atUs;
            CByteBufferDataUnit unit;
            unit.setByteBuffer(packets[a.index]);
            const auto t0 = std::chrono::steady_clock::now();
            (void)core.pushPacket(timeAt(a.atUs), unit); // measured here, checked by the tests
            pushNs.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()));
        }
        const auto t0 = std::chrono::steady_clock::now();
        (void)core.popAudioDataUnit(timeAt(double(pullAt)), 512, block); // measured here, checked by the tests
        pullNs.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()));

        CAceReceiverCore::SInfo info;
        core.info(info);
        if (info.hasPlayed && (!hadPlayed || info.lastPlayedRtpTimeStamp != lastTs)) {
            hadPlayed = true;
            lastTs = info.lastPlayedRtpTimeStamp;
            decodedAtEnd = info.decodedFrames;
            concealedAtEnd = info.concealedFrames;
            const size_t index = size_t(uint32_t(lastTs - ts0) / 512u);
            if (index < n && arrivalOf[index] >= 0) {
                delays.push_back(double(pullAt) - double(index) * kFrameUs - minTransit);
                waits.push_back(double(pullAt) - arrivalOf[index]);
            }
        }
    }

    CAceReceiverCore::SInfo info;
    core.info(info);
    SResult r;
    double sum = 0;
    for (double d : delays)
        sum += d;
    r.played = delays.size();
    r.meanDelayMs = delays.empty() ? 0 : sum / double(delays.size()) / 1000.0;
    r.p95DelayMs = percentile(delays, 0.95) / 1000.0;
    r.leastMs = (q995 - minTransit) / 1000.0;
    r.maxWaitMs = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end()) / 1000.0;
    const double received = double(receivedTransit.size());
    r.lateLossPct = received > 0 ? 100.0 * info.lateLosses / received : 0;
    const double frames = double(decodedAtEnd + concealedAtEnd);
    r.concealedPct = frames > 0 ? 100.0 * concealedAtEnd / frames : 0;
    r.pushP50 = percentile(pushNs, 0.5);
    r.pushP99 = percentile(pushNs, 0.99);
    r.pullP50 = percentile(pullNs, 0.5);
    r.pullP99 = percentile(pullNs, 0.99);
    return r;
}

std::vector<SScenario> scenarios()
{
    std::vector<SScenario> list;
    auto add = [&](SScenario s) { list.push_back(s); };
    add({.name = "clean", .goalNoJitter = true});
    add({.name = "loss 5%", .lossRate = 0.05, .goalNoJitter = true});
    add({.name = "loss 10%", .lossRate = 0.10, .goalNoJitter = true});
    add({.name = "burst loss 5%", .lossRate = 0.05, .burstLoss = true, .goalNoJitter = true});
    add({.name = "gauss 10ms + 5%", .lossRate = 0.05, .jitterSdMs = 10, .goalGaussian = true});
    add({.name = "gauss 20ms + 5%", .lossRate = 0.05, .jitterSdMs = 20, .goalGaussian = true});
    add({.name = "gauss 20ms + burst 5%", .lossRate = 0.05, .burstLoss = true, .jitterSdMs = 20});
    add({.name = "bursty jitter", .burstyJitter = true});
    add({.name = "reorder 5% + dup 2%", .jitterSdMs = 2, .reorderRate = 0.05, .duplicateRate = 0.02});
    add({.name = "gauss 20ms + 10% + dup", .lossRate = 0.10, .jitterSdMs = 20, .duplicateRate = 0.02});
    return list;
}

// One line of simulated figures (no timings): what --write stores and --check compares.
std::string figuresLine(double seconds, uint32_t seed, const SScenario& sc, const SResult& r)
{
    char line[320];
    std::snprintf(line, sizeof line,
                  "seconds=%g seed=%u scenario=\"%s\" played=%zu mean=%.3f p95=%.3f least=%.3f maxwait=%.3f "
                  "late=%.3f concealed=%.3f",
                  seconds, seed, sc.name, r.played, r.meanDelayMs, r.p95DelayMs, r.leastMs, r.maxWaitMs,
                  r.lateLossPct, r.concealedPct);
    return line;
}

// Runs every scenario for one seed and prints the table; appends the figure lines; false when a
// goal is missed.
bool simulate(double seconds, uint32_t seed, std::vector<std::string>& figures)
{
    const size_t blocks = size_t(std::max(1.0, seconds * 1e6 / kFrameUs));
    std::vector<CByteBuffer> packets = hfx::test::encodedTone(blocks, 440.0, 8000.0);
    // The sender may still hold its last two blocks when the tone is handed over: keep only what
    // every run has, so that the figures depend on the seed alone.
    if (packets.size() > blocks - 2)
        packets.resize(blocks - 2);
    if (packets.size() < 10) {
        std::fprintf(stderr, "jbsim: the sender core made no packets\n");
        return false;
    }
    const std::vector<SScenario> list = scenarios();
    const double frameMs = kFrameUs / 1000.0;
    std::printf("jbsim: %zu packets (%.1f s) per scenario, seed %u, one frame = %.2f ms\n", packets.size(),
                double(packets.size()) * kFrameUs / 1e6, seed, frameMs);
    std::printf("%-24s %8s %8s %8s %8s %8s %7s %7s %9s %9s %9s %9s  %s\n", "scenario", "mean ms", "p95 ms",
                "least ms", "over fr", "maxwait", "late %", "conc %", "push p50", "push p99", "pull p50",
                "pull p99", "goal");
    bool allGoals = true;
    for (size_t i = 0; i < list.size(); ++i) {
        const SScenario& sc = list[i];
        const SResult r = run(sc, packets, seed * 1000 + uint32_t(i));
        figures.push_back(figuresLine(seconds, seed, sc, r));
        const double overFrames = (r.meanDelayMs - r.leastMs) / frameMs;
        std::string goal = "-";
        bool ok = r.maxWaitMs <= 220.0 + frameMs;
        if (sc.goalNoJitter) {
            ok = ok && r.meanDelayMs <= frameMs + 0.001;
            goal = "<=1 frame";
        } else if (sc.goalGaussian) {
            ok = ok && overFrames <= 1.5 && r.lateLossPct < 1.0;
            goal = "<=1.5 fr, late<1%";
        } else {
            goal = "cap";
        }
        goal += ok ? " ok" : " MISSED";
        allGoals = allGoals && ok;
        std::printf("%-24s %8.2f %8.2f %8.2f %8.2f %8.1f %7.2f %7.2f %9.0f %9.0f %9.0f %9.0f  %s\n", sc.name,
                    r.meanDelayMs, r.p95DelayMs, r.leastMs, overFrames, r.maxWaitMs, r.lateLossPct, r.concealedPct,
                    r.pushP50, r.pushP99, r.pullP50, r.pullP99, goal.c_str());
    }
    return allGoals;
}

// The (seconds, seed) runs named by an expected-figures file, in the order they first appear.
std::vector<std::pair<double, uint32_t>> runsOf(const std::vector<std::string>& lines)
{
    std::vector<std::pair<double, uint32_t>> runs;
    for (const std::string& line : lines) {
        double seconds = 0;
        unsigned seed = 0;
        if (std::sscanf(line.c_str(), "seconds=%lf seed=%u", &seconds, &seed) != 2)
            continue;
        const std::pair<double, uint32_t> r{seconds, uint32_t(seed)};
        if (std::find(runs.begin(), runs.end(), r) == runs.end())
            runs.push_back(r);
    }
    return runs;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 60;
    uint32_t seed = 1;
    std::string writeFile, checkFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed"))
            seed = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
        else if (!std::strcmp(argv[i], "--write"))
            writeFile = argv[i + 1];
        else if (!std::strcmp(argv[i], "--check"))
            checkFile = argv[i + 1];
    }

    std::vector<std::string> figures;
    bool allGoals = true;
    if (!checkFile.empty()) {
        std::ifstream in(checkFile);
        std::vector<std::string> expected;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
                expected.push_back(line);
        const auto runs = runsOf(expected);
        if (runs.empty()) {
            std::fprintf(stderr, "jbsim: no expected figures in %s\n", checkFile.c_str());
            return 1;
        }
        for (const auto& [s, sd] : runs)
            allGoals = simulate(s, sd, figures) && allGoals;
        int moved = 0;
        for (size_t i = 0; i < std::max(expected.size(), figures.size()); ++i) {
            const std::string want = i < expected.size() ? expected[i] : "(none)";
            const std::string got = i < figures.size() ? figures[i] : "(none)";
            if (want != got) {
                std::printf("figure moved:\n  expected %s\n  got      %s\n", want.c_str(), got.c_str());
                ++moved;
            }
        }
        std::printf("goals %s; %d of %zu figure lines moved\n", allGoals ? "all met" : "NOT all met", moved,
                    expected.size());
        return allGoals && moved == 0 ? 0 : 1;
    }

    allGoals = simulate(seconds, seed, figures);
    if (!writeFile.empty()) {
        std::ofstream out(writeFile, std::ios::app);
        for (const std::string& line : figures)
            out << line << '\n';
        if (!out) {
            std::fprintf(stderr, "jbsim: cannot write %s\n", writeFile.c_str());
            return 1;
        }
    }
    std::printf("goals %s\n", allGoals ? "all met" : "NOT all met");
    return allGoals ? 0 : 1;
}
