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
};

// The backend the setting asks for: HARPFOX_AUDIO=null forces the null device; otherwise PortAudio
// when it finds a default input and output device, else the null device. `note` receives one line
// for the user when the null device stands in for missing hardware (empty otherwise).
std::unique_ptr<AudioBackend> createDefaultBackend(std::string* note);

} // namespace hfx::audio
