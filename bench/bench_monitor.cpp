// Cost of the monitoring hooks on the audio path.
//
// Idle: the running system's wiring (points bound, stream id set, no monitor core), where every
// monitored call builds a helper and maybe an interval handle that must cost next to nothing.
// Attached: the same calls with a monitor core and buffer, for comparison.
#include <benchmark/benchmark.h>

#include <mmtniti/audiobuffer.h>

#include <ace/ace_keys.h>
#include <ace/ace_monitorbuffer.h>
#include <ace/ace_monitorcore.h>
#include <ace/ace_monitorpoint.h>
#include <ace/ace_monitorrthelper.h>
#include <ace/ace_streamid.h>

using namespace mmt::ace;

namespace {

struct SIdle {
    CMonitorPoint point;
    CSharedStreamId stream = CStreamId::createOutbound("bench", 1, "", "");
    CAudioDataUnit unit;
    SIdle()
    {
        point.setNodeId(5121, 1);
        point.setStreamId(stream);
        unit.setAudioBuffer(mmt::niti::CAudioBuffer(512, 1, 44100));
    }
};

// One monitored call as a module makes it: helper, a pushed unit, success.
void BM_IdleHelperCall(benchmark::State& state)
{
    SIdle s;
    for (auto _ : state) {
        CMonitorRTHelper h(s.point);
        h.pushedDataUnit(s.unit.dataUnit());
        h.setBufferTime(0.02f);
        h.setReturnSuccess();
        benchmark::DoNotOptimize(&h);
    }
}
BENCHMARK(BM_IdleHelperCall);

// A core's call that is also measured as an interval (helper plus interval handle).
void BM_IdleHelperWithInterval(benchmark::State& state)
{
    SIdle s;
    for (auto _ : state) {
        CMonitorIntervalHandle interval = s.point.createIntervalHelper();
        CMonitorRTHelper h(s.point);
        h.createdDataUnitFromSoundcard(s.unit, s.stream);
        h.setReturnSuccess();
        benchmark::DoNotOptimize(&h);
    }
}
BENCHMARK(BM_IdleHelperWithInterval);

// The whole lineage of one unit on idle helpers.
void BM_IdleLineage(benchmark::State& state)
{
    SIdle s;
    for (auto _ : state) {
        CMonitorRTHelper h(s.point);
        h.createdDataUnitFromSoundcard(s.unit, s.stream);
        h.updateDataUnitRtpTimestampNowAssigned(s.unit.dataUnit());
        h.pushedDataUnit(s.unit.dataUnit());
        h.poppedDataUnit(s.unit.dataUnit());
        h.adaptedDataUnit(s.unit, 16);
        h.terminateDataUnit(s.unit.dataUnit(), CMonitorRTHelper::kPlayoutOccurred);
        benchmark::DoNotOptimize(&h);
    }
}
BENCHMARK(BM_IdleLineage);

// Attached: processing entries written into a buffer (recycled when full).
void BM_AttachedHelperCall(benchmark::State& state)
{
    SIdle s;
    CSharedMonitorCore core(new CMonitorCore);
    CSharedMonitorBuffer buffer(new CMonitorBuffer(CMonitorBuffer::SConfig()));
    core->registerStream(s.stream, buffer);
    core->setProcessingMonitoringEnabled(true);
    s.point.setMonitorCore(core);
    for (auto _ : state) {
        CMonitorRTHelper h(s.point);
        h.setReturnSuccess();
    }
}
BENCHMARK(BM_AttachedHelperCall);

} // namespace

BENCHMARK_MAIN();
