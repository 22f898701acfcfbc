#pragma once
// What drives an audio controller: a device that calls back once per period with the captured input
// and room for the output, both interleaved signed 16-bit at the device's channel counts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hfx::audio {

struct BackendConfig {
    double sampleRate = 44100.0;
    uint32_t framesPerPeriod = 512;
    uint32_t inputChannels = 2;  // 0: no input
    uint32_t outputChannels = 2;
};

// What a device reported since start: callbacks and the status flags they came with.
struct StreamCounters {
    uint64_t callbacks = 0;
    uint64_t frames = 0;
    uint64_t inputUnderflows = 0;
    uint64_t inputOverflows = 0;
    uint64_t outputUnderflows = 0;
    uint64_t outputOverflows = 0;
    double inputLatency = 0;  // seconds, as the device reports them
    double outputLatency = 0;
    uint64_t deviceLosses = 0; // times the device went away and the null device stood in
    uint64_t reopens = 0;      // streams opened again after they failed alone
};

// Told on the backend's thread when the sound device goes away (up false, with why) and when it is
// back (up true).
using StatusCallback = std::function<void(bool up, const std::string& why)>;

// in: frames * inChannels interleaved samples (nullptr, 0 without input); out: frames * outChannels
// interleaved samples that the callback must fill completely.
using IoCallback = std::function<void(const int16_t* in, uint32_t inChannels, int16_t* out,
                                      uint32_t outChannels, uint32_t frames)>;

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Opens and starts the device; the callback runs on the backend's own thread until stop().
    virtual bool start(const BackendConfig& config, IoCallback callback, std::string* error) = 0;
    // Stops the device; when it returns no callback runs any more.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The channel counts actually opened (a device may have fewer than asked for).
    virtual uint32_t inputChannels() const = 0;
    virtual uint32_t outputChannels() const = 0;
    virtual std::string name() const = 0;
    virtual StreamCounters counters() const { return {}; }
    // Backends that can lose their device and find it again tell of it here.
    virtual void setStatusCallback(StatusCallback callback) { (void)callback; }
    // False for a device that its owner drives (a test stepping it): the controller never stops it
    // to rest.
    virtual bool canRest() const { return true; }
    // Resting without closing the device: no callback runs once pause() returns, and resume()
    // starts the callbacks again sooner than a stop and a start would. False when the backend
    // cannot (then its owner stops and starts it); a resume() that fails leaves it paused.
    virtual bool pause() { return false; }
    virtual bool resume() { return false; }
};

// How the PortAudio stream is opened: frames per callback (0: the controller's period) or as the
// host likes; the latency asked for (0: the device's low latency); an input and an output stream
// whose frames meet in a short queue, or one duplex stream. The defaults were chosen by measurement
// on PulseAudio (voicebench --audio portaudio): 128-frame callbacks at the device's low latency in
// two streams. One duplex stream through ALSA's pulse plugin spins in PortAudio's thread (a poll
// loop) while one side is ready and the other is not, as it is for good once the server resamples
// (another client ran the speaker at 48 kHz); the codec still works on 512-frame blocks.
struct PortAudioOptions {
    uint32_t framesPerBuffer = 128;
    bool hostChoosesFrames = false;
    double suggestedLatency = 0;
    bool duplex = false;
    // A stream that runs no callback for this long is taken as gone (the sound server stopped):
    // the null device takes over.
    int stallMs = 2500;
};

// The PortAudio backend on the default input and output devices (used whatever hardware exists).
std::unique_ptr<AudioBackend> createPortAudioBackend(const PortAudioOptions& options = {});

// The desktop's sound server (PulseAudio, or PipeWire's PulseAudio service) in its own API. The
// buffer settings were chosen by measurement (voicebench --audio pulse): see the README.
struct PulseOptions {
    std::string server;       // empty: the default (PULSE_SERVER, else the session's server)
    double targetMs = 25;     // playback: the most the output holds (tlength)
    double prebufMs = 20;     // playback: what it holds before it plays (again, after an underrun)
    double minreqMs = 4;      // playback: the smallest request (twice it: the room a period's output has)
    double fragmentMs = 5.8;  // record: one fragment (one 256-frame period)
    int retryMs = 1000;       // the server gone: tried again this often
    int stallMs = 2500;       // nothing recorded and no room for output this long: the server hangs, gone
    int maxReopens = 3;       // failed streams opened again at once, in a row
    double settledSeconds = 5; // streams that ran this long start the count of reopens again
    int connectTimeoutMs = 2000; // a connection, or streams opened (again), not ready this long: gone
    double restBufferMs = 100; // paused: both streams' buffers (the server wakes seldom for them)
};

std::unique_ptr<AudioBackend> createPulseBackend(const PulseOptions& options = {});

// True when a sound server answers within timeoutMs (nothing is started).
bool pulseServerAnswers(const std::string& server = {}, int timeoutMs = 1000);

// The backend the setting asks for: HARPFOX_AUDIO=null, pulse or portaudio picks one; otherwise the
// sound server when one answers, else PortAudio when it finds a default output device (plain
// ALSA), else the null device. `note` receives one line for the user when the null device stands
// in for missing hardware (empty otherwise).
std::unique_ptr<AudioBackend> createDefaultBackend(std::string* note);

} // namespace hfx::audio
