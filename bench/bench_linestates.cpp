// Line state machine: a rule check through the inspector (one processor made per check), the
// presentation lookup, and a save of one line's state into a saved list of 12 devices.
#include <lines/core/hfxlinestate.h>
#include <lines/core/hfxlinestaterules.h>
#include <lines/core/hfxlinestatepersistent.h>
#include <lines/core/hfxlinestateui.h>

#include <platform/userdefaults.h>

#include <QTemporaryDir>
#include <QtGlobal>

#include <benchmark/benchmark.h>

namespace {

// Times the line state code through its static functions, which take states by name, so the names
// are looked up before the loops. The checks and the presentation lookup work on strings alone,
// while the save benchmark first stores a list of devices and then updates one record in it. This
// handler swallows Qt messages and is installed just for the refused check. main() points the home
// directory at a temporary one first, because the save needs a place to write.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void BM_InspectorAllowed(benchmark::State& state)
{
    const QString from = hfxLineStateName(HFXLineState::Standby);
    const QString to = hfxLineStateName(HFXLineState::SendingPushToTalk);
    for (auto _ : state)
        benchmark::DoNotOptimize(HFXLineStateInspector::allowStateChange(from, to));
}
BENCHMARK(BM_InspectorAllowed);

void BM_InspectorRefused(benchmark::State& state)
{
    // Only the output of messages is suppressed; any work to build them still counts. The previous
    // handler is put back after the loop so that later benchmarks log as before.
    const QtMessageHandler previous = qInstallMessageHandler(&quiet);
    const QString from = hfxLineStateName(HFXLineState::Standby);
    const QString to = hfxLineStateName(HFXLineState::SimultaneousPushToTalk);
    for (auto _ : state)
        benchmark::DoNotOptimize(HFXLineStateInspector::allowStateChange(from, to));
    qInstallMessageHandler(previous);
}
BENCHMARK(BM_InspectorRefused);

void BM_Presentation(benchmark::State& state)
{
    const QString name = hfxLineStateName(HFXLineState::Permanent);
    for (auto _ : state) {
        // An iteration makes two lookups, colour and image, so the reported time is for the pair.
        benchmark::DoNotOptimize(HFXLineStateUI::backgroundColorForState(name, false, false));
        benchmark::DoNotOptimize(HFXLineStateUI::indicatorImageForState(name, false, false));
    }
}
BENCHMARK(BM_Presentation);

void BM_SaveStateModelOf12(benchmark::State& state)
{
    QList<HFXLineStatePersistentModel> list;
    for (int i = 0; i < 12; ++i) {
        HFXLineStatePersistentModel record;
        // The index is padded with zeros to eight digits: 6 gives
        // 00000006-0000-4000-8000-000000000000, so the twelve ids are distinct.
        record.deviceId = QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 10, QLatin1Char('0'));
        record.value = hfxLineStateName(HFXLineState::Standby);
        list.append(record);
    }
    HFXLineStatePersistent::saveResurrectionArray(list);
    // A record from the middle of the list, so that a search from either end has to pass several
    // others.
    const QString id = list[6].deviceId;
    const QString name = hfxLineStateName(HFXLineState::Permanent);
    for (auto _ : state)
        HFXLineStatePersistent::saveStateModel(id, name, 0.5f);
}
BENCHMARK(BM_SaveStateModelOf12)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HARPFOX_HOME", home.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Done while home still exists, as its directory is deleted when main() returns.
    hfx::UserDefaults::standard().resetForTesting();
    return 0;
}
