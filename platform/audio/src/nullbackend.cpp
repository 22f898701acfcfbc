/*
 * Runs the audio callback without hardware, feeding it from an optional source and handing its
 * output to an optional sink. In real-time pace start launches a thread that runs one period after
 * another on a steady clock; in stepped pace nothing runs until step is called. Both paths meet in
 * runOnePeriod and share the two buffers that start sizes. stop ends either one, and start can
 * then be called again.
 */
#include <platform/audio/nullbackend.h>

#include <chrono>
#include <cmath>

namespace hfx::audio {

NullBackend::NullBackend(Pace pace)
    : m_pace(pace)
{
}

NullBackend::~NullBackend() { stop(); }

void NullBackend::setSource(Source source) { m_source = std::move(source); }
void NullBackend::setSink(Sink sink) { m_sink = std::move(sink); }

NullBackend::Source NullBackend::toneSource(double hz, double sampleRate, double amplitude)
{
    // A phasor turned by one step per sample (no sine per sample), set back to unit length per call.
    struct SPhasor {
        double c = 1.0;
        double s = 0.0;
    };
    // Shared, so copies of the returned source continue one phase and successive calls join
    // without a click.
    auto phasor = std::make_shared<SPhasor>();
    // The angle per sample: 441 Hz at 44100 gives about 0.0628 rad, a full turn in 100 samples.
    const double step = 2.0 * M_PI * hz / sampleRate;
    const double cosStep = std::cos(step);
    const double sinStep = std::sin(step);
    const double level = std::clamp(amplitude, 0.0, 1.0) * 32767.0;
    return [phasor, cosStep, sinStep, level](int16_t* out, uint32_t frames, uint32_t channels) {
        double c = phasor->c;
        double s = phasor->s;
        for (uint32_t f = 0; f < frames; ++f) {
            const auto v = int16_t(std::lrint(level * s));
            for (uint32_t k = 0; k < channels; ++k)
                out[size_t(f) * channels + k] = v;
            const double nc = c * cosStep - s * sinStep;
            s = s * cosStep + c * sinStep;
            c = nc;
        }
        // Rounding in the repeated turns slowly changes the phasor's length, and with it the
        // loudness; dividing by the length undoes that.
        const double length = std::sqrt(c * c + s * s);
        phasor->c = c / length;
        phasor->s = s / length;
    };
}

NullBackend::Source NullBackend::loopSource(std::vector<int16_t> samples, uint32_t channels)
{
    auto data = std::make_shared<std::vector<int16_t>>(std::move(samples));
    auto position = std::make_shared<size_t>(0);
    const uint32_t srcChannels = channels ? channels : 1;
    // Samples after the last whole frame are ignored: 5 samples in 2 channels make 2 frames. With
    // no whole frame the source gives silence.
    const size_t srcFrames = data->size() / srcChannels;
    return [data, position, srcChannels, srcFrames](int16_t* out, uint32_t frames, uint32_t channels) {
        for (uint32_t f = 0; f < frames; ++f) {
            // Output channels beyond the source's repeat its last one, so a mono loop fills both
            // sides of a stereo buffer.
            for (uint32_t c = 0; c < channels; ++c)
                out[size_t(f) * channels + c] =
                    srcFrames ? (*data)[*position * srcChannels + std::min(c, srcChannels - 1)] : 0;
            if (srcFrames && ++*position >= srcFrames)
                *position = 0;
        }
    };
}

bool NullBackend::start(const BackendConfig& config, IoCallback callback, std::string* error)
{
    if (m_running)
        return true;
    // The negated comparison also refuses a NaN sample rate.
    if (!callback || config.framesPerPeriod == 0 || config.framesPerPeriod > 16384 || config.outputChannels == 0
        || config.outputChannels > 8 || config.inputChannels > 8 || !(config.sampleRate >= 1000)) {
        if (error)
            *error = "invalid audio configuration";
        return false;
    }
    m_config = config;
    m_callback = std::move(callback);
    m_in.assign(size_t(config.framesPerPeriod) * config.inputChannels, 0);
    m_out.assign(size_t(config.framesPerPeriod) * config.outputChannels, 0);
    m_stop = false;
    m_running = true;
    if (m_pace == Pace::RealTime)
        m_thread = std::thread([this] { threadMain(); });
    return true;
}

// Must not be called from within the callback: it would join its own thread or lock m_stepMutex
// twice.
void NullBackend::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // A step in progress on another thread finishes before stop returns.
    std::lock_guard<std::mutex> guard(m_stepMutex);
    m_running = false;
}

bool NullBackend::step(uint32_t periods)
{
    std::lock_guard<std::mutex> guard(m_stepMutex);
    if (!m_running || m_stop || m_pace != Pace::Stepped)
        return false;
    for (uint32_t i = 0; i < periods; ++i)
        runOnePeriod();
    return true;
}

// m_out is not cleared between periods, so samples the callback leaves unwritten reach the sink
// again.
void NullBackend::runOnePeriod()
{
    const uint32_t frames = m_config.framesPerPeriod;
    if (m_config.inputChannels > 0) {
        if (m_source)
            m_source(m_in.data(), frames, m_config.inputChannels);
        else
            std::fill(m_in.begin(), m_in.end(), int16_t(0));
    }
    m_callback(m_config.inputChannels ? m_in.data() : nullptr, m_config.inputChannels, m_out.data(),
               m_config.outputChannels, frames);
    if (m_sink)
        m_sink(m_out.data(), frames, m_config.outputChannels);
    ++m_periods;
}

void NullBackend::threadMain()
{
    using clock = std::chrono::steady_clock;
    // For example, 480 frames at 48000 Hz make a period of 10 ms.
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(double(m_config.framesPerPeriod) / m_config.sampleRate));
    // The first period at once: a device started for a client that needs it (woken from rest)
    // serves it without waiting a period.
    auto next = clock::now();
    while (!m_stop) {
        std::this_thread::sleep_until(next);
        if (m_stop)
            break;
        runOnePeriod();
        // Counted from the schedule, not from now, so the time the callback takes does not add up
        // as drift.
        next += period;
        // After a long stall (suspend, debugger) go on from now instead of running a burst.
        const auto now = clock::now();
        if (now > next + 8 * period)
            next = now + period;
    }
}

} // namespace hfx::audio
