// One audio period of a controller carrying many lines' voice receivers that have nothing to play
// (a peer at rest with many peers discovered): what the audio thread pays per line and period.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <platform/audio/nullbackend.h>

#include <voice/HFXAceReceiver.h>
#include <voice/HFXAudioController.h>

namespace {

// range(0): lines; range(1) 1: voice allowed (authorized lines, listening), 0: not; range(2) 1:
// the caches are emptied before each period (as after the 11.6 ms the thread sleeps), 0: hot.
void BM_PeriodWithQuietLines(benchmark::State& state)
{
    auto backend = std::make_unique<hfx::audio::NullBackend>(hfx::audio::NullBackend::Pace::Stepped);
    hfx::audio::NullBackend* stepper = backend.get();
    auto controller = std::make_shared<HFXAudioController>(hfx::audio::interleavedStereo16(), true, true,
                                                           std::move(backend));
    if (!controller->start()) {
        state.SkipWithError("the null device did not start");
        return;
    }
    std::vector<std::shared_ptr<HFXAceReceiver>> lines;
    for (int64_t i = 0; i < state.range(0); ++i) {
        auto r = HFXAceReceiver::initWithLine(nullptr, controller, state.range(1) != 0);
        if (!r) {
            state.SkipWithError("a receiver did not start");
            return;
        }
        r->setPeerHost("127.0.0.1");
        lines.push_back(std::move(r));
    }
    std::vector<char> other(state.range(2) ? 48u << 20 : 0u);
    for (auto _ : state) {
        if (!other.empty()) {
            state.PauseTiming();
            for (size_t i = 0; i < other.size(); i += 64)
                other[i] = char(other[i] + 1);
            state.ResumeTiming();
        }
        stepper->step(1);
    }
    state.counters["lines"] = double(lines.size());
    lines.clear();
    HFXAceReceiver::drainReleased();
    controller->stop();
}
BENCHMARK(BM_PeriodWithQuietLines)->Args({0, 0, 0})->Args({250, 0, 0})->Args({250, 1, 0})->Unit(benchmark::kMicrosecond);
// Emptying the caches takes far longer than a period: a fixed count.
BENCHMARK(BM_PeriodWithQuietLines)
    ->Args({0, 0, 1})
    ->Args({250, 0, 1})
    ->Args({250, 1, 1})
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
