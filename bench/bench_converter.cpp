// Cost of the converters on the voice path, per 512-frame block: the receiver's producer
// converter (decoded mono float in, stereo 16-bit out, with and without resampling), the sender's
// consumer converter (stereo 16-bit microphone blocks in, mono frames out, with and without
// resampling), and the ring byte buffer of ancillary data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/bytebuffer.h>

#include <ace/ace_audiodataunitconverter.h>
#include <ace/ace_ringbytebuffer.h>

using namespace mmt::ace;
using mmt::niti::CAudioBuffer;
using mmt::niti::SAudioFormat;

namespace {

CAudioDataUnit unitOf(uint32_t frames, uint32_t channels, uint32_t rate, int32_t bits)
{
    CAudioDataUnit unit;
    unit.setAudioBuffer(CAudioBuffer(frames, channels, rate, 0, bits));
    return unit;
}

// Decoded units arrive at range(0) Hz; the render callback takes 512 stereo 16-bit frames at 44.1 kHz.
void BM_ProducerPushPop(benchmark::State& state)
{
    const uint32_t inputRate = uint32_t(state.range(0));
    CAudioDataUnitConverterProducer converter;
    (void)converter.init(SAudioFormat(0, 2, 44100, 0, 16)); // measured here, checked by the tests
    const uint32_t inFrames = uint32_t(uint64_t(512) * inputRate / 44100);
    CAudioDataUnit out;
    for (auto _ : state) {
        (void)converter.push(unitOf(inFrames, 1, inputRate, 32)); // measured here, checked by the tests
        while (converter.pop(0, 512, out))
            benchmark::DoNotOptimize(out.get());
    }
}
BENCHMARK(BM_ProducerPushPop)->Arg(44100)->Arg(48000);

// Microphone blocks of 512 stereo 16-bit frames at range(0) Hz; the worker pops 512 mono 16-bit
// frames at 44.1 kHz.
void BM_ConsumerPushPop(benchmark::State& state)
{
    const uint32_t inputRate = uint32_t(state.range(0));
    CAudioDataUnitConverterConsumer converter;
    const SAudioFormat target(512, 1, 44100, 0, 16);
    CAudioDataUnit out;
    for (auto _ : state) {
        (void)converter.push(unitOf(512, 2, inputRate, 16)); // measured here, checked by the tests
        while (converter.pop(0, target, out))
            benchmark::DoNotOptimize(out.get());
    }
}
BENCHMARK(BM_ConsumerPushPop)->Arg(44100)->Arg(48000);

void BM_RingByteBufferPushPop(benchmark::State& state)
{
    CRingByteBuffer ring(1000);
    const mmt::niti::CByteBuffer data(std::string(size_t(state.range(0)), 'a'));
    mmt::niti::CByteBuffer out;
    for (auto _ : state) {
        ring.push_back(data);
        ring.pop_front(out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RingByteBufferPushPop)->Arg(16)->Arg(400);

} // namespace

BENCHMARK_MAIN();
