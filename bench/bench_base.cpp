// Costs of the base library's primitives: pointer copies, atomics, byte-buffer growth,
// compression and a disabled debug message.
#include <benchmark/benchmark.h>

#include <mmtniti/atomic.h>
#include <mmtniti/bytebuffer.h>
#include <mmtniti/compression.h>
#include <mmtniti/log.h>
#include <mmtniti/sharedptr.h>

namespace {

// Times small building blocks one by one: inputs are built before the loop where they can be
// shared, so the loop holds mostly the operation itself. Results go to DoNotOptimize so that the
// compiler cannot drop the work. In the two threaded benchmarks the pointer is a local of each
// thread, while the atomic counter is one static cell that the threads compete for.
void BM_SharedPtrCopy(benchmark::State& state)
{
    mmt::niti::CSharedPtr<int> p(new int(1));
    for (auto _ : state) {
        mmt::niti::CSharedPtr<int> copy(p);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_SharedPtrCopy)->ThreadRange(1, 4);

void BM_SmartPtrCopy(benchmark::State& state)
{
    mmt::niti::CSmartPtr<int> p(new int(1));
    for (auto _ : state) {
        mmt::niti::CSmartPtr<int> copy(p);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_SmartPtrCopy);

void BM_AtomicIncrement(benchmark::State& state)
{
    static int32_t cell = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(mmt::niti::atomicIncrement(&cell));
}
// Runs with 1, 2 and 4 threads; the rise in time from one row to the next shows the contention on
// the shared cell.
BENCHMARK(BM_AtomicIncrement)->ThreadRange(1, 4);

void BM_ByteBufferAppendPacket(benchmark::State& state)
{
    const mmt::niti::CByteBuffer payload(uint32_t(state.range(0)));
    const mmt::niti::CByteBuffer header(12);
    for (auto _ : state) {
        mmt::niti::CByteBuffer packet;
        // Room for header and payload is reserved first, for example 12 + 200 = 212 bytes, so the
        // two appends need not enlarge the buffer in steps.
        packet.reserve(header.size() + payload.size());
        packet.append(header);
        packet.append(payload);
        benchmark::DoNotOptimize(packet.data());
    }
    // Counts the payload alone; the 12 header bytes are left out of the throughput.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ByteBufferAppendPacket)->Arg(200)->Arg(1500);

void BM_CompressRoundTrip(benchmark::State& state)
{
    mmt::niti::CByteBuffer text(uint32_t(state.range(0)));
    // The pattern is exactly 32 characters long, so i % 32 never reaches the terminating zero. The
    // text repeats every 32 bytes and therefore compresses far better than ordinary data would.
    for (uint32_t i = 0; i < text.size(); ++i)
        text[i] = uint8_t("a=rtpmap:96 mpeg4-generic/44100 "[i % 32]);
    mmt::niti::CByteBuffer packed, unpacked;
    for (auto _ : state) {
        (void)mmt::niti::CByteBufferCompress::compress_z(text, packed, 6); // measured here, checked by the tests
        (void)mmt::niti::CByteBufferCompress::decompress_z(packed, unpacked); // measured here, checked by the tests
    }
    // Counts the input once per round trip, although an iteration both compresses and decompresses
    // it.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CompressRoundTrip)->Arg(1024)->Arg(16384);

void BM_DisabledDebugMessage(benchmark::State& state)
{
    int value = 0;
    for (auto _ : state)
        MMT_DLOG("bench", 6) << "per-packet detail " << ++value;
    // Reading value after the loop keeps its increments from being discarded as unused, wherever
    // the macro does evaluate them.
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_DisabledDebugMessage);

} // namespace

BENCHMARK_MAIN();
