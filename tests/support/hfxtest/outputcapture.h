// The last half second of what an audio device played (first channel), fed from the device's
// output callback and read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hfx::test {

class OutputCapture {
public:
    static constexpr size_t kSize = 22050;

    void add(const int16_t* samples, uint32_t frames, uint32_t channels)
    {
        std::lock_guard lock(m_mutex);
        for (uint32_t f = 0; f < frames; ++f) {
            m_ring[m_pos] = samples[size_t(f) * channels];
            if (++m_pos == kSize) // no division per sample: the tool's own cost shows in CPU figures
                m_pos = 0;
        }
    }

    // Oldest first, scaled to [-1, 1).
    std::vector<float> recent() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<float> out(kSize);
        for (size_t i = 0; i < kSize; ++i)
            out[i] = float(m_ring[(m_pos + i) % kSize]) / 32768.0f;
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_ring = std::vector<int16_t>(kSize, 0);
    size_t m_pos = 0;
};

} // namespace hfx::test
