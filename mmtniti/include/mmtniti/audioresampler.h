// Band-limited sample-rate converter: Kaiser-windowed sinc low-pass tabulated at a fixed number
// of phases per input sample, a 64-bit fixed-point phase and a history of input samples.
//
//   CAudioResampler r(48048, 7991, 1, 0.45, 13, 6.0, 4096, 0, 32);
//   if (r.errorState() == 0) {
//       CAudioBuffer out(0, 1, 48000, 0, 32);   // the wanted output rate travels in the buffer
//       r.setChannels(in.channels());
//       r.resample(in, out);                    // in carries its own rate
//   }
//
// One instance converts between any two rates whose ratio lies within the two bounds. Not
// thread-safe: one caller at a time.
#pragma once

#include <cstdint>
#include <vector>

#include <mmtniti/audiobuffer.h>

namespace mmt::niti {

class CAudioResampler {
public:
    // Error states.
    static constexpr int kResolutionRefused = 1;
    static constexpr int kFilterRefused = 2;
    static constexpr int kSetupFailed = 3;

    CAudioResampler(uint32_t maxSampleRate, uint32_t minSampleRate, uint32_t channels, double cutoff, uint32_t taps,
                    double beta, uint32_t resolution, uint32_t interpolationBits, int32_t outputFormat = 32);
    ~CAudioResampler();
    CAudioResampler(const CAudioResampler&) = delete;
    CAudioResampler& operator=(const CAudioResampler&) = delete;

    // 0 when ready; 1 phase resolution refused, 2 filter parameters refused, 3 set-up failed.
    int errorState() const;

    // Consumes the whole input (at its own sample rate) and fills output at output's sample rate
    // (read on entry). True also when no output could be produced yet. A refused input (blocked
    // layout, ratio out of range, other channel count or layout) is not kept.
    [[nodiscard]] bool resample(const CAudioBuffer& input, CAudioBuffer& output);
    // Pushes preroll frames of silence at inputRate through resample, releasing what the filter
    // still holds.
    [[nodiscard]] bool flush(uint32_t inputRate, CAudioBuffer& output);
    // Back to a silent history of preroll frames; the filter is kept.
    void reset();
    // Converts the history to another channel count (mono up-mix or down-mix).
    void setChannels(uint32_t channels);

    uint32_t channels() const { return m_history.channels(); }
    uint32_t preroll() const { return m_preroll; }
    uint32_t historyFrames() const { return m_history.nofSamples(); }
    uint32_t halfLength() const { return uint32_t(m_filter.size()); }
    const std::vector<float>& filter() const { return m_filter; }

private:
    struct SPhase {
        uint64_t value = 0;
        uint16_t log2Resolution = 0;
        uint64_t one = 1;
        uint64_t integerMask = ~uint64_t(0);
        uint64_t fractionMask = 0;
        int error = 0;
    };

    bool setResolution(uint64_t resolution);
    [[nodiscard]] bool init(double cutoff, uint32_t taps, double beta, uint32_t resolution, uint32_t interpolationBits);
    bool configureSampleBuffer(uint32_t channels, uint32_t taps, int32_t format);
    float plainKernel(const float* x, uint32_t stride, uint64_t fraction) const;
    float stretchedKernel(const float* x, uint32_t stride, uint64_t fraction, uint64_t dh) const;

    std::vector<float> m_filter;  // one wing of the symmetric low-pass, halfLength values
    std::vector<float> m_delta;   // differences for interpolation between table entries
    uint32_t m_interpolationBits = 0;
    double m_cutoff = 0.0;
    double m_beta = 0.0;
    uint32_t m_resolution = 0;
    uint32_t m_taps = 0;
    int m_filterState = 1;
    SPhase m_phase;
    CAudioBuffer m_history;
    uint32_t m_preroll = 0;
    int m_setupError = 0;
    int32_t m_outputFormat = 32;
    uint32_t m_maxRate = 0;
    uint32_t m_minRate = 0;
};

}  // namespace mmt::niti
