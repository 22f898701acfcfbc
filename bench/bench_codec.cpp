// AAC-ELD encoder and decoder modules: microseconds per 512-frame block (44.1 kHz mono
// 64 kbit/s), one concealed frame, and encode + decode together (goal: under 58 us per block,
// 0.5 % of one core at 86 blocks a second).
#include <cmath>
#include <cstring>
#include <list>
#include <vector>

#include <benchmark/benchmark.h>

#include <ace/ace_icodecfactory.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>

using namespace mmt::ace;
using mmt::niti::CAudioBuffer;
using mmt::niti::CSharedPtr;

namespace {

// Pairs an encoder and a decoder, created by name from the module manager, with one block of test
// tone that the benchmarks feed through them. The encoder comes first: its own configuration is
// read and applied, the media part of it configures the decoder, and its input format sets the
// size of the tone block. Each benchmark builds its own pair, so no codec state passes from one to
// another. Within a benchmark the codecs keep their state from block to block, as they would in a
// running stream.
struct SVoiceCodec {
    SVoiceCodec()
    {
        const CModuleManager& modules = CModuleManager::instance();
        encoder = modules.createModule<IAudioEncoder>("orvane.coreaudio.aaceldenc");
        decoder = modules.createModule<IAudioDecoder>("orvane.coreaudio.aacelddec");
        CDataMap config;
        encoder->getConfig(config); // the voice configuration: 512, mono, 44100 Hz, 64 kbit/s
        encoder->setConfig(config);
        // The decoder is set up from the media entry of the encoder's configuration, so the two
        // sides agree without a second set of constants.
        CSharedDataMap media;
        config.value(s_mediaConfig, media);
        CDataMap decoderConfig(*media);
        decoder->setConfig(decoderConfig);
        format = encoder->getInputFormat();
        // One sample per frame is enough only because the format is mono. frame() copies this many
        // 16-bit samples, so a change of channels or sample size must be made in both places.
        pcm.resize(format.frameSize);
        // A 1 kHz sine with a peak of 8000, about a quarter of the 16-bit range. A block of 512
        // samples holds about 11.6 periods (1000 * 512 / 44100).
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = int16_t(8000.0 * std::sin(2.0 * 3.14159265358979 * 1000.0 * double(i) / 44100.0));
    }

    CAudioDataUnit frame() const
    {
        CAudioDataUnit audio;
        CAudioBuffer buffer(format);
        std::memcpy(buffer.data(), pcm.data(), pcm.size() * sizeof(int16_t));
        audio.setAudioBuffer(buffer);
        return audio;
    }

    CSharedPtr<IAudioEncoder> encoder;
    CSharedPtr<IAudioDecoder> decoder;
    mmt::niti::SAudioFormat format;
    std::vector<int16_t> pcm;
};

void BM_Encode(benchmark::State& state)
{
    SVoiceCodec codec;
    CAudioDataUnit audio = codec.frame();
    std::list<CEncodedDataUnit> encoded;
    for (auto _ : state) {
        // Emptying the list keeps it from growing over the run and makes front() the unit of this
        // iteration. The code relies on one encode call yielding at least one unit.
        encoded.clear();
        codec.encoder->encode(audio, encoded);
        benchmark::DoNotOptimize(encoded.front().rtpDuration());
    }
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMicrosecond);

void BM_Decode(benchmark::State& state)
{
    SVoiceCodec codec;
    // A second of encoded frames, decoded round and round.
    std::vector<CEncodedDataUnit> units;
    // 86 blocks of 512 samples are 44032 samples, just under one second at 44.1 kHz. Encoding them
    // here keeps the encoder out of the timed loop.
    for (int i = 0; i < 86; ++i) {
        std::list<CEncodedDataUnit> encoded;
        CAudioDataUnit audio = codec.frame();
        codec.encoder->encode(audio, encoded);
        // The new unit takes over just the access unit buffer; the other fields of the encoder's
        // unit are not copied.
        CEncodedDataUnit unit;
        unit.createDataUnit();
        unit.setAccessUnitBuffer(encoded.front().accessUnitBuffer());
        units.push_back(unit);
    }
    size_t next = 0;
    CAudioDataUnit out;
    for (auto _ : state) {
        codec.decoder->decode(units[next], out);
        // Wraps from 85 to 0, so the decoder goes from the last unit straight back to the first
        // without being reset.
        next = (next + 1) % units.size();
        benchmark::DoNotOptimize(out.get());
    }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);

void BM_Conceal(benchmark::State& state)
{
    SVoiceCodec codec;
    std::list<CEncodedDataUnit> encoded;
    CAudioDataUnit audio = codec.frame();
    codec.encoder->encode(audio, encoded);
    CAudioDataUnit out;
    // One real frame is decoded first, so that concealment starts from a decoder that has already
    // produced audio. The loop then conceals again and again with no good frame in between, like
    // one long loss.
    codec.decoder->decode(encoded.front(), out);
    for (auto _ : state) {
        CAudioDataUnit concealed;
        codec.decoder->conceal(concealed);
        benchmark::DoNotOptimize(concealed.get());
    }
}
BENCHMARK(BM_Conceal)->Unit(benchmark::kMicrosecond);

void BM_EncodeDecode(benchmark::State& state)
{
    SVoiceCodec codec;
    CAudioDataUnit audio = codec.frame();
    std::list<CEncodedDataUnit> encoded;
    CAudioDataUnit out;
    for (auto _ : state) {
        encoded.clear();
        codec.encoder->encode(audio, encoded);
        CEncodedDataUnit unit;
        unit.createDataUnit();
        unit->set(s_accessUnitBuffer, encoded.front().accessUnitBuffer());
        codec.decoder->decode(unit, out);
        benchmark::DoNotOptimize(out.get());
    }
    // A rate counter is divided by the measured time. At 58 us per block it would show about
    // 17,200, some 200 times the 86 blocks a second of real time.
    state.counters["blocksPerSecond"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeDecode)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
