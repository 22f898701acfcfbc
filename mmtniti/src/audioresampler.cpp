// Windowed-sinc sample-rate converter.
#include <mmtniti/audioresampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <mmtniti/log.h>

#include "audiobuffer_p.h"

namespace mmt::niti {

namespace {

const char* const kTag = "audioresampler";

// Two units in the last place below the double closest to pi, as the filter tables expect.
constexpr double kPi = 3.1415926535897922;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double z)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 100000; ++k) {
        const double t = z / 2.0 / double(k);
        term *= t * t;
        sum += term;
        if (term < sum * 1e-21) {
            break;
        }
    }
    return sum;
}

}  // namespace

CAudioResampler::CAudioResampler(uint32_t maxSampleRate, uint32_t minSampleRate, uint32_t channels, double cutoff,
                                 uint32_t taps, double beta, uint32_t resolution, uint32_t interpolationBits,
                                 int32_t outputFormat)
    : m_outputFormat(outputFormat), m_maxRate(maxSampleRate), m_minRate(minSampleRate)
{
    // Phases per input frame: 256 table steps with 4 interpolation bits give 4096. Too many bits
    // are turned into 0, which setResolution() refuses.
    const uint64_t phaseResolution = interpolationBits >= 32 ? 0 : uint64_t(resolution) << interpolationBits;
    setResolution(phaseResolution);
    (void)init(cutoff, taps, beta, resolution, interpolationBits); // logged; resample() then refuses
    // Has to come after setResolution(), since the start phase is built with its shift. Format 32
    // gives a float history, which resample() relies on when it reads the history as floats.
    configureSampleBuffer(channels, taps, 32);
}

CAudioResampler::~CAudioResampler() = default;

// Reports one cause by priority: resolution, then filter, then sample buffer. The constructor can
// run into several, and the first in this order hides the others.
int CAudioResampler::errorState() const
{
    if (m_phase.error != 0) {
        return kResolutionRefused;
    }
    if (m_filterState == 2) {
        return kFilterRefused;
    }
    return m_setupError;
}

// Sets up the fixed-point phase: the upper bits number a history frame, the lower bits the
// position between two frames. With 4096 phases the shift is 12, so phase 41000 means frame 10
// plus 40 / 4096. Splitting by shift and mask works for powers of two only. A refusal keeps the
// old masks but sets the error that stops resample().
bool CAudioResampler::setResolution(uint64_t resolution)
{
    if (resolution == 0 || (resolution & (resolution - 1)) != 0) {
        MMT_DLOG(kTag, 1) << "resolution not an integer power of 2!!! No resolution set!!!";
        m_phase.error = 1;
        return false;
    }
    uint16_t log2 = 0;
    while ((resolution >> log2) > 1) {
        ++log2;
    }
    m_phase.log2Resolution = log2;
    m_phase.one = uint64_t(1) << log2;
    m_phase.integerMask = ~uint64_t(0) << log2;
    m_phase.fractionMask = m_phase.one - 1;
    MMT_DLOG(kTag, 4) << "log 2 of phase resolution set to " << log2;
    MMT_DLOG(kTag, 4) << "phase fraction resolution: " << (uint64_t(1) << log2);
    return true;
}

// Builds one half of a symmetric low-pass, from the centre outwards, with resolution entries per
// input frame. 31 taps at 256 give 31 x 256 / 2 + 1 = 3969 entries. The members are replaced at
// the very end, so refused parameters change nothing but m_filterState.
bool CAudioResampler::init(double cutoff, uint32_t taps, double beta, uint32_t resolution, uint32_t interpolationBits)
{
    const uint64_t halfLength = uint64_t(taps) * resolution / 2 + 1;
    // Written as !(cutoff > 0.0) so that NaN is refused too. The cap of 2^24 entries bounds the
    // memory of both tables.
    if (cutoff > 0.5 || !(cutoff > 0.0) || resolution == 0 || taps % 2 == 0 || halfLength <= 1 ||
        halfLength > (uint64_t(1) << 24) || interpolationBits >= 32) {
        MMT_DLOG(kTag, 1) << "Filter Parameter Error!";
        MMT_DLOG(kTag, 1) << "freq must be (0.0 0.5]";
        MMT_DLOG(kTag, 1) << "resolution must be > 0";
        MMT_DLOG(kTag, 1) << "nTaps must be odd!!!";
        MMT_DLOG(kTag, 1) << "half_len must be > 0 [=resolution*ntaps/2 + 1]";
        m_filterState = 2;
        return false;
    }
    const size_t len = size_t(halfLength);
    MMT_DLOG(kTag, 4) << "creating low pass filter";
    MMT_DLOG(kTag, 4) << "cutoff-freq:            " << cutoff;
    MMT_DLOG(kTag, 4) << "full length:            " << (2 * halfLength - 1);
    MMT_DLOG(kTag, 4) << "taps:                   " << taps;
    MMT_DLOG(kTag, 4) << "beta (kaiser window):   " << beta;
    MMT_DLOG(kTag, 4) << "resolution:             " << resolution;
    MMT_DLOG(kTag, 4) << "nof interpolation bits: " << interpolationBits;

    std::vector<float> h(len);
    // The limit of sin(2 cutoff x) / x at x = 0, set directly because the formula would divide 0
    // by 0.
    h[0] = 2.0f * float(cutoff);
    for (size_t i = 1; i < len; ++i) {
        const double x = double(i) * kPi / double(resolution);
        h[i] = float(std::sin(2.0 * cutoff * x) / x);
    }
    MMT_DLOG(kTag, 4) << "low pass filter created,";
    MMT_DLOG(kTag, 4) << "windowing low pass filter with kaiser window";
    const double i0Beta = besselI0(beta);
    // Entry 0 has window weight 1 and is skipped. At the last entry z is 0, which leaves the
    // smallest weight, 1 / i0Beta.
    for (size_t i = 1; i < len; ++i) {
        const double t = double(i) / double(len - 1);
        // Rounding must not push the argument of the root below zero, hence the max.
        const double z = beta * std::sqrt(std::max(0.0, 1.0 - t * t));
        h[i] *= float(besselI0(z) / i0Beta);
    }
    MMT_DLOG(kTag, 4) << "windowing low pass filter finished";
    MMT_DLOG(kTag, 4) << "creating low pass filter delta coefficients";
    // d[j] is the step from h[j] to h[j + 1], used for linear interpolation. The last entry has no
    // successor and stays 0, so the kernels may read it at the table's end.
    std::vector<float> d(len, 0.0f);
    for (size_t j = 0; j + 1 < len; ++j) {
        d[j] = h[j + 1] - h[j];
    }
    MMT_DLOG(kTag, 4) << "delta coefficients finished";
    MMT_DLOG(kTag, 4) << "converting filter and delta to target format";

    m_filter = std::move(h);
    m_delta = std::move(d);
    m_cutoff = cutoff;
    m_beta = beta;
    m_resolution = resolution;
    m_taps = taps;
    m_interpolationBits = interpolationBits;
    m_filterState = 0;
    return true;
}

// Derives how many history frames the widest kernel can need on one side and fills the history
// with that much silence, so that the first input frame already has a past.
bool CAudioResampler::configureSampleBuffer(uint32_t channels, uint32_t taps, int32_t format)
{
    if (m_maxRate == 0 || m_minRate == 0) {
        MMT_ELOG(0) << "Error in minimum samplerate conversion factor!";
        m_setupError = kSetupFailed;
        return false;
    }
    if (uint32_t(m_minRate << 8) < taps) {
        MMT_ELOG(0) << "ntaps too big - causing overflow!!! Error in resampler setup!";
        m_setupError = kSetupFailed;
        return false;
    }
    uint64_t factor = (uint64_t(m_maxRate) << 24) / m_minRate;
    // The floor of 1.0 keeps the preroll at full kernel width even if the maximum rate is below
    // the minimum.
    factor = std::max<uint64_t>(factor, uint64_t(1) << 24);
    // taps <= 256 x minimum rate keeps the product below 2^64.
    const uint64_t preroll = ((uint64_t(taps) + 1) / 2 + 10) * factor >> 24;
    if (preroll > (uint64_t(1) << 24)) {
        MMT_ELOG(0) << "Error in minimum samplerate conversion factor!";
        m_setupError = kSetupFailed;
        return false;
    }
    m_preroll = uint32_t(preroll);
    MMT_DLOG(kTag, 4) << "Resampler preroll: " << m_preroll << " samples";
    // Starts at the frame behind the preroll, so the left wing has m_preroll frames to read. The
    // fraction is carried over.
    m_phase.value = (uint64_t(m_preroll) << m_phase.log2Resolution) | (m_phase.value & m_phase.fractionMask);

    int32_t historyFormat = 0;
    switch (format) {
    case 8:
    case 16: historyFormat = 16; break;
    case 24:
    case 32: historyFormat = 32; break;
    default: m_setupError = kSetupFailed; return false;
    }
    // The history carries rate 0, because append() does not compare rates and input rates may
    // vary.
    if (!m_history.setFormat(SAudioFormat(m_preroll, channels, 0, CAudioBuffer::kInterleaved, historyFormat))) {
        m_setupError = kSetupFailed;
        return false;
    }
    // Needed when a history already exists: setFormat() keeps old samples and zeroes added bytes
    // only.
    m_history.setSilence();
    return true;
}

// Computes one output sample of one channel for equal or higher output rates. x is the history
// sample at or just before the output instant; stride is the channel count, so stepping by it
// stays in the channel. The left wing weights x and older samples, the right wing newer ones.
float CAudioResampler::plainKernel(const float* x, uint32_t stride, uint64_t fraction) const
{
    const float* h = m_filter.data();
    const uint64_t hl = m_filter.size();
    const uint64_t step = m_resolution;
    const uint32_t n = m_interpolationBits;
    float sum = 0.0f;
    if (n == 0) {
        // Left wing from the centre outwards, then the right wing.
        const float* xp = x;
        // Neighbouring samples lie step entries apart in the table. With 256 steps and fraction
        // 40, the left wing reads entries 40, 296, 552 and the right wing 216, 472, 728.
        for (uint64_t k = fraction; k < hl; k += step, xp -= stride) {
            sum += *xp * h[k];
        }
        xp = x + stride;
        for (uint64_t k = m_phase.one - fraction; k < hl - 1; k += step, xp += stride) {
            sum += *xp * h[k];
        }
        return sum;
    }
    const float* d = m_delta.data();
    const uint64_t mask = (uint64_t(1) << n) - 1;
    const float scale = 1.0f / float(uint64_t(1) << n);
    {
        // The low bits say how far the phase lies between two entries. With 4 bits, fraction 40 is
        // entry 2 and a = 8 / 16, halfway from h[2] to h[3]. Later entries are whole steps away,
        // so one a serves the entire wing.
        const float a = float(fraction & mask) * scale;
        const float* xp = x;
        for (uint64_t k = fraction >> n; k < hl; k += step, xp -= stride) {
            sum += *xp * (h[k] + a * d[k]);
        }
    }
    {
        const uint64_t f2 = m_phase.one - fraction;
        const float a = float(f2 & mask) * scale;
        const float* xp = x + stride;
        for (uint64_t k = f2 >> n; k < hl - 1; k += step, xp += stride) {
            sum += *xp * (h[k] + a * d[k]);
        }
    }
    return sum;
}

// The kernel for lower output rates. It walks the table in steps of dh, shorter than one full
// frame step, so the filter spans more input frames and its cutoff drops with the output rate. The
// caller multiplies by the rate ratio to make up for the additional weights in the sum.
float CAudioResampler::stretchedKernel(const float* x, uint32_t stride, uint64_t fraction, uint64_t dh) const
{
    const float* h = m_filter.data();
    const float* d = m_delta.data();
    const uint64_t hl = m_filter.size();
    const uint32_t n = m_interpolationBits;
    const uint64_t denominator = uint64_t(m_resolution) << n;
    const uint64_t mask = (uint64_t(1) << n) - 1;
    const float scale = 1.0f / float(uint64_t(1) << n);
    float sum = 0.0f;
    const float* xp = x;
    // From 48000 to 24000 with 4096 phases dh is 2048. Fraction 1024 then starts at 1024 x 2048 /
    // 4096 = 512, which is entry 32 with 4 interpolation bits, and goes on at 160 and 288.
    for (uint64_t hh = fraction * dh / denominator; (hh >> n) < hl; hh += dh, xp -= stride) {
        const uint64_t k = hh >> n;
        // Unlike in plainKernel(), the remainder can change from tap to tap, so the interpolation
        // weight is worked out anew.
        sum += *xp * (n == 0 ? h[k] : h[k] + float(hh & mask) * scale * d[k]);
    }
    xp = x + stride;
    for (uint64_t hh = (m_phase.one - fraction) * dh / denominator; (hh >> n) < hl - 1; hh += dh, xp += stride) {
        const uint64_t k = hh >> n;
        sum += *xp * (n == 0 ? h[k] : h[k] + float(hh & mask) * scale * d[k]);
    }
    return sum;
}

// Appends the block to the history, computes the output frames that have enough neighbours on both
// sides, then drops the used history. The caller sets the wanted rate in output beforehand. True
// with an empty output means that more input is needed.
bool CAudioResampler::resample(const CAudioBuffer& input, CAudioBuffer& output)
{
    if (input.mode() == CAudioBuffer::kBlocked) {
        MMT_ELOG(0) << "blocked mode not supported by resampler!!!";
        output.clear();
        return false;
    }
    if (errorState() != 0) {
        MMT_DLOG(kTag, 1) << "resampler not set up, error state " << errorState();
        output.clear();
        return false;
    }
    const uint32_t inRate = input.sampleRate();
    const uint32_t outRate = output.sampleRate();
    const uint32_t log2 = m_phase.log2Resolution;
    uint64_t step = 0;
    if (inRate != outRate) {
        // Checked before the input is taken, so that refused blocks do not pile up in the history.
        // A ratio above maximum / minimum would make the output grow without bound.
        const double factor = inRate == 0 ? 0.0 : double(outRate) / double(inRate);
        const double minFactor = double(m_minRate) / double(m_maxRate);
        const double maxFactor = double(m_maxRate) / double(m_minRate);
        // Input advance per output frame in phase units, rounded down: 44100 to 48000 with 4096
        // phases gives 3763. A zero step is refused, because it would divide by zero below and the
        // phase would not move.
        step = outRate == 0 ? 0 : (uint64_t(inRate) << log2) / outRate;
        if (factor < minFactor || step == 0) {
            MMT_ELOG(0) << "invalid factor: actual=" << factor << " minFactor=" << minFactor;
            output.clear();
            return false;
        }
        if (factor > maxFactor) {
            MMT_ELOG(0) << "invalid factor: actual=" << factor << " maxFactor=" << maxFactor;
            output.clear();
            return false;
        }
    }
    const uint32_t channels = m_history.channels();
    if (channels == 0) {
        MMT_DLOG(kTag, 1) << "append failed, cancelling resampling - check audio buffer formats!!!";
        return false;
    }

    // Kept so that a failure after the append can cut the history back, and the same block can be
    // fed again without being doubled.
    const uint32_t before = m_history.nofSamples();
    bool appended = false;
    if (input.bitsPerSample() != m_history.bitsPerSample()) {
        MMT_DLOG(kTag, 5) << "converting input samples to match internal format";
        appended = m_history.append(input.copyConvertSamples(m_history.bitsPerSample()));
    } else {
        appended = m_history.append(input);
    }
    if (!appended) {
        MMT_DLOG(kTag, 1) << "append failed, cancelling resampling - check audio buffer formats!!!";
        return false;
    }

    // Frames that still have a full preroll on both sides. With a preroll of 156 and a first block
    // of 480 frames, c is 156 + 480 - 312 = 324; 312 frames stay behind, so at equal rates the
    // next 480 yield 480.
    const int64_t c = int64_t(m_history.nofSamples()) - 2 * int64_t(m_preroll);
    if (c < 1) {
        MMT_DLOG(kTag, 1) << "not enough samples in resampler, feed me!!!";
        output.clear();
        return true;
    }

    uint64_t consumed = uint64_t(c);
    if (inRate == outRate) {
        // The assignment copies the view's bytes, so output stays valid when the history is
        // shifted below. It returns no error, hence the check of the resulting shape.
        output = CAudioBuffer::sliceView(m_history, 0, uint32_t(c));
        if (output.nofSamples() != uint32_t(c) || output.channels() != channels ||
            output.bitsPerSample() != m_history.bitsPerSample()) {
            m_history.setNofSamples(before);
            return false;
        }
        // The assignment also brought over the history's rate of 0.
        output.setSampleRate(inRate);
    } else {
        const uint64_t begin = m_phase.value;
        const uint64_t end = begin + (uint64_t(c) << log2);
        // Rounded up, to match the loop that runs while phase < end: 323 frames at step 8192 with
        // 4096 phases give 161.5, so 162 output frames.
        const uint64_t frames = (end - begin + step - 1) / step;
        output.clear();
        output.setBitsPerSample(32);
        // The loop below writes without bounds checks, so the storage must hold exactly this many
        // frames of 32-bit samples.
        if (frames > UINT32_MAX || !output.setNofSamplesAndChannels(uint32_t(frames), channels) ||
            output.nofSamples() != frames) {
            MMT_ELOG(0) << "Error in resampler - no storage for " << frames << " output frames!";
            output.clear();
            m_history.setNofSamples(before);
            return false;
        }
        const float* x = reinterpret_cast<const float*>(m_history.constData());
        uint8_t* out = output.data();
        size_t written = 0;
        uint64_t phase = begin;
        // One output frame per step: the kernel at the history frame of the phase's integer part.
        const auto run = [&](auto kernel) {
            // The integer part runs from m_preroll to below m_preroll + c, which leaves at least a
            // preroll of frames on either side for the kernel.
            for (; phase < end; phase += step) {
                const float* xp = x + (phase >> log2) * channels;
                const uint64_t fraction = phase & m_phase.fractionMask;
                for (uint32_t ch = 0; ch < channels; ++ch) {
                    audio::store<32>(out, written++, kernel(xp + ch, fraction));
                }
            }
        };
        if (outRate < inRate) {
            const uint64_t dh = uint32_t((uint64_t(outRate) * m_phase.one) / inRate);
            const float gain = float(outRate) / float(inRate);
            run([&](const float* xp, uint64_t f) { return stretchedKernel(xp, channels, f, dh) * gain; });
        } else {
            run([&](const float* xp, uint64_t f) { return plainKernel(xp, channels, f); });
        }
        // Moves the phase back by the c frames about to be removed. The last step may have
        // overshot: with a step of two frames and c = 323, the phase ends one frame beyond the
        // preroll, so creep is 1 and 324 frames are consumed. The stored phase is again the
        // preroll plus a fraction, which the next call relies on.
        phase -= uint64_t(c) << log2;
        const uint64_t creep = (phase >> log2) - m_preroll;
        if (creep >= 11) {
            MMT_DLOG(kTag, 6) << "very high creeping detected! number of creeping samples: " << creep;
        }
        m_phase.value = phase - (creep << log2);
        consumed = uint64_t(c) + creep;
    }
    // remove() refuses more frames than there are, so the count is limited here.
    m_history.remove(uint32_t(std::min<uint64_t>(consumed, m_history.nofSamples())));

    if (output.bitsPerSample() != m_outputFormat) {
        MMT_DLOG(kTag, 1) << "converting output samples to match output format";
        output = output.copyConvertSamples(m_outputFormat);
    }
    return true;
}

// Pushes the last real frames out by feeding one preroll of silence, which gives them the
// neighbours on the right that they lacked. As with resample(), output must carry the wanted rate.
// Those last frames remain in the history as the past of the next block; reset() clears them.
bool CAudioResampler::flush(uint32_t inputRate, CAudioBuffer& output)
{
    CAudioBuffer silence(m_preroll, m_history.channels(), inputRate, m_history.mode(), m_history.bitsPerSample());
    return resample(silence, output);
}

void CAudioResampler::reset()
{
    // Returns to the start position but keeps the fraction; the filter tables are untouched.
    m_phase.value = (uint64_t(m_preroll) << m_phase.log2Resolution) | (m_phase.value & m_phase.fractionMask);
    m_history.setNofSamples(m_preroll);
    m_history.setSilence();
}

// Has to be called before blocks with another channel count, which append() would refuse. Between
// one channel and 2, 3 or 4 the history is mixed, so the sound continues; for other changes
// convert() supplies silence of the same length and the frame count still fits the phase.
void CAudioResampler::setChannels(uint32_t channels)
{
    if (channels != m_history.channels()) {
        m_history = m_history.convert(channels);
    }
}

}  // namespace mmt::niti
