// Platform adapters: control-link lines over a loopback TCP pair, the line framer alone, one
// Wi-Fi read, and espeak rendering speed (seconds of speech per second of work).
#include <platform/speechsynthesizer.h>
#include <platform/tcpsocket.h>
#include <platform/wifiinfo.h>

#include "../platform/sockets/src/lineframer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {

// Each callback counts one line and asks for the next. A read request yields a single line, so
// without the renewed request the count would stop at 1.
struct Reader : hfx::TcpSocketDelegate {
    qint64 lines = 0;
    void socketDidRead(const std::shared_ptr<hfx::TcpSocket>& s, const QByteArray&, long) override
    {
        ++lines;
        s->readToDelimiter(hfx::TcpSocket::crlf(), 0);
    }
};

// Holds a reference to the accepted socket past the callback. The benchmark polls the pointer, and
// non-null means the connection is up.
struct Acceptor : hfx::TcpListenerDelegate {
    std::shared_ptr<hfx::TcpSocket> accepted;
    void listenerDidAccept(const std::shared_ptr<hfx::TcpListener>&, const std::shared_ptr<hfx::TcpSocket>& s) override
    {
        accepted = s;
    }
};

// Runs the event loop on this thread until the predicate holds or 30 s have passed. The predicate
// is tested once more at the end, so a condition met during the last pass still counts as success.
template <typename Pred>
bool spin(Pred pred)
{
    QDeadlineTimer deadline(30000);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// One iteration: a batch of 100 keep-alive sized packets written and read back line by line.
void BM_TcpLinesLoopback(benchmark::State& state)
{
    Acceptor acceptor;
    auto listener = hfx::TcpListener::create(&acceptor);
    listener->listen();
    auto client = hfx::TcpSocket::create();
    client->connectToHost(QStringLiteral("127.0.0.1"), listener->localPort());
    if (!spin([&] { return acceptor.accepted != nullptr; })) {
        state.SkipWithError("no connection");
        return;
    }
    Reader reader;
    acceptor.accepted->setDelegate(&reader);
    // Only the first read is requested here; the delegate requests the later ones, so it has to be
    // set before this.
    acceptor.accepted->readToDelimiter(hfx::TcpSocket::crlf(), 0);
    const QByteArray packet = QByteArray("{\"action\":\"keepAlive\"}") + hfx::TcpSocket::crlf();
    qint64 expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            client->write(packet);
        // The reader's count is never reset between iterations, so the target is cumulative: the
        // third batch waits for 300 lines.
        expected += 100;
        spin([&] { return reader.lines >= expected; });
    }
    state.SetItemsProcessed(reader.lines);
    state.SetBytesProcessed(reader.lines * packet.size());
}
BENCHMARK(BM_TcpLinesLoopback)->Unit(benchmark::kMicrosecond);

void BM_LineFramer(benchmark::State& state)
{
    const QByteArray packet = QByteArray(state.range(0), 'x') + "\r\n";
    QByteArray chunk;
    // Whole packets are added until the chunk reaches 65536 bytes. With 20 characters a packet is
    // 22 bytes, giving 2979 packets and 65538 bytes; with 2000 it is 33 packets and 66066 bytes.
    // Ending on a delimiter leaves no partial line for the next iteration.
    while (chunk.size() < 64 * 1024)
        chunk += packet;
    const QByteArray crlf = hfx::TcpSocket::crlf();
    hfx::detail::LineFramer framer(hfx::TcpSocket::kDefaultMaxReadLength);
    qint64 lines = 0;
    for (auto _ : state) {
        framer.append(chunk);
        QByteArray line;
        // Takes out every complete line before the next append, since the one framer serves all
        // iterations.
        while (framer.next(crlf, &line) == hfx::detail::LineFramer::Result::Line)
            ++lines;
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(lines);
    state.SetBytesProcessed(state.iterations() * chunk.size());
}
BENCHMARK(BM_LineFramer)->Arg(20)->Arg(2000);

void BM_WifiRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(hfx::WifiInfo::readNow(QString()));
}
BENCHMARK(BM_WifiRead)->Unit(benchmark::kMicrosecond);

// Reports "speech_s_per_s": how many seconds of speech one second of rendering gives.
void BM_SpeechRender(benchmark::State& state)
{
    hfx::SpeechUtterance u;
    u.voice = state.range(0) ? QStringLiteral("de-DE") : QStringLiteral("en-US");
    u.text = state.range(0) ? QStringLiteral("Tessaly möchte sich mit dir verbinden. Halte die Taste gedrückt.")
                            : QStringLiteral("Tessaly wants to connect with you. Hold the button to talk.");
    u.rate = 0.3f * hfx::SpeechSynthesizer::kDefaultRate;
    double speech = 0;
    for (auto _ : state) {
        auto pcm = hfx::SpeechSynthesizer::render(u);
        // A null result adds no speech, so it lowers the reported rate.
        speech += pcm ? pcm->duration() : 0;
    }
    // The rate flag divides the sum by elapsed time, which is wall time because of UseRealTime
    // below: 40 s of speech rendered in 0.5 s reports 80.
    state.counters["speech_s_per_s"] = benchmark::Counter(speech, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpeechRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the benchmarks run, because the loopback one processes events through it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
