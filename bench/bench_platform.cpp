// Costs of the platform core: notification delivery, defaults reads and writes (each write
// replaces the file), main-queue and serial-queue hand-offs, JSON parsing of a control packet.
#include <platform/json.h>
#include <platform/mainqueue.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/serialqueue.h>
#include <platform/userdefaults.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// One post reaching one observer among range(0) observers of other names.
void BM_NotificationPost(benchmark::State& state)
{
    // A local center holds just the observers added here. The unrelated ones are named other0,
    // other1 and so on and never match the posted name, so the rows for 0, 50 and 500 show what
    // they cost a delivery.
    hfx::NotificationCenter center;
    for (int i = 0; i < state.range(0); ++i)
        center.addObserver(QStringLiteral("other%1").arg(i), nullptr, [](const hfx::Notification&) {});
    int hits = 0;
    center.addObserver(hfx::notification::kLineStateChange, nullptr, [&](const hfx::Notification&) { ++hits; });
    const QVariantMap info{{"old", 1}, {"new", 2}};
    int object = 0;
    for (auto _ : state)
        center.post(hfx::notification::kLineStateChange, &object, info);
    // hits is changed through the observer's reference; using it here keeps that work from being
    // optimised away.
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_NotificationPost)->Arg(0)->Arg(50)->Arg(500);

void BM_DefaultsRead(benchmark::State& state)
{
    QTemporaryDir dir;
    hfx::UserDefaults defaults(dir.path() + "/defaults.json");
    // Fills the store with key0 to key49, so the read below looks up one key among fifty.
    for (int i = 0; i < 50; ++i)
        defaults.setObject(QStringLiteral("key%1").arg(i), i);
    qint64 sum = 0;
    for (auto _ : state)
        sum += defaults.integerValue("key25", 0);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_DefaultsRead);

// A write with range(0) other keys in the file (written atomically every time).
void BM_DefaultsWrite(benchmark::State& state)
{
    QTemporaryDir dir;
    hfx::UserDefaults defaults(dir.path() + "/defaults.json");
    for (int i = 0; i < state.range(0); ++i)
        defaults.setObject(QStringLiteral("key%1").arg(i), QStringLiteral("value %1").arg(i));
    qint64 n = 0;
    // The value differs on every pass (1, 2, 3 and so on), so a write cannot be skipped as
    // unchanged. The first pass adds the key, and the later ones replace its value.
    for (auto _ : state)
        defaults.setObject("launches", ++n);
}
BENCHMARK(BM_DefaultsWrite)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// range(0) posts, then one drain on the main thread.
void BM_MainQueuePostAndDrain(benchmark::State& state)
{
    // The posted closures refer to this local, so they must have run before the function returns;
    // the drain at the end of each iteration sees to that.
    int ran = 0;
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i)
            hfx::MainQueue::post([&] { ++ran; });
        hfx::MainQueue::drain();
    }
    // Items are single posts: with an argument of 100, one iteration counts as 100 items, while
    // the reported time is for the whole batch.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MainQueuePostAndDrain)->Arg(100);

void BM_SerialQueueAsync(benchmark::State& state)
{
    hfx::SerialQueue queue("bench");
    // A plain int is enough as long as the queue runs its tasks one after another.
    int ran = 0;
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i)
            queue.async([&] { ++ran; });
        // Waiting inside the loop puts the execution of the tasks into the timing, not just their
        // hand-off, and leaves none behind that still refers to ran.
        queue.drain();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SerialQueueAsync)->Arg(100);

void BM_JsonParsePacket(benchmark::State& state)
{
    // The two raw literals are joined by the compiler into one JSON object without a line break.
    // It mixes strings, numbers and a null.
    const QByteArray packet = R"({"action":"hello","deviceId":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":"Ann",)"
                              R"("role":"Kitchen","voicePort":50123,"controlPort":50124,"version":"1.0","extra":null})";
    for (auto _ : state)
        benchmark::DoNotOptimize(hfx::Json::parse(packet));
    state.SetBytesProcessed(state.iterations() * packet.size());
}
BENCHMARK(BM_JsonParsePacket);

} // namespace

int main(int argc, char** argv)
{
    // Created first, so that the application object exists before any queue is used and Qt can
    // take its own arguments out of argv.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows by now; anything left over is reported and ends
    // the run with code 1 before a benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
