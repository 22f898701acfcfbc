#pragma once
// Audio formats, buffer lists and time stamps shared by the audio controller, its clients and its
// backends. Samples are always signed 16-bit; a format is interleaved or one buffer per channel.
#include <cstdint>

namespace hfx::audio {

struct StreamFormat {
    double sampleRate = 44100.0;
    uint32_t channels = 2;
    bool interleaved = true;

    uint32_t bytesPerFrame() const { return interleaved ? channels * 2u : 2u; }
    uint32_t bufferCount() const { return interleaved ? 1u : channels; }
    bool operator==(const StreamFormat&) const = default;
};

// The package's standard format: 44.1 kHz, interleaved stereo, 16-bit.
inline StreamFormat interleavedStereo16(double rate = 44100.0) { return {rate, 2, true}; }

struct AudioBuffer {
    uint32_t numberChannels = 0;
    uint32_t dataByteSize = 0;
    void* data = nullptr;
};

constexpr uint32_t kMaxBuffers = 2;

struct AudioBufferList {
    uint32_t numberBuffers = 0;
    AudioBuffer buffers[kMaxBuffers];
};

struct TimeStamp {
    double sampleTime = 0;   // frames since the controller started
    uint64_t hostTimeNs = 0; // steady clock
};

} // namespace hfx::audio
