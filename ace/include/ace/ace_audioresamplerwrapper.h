// CAudioResamplerWrapper: sample-rate conversion of audio data units over one windowed-sinc
// resampler that serves every pair of rates in 7991..48048 Hz. It resamples a unit's audioBuffer
// in place, joins an input-rate change with a faded-out tail of the old stream and a fade-in of
// the new one, and drains on request. No lock: one thread at a time.
//
//   CAudioResamplerWrapper w;
//   if (w.init(1, 48000, 44100)) {
//       w.resample(unit, 44100);           // unit's audioBuffer now at 44100 Hz, 32-bit float
//       w.fadeOutAndStop(tail, 44100);     // tail gets a fresh unit with the drained samples
//   }
#pragma once

#include <cstdint>
#include <memory>

#include <mmtniti/audioresampler.h>
#include <mmtniti/cliplimiter.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_monitorpoint.h>

namespace mmt::ace {

class CAudioResamplerWrapper {
public:
    // Accepted rates: 8000 Hz less and 48000 Hz more 0.1 percent, truncated.
    static const uint32_t kMinSampleRate;
    static const uint32_t kMaxSampleRate;

    CAudioResamplerWrapper();
    ~CAudioResamplerWrapper();
    CAudioResamplerWrapper(const CAudioResamplerWrapper&) = delete;
    CAudioResamplerWrapper& operator=(const CAudioResamplerWrapper&) = delete;

    // Ready to convert inputRate to outputRate; false (and not initialized) for a rate out of range
    // or a resampler that cannot be set up. The resampler is created once and reset afterwards.
    [[nodiscard]] bool init(uint32_t channels, uint32_t inputRate, uint32_t outputRate);
    bool isInitialized() const { return m_inputSampleRate != 0; }
    uint32_t inputSampleRate() const { return m_inputSampleRate; }
    uint32_t outputSampleRate() const { return m_outputSampleRate; }

    // Replaces the unit's audioBuffer by its conversion to outputRate (32-bit float samples).
    [[nodiscard]] bool resample(CAudioDataUnit& unit, uint32_t outputRate);
    // Gives unit a fresh data unit holding the drained, faded-out tail at sampleRate and leaves
    // the wrapper not initialized.
    bool fadeOutAndStop(CAudioDataUnit& unit, uint32_t sampleRate);

    // Whether the resampler object exists (kept across init calls).
    bool hasResampler() const { return m_resampler != nullptr; }

    CMonitorPoint& stopMonitorPoint() { return m_stopPoint; }
    CMonitorPoint& resampleMonitorPoint() { return m_resamplePoint; }

private:
    CMonitorPoint m_stopPoint;
    CMonitorPoint m_resamplePoint;
    uint32_t m_inputSampleRate = 0;
    uint32_t m_outputSampleRate = 0;
    std::unique_ptr<mmt::niti::CAudioResampler> m_resampler;
    mmt::niti::CClipLimiter m_limiter;
};

} // namespace mmt::ace
