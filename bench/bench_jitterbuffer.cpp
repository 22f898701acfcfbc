// Cost of the jitter buffer on the voice path: one push (network thread) and one pop (audio
// render callback) per 10 ms frame, with the default configuration; the jitter measurement
// FIFO alone; and pushes from a peer whose sequence numbers jump, the worst case of the drop loops.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_dataunit.h>

#include "ace_jittermeasurefifo.h"
#include "ace_playoutdelaybasedjb.h"

using namespace mmt::ace;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace {

constexpr uint64_t kT0 = 1700000000ull * 1000000ull;
constexpr uint32_t kFrame = 480;
constexpr size_t kPool = 64; // a unit is reused long after it has been handed out

std::vector<CEncodedDataUnit> makePool(uint32_t bytes)
{
    std::vector<CEncodedDataUnit> pool(kPool);
    for (CEncodedDataUnit& u : pool) {
        u.createDataUnit();
        u.setRtpDuration(kFrame);
        u.setRtpClockRate(48000);
        u.setAccessUnitBuffer(mmt::niti::CByteBuffer(std::string(bytes, 'a')));
    }
    return pool;
}

void BM_PushPopPerFrame(benchmark::State& state)
{
    const int jitterUs = int(state.range(0));
    CPlayoutDelayBasedJB jb;
    std::vector<CEncodedDataUnit> pool = makePool(160);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> jitter(0, jitterUs);
    uint32_t i = 0;
    CEncodedDataUnit out;
    // Frame i arrives within `jitterUs` after its time; the request for it comes 40 ms later.
    auto push = [&](uint32_t frame) {
        CEncodedDataUnit& u = pool[frame % kPool];
        u.setRtpSeqNo(frame & 0xFFFF);
        u.setRtpTimeStamp(frame * kFrame);
        jb.pushDataUnit(u, CTime::fromMicroseconds(kT0 + uint64_t(frame) * 10000 + uint64_t(jitter(rng))));
    };
    for (uint32_t f = 0; f < 4; ++f)
        push(f);
    for (auto _ : state) {
        push(i + 4);
        (void)jb.popDataUnit(CTime::fromMicroseconds(kT0 + uint64_t(i + 4) * 10000 + uint64_t(jitterUs)),
                             CRationalTime(), CRationalTime(), out); // measured here, checked by the tests
        benchmark::DoNotOptimize(out);
        ++i;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["buffered"] = double(jb.bufferedUnitCount());
    state.counters["dropped"] = double(jb.droppedCount());
}
BENCHMARK(BM_PushPopPerFrame)->Arg(0)->Arg(5000)->Arg(30000);

void BM_JitterFifoPush(benchmark::State& state)
{
    CJitterMeasureFifo fifo;
    fifo.setWindowSize(918, 995);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> jitter(0, 20000);
    uint32_t i = 0;
    for (auto _ : state) {
        fifo.pushPacket(CTime::fromMicroseconds(kT0 + uint64_t(i) * 10000 + uint64_t(jitter(rng))),
                        CRationalTime(uint32_t(i * kFrame), 48000));
        uint32_t j = 0;
        benchmark::DoNotOptimize(fifo.jitter(j));
        ++i;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_JitterFifoPush);

// Every push jumps 30000 sequence numbers ahead of the playout position: the time limit skips the
// missing places in between.
void BM_HostileSequenceJumps(benchmark::State& state)
{
    CPlayoutDelayBasedJB jb;
    std::vector<CEncodedDataUnit> pool = makePool(10);
    uint32_t i = 0;
    uint32_t seq = 0;
    CEncodedDataUnit out;
    for (auto _ : state) {
        CEncodedDataUnit& u = pool[i % kPool];
        seq += 30000;
        u.setRtpSeqNo(seq & 0xFFFF);
        u.setRtpTimeStamp(seq * kFrame);
        (void)jb.pushDataUnit(u, CTime::fromMicroseconds(kT0 + uint64_t(i) * 10000)); // measured here, checked by the tests
        (void)jb.popDataUnit(CTime::fromMicroseconds(kT0 + uint64_t(i) * 10000 + 1), CRationalTime(), CRationalTime(), out); // measured here, checked by the tests
        ++i;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["dropped"] = double(jb.droppedCount());
}
BENCHMARK(BM_HostileSequenceJumps);

} // namespace

BENCHMARK_MAIN();
