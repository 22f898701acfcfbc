#pragma once
// Tone generation and measurement for codec tests: a sine of 16-bit samples, the delay that
// aligns a decoded signal with its source, the SNR after that alignment and the frequency.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hfx::test {

// `count` samples of a sine at `frequency` Hz with peak `amplitude`, starting at sample `first`.
inline std::vector<int16_t> sineSamples(double frequency, double rate, size_t first, size_t count,
                                        double amplitude = 10000.0)
{
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * frequency * double(first + i) / rate)));
    return out;
}

// The lag in [0, maxLag] at which `decoded` (delayed) matches `reference` best, judged over
// the window [from, from + length) of the reference.
inline size_t bestDelay(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, size_t from,
                        size_t length, size_t maxLag)
{
    size_t best = 0;
    double bestScore = -1e300;
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        if (from + length + lag > decoded.size() || from + length > reference.size())
            break;
        double score = 0;
        for (size_t i = from; i < from + length; ++i)
            score += double(reference[i]) * double(decoded[i + lag]);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// SNR in dB of `decoded` against `reference` delayed by `lag`, over [from, from + length).
inline double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, size_t lag,
                    size_t from, size_t length)
{
    double signal = 0;
    double noise = 0;
    for (size_t i = from; i < from + length && i < reference.size() && i + lag < decoded.size(); ++i) {
        const double r = reference[i];
        const double e = double(decoded[i + lag]) - r;
        signal += r * r;
        noise += e * e;
    }
    if (noise <= 0)
        return 200.0;
    return 10.0 * std::log10(signal / noise);
}

// Frequency in Hz from the rising zero crossings in [from, from + length).
inline double zeroCrossingFrequency(const std::vector<int16_t>& samples, double rate, size_t from, size_t length)
{
    size_t first = 0;
    size_t last = 0;
    size_t crossings = 0;
    for (size_t i = from + 1; i < from + length && i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * rate / double(last - first);
}

// The frequency of the median cycle in [from, from + length): the cycles are the spans between rising
// zero crossings, each placed between its two samples. A glitch (a click, a dropout, a repeated or
// lost piece) spoils the one or two cycles it falls in, and the median none.
inline double medianCycleFrequency(const std::vector<int16_t>& samples, double rate, size_t from, size_t length)
{
    std::vector<double> cycles;
    double last = -1;
    for (size_t i = from + 1; i < from + length && i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double a = samples[i - 1];
            const double b = samples[i];
            const double at = double(i - 1) + (-a / (b - a));
            if (last >= 0)
                cycles.push_back(at - last);
            last = at;
        }
    }
    if (cycles.empty())
        return 0;
    std::nth_element(cycles.begin(), cycles.begin() + long(cycles.size() / 2), cycles.end());
    return rate / cycles[cycles.size() / 2];
}

// RMS of [from, from + length).
inline double rms(const std::vector<int16_t>& samples, size_t from, size_t length)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < from + length && i < samples.size(); ++i, ++n)
        sum += double(samples[i]) * samples[i];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

} // namespace hfx::test
