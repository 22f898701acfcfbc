// CAudioResampler: set-up checks, block bookkeeping, and the spectrum of resampled tones.
#include <mmtniti/audioresampler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <hfxtest/logcapture.h>

using hfx::test::CLogCapture;
using mmt::niti::CAudioBuffer;
using mmt::niti::CAudioResampler;

namespace {

constexpr uint32_t kMaxRate = 48048;
constexpr uint32_t kMinRate = 7991;

// The voice path's settings.
std::unique_ptr<CAudioResampler> makeVoiceResampler(uint32_t channels, int32_t outputFormat = 32)
{
    return std::make_unique<CAudioResampler>(kMaxRate, kMinRate, channels, 0.45, 13, 6.0, 4096, 0, outputFormat);
}

float floatAt(const CAudioBuffer& b, size_t i)
{
    float v;
    std::memcpy(&v, b.constData() + 4 * i, 4);
    return v;
}

CAudioBuffer ramp(uint32_t frames, uint32_t channels, uint32_t rate, float start)
{
    CAudioBuffer b(frames, channels, rate, 0, 32);
    for (uint32_t i = 0; i < frames * channels; ++i) {
        const float v = start + float(i) * 1e-4f;
        std::memcpy(b.data() + 4 * i, &v, 4);
    }
    return b;
}

// Amplitude of the component at frequency f, from a Blackman-Harris windowed DFT.
double amplitudeAt(const std::vector<float>& x, double rate, double f)
{
    const double n = double(x.size());
    std::complex<double> acc = 0;
    double wsum = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = 2.0 * M_PI * double(i) / (n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        wsum += w;
        acc += w * double(x[i]) * std::polar(1.0, -2.0 * M_PI * f * double(i) / rate);
    }
    return 2.0 * std::abs(acc) / wsum;
}

double dB(double amplitude, double reference)
{
    return 20.0 * std::log10(std::max(amplitude, 1e-12) / reference);
}

// Feeds sine tones (one frequency per channel, amplitude 0.5, 16-bit input) in 512-frame blocks
// and returns each channel's output after the start-up transient.
std::vector<std::vector<float>> resampleTones(uint32_t inRate, uint32_t outRate, const std::vector<double>& tones,
                                              size_t wanted)
{
    const uint32_t channels = uint32_t(tones.size());
    const auto r = makeVoiceResampler(1);
    EXPECT_EQ(r->errorState(), 0);
    r->setChannels(channels);
    std::vector<std::vector<float>> out(channels);
    const size_t skip = 1024;
    uint64_t t = 0;
    while (out[0].size() < skip + wanted) {
        CAudioBuffer in(512, channels, inRate, 0, 16);
        for (uint32_t k = 0; k < 512; ++k, ++t) {
            for (uint32_t c = 0; c < channels; ++c) {
                const int16_t v =
                    int16_t(std::lround(16384.0 * std::sin(2.0 * M_PI * tones[c] * double(t) / double(inRate))));
                std::memcpy(in.data() + 2 * (k * channels + c), &v, 2);
            }
        }
        CAudioBuffer o(0, channels, outRate, 0, 16);
        EXPECT_TRUE(r->resample(in, o));
        EXPECT_EQ(o.bitsPerSample(), 32);
        EXPECT_EQ(o.channels(), channels);
        EXPECT_EQ(o.sampleRate(), outRate);
        for (uint32_t k = 0; k < o.nofSamples(); ++k) {
            for (uint32_t c = 0; c < channels; ++c) {
                out[c].push_back(floatAt(o, k * channels + c));
            }
        }
    }
    for (auto& ch : out) {
        ch.erase(ch.begin(), ch.begin() + skip);
        ch.resize(wanted);
    }
    return out;
}

}  // namespace

TEST(AudioResamplerSetup, ErrorStates)
{
    struct SCase {
        uint32_t maxRate, minRate;
        double cutoff;
        uint32_t taps, resolution, interpolationBits;
        int expected;
    };
    const SCase cases[] = {
        {kMaxRate, kMinRate, 0.45, 13, 4096, 0, 0},
        {kMaxRate, kMinRate, 0.5, 13, 4096, 0, 0},
        {kMaxRate, kMinRate, 0.45, 13, 256, 4, 0},
        {kMaxRate, kMinRate, 0.45, 13, 3000, 0, 1},
        {kMaxRate, kMinRate, 0.45, 13, 0, 0, 1},
        {kMaxRate, kMinRate, 0.45, 12, 4096, 0, 2},
        {kMaxRate, kMinRate, 0.51, 13, 4096, 0, 2},
        {kMaxRate, kMinRate, 0.0, 13, 4096, 0, 2},
        {kMaxRate, kMinRate, 0.45, 13, 4096, 32, 1},
        {kMaxRate, 0, 0.45, 13, 4096, 0, 3},
        {0, kMinRate, 0.45, 13, 4096, 0, 3},
        {kMaxRate, 1, 0.45, 257, 64, 0, 3},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxRate << "/" << c.minRate << " cutoff " << c.cutoff << " taps "
                                        << c.taps << " res " << c.resolution << "<<" << c.interpolationBits);
        CLogCapture log;
        CAudioResampler r(c.maxRate, c.minRate, 1, c.cutoff, c.taps, 6.0, c.resolution, c.interpolationBits, 32);
        EXPECT_EQ(r.errorState(), c.expected);
        if (c.expected == 1) {
            EXPECT_TRUE(log.has("resolution not an integer power of 2!!! No resolution set!!!"));
        }
        if (c.expected == 2) {
            for (const char* line : {"Filter Parameter Error!", "freq must be (0.0 0.5]", "resolution must be > 0",
                                     "nTaps must be odd!!!", "half_len must be > 0 [=resolution*ntaps/2 + 1]"}) {
                EXPECT_TRUE(log.has(line)) << line;
            }
        }
        if (c.expected == 3) {
            EXPECT_NE(log.error().find(c.minRate == 1 ? "ntaps too big - causing overflow!!! Error in resampler setup!"
                                                     : "Error in minimum samplerate conversion factor!"),
                      std::string::npos);
        }
    }
    // A failed resampler refuses to work.
    CAudioResampler bad(kMaxRate, kMinRate, 1, 0.45, 12, 6.0, 4096, 0, 32);
    CAudioBuffer out(0, 1, 48000, 0, 32);
    EXPECT_FALSE(bad.resample(ramp(512, 1, 44100, 0.0f), out));
}

TEST(AudioResamplerSetup, FilterAndPreroll)
{
    CLogCapture log;
    const auto r = makeVoiceResampler(1);
    ASSERT_EQ(r->errorState(), 0);
    EXPECT_TRUE(log.has("log 2 of phase resolution set to 12"));
    EXPECT_TRUE(log.has("full length:            53249"));
    EXPECT_TRUE(log.has("Resampler preroll: 102 samples"));
    EXPECT_EQ(r->preroll(), 102u);
    EXPECT_EQ(r->historyFrames(), 102u);
    ASSERT_EQ(r->halfLength(), 26625u);
    const std::vector<float>& h = r->filter();
    EXPECT_EQ(h[0], 0.9f);
    // Zero crossings of the sinc lie at multiples of resolution / (2 * cutoff) table entries.
    EXPECT_NEAR(h[4551], 0.0f, 1e-3f);
    EXPECT_GT(h[2000], 0.0f);
    EXPECT_LT(h[6000], 0.0f);
    // The Kaiser window takes the tail of the wing towards 0.
    EXPECT_LT(std::fabs(h[26624]), 1e-3f);
    // DC gain of the interpolator is 1: the taps of any phase add up to about the resolution's share.
    double phase0 = 0;
    for (uint32_t k = 0; k < 26625; k += 4096) {
        phase0 += h[k];
    }
    for (uint32_t k = 4096; k < 26624; k += 4096) {
        phase0 += h[k];
    }
    EXPECT_NEAR(phase0, 1.0, 0.01);
}

TEST(AudioResamplerBlocks, EqualRatesDelayByPreroll)
{
    const auto r = makeVoiceResampler(1);
    const CAudioBuffer first = ramp(512, 1, 44100, 0.0f);
    CAudioBuffer out(0, 1, 44100, 0, 32);
    ASSERT_TRUE(r->resample(first, out));
    ASSERT_EQ(out.nofSamples(), 410u);
    EXPECT_EQ(out.sampleRate(), 44100u);
    for (uint32_t i = 0; i < 102; ++i) {
        ASSERT_EQ(floatAt(out, i), 0.0f);
    }
    for (uint32_t i = 0; i < 308; ++i) {
        ASSERT_EQ(floatAt(out, 102 + i), floatAt(first, i));
    }
    const CAudioBuffer second = ramp(512, 1, 44100, 1.0f);
    ASSERT_TRUE(r->resample(second, out));
    ASSERT_EQ(out.nofSamples(), 512u);
    EXPECT_EQ(floatAt(out, 0), floatAt(first, 308));
    EXPECT_EQ(floatAt(out, 204), floatAt(second, 0));
    EXPECT_EQ(r->historyFrames(), 204u);

    // Flushing releases preroll of the held-back frames.
    ASSERT_TRUE(r->flush(44100, out));
    EXPECT_EQ(out.nofSamples(), 102u);
    EXPECT_EQ(floatAt(out, 0), floatAt(second, 308));

    // 16-bit input is taken in as float; the output format given at construction is kept.
    CAudioResampler r16(kMaxRate, kMinRate, 1, 0.45, 13, 6.0, 4096, 0, 16);
    CAudioBuffer in16(512, 1, 44100, 0, 16);
    const int16_t v = 1000;
    std::memcpy(in16.data() + 2 * 200, &v, 2);
    ASSERT_TRUE(r16.resample(in16, out));
    EXPECT_EQ(out.bitsPerSample(), 16);
    int16_t got;
    std::memcpy(&got, out.constData() + 2 * 302, 2);
    EXPECT_EQ(got, 1000);
}

TEST(AudioResamplerBlocks, FramesPerCall)
{
    struct SCase {
        uint32_t inRate, outRate;
        uint32_t first;
        // Allowed counts of the following calls. When the phase fraction wraps, a call consumes one
        // input frame more (creep 1) and the next call has one frame less to work on.
        std::vector<uint32_t> later;
    };
    const SCase cases[] = {
        {48000, 8000, 69, {85, 86}},
        {8000, 48000, 2463, {3076, 3069, 3070}},
        {44100, 48000, 0, {557, 558}},
        {48000, 44100, 0, {470, 471}},
        {16000, 44100, 0, {1411, 1412, 1409, 1410}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate);
        const auto r = makeVoiceResampler(1);
        CLogCapture log;
        CAudioBuffer out(0, 1, c.outRate, 0, 32);
        ASSERT_TRUE(r->resample(ramp(512, 1, c.inRate, 0.0f), out));
        if (c.first != 0) {
            EXPECT_EQ(out.nofSamples(), c.first);
        }
        uint64_t total = 0;
        for (int call = 0; call < 200; ++call) {
            out.setSampleRate(c.outRate);
            ASSERT_TRUE(r->resample(ramp(512, 1, c.inRate, 0.0f), out));
            EXPECT_TRUE(std::find(c.later.begin(), c.later.end(), out.nofSamples()) != c.later.end())
                << "call " << call << ": " << out.nofSamples();
            total += out.nofSamples();
            ASSERT_LE(r->historyFrames(), 2 * r->preroll());
            ASSERT_GE(r->historyFrames(), 2 * r->preroll() - 6);
        }
        EXPECT_EQ(log.error(), "");
        EXPECT_FALSE(log.has("very high creeping detected!"));
        // Over many calls the output rate matches the nominal ratio within the step's truncation.
        EXPECT_NEAR(double(total) / (200.0 * 512.0), double(c.outRate) / double(c.inRate), 0.01);
    }
}

TEST(AudioResamplerBlocks, FeedMeAndRefusals)
{
    const auto r = makeVoiceResampler(1);
    CAudioBuffer out(5, 1, 48000, 0, 32);
    {
        CLogCapture log;
        ASSERT_TRUE(r->resample(ramp(100, 1, 44100, 0.0f), out));
        EXPECT_TRUE(log.has("not enough samples in resampler, feed me!!!"));
    }
    EXPECT_EQ(out.nofSamples(), 0u) << "too few samples: empty output";
    EXPECT_EQ(r->historyFrames(), 202u) << "the input is kept";
    ASSERT_TRUE(r->resample(ramp(100, 1, 44100, 0.0f), out));
    EXPECT_GT(out.nofSamples(), 0u);

    // A ratio below minimum / maximum is refused, and the refused input is not kept.
    {
        CLogCapture log;
        const uint32_t before = r->historyFrames();
        for (int i = 0; i < 50; ++i) {
            CAudioBuffer low(3, 1, 1000, 0, 32);
            EXPECT_FALSE(r->resample(ramp(512, 1, 8000, 0.0f), low));
            EXPECT_EQ(low.nofSamples(), 0u);
        }
        EXPECT_EQ(r->historyFrames(), before);
        EXPECT_NE(log.error().find("invalid factor: actual=0.125 minFactor=0.166"), std::string::npos) << log.error();
    }
    // A ratio above maximum / minimum is refused too: the output would grow without bound.
    {
        CLogCapture log;
        const uint32_t before = r->historyFrames();
        CAudioBuffer high(3, 1, 48000, 0, 32);
        EXPECT_FALSE(r->resample(ramp(512, 1, 1000, 0.0f), high));
        EXPECT_EQ(high.nofSamples(), 0u);
        EXPECT_EQ(r->historyFrames(), before);
        EXPECT_TRUE(log.has("invalid factor: actual=48 maxFactor=6.01"));
    }
    // A rate of 0 on one side only is refused as well.
    for (const uint32_t inRate : {0u, 44100u}) {
        CLogCapture log;
        const uint32_t before = r->historyFrames();
        CAudioBuffer o(0, 1, inRate == 0 ? 48000 : 0, 0, 32);
        EXPECT_FALSE(r->resample(ramp(512, 1, inRate, 0.0f), o)) << inRate;
        EXPECT_EQ(r->historyFrames(), before);
        EXPECT_TRUE(log.has("invalid factor: actual=")) << inRate;
    }

    // Blocked input.
    {
        CLogCapture log;
        CAudioBuffer blocked = ramp(512, 1, 44100, 0.0f);
        blocked.setMode(1);
        CAudioBuffer o(5, 1, 48000, 0, 32);
        EXPECT_FALSE(r->resample(blocked, o));
        EXPECT_EQ(o.nofSamples(), 0u);
        EXPECT_NE(log.error().find("blocked mode not supported by resampler!!!"), std::string::npos);
    }

    // Another channel count without setChannels: refused, output untouched.
    {
        CLogCapture log;
        const uint32_t before = r->historyFrames();
        CAudioBuffer o(7, 1, 48000, 0, 32);
        EXPECT_FALSE(r->resample(ramp(512, 2, 44100, 0.0f), o));
        EXPECT_EQ(o.nofSamples(), 7u);
        EXPECT_EQ(r->historyFrames(), before);
        EXPECT_TRUE(log.has("append failed, cancelling resampling - check audio buffer formats!!!"));
    }

    // An output that cannot take the frames: refused, and the input is not kept either.
    for (uint32_t rate : {44100u, 48000u}) {
        CLogCapture log;
        std::vector<uint8_t> mem(16, 0);
        CAudioBuffer tiny(mem.data(), 16, 1, rate, 0, 32);
        const uint32_t frames = r->historyFrames();
        EXPECT_FALSE(r->resample(ramp(512, 1, 44100, 0.0f), tiny)) << rate;
        EXPECT_EQ(r->historyFrames(), frames) << rate;
        EXPECT_LE(uint64_t(tiny.nofSamples()) * 4, 16u);
    }

    // Reset: a silent history of preroll frames; equal rates again give preroll frames of silence.
    r->reset();
    EXPECT_EQ(r->historyFrames(), 102u);
    CAudioBuffer same(0, 1, 44100, 0, 32);
    ASSERT_TRUE(r->resample(ramp(512, 1, 44100, 0.5f), same));
    ASSERT_EQ(same.nofSamples(), 410u);
    EXPECT_EQ(floatAt(same, 101), 0.0f);
    EXPECT_EQ(floatAt(same, 102), 0.5f);
}

TEST(AudioResamplerBlocks, FlushDrainsPendingInput)
{
    // A constant signal: after the last block, flush returns the rest of it (fading into silence).
    const auto r = makeVoiceResampler(1);
    CAudioBuffer in(512, 1, 8000, 0, 32);
    for (uint32_t i = 0; i < 512; ++i) {
        const float v = 0.5f;
        std::memcpy(in.data() + 4 * i, &v, 4);
    }
    CAudioBuffer out(0, 1, 48000, 0, 32);
    uint64_t produced = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(r->resample(in, out));
        produced += out.nofSamples();
    }
    EXPECT_NEAR(floatAt(out, out.nofSamples() - 1), 0.5f, 0.01f);
    CAudioBuffer tail(0, 0, 48000, 0, 32);
    ASSERT_TRUE(r->flush(8000, tail));
    EXPECT_EQ(tail.channels(), 1u);
    produced += tail.nofSamples();
    // All of the input (2048 frames at 8 kHz) has come out, within the step's truncation.
    EXPECT_NEAR(double(produced), 2048.0 * 6.0 * 4096.0 / 4096.0, 2048 * 6 * 0.002 + 10);
    EXPECT_NEAR(floatAt(tail, 0), 0.5f, 0.01f);
    // The last input frames are filtered with silence as look-ahead.
    EXPECT_LT(floatAt(tail, tail.nofSamples() - 1), 0.4f);
}

// --- spectrum: the tone keeps its frequency, images and aliases are attenuated

struct SToneCase {
    uint32_t inRate, outRate;
    std::vector<double> tones;     // one per channel
    std::vector<double> unwanted;  // image or alias frequencies in the output, per channel
    double minAttenuationDb;
    bool kept = true;              // false: the tones lie above the output's Nyquist frequency
};

void PrintTo(const SToneCase& c, std::ostream* os)
{
    *os << c.inRate << " Hz -> " << c.outRate << " Hz, tones";
    for (double t : c.tones)
        *os << " " << t;
    *os << ", unwanted";
    for (double u : c.unwanted)
        *os << " " << u;
    *os << ", at least " << c.minAttenuationDb << " dB down" << (c.kept ? "" : ", tones folded");
}

class AudioResamplerSpectrum : public testing::TestWithParam<SToneCase> {};

TEST_P(AudioResamplerSpectrum, ToneKeptImagesAttenuated)
{
    const SToneCase& c = GetParam();
    const auto out = resampleTones(c.inRate, c.outRate, c.tones, 8192);
    for (size_t ch = 0; ch < c.tones.size(); ++ch) {
        SCOPED_TRACE(testing::Message() << "channel " << ch << " tone " << c.tones[ch]);
        const double tone = c.tones[ch];
        for (double u : c.unwanted) {
            EXPECT_LT(dB(amplitudeAt(out[ch], c.outRate, u), 0.5), -c.minAttenuationDb) << "at " << u << " Hz";
        }
        if (!c.kept) {
            continue;
        }
        // The effective ratio differs from the nominal one by the step's truncation (< 0.2 %).
        double best = 0, bestF = 0;
        for (double f = tone * 0.995; f <= tone * 1.005; f += tone * 0.0005) {
            const double a = amplitudeAt(out[ch], c.outRate, f);
            if (a > best) {
                best = a;
                bestF = f;
            }
        }
        EXPECT_NEAR(bestF, tone, tone * 0.002);
        EXPECT_NEAR(dB(best, 0.5), 0.0, 0.5) << "passband gain";
        // Neighbours well away from the tone hold nothing.
        EXPECT_LT(dB(amplitudeAt(out[ch], c.outRate, tone * 1.3), 0.5), -70.0);
        // The other channel's tone does not leak across.
        for (size_t other = 0; other < c.tones.size(); ++other) {
            if (other != ch) {
                EXPECT_LT(dB(amplitudeAt(out[ch], c.outRate, c.tones[other]), 0.5), -70.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, AudioResamplerSpectrum,
    testing::Values(
        // upsampling: images of the tone around multiples of the input rate
        SToneCase{44100, 48000, {1000}, {48000 - (44100 - 1000)}, 60},
        SToneCase{44100, 48000, {1000, 3000}, {4900, 48000 - (44100 - 3000)}, 60},
        SToneCase{8000, 48000, {1000}, {7000, 9000, 15000, 17000}, 60},
        SToneCase{8000, 48000, {440, 1250}, {8000 - 440, 8000 + 440, 8000 - 1250, 16000 - 1250}, 60},
        // downsampling: a tone above the output's Nyquist frequency folds back as an alias
        SToneCase{48000, 44100, {1000}, {}, 60},
        SToneCase{48000, 44100, {1000, 5000}, {}, 60},
        SToneCase{48000, 44100, {23500}, {44100 - 23500}, 18, false},
        SToneCase{48000, 44100, {23500, 23000}, {44100 - 23500, 44100 - 23000}, 18, false},
        SToneCase{48000, 8000, {1000}, {}, 60},
        SToneCase{48000, 8000, {7000}, {8000 - 7000}, 60, false}),
    // e.g. "From44100To48000_1000Hz_3000Hz", "..._Folded" for tones above the output's Nyquist
    [](const testing::TestParamInfo<SToneCase>& info) {
        std::string name = "From" + std::to_string(info.param.inRate) + "To" + std::to_string(info.param.outRate);
        for (double tone : info.param.tones)
            name += "_" + std::to_string(int64_t(tone)) + "Hz";
        return info.param.kept ? name : name + "_Folded";
    });
