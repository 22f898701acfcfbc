#pragma once
// A device without hardware: it runs the controller's callbacks from its own thread at real-time pace,
// or only when a test steps it. The microphone is silence, a tone, a WAV file's samples or any source
// function; the output can be captured.
#include <platform/audio/audiobackend.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace hfx::audio {

class NullBackend : public AudioBackend {
public:
    enum class Pace { RealTime, Stepped };
    // Fills `frames` interleaved frames of `channels` channels.
    using Source = std::function<void(int16_t* out, uint32_t frames, uint32_t channels)>;
    // Sees every output period (interleaved, outputChannels).
    using Sink = std::function<void(const int16_t* samples, uint32_t frames, uint32_t channels)>;

    explicit NullBackend(Pace pace = Pace::RealTime);
    ~NullBackend() override;

    void setSource(Source source);   // before start; default silence
    void setSink(Sink sink);         // before start
    static Source toneSource(double hz, double sampleRate, double amplitude = 0.5);
    // Loops the given interleaved samples (of `channels` channels), mapping to the device's channels.
    static Source loopSource(std::vector<int16_t> samples, uint32_t channels);

    bool start(const BackendConfig& config, IoCallback callback, std::string* error) override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    uint32_t inputChannels() const override { return m_config.inputChannels; }
    uint32_t outputChannels() const override { return m_config.outputChannels; }
    std::string name() const override { return "null"; }
    bool canRest() const override { return m_pace == Pace::RealTime; }

    // Stepped pace: runs `periods` callbacks on the calling thread; false when not running.
    bool step(uint32_t periods = 1);
    uint64_t periodsRun() const { return m_periods; }

private:
    void runOnePeriod();
    void threadMain();

    Pace m_pace;
    BackendConfig m_config;
    IoCallback m_callback;
    Source m_source;
    Sink m_sink;
    std::vector<int16_t> m_in, m_out;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_periods{0};
    std::mutex m_stepMutex;
    std::thread m_thread;
};

} // namespace hfx::audio
