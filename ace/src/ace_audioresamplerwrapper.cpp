/*
 * Runs one resampler that is built once and reused, and smooths changes of the input rate with
 * fades. init sets the rates, resample replaces a unit's audio with the converted one, and
 * fadeOutAndStop hands out what the filter still holds and ends the run, after which init is
 * needed again. The stored input rate must be that of the audio inside the resampler, because
 * flush needs it.
 */
#include <ace/ace_audioresamplerwrapper.h>

#include <mmtniti/log.h>

#include <ace/ace_streamid.h>

#include <ace/ace_monitorrthelper.h>

namespace mmt::ace {

using mmt::niti::CAudioBuffer;
using mmt::niti::CAudioResampler;

namespace {
const char* const kTag = "audioresamplerwrapper";
const float kTolerancePercent = 0.1f;

// Widens a rate by the tolerance and cuts off the fraction: 48000 with sign 1 gives 48048. 8000
// with sign -1 gives 7991, as 0.1f is slightly above 0.1 and the product falls just short of 7992.
uint32_t bound(double rate, double sign)
{
    return uint32_t(rate * (1.0 + sign * double(kTolerancePercent) / 100.0));
}

// Filter settings of the one resampler.
constexpr double kCutoff = 0.45;
constexpr uint32_t kTaps = 13;
constexpr double kKaiserBeta = 6.0;
constexpr uint32_t kPhaseResolution = 4096;
constexpr uint32_t kResolutionShift = 0;
constexpr int32_t kSampleBits = 32;
} // namespace

const uint32_t CAudioResamplerWrapper::kMinSampleRate = bound(8000.0, -1.0);
const uint32_t CAudioResamplerWrapper::kMaxSampleRate = bound(48000.0, 1.0);

CAudioResamplerWrapper::CAudioResamplerWrapper() = default;
CAudioResamplerWrapper::~CAudioResamplerWrapper() = default;

bool CAudioResamplerWrapper::init(uint32_t channels, uint32_t inputRate, uint32_t outputRate)
{
    // Cleared before the checks, so a failed init leaves no rates of an earlier run.
    m_inputSampleRate = 0;
    m_outputSampleRate = 0;
    if (inputRate < kMinSampleRate || inputRate > kMaxSampleRate) {
        MMT_DLOG(kTag, 1) << "unsupported input sample rate: " << inputRate << ", must be between "
                          << kMinSampleRate << " and " << kMaxSampleRate;
        return false;
    }
    if (outputRate < kMinSampleRate || outputRate > kMaxSampleRate) {
        MMT_DLOG(kTag, 1) << "unsupported output sample rate: " << outputRate << ", must be between "
                          << kMinSampleRate << " and " << kMaxSampleRate;
        return false;
    }
    // An existing resampler fits each allowed pair of rates, because it was built for the full
    // range. It only has to forget its old samples; the channel count is set again for each unit
    // in resample().
    if (m_resampler) {
        m_resampler->reset();
    } else {
        MMT_DLOG(kTag, 4) << "create resampler: " << inputRate << "Hz -> " << outputRate << "Hz";
        m_resampler = std::make_unique<CAudioResampler>(kMaxSampleRate, kMinSampleRate, channels, kCutoff, kTaps,
                                                        kKaiserBeta, kPhaseResolution, kResolutionShift, kSampleBits);
        const int error = m_resampler->errorState();
        if (error != 0) {
            MMT_DLOG(kTag, 1) << "failed to initialize resampler: err=" << error;
            // Dropped, so that the next init tries to build it again.
            m_resampler.reset();
            return false;
        }
    }
    m_inputSampleRate = inputRate;
    m_outputSampleRate = outputRate;
    return true;
}

bool CAudioResamplerWrapper::resample(CAudioDataUnit& unit, uint32_t outputRate)
{
    CMonitorRTHelper monitoring(m_resamplePoint);
    if (!isInitialized()) {
        MMT_DLOG(kTag, 1) << "resampler is not initialized!";
        return false;
    }
    const CAudioBuffer& input = unit.audioBuffer();
    // Starts with no samples and takes all but the rate from the input.
    CAudioBuffer output(0, input.channels(), outputRate, input.mode(), input.bitsPerSample());
    m_resampler->setChannels(input.channels());

    if (input.sampleRate() == m_inputSampleRate) {
        // A new output rate is simply taken over, without flush or fade.
        if (outputRate != m_outputSampleRate) {
            m_outputSampleRate = outputRate;
        }
        if (!m_resampler->resample(input, output)) {
            return false;
        }
        // Filtering can overshoot the peaks of the input, so the result is limited in place.
        m_limiter.limit(output, output);
    } else {
        // The new rate comes with the audio (a decoder's output): it must lie in the range the
        // resampler was built for.
        if (input.sampleRate() < kMinSampleRate || input.sampleRate() > kMaxSampleRate) {
            MMT_DLOG(kTag, 1) << "unsupported input sample rate: " << input.sampleRate() << ", must be between "
                              << kMinSampleRate << " and " << kMaxSampleRate;
            return false;
        }
        CAudioBuffer tail(0, 0, 0, 0, 32);
        tail.setSampleRate(m_outputSampleRate);
        // Must run before m_inputSampleRate is overwritten, since the samples still inside have
        // the old rate.
        if (!m_resampler->flush(m_inputSampleRate, tail)) {
            return false;
        }
        m_inputSampleRate = input.sampleRate();
        if (!m_resampler->resample(input, output)) {
            return false;
        }
        // If the input goes from 44100 to 32000, the rest of the 44100 audio fades out, the new
        // audio fades in, and the rest is put in front. The unit thus gets longer by the tail.
        tail.fadeOut();
        output.fadeIn();
        output.prepend(tail);
    }
    // The unit gets its new audio only here, so a failed call leaves the old audio in place.
    unit.setAudioBuffer(output);
    monitoring.createdDataUnitFromSampleRateConversion(unit);
    monitoring.processedDataUnit(unit.dataUnit());
    monitoring.setReturnSuccess();
    return true;
}

// Fills the unit with the faded-out rest at the rate the caller asks for, which may differ from
// the last output rate.
bool CAudioResamplerWrapper::fadeOutAndStop(CAudioDataUnit& unit, uint32_t sampleRate)
{
    CMonitorRTHelper monitoring(m_stopPoint);
    if (!isInitialized()) {
        MMT_DLOG(kTag, 1) << "resampler is not initialized!";
        return false;
    }
    unit.createDataUnit();
    CAudioBuffer& tail = unit.audioBuffer();
    tail.setSampleRate(sampleRate);
    if (!m_resampler->flush(m_inputSampleRate, tail)) {
        return false;
    }
    // Cleared only after the flush, which needs the input rate; if the flush fails, the rates stay
    // set.
    m_inputSampleRate = 0;
    m_outputSampleRate = 0;
    tail.fadeOut();
    monitoring.createdDataUnitForUnavailableAudio(unit, m_stopPoint.streamId());
    monitoring.poppedDataUnit(unit.dataUnit());
    monitoring.setReturnSuccess();
    return true;
}

} // namespace mmt::ace
