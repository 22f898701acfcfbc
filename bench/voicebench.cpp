// voicebench: mouth-to-ear latency of the voice bridge. One process: the shared voice sender and N
// voice receivers on null audio devices over loopback UDP, through an impairment relay (seeded loss,
// jitter, reordering). The microphone plays a click train (or a WAV file); what each receiver plays
// is recorded on the same device clock, and the delay of every click is found by cross-correlation.
//
//   voicebench [--seconds N] [--loss PCT] [--jitter MS] [--reorder PCT] [--receivers N] [--seed N]
//              [--in FILE.wav] [--out FILE.wav] [--audio null|portaudio|pulse]
//   --audio portaudio or pulse: a private sound server with two null sinks; the bench plays the microphone
//   into the sink "mic" (whose monitor is the default source) and records "spk.monitor" through
//   the server itself, first with the server looping mic to spk alone (its own share), then through
//   PortAudio (or the server's own API) and the voice road. Stream parameters: [--pa-frames N |
//   --pa-host-frames] [--pa-latency MS] [--pa-duplex]; [--pulse-target MS] [--pulse-prebuf MS]
//   [--pulse-minreq MS] [--pulse-fragment MS]; [--loopback-ms MS]; [--hold MS]:
//   every 5 s the audio thread is held up MS ms (a backlog of microphone audio follows).
//   voicebench --send HOST:PORT [--tone HZ] [--seconds N]     only sends voice RTP there
//   voicebench --listen PORT [--seconds N] [--out FILE.wav]   only receives and measures
//
// Last line (loopback mode):
//   latency_ms median=X p99=Y late_loss_pct=Z render_p99_ms=W
#include <algorithm>
#include <functional>
#include <numeric>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <queue>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <platform/audio/nullbackend.h>
#include <platform/audio/wavfile.h>

#include <alsa/asoundlib.h>

#include <hfxtest/soundserver.h>

#include <voice/AceReceiver.h>
#include <voice/HFXAceReceiver.h>
#include <voice/HFXAceSender.h>
#include <voice/HFXAudioController.h>

using hfx::audio::AudioBufferList;
using hfx::audio::AudioController;
using hfx::audio::NullBackend;
using hfx::audio::TimeStamp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 44100.0;
// One period is 512 / 44100 s, about 11.61 ms. It sizes the pulled block in listen mode, the
// hold-back of reordered datagrams in the relay, and the period numbers under which CTap files its
// render times.
constexpr uint32_t kPeriod = 512;
constexpr uint32_t kClickEvery = 17640; // 400 ms: a lost click is never taken for the next one
constexpr uint32_t kClickLength = 220;  // 5 ms burst
// About 15435 samples, the furthest an echo is searched for. It must stay below kClickEvery less a
// click: 15435 + 220 = 15655 is under 17640, so the search after one click cannot reach the next.
// Marks closer than this to the end of the run are not measured.
constexpr double kMaxLatencyS = 0.35;

// Filled by parse() and then read by the three modes. A non-empty sendTo or a positive listenPort
// selects a mode that skips the loopback measurement; sendTo is looked at first.
struct SOptions {
    double seconds = 10;
    double lossPct = 0;
    double jitterMs = 0;
    double reorderPct = 0;
    int receivers = 1;
    uint32_t seed = 1;
    std::string in, out, sendTo;
    double toneHz = 1000;
    int listenPort = -1;
    bool realSound = false;
    // Set together with realSound by --audio; pulse without realSound does not occur, and main()
    // relies on that when it picks the backend.
    bool pulse = false; // real sound through the server's own API instead of PortAudio
    hfx::audio::PortAudioOptions pa;
    hfx::audio::PulseOptions pulseOptions;
    double loopbackMs = 20;
    double holdMs = 0;
};

void usage()
{
    std::printf(
        "voicebench: mouth-to-ear latency of the voice bridge over loopback UDP\n"
        "  --seconds N       run time (default 10)\n"
        "  --loss PCT        datagrams lost by the relay (seeded)\n"
        "  --jitter MS       standard deviation of the relay's added delay\n"
        "  --reorder PCT     datagrams held back by two periods, so later ones overtake them\n"
        "  --receivers N     voice receivers, each behind its own impairment (default 1)\n"
        "  --seed N          seed of the impairments (default 1)\n"
        "  --in FILE.wav     microphone from a WAV file instead of the click train\n"
        "  --out FILE.wav    what the first receiver played\n"
        "  --send HOST:PORT  only send voice RTP to HOST:PORT (a tone)\n"
        "  --tone HZ         frequency of that tone (default 1000)\n"
        "  --listen PORT     only receive voice on PORT and measure what arrives\n"
        "  --audio KIND      null (default), portaudio or pulse: on a private sound server, see the source's head\n"
        "  --pa-frames N     PortAudio frames per callback (default 128)\n"
        "  --pa-host-frames  PortAudio frames per callback as the host likes\n"
        "  --pa-latency MS   latency asked of PortAudio (default: the device's low latency)\n"
        "  --pa-duplex       one duplex stream instead of an input and an output stream\n"
        "  --pulse-target MS   pulse: the most the output holds (default 25)\n"
        "  --pulse-prebuf MS   pulse: what the output holds before it plays (default 20)\n"
        "  --pulse-minreq MS   pulse: the smallest output request (default 4)\n"
        "  --pulse-fragment MS pulse: one record fragment (default 5.8)\n"
        "  --loopback-ms MS  latency of the server's own loopback (default 20)\n"
        "  --hold MS         every 5 s the audio thread is held up this long\n"
        "  --help            this text\n"
        "last line: latency_ms median=X p99=Y late_loss_pct=Z render_p99_ms=W\n");
}

// Each branch tests the name, takes the value and checks its range in one condition. When the
// value is bad the branch fails, no later name matches, and the chain ends in the error branch.
// That one still prints the option's name, since a was copied before next() moved i.
bool parse(int argc, char** argv, SOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves i past it, so it may run just once per option;
        // the name comparison standing before it in each condition sees to that. Trailing
        // characters are refused ("10x"), and so are "inf" and "nan", which strtod itself would
        // accept.
        auto next = [&](double& v) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            v = std::strtod(argv[++i], &end);
            return end && *end == 0 && std::isfinite(v);
        };
        double v = 0;
        if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else if (a == "--seconds" && next(v) && v > 0 && v <= 3600) {
            o.seconds = v;
        } else if (a == "--loss" && next(v) && v >= 0 && v <= 100) {
            o.lossPct = v;
        } else if (a == "--jitter" && next(v) && v >= 0 && v <= 1000) {
            o.jitterMs = v;
        } else if (a == "--reorder" && next(v) && v >= 0 && v <= 100) {
            o.reorderPct = v;
        } else if (a == "--receivers" && next(v) && v >= 1 && v <= 64) {
            // A fraction is cut off: "--receivers 2.9" gives 2. The lower bound of 1 is what lets
            // main() use taps[0] without asking.
            o.receivers = int(v);
        } else if (a == "--seed" && next(v) && v >= 0) {
            o.seed = uint32_t(v);
        } else if (a == "--tone" && next(v) && v > 0 && v < kRate / 2) {
            o.toneHz = v;
        } else if (a == "--listen" && next(v) && v >= 1 && v <= 65535) {
            o.listenPort = int(v);
        } else if (a == "--audio" && i + 1 < argc && (std::strcmp(argv[i + 1], "null") == 0
                                                      || std::strcmp(argv[i + 1], "portaudio") == 0
                                                      || std::strcmp(argv[i + 1], "pulse") == 0)) {
            // Looks at argv[i + 1] before the next line advances i; in the other order it would
            // read the argument after the kind. Both flags are written each time, so the last
            // --audio on the command line wins.
            o.pulse = std::strcmp(argv[i + 1], "pulse") == 0;
            o.realSound = std::strcmp(argv[++i], "null") != 0;
        } else if (a == "--pulse-target" && next(v) && v >= 1 && v <= 2000) {
            o.pulseOptions.targetMs = v;
        } else if (a == "--pulse-prebuf" && next(v) && v >= 0 && v <= 2000) {
            o.pulseOptions.prebufMs = v;
        } else if (a == "--pulse-minreq" && next(v) && v >= 0 && v <= 2000) {
            o.pulseOptions.minreqMs = v;
        } else if (a == "--pulse-fragment" && next(v) && v >= 1 && v <= 2000) {
            o.pulseOptions.fragmentMs = v;
        } else if (a == "--pa-frames" && next(v) && v >= 16 && v <= 4096) {
            o.pa.framesPerBuffer = uint32_t(v);
        } else if (a == "--pa-duplex") {
            o.pa.duplex = true;
        } else if (a == "--pa-two-streams") { // the default; kept for older command lines
            o.pa.duplex = false;
        } else if (a == "--pa-host-frames") {
            o.pa.hostChoosesFrames = true;
        } else if (a == "--pa-latency" && next(v) && v >= 0 && v <= 1000) {
            o.pa.suggestedLatency = v / 1000.0;
        } else if (a == "--hold" && next(v) && v >= 0 && v <= 2000) {
            o.holdMs = v;
        } else if (a == "--loopback-ms" && next(v) && v >= 1 && v <= 2000) {
            o.loopbackMs = v;
        } else if (a == "--in" && i + 1 < argc) {
            o.in = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            o.out = argv[++i];
        } else if (a == "--send" && i + 1 < argc) {
            o.sendTo = argv[++i];
        } else {
            std::fprintf(stderr, "voicebench: bad option %s (see --help)\n", a.c_str());
            return false;
        }
    }
    return true;
}

// Nearest rank, on a copy, so the caller's order stays as it was. With 10 values q = 0.5 gives
// ceil(5) - 1 = 4, the fifth smallest, and q = 0.99 gives ceil(9.9) - 1 = 9, the largest. An empty
// input yields 0, which in the printed figures looks like a measured zero.
double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(std::ceil(q * double(v.size())) - 1));
    return v[std::max<size_t>(i, 0)];
}

// An empty source is not handed to the backend; listenOnly() passes nullptr because it has no
// microphone signal to feed.
std::unique_ptr<NullBackend> realTimeBackend(NullBackend::Source source)
{
    auto b = std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
    if (source)
        b->setSource(std::move(source));
    return b;
}

// The impairment relay: every datagram from the sender is passed to each receiver with its own
// seeded loss, delay and reordering.
class CRelay {
public:
    // The socket is bound to port 0 of the loopback address, so the system picks a free port and
    // getsockname() reads it back for port(). The thread starts last because run() uses the
    // descriptor, the port list and the generators from its first datagram on.
    CRelay(const SOptions& o, std::vector<uint16_t> ports) : m_o(o), m_ports(std::move(ports))
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        int buf = 4 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        // One generator per receiver, so the draws of one do not depend on how many others there
        // are. Seed 1 gives receiver 0 the value 7919 and receiver 1 the value 7920. Decisions
        // repeat from run to run by the order of datagrams, while the sending times follow the
        // real clock.
        for (size_t r = 0; r < m_ports.size(); ++r)
            m_random.emplace_back(o.seed * 7919u + uint32_t(r));
        m_thread = std::thread([this] { run(); });
    }
    ~CRelay()
    {
        // The thread is joined before the descriptor is closed, since run() polls and sends on it.
        // It notices the flag within one poll timeout, at most about 20 ms; what is still queued
        // then is dropped without being counted.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    uint16_t port() const { return m_port; }
    // Counts copies, not datagrams: 100 datagrams for 3 receivers without loss make 300. The same
    // holds for dropped().
    uint64_t forwarded() const { return m_forwarded; }
    uint64_t dropped() const { return m_dropped; }

private:
    // One copy of a datagram waiting for its sending time. The copies for all receivers share one
    // byte buffer, which is not changed once it has been queued.
    struct SDue {
        Clock::time_point at;
        uint64_t order;
        size_t receiver;
        std::shared_ptr<std::vector<uint8_t>> bytes;
        // Used through std::greater, it turns the priority queue into one with the earliest time
        // on top. Equal times are settled by the running number, so without jitter datagrams leave
        // in the order they came.
        bool operator>(const SDue& o) const { return at != o.at ? at > o.at : order > o.order; }
    };

    void run()
    {
        std::priority_queue<SDue, std::vector<SDue>, std::greater<>> due;
        uint64_t order = 0;
        const double periodMs = 1000.0 * kPeriod / kRate;
        while (!m_stop) {
            // The longest sleep, which also bounds how late m_stop is seen.
            int waitMs = 20;
            if (!due.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due.top().at - Clock::now());
                // An overdue entry would give a negative timeout, and poll() takes that as waiting
                // for ever, hence the lower bound of 0. The time left is cut to whole
                // milliseconds: with 0.6 ms to go the timeout is 0 and the loop turns until the
                // entry is due, rather than sending it late.
                waitMs = int(std::clamp<int64_t>(left.count(), 0, 20));
            }
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
                // recv() cuts a datagram longer than this buffer. The buffer is then shrunk to the
                // received length, which is the length sent on.
                auto bytes = std::make_shared<std::vector<uint8_t>>(3000);
                const ssize_t n = ::recv(m_fd, bytes->data(), bytes->size(), 0);
                if (n > 0) {
                    bytes->resize(size_t(n));
                    const auto now = Clock::now();
                    for (size_t r = 0; r < m_ports.size(); ++r) {
                        std::mt19937& g = m_random[r];
                        std::uniform_real_distribution<double> u(0, 100);
                        // The draw lies in [0, 100), so a loss of 0 drops nothing and a loss of
                        // 100 drops everything. A dropped datagram uses up no further draws for
                        // this receiver.
                        if (u(g) < m_o.lossPct) {
                            ++m_dropped;
                            continue;
                        }
                        // The absolute value keeps a datagram from being due before it arrived, so
                        // the delay is a folded normal one: --jitter 10 adds about 8 ms on
                        // average. A deviation of 0 is not allowed for the distribution, so it is
                        // left out; as that also saves draws, the same seed loses other datagrams
                        // with jitter than without.
                        double delayMs = m_o.jitterMs > 0 ? std::fabs(std::normal_distribution<double>(0, m_o.jitterMs)(g)) : 0;
                        if (u(g) < m_o.reorderPct)
                            delayMs += 2 * periodMs;
                        // With a reorder hit the time lies a further 2 x 11.61 = 23.2 ms ahead,
                        // and whatever becomes due for that receiver in the meantime goes first.
                        due.push({now + std::chrono::microseconds(int64_t(delayMs * 1000)), order++, r, bytes});
                    }
                }
            }
            const auto now = Clock::now();
            while (!due.empty() && due.top().at <= now) {
                // A reference into the queue: pop() has to come after the last use of d.
                const SDue& d = due.top();
                sockaddr_in to {};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(m_ports[d.receiver]);
                ::sendto(m_fd, d.bytes->data(), d.bytes->size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
                ++m_forwarded;
                due.pop();
            }
        }
    }

    SOptions m_o;
    std::vector<uint16_t> m_ports;
    std::vector<std::mt19937> m_random;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop {false};
    std::atomic<uint64_t> m_forwarded {0}, m_dropped {0};
    std::thread m_thread;
};

// A playable channel that plays one voice receiver (or an engine receiver) and records its left
// channel and the run time of every render.
class CTap : public hfx::audio::PlayableChannel {
public:
    using Render = std::function<void(AudioController&, const TimeStamp&, uint32_t, AudioBufferList&)>;
    // before: the wrapped channel's beforeMix (its time counts to the period's render time).
    CTap(Render render, size_t samples, size_t periods, std::function<void(const TimeStamp&)> before = {})
        : m_render(std::move(render)), m_before(std::move(before)), m_left(samples, 0), m_renderNs(periods, 0)
    {
    }
    // Runs ahead of render() for the same period. The time is parked in m_beforeNs and added
    // there, so a receiver that does its work in beforeMix() is charged for it all the same.
    void beforeMix(const TimeStamp& t) override
    {
        if (!m_before)
            return;
        const auto start = Clock::now();
        m_before(t);
        m_beforeNs = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    }
    void render(AudioController& c, const TimeStamp& t, uint32_t frames, AudioBufferList& b) override
    {
        // The quotient changes once per 220500 samples. It starts at 0 like m_holds, so the first
        // hold comes after 5 s: with blocks of 512 that is at sample 220672, where the quotient
        // becomes 1; the following blocks give 1 again and pass.
        if (m_holdMs > 0 && size_t(t.sampleTime) / kHoldEvery != m_holds) {
            // The audio thread held up (a backlog, an input overflow, an underrun follow).
            m_holds = size_t(t.sampleTime) / kHoldEvery;
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(m_holdMs));
        }
        // Taken after the hold, so the artificial sleep is not part of the render figures.
        const auto start = Clock::now();
        m_render(c, t, frames, b);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        // The place in the recording comes from the device's sample time and not from a running
        // count. A block that was never rendered therefore leaves zeros and does not shift what
        // follows, which the latency search depends on.
        const size_t first = size_t(t.sampleTime);
        const size_t period = first / kPeriod;
        if (period < m_renderNs.size())
            m_renderNs[period] = uint64_t(ns) + m_beforeNs;
        // Cleared so that a render without a beforeMix() call ahead of it is not charged with an
        // older one.
        m_beforeNs = 0;
        const auto* s = static_cast<const int16_t*>(b.buffers[0].data);
        // A frame is 4 bytes, two 16-bit channels. The size is read after m_render ran, because
        // the renderer may have filled less than was asked; the rest of the block stays silent in
        // the recording.
        const uint32_t written = std::min<uint32_t>(frames, b.buffers[0].dataByteSize / 4);
        for (uint32_t i = 0; i < written && first + i < m_left.size(); ++i)
            m_left[first + i] = s[2 * i];
        // The highest period seen plus one, not a number of calls. Periods skipped by the device
        // count too and keep a render time of 0.
        m_periods = std::max(m_periods.load(), period + 1);
    }
    float volume() const override { return 1.0f; }
    float pan() const override { return 0.0f; }
    bool channelIsMuted() const override { return false; }
    bool channelIsPlaying() const override { return true; }
    // Holds the audio thread up this long every kHoldEvery frames.
    void holdEvery(double ms) { m_holdMs = ms; }

    const std::vector<int16_t>& left() const { return m_left; }
    const std::vector<uint64_t>& renderNs() const { return m_renderNs; }
    size_t periods() const { return m_periods; }

private:
    static constexpr size_t kHoldEvery = size_t(5 * kRate);
    Render m_render;
    std::function<void(const TimeStamp&)> m_before;
    double m_holdMs = 0;
    size_t m_holds = 0;
    uint64_t m_beforeNs = 0;
    // Allocated in full by the constructor, so recording on the audio thread needs no memory. It
    // has no lock: the callers read it after they have stopped the controller.
    std::vector<int16_t> m_left;
    std::vector<uint64_t> m_renderNs;
    std::atomic<size_t> m_periods {0};
};

// The delay of `ref` [from, from + len) in `out`, searched in [lo, hi): the lag of the largest
// normalised cross-correlation; score receives that correlation.
long bestLag(const std::vector<float>& ref, const std::vector<int16_t>& out, size_t from, size_t len, long lo, long hi,
             double* score)
{
    // The caller must make sure that from + len lies inside ref; there is no check here. The marks
    // passed in by latencies() are chosen to fit.
    double refEnergy = 0;
    for (size_t i = 0; i < len; ++i)
        refEnergy += double(ref[from + i]) * ref[from + i];
    long best = -1;
    double bestScore = 0;
    // A negative lag would mean hearing the sound before it was played, and would break the
    // unsigned index below, so the search starts at 0 at the earliest. latencies() counts on this
    // when it subtracts 600 from an early onset.
    for (long lag = std::max(0L, lo); lag < hi; ++lag) {
        // Larger lags reach even further past the end, so the search can stop here.
        if (from + size_t(lag) + len > out.size())
            break;
        double dot = 0, energy = 0;
        const int16_t* o = out.data() + from + size_t(lag);
        for (size_t i = 0; i < len; ++i) {
            dot += double(ref[from + i]) * o[i];
            energy += double(o[i]) * o[i];
        }
        // Digital silence has no energy and would lead to a division by zero.
        if (energy <= 0 || refEnergy <= 0)
            continue;
        // Dividing by both energies makes the score independent of volume. A copy at half level
        // has dot = 0.5 E and energy = 0.25 E, so c = 0.5 E / sqrt(0.25 E x E) = 1.
        const double c = dot / std::sqrt(refEnergy * energy);
        // Strictly greater: of equal scores the smallest lag stays. Since the score starts at 0, a
        // signal that correlates nowhere positively returns -1.
        if (c > bestScore) {
            bestScore = c;
            best = lag;
        }
    }
    *score = bestScore;
    return best;
}

// Latencies (samples) of the marks in the recording: each click (or each 0.25 s of a file) is
// found roughly by its onset, then exactly by correlation around it.
std::vector<double> latencies(const std::vector<float>& mic, const std::vector<size_t>& marks, size_t markLength,
                              const std::vector<int16_t>& out, bool clicks, size_t* missed)
{
    std::vector<double> lat;
    const long maxLag = long(kMaxLatencyS * kRate);
    for (size_t m : marks) {
        // For a file the whole range is correlated. A click narrows it to about 800 lags below.
        long lo = 0, hi = maxLag;
        if (clicks) {
            // Onset: the first sample after the click whose level is well above the noise.
            long onset = -1;
            for (long lag = 0; lag < maxLag && m + size_t(lag) < out.size(); ++lag) {
                // The clicks peak near 20000. At full level the rising window passes 3000 about 28
                // samples into the burst, so the onset found here is later than the true start of
                // the click.
                if (std::abs(int(out[m + size_t(lag)])) > 3000) {
                    onset = lag;
                    break;
                }
            }
            if (onset < 0) {
                ++*missed;
                continue;
            }
            // The lag belongs to the start of the click, which lies before the onset, so the
            // window reaches further back than forward.
            lo = onset - 600;
            hi = onset + 200;
        }
        double score = 0;
        const long lag = bestLag(mic, out, m, markLength, lo, hi, &score);
        // A weak match is counted as missed and not reported as a delay. The result can thus be
        // shorter than marks, and its positions do not correspond to theirs. The counter is added
        // to, never reset, so main() can sum it over receivers.
        if (lag < 0 || score < 0.5) {
            ++*missed;
            continue;
        }
        lat.push_back(double(lag));
    }
    return lat;
}

// The bench's own mouth and ear on the sound server, through ALSA's pulse plugin: plays the
// microphone signal into the sink "mic" and records "spk.monitor". From the delays the two
// streams report, the recording is put on the microphone's clock.
class CServerIo {
public:
    // The signal is held by reference and must outlive the object. frames limits how much of it is
    // played; run() adds silence after it.
    CServerIo(const std::vector<float>& mic, size_t frames) : m_mic(mic), m_frames(frames) {}

    // Blocks until the signal and its tail have been played. aligned() and xruns() are meant for
    // after it returns, when the reader thread has been joined and the vectors no longer change.
    bool run(std::string* error)
    {
        snd_pcm_t* play = nullptr;
        snd_pcm_t* rec = nullptr;
        // Capture is opened before playback. Each later step runs just when the previous one
        // succeeded, so err holds the first failure, and a handle that was opened is closed on the
        // way out.
        int err = snd_pcm_open(&rec, "pulse:DEVICE=spk.monitor", SND_PCM_STREAM_CAPTURE, 0);
        if (err >= 0)
            err = snd_pcm_set_params(rec, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 44100, 1, 20000);
        if (err >= 0)
            err = snd_pcm_open(&play, "pulse:DEVICE=mic", SND_PCM_STREAM_PLAYBACK, 0);
        if (err >= 0)
            err = snd_pcm_set_params(play, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 44100, 1, 20000);
        if (err < 0) {
            *error = snd_strerror(err);
            if (play)
                snd_pcm_close(play);
            if (rec)
                snd_pcm_close(rec);
            return false;
        }
        std::atomic<bool> done {false};
        std::thread reader([&] {
            std::vector<int16_t> chunk(kChunk);
            while (!done) {
                const snd_pcm_sframes_t n = snd_pcm_readi(rec, chunk.data(), kChunk);
                if (n < 0) {
                    ++m_xruns;
                    if (snd_pcm_recover(rec, int(n), 1) < 0)
                        break;
                    continue;
                }
                // Frames captured by the server but not read yet. They are added to the count
                // below, so a reader that is scheduled late does not make the recording seem
                // older.
                snd_pcm_sframes_t delay = 0;
                snd_pcm_delay(rec, &delay);
                m_captured.insert(m_captured.end(), chunk.begin(), chunk.begin() + n);
                // The frame captured now: what was read plus what waits to be read.
                m_recOrigins.push_back(nowS() - double(m_captured.size() + size_t(std::max<long>(delay, 0))) / kRate);
            }
        });
        std::vector<int16_t> chunk(kChunk);
        size_t written = 0;
        // Half a second is more than kMaxLatencyS, so the answer to the last sound still falls
        // into the recording. Chunks are written whole, so slightly more than total may be played.
        const size_t total = m_frames + size_t(0.5 * kRate); // a tail of silence
        while (written < total) {
            for (uint32_t i = 0; i < kChunk; ++i)
                chunk[i] = written + i < m_mic.size() && written + i < m_frames ? int16_t(m_mic[written + i]) : 0;
            // May take fewer frames than offered. written advances by what was taken, and the next
            // chunk is built from there, so nothing is skipped; after a recovered error the same
            // frames are offered again.
            const snd_pcm_sframes_t n = snd_pcm_writei(play, chunk.data(), kChunk);
            if (n < 0) {
                ++m_xruns;
                if (snd_pcm_recover(play, int(n), 1) < 0)
                    break;
                continue;
            }
            written += size_t(n);
            // Frames written but not heard yet. With 4410 written and 441 waiting, frame 3969 is
            // playing now, and the time of frame 0 is now less 3969 / 44100 s = 90 ms.
            snd_pcm_sframes_t delay = 0;
            snd_pcm_delay(play, &delay);
            // The frame playing now: what was written less what waits to be played.
            m_playOrigins.push_back(nowS() - double(long(written) - delay) / kRate);
        }
        // The order matters: drain first, so the reader still records what is left; then the flag;
        // then the join; and the capture handle is closed last, because the reader uses it until
        // it ends.
        snd_pcm_drain(play);
        done = true;
        reader.join();
        snd_pcm_close(play);
        snd_pcm_close(rec);
        return true;
    }

    // The recording on the microphone's clock: out[p] is what was recorded when mic frame p played.
    std::vector<int16_t> aligned() const
    {
        // Each origin is the clock time of frame 0 of its stream. If capture began at 100.00 s and
        // playback at 100.05 s, the offset is 0.05 x 44100 = 2205, and what was recorded while mic
        // frame 0 played is captured frame 2205.
        const double offset = (median(m_playOrigins) - median(m_recOrigins)) * kRate;
        const long shift = std::lround(offset);
        // As long as the microphone signal, so the same mark indexes both. Frames outside the
        // capture stay silent.
        std::vector<int16_t> out(m_mic.size(), 0);
        for (size_t p = 0; p < out.size(); ++p) {
            const long c = long(p) + shift;
            if (c >= 0 && size_t(c) < m_captured.size())
                out[p] = m_captured[size_t(c)];
        }
        return out;
    }
    uint64_t xruns() const { return m_xruns; }

private:
    static constexpr uint32_t kChunk = 256;
    static double nowS() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
    // The median of the later half: the first chunks come while the streams settle.
    static double median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        // Of 100 values the last 50 are kept in the order they were taken, and the sort comes
        // after that; sorting first would keep the 50 largest instead.
        v.erase(v.begin(), v.begin() + long(v.size() / 2));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    const std::vector<float>& m_mic;
    size_t m_frames;
    std::vector<int16_t> m_captured;
    // One value per chunk. A single one suffers from scheduling delays between the call and the
    // clock reading, which the median evens out.
    std::vector<double> m_playOrigins, m_recOrigins;
    uint64_t m_xruns = 0;
};

int sendOnly(const SOptions& o)
{
    // The last colon separates the port. atoi() gives 0 for text that is no number, which the
    // range check then refuses. Exit code 2 stands for a bad command line here as in main(), and 1
    // for a failure while running.
    const size_t colon = o.sendTo.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(o.sendTo.c_str() + colon + 1);
    if (colon == std::string::npos || port <= 0 || port > 65535) {
        std::fprintf(stderr, "voicebench: --send wants HOST:PORT\n");
        return 2;
    }
    auto controller = std::make_shared<HFXAudioController>(hfx::audio::interleavedStereo16(), true, true,
                                                           realTimeBackend(NullBackend::toneSource(o.toneHz, kRate, 0.5)));
    controller->start();
    auto sender = HFXAceSender::create(controller, false);
    if (!sender)
        return 1;
    sender->addIp(o.sendTo.substr(0, colon), uint16_t(port));
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    const QVariantMap s = sender->stats();
    sender->stop();
    controller->stop();
    std::printf("sent rtp=%u codec=\"%s\" ssrc=%u bitrate=%u\n", s.value("rtpSent").toUInt(),
                s.value("codec").toString().toUtf8().constData(), s.value("streamSSRC").toUInt(), s.value("bitrate").toUInt());
    return 0;
}

// Counts rising crossings between from and to, which must not exceed the size of s. N crossings
// enclose N - 1 cycles: 11 of them spread over 441 samples give 10 x 44100 / 441 = 1000 Hz. Fewer
// than two give 0. The figure means something for a steady tone, not for speech.
double zeroCrossingHz(const std::vector<int16_t>& s, size_t from, size_t to)
{
    size_t crossings = 0, first = 0, last = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (!crossings)
                first = i;
            last = i;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * kRate / double(last - first) : 0;
}

int listenOnly(const SOptions& o)
{
    AceReceiver receiver;
    AceReceiverConfig config;
    config.localAddress = mmt::niti::CSocketAddress("0.0.0.0", uint16_t(o.listenPort));
    config.nOutChannels = 2;
    if (!receiver.init(config) || !receiver.start()) {
        std::fprintf(stderr, "voicebench: cannot listen on port %d\n", o.listenPort);
        return 1;
    }
    // Ten periods to spare for the time between the end of the sleep and the stop of the
    // controller; CTap ignores samples beyond its recording.
    const size_t samples = size_t(o.seconds * kRate) + 10 * kPeriod;
    mmt::niti::CAudioBuffer block(kPeriod, 2, uint32_t(kRate), 0, 16);
    CTap tap([&](AudioController&, const TimeStamp&, uint32_t frames, AudioBufferList& b) {
        // The block is reused from call to call, so without the silence a failed pull would play
        // the previous block once more and hide the gap from the recording.
        if (!receiver.pull(block))
            block.setSilence();
        // The smallest of the block, the request and the buffer, so the copy stays inside both.
        // The size written back below is also what CTap reads to know how much to record.
        const uint32_t bytes = std::min(block.byteSize(), std::min(frames * 4u, b.buffers[0].dataByteSize));
        std::memcpy(b.buffers[0].data, block.constData(), bytes);
        b.buffers[0].dataByteSize = bytes;
    }, samples, samples / kPeriod + 1);
    // No control link here: the first datagram stands for the peer's sign that it begins to send.
    pollfd first {receiver.descriptor(), POLLIN, 0};
    (void)::poll(&first, 1, int(o.seconds * 1000));
    // The poll above leaves the datagram unread in the socket. It gives up after o.seconds and the
    // run goes on regardless, so listening with no sender lasts about twice the given time.
    receiver.allowNewStream();
    auto controller = std::make_shared<HFXAudioController>(hfx::audio::interleavedStereo16(), true, true,
                                                           realTimeBackend(nullptr));
    controller->addChannels({&tap});
    controller->start();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    // Stopped before the tap is read, because the recording and the render times are plain vectors
    // filled by the audio thread.
    controller->stop();
    mmt::ace::CAceReceiverCore::SInfo info;
    receiver.getStats(info);
    receiver.stop();
    const auto& left = tap.left();
    const size_t played = std::min(left.size(), tap.periods() * kPeriod);
    std::vector<double> render;
    for (size_t p = 0; p < tap.periods(); ++p)
        render.push_back(double(tap.renderNs()[p]) / 1e6);
    if (!o.out.empty()) {
        hfx::audio::WavData w {uint32_t(kRate), 1, std::vector<int16_t>(left.begin(), left.begin() + long(played))};
        std::string error;
        if (!hfx::audio::writeWav(o.out, w, &error))
            std::fprintf(stderr, "voicebench: %s\n", error.c_str());
    }
    // The tone is measured over the second half of what was played, so silence and concealment at
    // the start do not distort it.
    std::printf("received rtp=%u ssrc=%u codec=\"%s\" late_losses=%u concealed=%u tone_hz=%.1f\n", info.rtpReceived,
                info.streamSsrc, info.codec.c_str(), info.lateLosses, info.missingUnits,
                zeroCrossingHz(left, played / 2, played));
    std::printf("render_p99_ms=%.3f\n", percentile(render, 0.99));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    SOptions o;
    if (!parse(argc, argv, o))
        return 2;
    if (!o.sendTo.empty())
        return sendOnly(o);
    if (o.listenPort > 0)
        return listenOnly(o);

    const size_t totalSamples = size_t(o.seconds * kRate);
    // The null device may run on past totalSamples before main() notices and stops it; the extra
    // second takes up those blocks.
    const size_t recordSamples = totalSamples + size_t(kRate); // room for the tail
    // The microphone: a click train (a windowed 2 kHz burst every 400 ms) or a WAV file, looped.
    std::vector<float> mic(recordSamples, 0.0f);
    std::vector<size_t> marks;
    size_t markLength = kClickLength;
    const bool clicks = o.in.empty();
    if (clicks) {
        // Starts at 0.5 s. In 10 s (441000 samples) 24 clicks are played, the last at 427770. That
        // one is no mark, since 427770 + 15435 passes the end, so 23 are measured. A run of less
        // than about 0.85 s has no mark at all and ends with exit code 1.
        for (size_t at = size_t(0.5 * kRate); at + kClickLength < totalSamples; at += kClickEvery) {
            for (uint32_t i = 0; i < kClickLength; ++i) {
                // Rises from 0 to 1 in the middle of the click and falls back to 0, so the burst
                // has no hard edges; its peak of 20000 leaves room below the 16-bit limit.
                const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / (kClickLength - 1));
                mic[at + i] = float(20000.0 * w * std::sin(2 * M_PI * 2000.0 * i / kRate));
            }
            if (at + size_t(kMaxLatencyS * kRate) < totalSamples)
                marks.push_back(at);
        }
    } else {
        hfx::audio::WavData wav;
        std::string error;
        if (!hfx::audio::readWav(o.in, &wav, &error) || wav.frames() == 0) {
            std::fprintf(stderr, "voicebench: cannot read %s: %s\n", o.in.c_str(), error.c_str());
            return 1;
        }
        if (wav.sampleRate != uint32_t(kRate))
            std::fprintf(stderr, "voicebench: %s is at %u Hz; played as 44100 Hz\n", o.in.c_str(), wav.sampleRate);
        // Takes the first channel and starts over at the end of the file. A file of another rate
        // is not resampled: one at 48000 Hz plays slower and lower by the factor 0.92.
        for (size_t i = 0; i < mic.size(); ++i)
            mic[i] = wav.samples[(i % wav.frames()) * wav.channels];
        // 2048 samples, about 46 ms, are compared at each mark. There is no onset to look for in a
        // file, so latencies() searches the full range at each of them.
        markLength = 2048;
        for (size_t at = size_t(0.5 * kRate); at + markLength + size_t(kMaxLatencyS * kRate) < totalSamples;
             at += size_t(kRate / 4))
            marks.push_back(at);
    }
    // Moved on by the audio thread and watched by main() to find the end of the run. It stays at 0
    // with real sound, where the signal is played by CServerIo.
    std::atomic<size_t> micPos {0};
    NullBackend::Source source = [&](int16_t* out, uint32_t frames, uint32_t channels) {
        // fetch_add() returns the position before the addition, which is where this block starts.
        // Past the end of the signal the microphone is silent.
        size_t p = micPos.fetch_add(frames);
        for (uint32_t f = 0; f < frames; ++f, ++p) {
            const int16_t v = p < mic.size() ? int16_t(mic[p]) : 0;
            for (uint32_t c = 0; c < channels; ++c)
                out[f * channels + c] = v;
        }
    };

    // Real sound: a private server, and first what it costs alone (it loops mic to spk itself).
    hfx::test::SoundServer server;
    std::vector<double> serverLat;
    uint64_t serverXruns = 0;
    if (o.realSound) {
        std::string error;
        if (!hfx::test::SoundServer::missing().empty() || !server.start(&error)) {
            std::fprintf(stderr, "voicebench: no sound server: %s%s\n", hfx::test::SoundServer::missing().c_str(),
                         error.c_str());
            return 1;
        }
        // The output of pactl goes into this file. It is the number of the loaded module, needed
        // below to unload it.
        const std::string index = server.dir() + "/loopback.index";
        char latency[32];
        std::snprintf(latency, sizeof latency, "latency_msec=%.0f", o.loopbackMs);
        if (server.run({"pactl", "load-module", "module-loopback", "source=mic.monitor", "sink=spk", latency,
                        "source_dont_move=true", "sink_dont_move=true"},
                       index)
            != 0) {
            std::fprintf(stderr, "voicebench: the server's loopback did not load\n");
            return 1;
        }
        CServerIo loop(mic, std::min(totalSamples, size_t(10 * kRate)));
        if (!loop.run(&error)) {
            std::fprintf(stderr, "voicebench: cannot play or record through the server: %s\n", error.c_str());
            return 1;
        }
        size_t missedLoop = 0;
        // This pass plays 10 s at most, so marks whose search range would go beyond that are left
        // out; otherwise they would count as missed.
        std::vector<size_t> loopMarks;
        for (size_t m : marks)
            if (m + size_t(kMaxLatencyS * kRate) < std::min(totalSamples, size_t(10 * kRate)))
                loopMarks.push_back(m);
        serverLat = latencies(mic, loopMarks, markLength, loop.aligned(), clicks, &missedLoop);
        for (double& l : serverLat)
            l = l * 1000.0 / kRate;
        serverXruns = loop.xruns();
        // The loopback has to be gone before the real measurement: while loaded it carries mic to
        // spk by itself, and the search could find that sound instead of the one that took the
        // voice road.
        std::ifstream in(index);
        std::string module;
        std::getline(in, module);
        server.run({"pactl", "unload-module", module});
    }

    // o.pulse is asked first because it implies realSound. The microphone source goes to the null
    // device alone; the sound server's devices get the signal through the sink "mic".
    auto controller = std::make_shared<HFXAudioController>(
        hfx::audio::interleavedStereo16(), true, true,
        o.pulse ? hfx::audio::createPulseBackend(o.pulseOptions)
        : o.realSound ? hfx::audio::createPortAudioBackend(o.pa)
                      : realTimeBackend(source));
    std::vector<std::shared_ptr<HFXAceReceiver>> receivers;
    std::vector<uint16_t> ports;
    // A receiver has the same index in receivers, ports and taps, and in the relay's generators.
    for (int r = 0; r < o.receivers; ++r) {
        auto receiver = HFXAceReceiver::initWithLine(nullptr, nullptr);
        if (!receiver) {
            std::fprintf(stderr, "voicebench: receiver %d did not start\n", r);
            return 1;
        }
        receiver->setPeerHost("127.0.0.1");
        ports.push_back(receiver->localPort());
        receivers.push_back(receiver);
    }
    // Held by pointer, so the addresses collected in channels stay valid while the vector grows.
    std::vector<std::unique_ptr<CTap>> taps;
    std::vector<hfx::audio::PlayableChannel*> channels;
    for (auto& receiver : receivers) {
        HFXAceReceiver* raw = receiver.get();
        taps.push_back(std::make_unique<CTap>(
            [raw](AudioController& c, const TimeStamp& t, uint32_t f, AudioBufferList& b) { raw->render(c, t, f, b); },
            recordSamples, recordSamples / kPeriod + 1, [raw](const TimeStamp& t) { raw->beforeMix(t); }));
        channels.push_back(taps.back().get());
    }
    // One tap is enough to hold up the thread; if each did, the pauses would add up with the
    // number of receivers.
    if (!taps.empty())
        taps[0]->holdEvery(o.holdMs);
    // Created after the receivers, whose ports it needs, and before the sender is given its port.
    // Being declared later, it is also destroyed before them, which ends its thread on the early
    // returns too.
    CRelay relay(o, ports);
    auto sender = HFXAceSender::create(controller, false);
    if (!sender) {
        std::fprintf(stderr, "voicebench: the sender did not start\n");
        return 1;
    }
    // The peer begins to send, as its line's control link would say.
    for (auto& receiver : receivers)
        receiver->allowNewStream();
    sender->addIp("127.0.0.1", relay.port());
    controller->addChannels(channels);
    std::string startError;
    // A successful start is not enough with real sound: the name of the running backend must match
    // as well, or the figures would be printed for a device that was not asked for.
    if (!controller->start(&startError)
        || (o.realSound && controller->backendName() != (o.pulse ? "pulse" : "portaudio"))) {
        std::fprintf(stderr, "voicebench: the %s device did not start %s\n", o.realSound ? "sound" : "null",
                     startError.c_str());
        return 1;
    }
    std::vector<int16_t> heard; // real sound: the speaker sink's recording on the microphone's clock
    uint64_t benchXruns = 0;
    if (o.realSound) {
        CServerIo io(mic, totalSamples);
        std::string error;
        if (!io.run(&error)) {
            std::fprintf(stderr, "voicebench: cannot play or record through the server: %s\n", error.c_str());
            return 1;
        }
        heard = io.aligned();
        // Includes the xruns of the loopback pass, so the printed number covers both uses of the
        // server.
        benchXruns = io.xruns() + serverXruns;
    } else {
        // The length is counted in samples the device has taken, not in wall time, so a device
        // that falls behind still gets the whole signal.
        while (micPos.load() < totalSamples)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Counters and name are copied while the stream still runs; they are printed long after the
    // stop.
    const hfx::audio::StreamCounters streamCounters = controller->backend()->counters();
    const std::string backendAtEnd = controller->backendName();
    controller->stop();
    const QVariantMap sent = sender->stats();
    sender->stop();

    // Figures.
    std::vector<double> lat;
    // Summed over the receivers: with 23 marks and 3 receivers on the null device up to 69 can be
    // missed.
    size_t missed = 0;
    double lateLosses = 0, received = 0;
    for (size_t r = 0; r < receivers.size(); ++r) {
        // On real sound all receivers play into one speaker: it is measured once.
        if (!o.realSound || r == 0) {
            const std::vector<double> l =
                latencies(mic, marks, markLength, o.realSound ? heard : taps[r]->left(), clicks, &missed);
            lat.insert(lat.end(), l.begin(), l.end());
        }
        const QVariantMap s = receivers[r]->stats();
        lateLosses += s.value("lostFrames").toDouble();
        received += s.value("rtpReceived").toDouble();
    }
    std::vector<double> periodTotalMs, callbackMs;
    const size_t periods = taps.empty() ? 0 : taps[0]->periods();
    for (size_t p = 0; p < periods; ++p) {
        // The receivers share one period of 11.61 ms, so their sum is what has to fit into it:
        // four at 0.05 ms each make 0.2 ms. callbackMs keeps the single values beside it.
        double total = 0;
        for (const auto& t : taps) {
            total += double(t->renderNs()[p]) / 1e6;
            callbackMs.push_back(double(t->renderNs()[p]) / 1e6);
        }
        periodTotalMs.push_back(total);
    }
    for (double& l : lat)
        l = l * 1000.0 / kRate;
    const double rtpSent = sent.value("rtpSent").toDouble();
    // The relay offers each packet to each receiver, so the base is sent times receivers: 10 lost
    // frames with 1000 packets and 2 receivers are 0.5 %.
    const double lateLossPct = rtpSent > 0 ? 100.0 * lateLosses / (rtpSent * double(receivers.size())) : 0;

    if (!o.out.empty()) {
        // The first receiver alone, cut to the requested length without the spare second. With
        // real sound this is still what the tap recorded, not the speaker sink.
        const auto& left = taps[0]->left();
        hfx::audio::WavData w {uint32_t(kRate), 1, std::vector<int16_t>(left.begin(), left.begin() + long(totalSamples))};
        std::string error;
        if (!hfx::audio::writeWav(o.out, w, &error))
            std::fprintf(stderr, "voicebench: %s\n", error.c_str());
    }
    for (auto& receiver : receivers)
        receiver->stop();

    std::printf("voicebench: %.1f s, %d receiver(s), loss %.1f %%, jitter %.1f ms, reorder %.1f %%, seed %u, %s\n",
                o.seconds, o.receivers, o.lossPct, o.jitterMs, o.reorderPct, o.seed,
                clicks ? "click train" : o.in.c_str());
    std::printf("sent rtp=%.0f relayed=%llu relay_dropped=%llu received=%.0f late_losses=%.0f\n", rtpSent,
                (unsigned long long)relay.forwarded(), (unsigned long long)relay.dropped(), received, lateLosses);
    std::printf("marks measured=%zu missed=%zu latency min=%.2f mean=%.2f max=%.2f ms\n", lat.size(), missed,
                lat.empty() ? 0 : *std::min_element(lat.begin(), lat.end()),
                lat.empty() ? 0 : std::accumulate(lat.begin(), lat.end(), 0.0) / double(lat.size()),
                lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end()));
    if (o.realSound) {
        std::printf("server loopback (latency_msec=%.0f) marks=%zu median=%.2f p99=%.2f ms\n", o.loopbackMs,
                    serverLat.size(), percentile(serverLat, 0.5), percentile(serverLat, 0.99));
        char streams[160];
        if (o.pulse)
            std::snprintf(streams, sizeof streams, "pulse %s: target=%.1f prebuf=%.1f minreq=%.1f fragment=%.1f ms",
                          backendAtEnd.c_str(), o.pulseOptions.targetMs, o.pulseOptions.prebufMs,
                          o.pulseOptions.minreqMs, o.pulseOptions.fragmentMs);
        else
            std::snprintf(streams, sizeof streams, "portaudio %s%s: frames=%s asked_latency=%s", backendAtEnd.c_str(),
                          o.pa.duplex ? " (one duplex stream)" : " (two streams)",
                          o.pa.hostChoosesFrames ? "host" : std::to_string(o.pa.framesPerBuffer).c_str(),
                          o.pa.suggestedLatency > 0 ? (std::to_string(o.pa.suggestedLatency * 1000) + "ms").c_str()
                                                    : "low");
        std::printf("%s; reported in=%.2f out=%.2f ms; callbacks=%llu "
                    "input_underflow=%llu input_overflow=%llu output_underflow=%llu output_overflow=%llu "
                    "bench_xruns=%llu\n",
                    streams, streamCounters.inputLatency * 1000, streamCounters.outputLatency * 1000,
                    (unsigned long long)streamCounters.callbacks, (unsigned long long)streamCounters.inputUnderflows,
                    (unsigned long long)streamCounters.inputOverflows,
                    (unsigned long long)streamCounters.outputUnderflows,
                    (unsigned long long)streamCounters.outputOverflows, (unsigned long long)benchXruns);
        std::printf("mouth-to-ear median=%.2f p95=%.2f ms; above the server's loopback: median=%.2f ms\n",
                    percentile(lat, 0.5), percentile(lat, 0.95), percentile(lat, 0.5) - percentile(serverLat, 0.5));
        // Growth: the first and the last 10 s of the run apart.
        std::vector<size_t> first, last;
        // A mark goes into one group, the first where both fit. In a run of 15 s the marks before
        // 10 s count as first and the later ones as last; a run of 10 s or less leaves last empty,
        // and its figures print as 0.
        for (size_t m : marks) {
            if (m < size_t(10 * kRate))
                first.push_back(m);
            else if (m + size_t(10 * kRate) >= totalSamples && m + size_t(kMaxLatencyS * kRate) < heard.size())
                last.push_back(m);
        }
        // These marks were already counted in missed by the pass over the whole run.
        size_t ignored = 0;
        std::vector<double> a = latencies(mic, first, markLength, heard, clicks, &ignored);
        std::vector<double> z = latencies(mic, last, markLength, heard, clicks, &ignored);
        for (double& l : a)
            l = l * 1000.0 / kRate;
        for (double& l : z)
            l = l * 1000.0 / kRate;
        std::printf("first 10 s median=%.2f p95=%.2f ms; last 10 s median=%.2f p95=%.2f ms\n", percentile(a, 0.5),
                    percentile(a, 0.95), percentile(z, 0.5), percentile(z, 0.95));
    }
    std::printf("render per callback p50=%.4f p99=%.4f ms; per period (all receivers) p50=%.4f p99=%.4f max=%.4f ms\n",
                percentile(callbackMs, 0.5), percentile(callbackMs, 0.99), percentile(periodTotalMs, 0.5),
                percentile(periodTotalMs, 0.99),
                periodTotalMs.empty() ? 0 : *std::max_element(periodTotalMs.begin(), periodTotalMs.end()));
    // Has to stay the last line printed, as the help text promises. render_p99_ms is the total per
    // period over all receivers, not the time of one callback.
    std::printf("latency_ms median=%.2f p99=%.2f late_loss_pct=%.3f render_p99_ms=%.3f\n", percentile(lat, 0.5),
                percentile(lat, 0.99), lateLossPct, percentile(periodTotalMs, 0.99));
    // Fails when not a single mark was found. Some missed marks, or a high latency, do not change
    // the exit code.
    return lat.empty() ? 1 : 0;
}
