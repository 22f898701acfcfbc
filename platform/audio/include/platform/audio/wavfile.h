#pragma once
// 16-bit PCM WAV files: read (for a file as microphone) and write (captured output).
#include <cstdint>
#include <string>
#include <vector>

namespace hfx::audio {

struct WavData {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    std::vector<int16_t> samples; // interleaved
    uint32_t frames() const { return channels ? uint32_t(samples.size() / channels) : 0; }
};

// Reads a PCM 16-bit WAV of 1 or 2 channels; refuses other encodings and files over maxBytes.
bool readWav(const std::string& path, WavData* out, std::string* error,
             uint64_t maxBytes = 256ull * 1024 * 1024);
bool writeWav(const std::string& path, const WavData& data, std::string* error);

} // namespace hfx::audio
