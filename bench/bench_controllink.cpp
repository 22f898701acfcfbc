// Control link receive path: one text line parsed, fed to the keep-alive watch and dispatched, for
// a keep-alive, a hello and an avatar packet of the own profile's size; and the round trip of a
// push-to-talk start and end between two control links over loopback TCP.
#include <lines/core/hfxline.h>
#include <lines/core/hfxlineme.h>
#include <platform/hfxsystemlog.h>

#include <network/networkmanager.h>

#include <platform/clock.h>
#include <platform/uuid.h>

#include <hfxtest/tcppair.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Drives the control link in two ways: by handing finished text lines straight to NetworkManager,
// and by joining two managers through a pair of loopback connections. BenchLine is the least line
// a manager can work with; it ignores the voice port it is told. The single-packet benchmarks
// differ only in the text they build and share receive() for the timed loop. main() must redirect
// the home directory and silence logging before any of them runs.
class BenchLine : public HFXLine, public HFXVoicePortLine {
public:
    void setConnectedVoicePort(quint16) override {}
};

// Drops Qt messages, so that console output does not dominate the timings.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void receive(benchmark::State& state, const QByteArray& text)
{
    hfx::TestClock clock;
    BenchLine line;
    // The two null arguments are where the loopback benchmark passes its sockets, so no network
    // takes part here. One link serves the whole loop, and later packets meet the state left by
    // earlier ones.
    NetworkManager link(line, nullptr, nullptr);
    for (auto _ : state)
        link.handleLine(text, QStringLiteral("192.168.1.20"));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

void BM_ReceiveKeepAlive(benchmark::State& state)
{
    receive(state, "{\"action\":\"keepAlive\"}\r\n");
}
BENCHMARK(BM_ReceiveKeepAlive);

void BM_ReceiveHello(benchmark::State& state)
{
    QJsonObject hello = HelloPacketProcessor::createPacket(50000, 4711);
    // insert() replaces any deviceId already in the packet. The id is made once, so the repeated
    // hellos all come from the same device.
    hello.insert("deviceId", hfx::Uuid::toString(hfx::Uuid::create()));
    receive(state, QJsonDocument(hello).toJson(QJsonDocument::Compact) + "\r\n");
}
BENCHMARK(BM_ReceiveHello);

void BM_ReceiveAvatar(benchmark::State& state)
{
    QImage photo(640, 480, QImage::Format_RGB32);
    // The colours vary from pixel to pixel, because a flat picture would shrink to an untypically
    // small size in a compressed format.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    // The picture must be saved before createPacket(), which takes no arguments and reports a
    // missing packet through an empty result.
    HFXLineMe::globalMe().saveAvatar(photo, {});
    const auto packet = AvatarPacketProcessor::createPacket();
    if (!packet) {
        state.SkipWithError("no avatar packet");
        return;
    }
    const QByteArray text = QJsonDocument(*packet).toJson(QJsonDocument::Compact) + "\r\n";
    state.counters["packetBytes"] = double(text.size());
    receive(state, text);
    HFXLineMe::globalMe().deleteAvatar();
}
BENCHMARK(BM_ReceiveAvatar);

// A push-to-talk start and end from A's link, each until B's line has followed, over loopback.
void BM_PushToTalkStartAndEndLoopback(benchmark::State& state)
{
    auto aToB = hfx::test::TcpPair::make();
    auto bToA = hfx::test::TcpPair::make();
    BenchLine a, b;
    // The connections are crossed: A writes into the one B reads from, and the other way round.
    auto linkA = std::make_shared<NetworkManager>(a, bToA.reader, aToB.writer);
    auto linkB = std::make_shared<NetworkManager>(b, aToB.reader, bToA.writer);
    // Both lines are walked up to Standby, the state from which the loop starts and to which its
    // second wait returns B.
    for (HFXLineState s : {HFXLineState::Available, HFXLineState::RequestingAuthorization, HFXLineState::Standby}) {
        a.state()->setValue(s, a);
        b.state()->setValue(s, b);
    }
    for (auto _ : state) {
        linkA->startPushToTalk();
        // Waiting for B here keeps the start and the end apart; otherwise both could be under way
        // at once and the intermediate state be missed. The wait runs the event loop, since both
        // ends live on this thread.
        hfx::test::spinEventsUntil([&] { return b.state()->valueState() == HFXLineState::ReceivingPushToTalk; });
        linkA->endPushToTalk();
        hfx::test::spinEventsUntil([&] { return b.state()->valueState() == HFXLineState::Standby; });
    }
}
BENCHMARK(BM_PushToTalkStartAndEndLoopback)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // Set before the benchmarks run, so that saved data such as the avatar is directed to the
    // temporary directory, which is deleted when home goes out of scope.
    qputenv("HARPFOX_HOME", home.path().toUtf8());
    qInstallMessageHandler(&quiet);
    HFXLog::setConsoleSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
