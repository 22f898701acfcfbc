// Audio path costs: resampling, sample and channel conversion and the clip limiter, on
// 512-frame blocks. Counters: "ns/frame" (wall time per frame of input; "Time" is per block) and,
// for the resampler, "core%" (share of one core needed to keep up in real time, also printed as
// the row's label) and "out/block" (output frames per input block).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <mmtniti/audioresampler.h>
#include <mmtniti/cliplimiter.h>

using mmt::niti::CAudioBuffer;
using mmt::niti::CAudioResampler;
using mmt::niti::CClipLimiter;

namespace {

constexpr uint32_t kFrames = 512;

CAudioBuffer toneBlock(uint32_t frames, uint32_t channels, uint32_t rate, int32_t format, uint64_t start = 0)
{
    CAudioBuffer f(frames, channels, rate, 0, 32);
    for (uint32_t k = 0; k < frames; ++k) {
        for (uint32_t c = 0; c < channels; ++c) {
            const float v = 0.6f * float(std::sin(2.0 * M_PI * (440.0 * (c + 1)) * double(start + k) / rate));
            std::memcpy(f.data() + 4 * (k * channels + c), &v, 4);
        }
    }
    return format == 32 ? f : f.copyConvertSamples(format);
}

// Wall time of the timed loop, for counters in plain units.
class CLoopClock {
public:
    CLoopClock() : m_start(std::chrono::steady_clock::now()) {}
    double nanoseconds() const
    {
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

void setCounters(benchmark::State& state, const CLoopClock& clock, double framesPerIteration)
{
    const double elapsed = clock.nanoseconds();
    state.SetItemsProcessed(int64_t(double(state.iterations()) * framesPerIteration));
    const double iterations = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["ns/frame"] = elapsed / (iterations * framesPerIteration);
}

// Args: input rate, output rate, channels, input bits per sample.
void BM_Resample(benchmark::State& state)
{
    const uint32_t inRate = uint32_t(state.range(0));
    const uint32_t outRate = uint32_t(state.range(1));
    const uint32_t channels = uint32_t(state.range(2));
    const int32_t format = int32_t(state.range(3));
    CAudioResampler resampler(48048, 7991, channels, 0.45, 13, 6.0, 4096, 0, 32);
    if (resampler.errorState() != 0) {
        state.SkipWithError("resampler set-up failed");
        return;
    }
    // A few different blocks so that the phase walks through all fractions.
    std::vector<CAudioBuffer> blocks;
    for (uint64_t b = 0; b < 8; ++b) {
        blocks.push_back(toneBlock(kFrames, channels, inRate, format, b * kFrames));
    }
    CAudioBuffer out(0, channels, outRate, 0, 32);
    size_t i = 0;
    uint64_t produced = 0;
    const CLoopClock clock;
    for (auto _ : state) {
        out.setSampleRate(outRate);
        if (!resampler.resample(blocks[i++ & 7], out)) {
            state.SkipWithError("resample failed");
            break;
        }
        produced += out.nofSamples();
        benchmark::DoNotOptimize(out.constData());
    }
    const double elapsed = clock.nanoseconds();
    setCounters(state, clock, kFrames);
    // Share of one core needed in real time: time per block / duration of a block, in percent.
    const double iterations = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    const double corePercent = 100.0 * (elapsed / iterations) / (1e9 * double(kFrames) / double(inRate));
    state.counters["core%"] = corePercent;
    state.counters["out/block"] = double(produced) / iterations;
    // The counters print with SI prefixes ("1.5m"); the label gives the share in plain digits.
    char label[64];
    std::snprintf(label, sizeof label, "real time: %.4f%% of one core", corePercent);
    state.SetLabel(label);
}
BENCHMARK(BM_Resample)
    ->ArgNames({"in", "out", "ch", "bits"})
    ->Args({44100, 48000, 1, 32})
    ->Args({44100, 48000, 2, 32})
    ->Args({48000, 44100, 1, 32})
    ->Args({48000, 44100, 2, 32})
    ->Args({8000, 48000, 1, 32})
    ->Args({8000, 48000, 2, 32})
    ->Args({44100, 48000, 1, 16})
    ->Args({48000, 8000, 1, 32})
    ->Args({44100, 44100, 1, 32});

// Args: from bits, to bits, channels.
void BM_CopyConvertSamples(benchmark::State& state)
{
    const int32_t from = int32_t(state.range(0));
    const int32_t to = int32_t(state.range(1));
    const uint32_t channels = uint32_t(state.range(2));
    const CAudioBuffer in = toneBlock(kFrames, channels, 44100, from);
    const CLoopClock clock;
    for (auto _ : state) {
        CAudioBuffer out = in.copyConvertSamples(to);
        benchmark::DoNotOptimize(out.constData());
    }
    setCounters(state, clock, kFrames);
}
BENCHMARK(BM_CopyConvertSamples)
    ->ArgNames({"from", "to", "ch"})
    ->Args({16, 32, 1})
    ->Args({32, 16, 1})
    ->Args({16, 32, 2})
    ->Args({32, 16, 2})
    ->Args({24, 32, 1})
    ->Args({32, 24, 1})
    ->Args({8, 16, 1});

// Args: from channels, to channels, from bits, to bits.
void BM_ConvertChannels(benchmark::State& state)
{
    const uint32_t from = uint32_t(state.range(0));
    const uint32_t to = uint32_t(state.range(1));
    const CAudioBuffer in = toneBlock(kFrames, from, 44100, int32_t(state.range(2)));
    const int32_t format = int32_t(state.range(3));
    const CLoopClock clock;
    for (auto _ : state) {
        CAudioBuffer out = in.convert(to, format);
        benchmark::DoNotOptimize(out.constData());
    }
    setCounters(state, clock, kFrames);
}
BENCHMARK(BM_ConvertChannels)
    ->ArgNames({"from", "to", "bits", "tobits"})
    ->Args({2, 1, 16, 16})
    ->Args({1, 2, 16, 16})
    ->Args({2, 1, 16, 32})
    ->Args({1, 2, 32, 16});

// Args: source bits, destination bits, channels. Equal formats run in place.
void BM_ClipLimiter(benchmark::State& state)
{
    const int32_t from = int32_t(state.range(0));
    const int32_t to = int32_t(state.range(1));
    const uint32_t channels = uint32_t(state.range(2));
    CAudioBuffer in = toneBlock(kFrames, channels, 44100, from);
    CAudioBuffer out(kFrames, channels, 44100, 0, to);
    const CClipLimiter limiter;
    CAudioBuffer& dst = from == to ? in : out;
    const CLoopClock clock;
    for (auto _ : state) {
        limiter.limit(dst, in);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, clock, kFrames);
}
BENCHMARK(BM_ClipLimiter)
    ->ArgNames({"from", "to", "ch"})
    ->Args({32, 32, 1})
    ->Args({32, 32, 2})
    ->Args({32, 16, 1})
    ->Args({32, 16, 2})
    ->Args({16, 32, 1})
    ->Args({24, 16, 1});

}  // namespace

BENCHMARK_MAIN();
