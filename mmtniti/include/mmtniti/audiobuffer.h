// PCM audio block: a format (samples per channel, channels, sample rate, layout, sample format)
// over a byte storage that is owned or refers to memory owned elsewhere.
#pragma once

#include <cstdint>

#include <mmtniti/bytebuffer.h>

namespace mmt::niti {

// Format record of an audio buffer.
struct SAudioFormat {
    uint32_t frameSize = 0;   // samples per channel
    uint32_t channels = 0;
    uint32_t sampleRate = 0;  // Hz
    int32_t mode = 0;         // sample layout: 0 interleaved, 1 blocked
    int32_t format = 32;      // bits per sample: 8, 16, 24 (in 4 bytes) or 32 (float)

    SAudioFormat() = default;
    SAudioFormat(uint32_t frameSize_, uint32_t channels_, uint32_t sampleRate_, int32_t mode_, int32_t format_)
        : frameSize(frameSize_), channels(channels_), sampleRate(sampleRate_), mode(mode_), format(format_)
    {
    }

    bool operator==(const SAudioFormat& other) const = default;
};

class CAudioBuffer {
public:
    // Sample layouts (m_mode).
    static constexpr int32_t kInterleaved = 0;
    static constexpr int32_t kBlocked = 1;

    // Values of m_state.
    static constexpr int32_t kStateSized = 0;        // storage sized for the format
    static constexpr int32_t kStateNoChannels = 1;   // external memory given without channels
    static constexpr int32_t kStateNoStorage = 2;    // no storage: nothing requested, bad format, or allocation failed

    // The engine's empty buffer: (0, 0, 0, 0, 32).
    CAudioBuffer() : CAudioBuffer(0, 0, 0, 0, 32) {}
    // Owned storage sized for the format, zero-filled.
    explicit CAudioBuffer(uint32_t frameSize, uint32_t channels = 0, uint32_t sampleRate = 0, int32_t mode = 0,
                          int32_t format = 32);
    explicit CAudioBuffer(const SAudioFormat& format);
    // Buffer over memory it does not own; it never grows and never frees the memory.
    CAudioBuffer(void* data, uint32_t byteSize, uint32_t channels, uint32_t sampleRate, int32_t mode, int32_t format);
    // Always a deep copy with storage of its own, also of a buffer over external memory.
    CAudioBuffer(const CAudioBuffer& other);
    // Copies the format and the bytes. A buffer over external memory that is too small keeps its
    // previous format and bytes (logged).
    CAudioBuffer& operator=(const CAudioBuffer& other);
    // Moving takes storage of its own over; from or onto a buffer over external memory it
    // copies as above.
    CAudioBuffer(CAudioBuffer&& other) noexcept;
    CAudioBuffer& operator=(CAudioBuffer&& other) noexcept;
    virtual ~CAudioBuffer();

    // --- format ---
    uint32_t nofSamples() const { return m_frameSize; }
    uint32_t channels() const { return m_channels; }
    uint32_t nofChannels() const { return m_channels; }
    uint32_t sampleRate() const { return m_sampleRate; }
    int32_t mode() const { return m_mode; }
    int32_t bitsPerSample() const { return m_format; }
    int32_t state() const { return m_state; }

    // The reallocating setters return false when the storage could not be given the bytes the new
    // format needs; the frame count then covers only the whole frames the storage holds.
    bool setNofSamples(uint32_t frameSize);
    bool setNofSamplesAndChannels(uint32_t frameSize, uint32_t channels);
    bool setBitsPerSample(int32_t format);
    void setSampleRate(uint32_t sampleRate) { m_sampleRate = sampleRate; }
    void setMode(int32_t mode) { m_mode = mode; }
    SAudioFormat format() const;
    bool setFormat(const SAudioFormat& format);
    bool hasFormat(const SAudioFormat& format) const;
    void clear();
    void setSilence();

    // --- sizes and raw access ---
    uint32_t bytesPerSample() const;
    uint32_t bytesPerFrame() const;
    uint32_t byteSize() const;
    uint32_t totalSamples() const;
    uint8_t* data();
    const uint8_t* constData() const;
    const uint8_t* data() const { return constData(); }

    // Views over frames [from, to) and [from, end) of a source: no copy, cannot grow, must not
    // outlive the source's storage. Frame bounds beyond the source are clamped to it.
    static CAudioBuffer sliceView(const CAudioBuffer& source, uint32_t from, uint32_t to);
    static CAudioBuffer tailView(const CAudioBuffer& source, uint32_t from);

    // --- sample and channel conversion (new buffers; the source is not changed) ---
    CAudioBuffer copyConvertSamples(int32_t format) const;
    CAudioBuffer convert(uint32_t channels) const;
    CAudioBuffer convert(uint32_t channels, int32_t format) const;
    // convert(channels, format) into `target` (not this buffer), reusing its storage.
    void convertInto(uint32_t channels, int32_t format, CAudioBuffer& target) const;

    // --- editing, levels and fades ---
    // Join a buffer of the same channels, format and layout behind / in front. False when refused
    // or when the storage could not grow; the buffer is then unchanged.
    bool append(const CAudioBuffer& other);
    bool prepend(const CAudioBuffer& other);
    // Drop the first n frames.
    bool remove(uint32_t frames);
    // Segment level search: stores into position the end frame of the first of `segments` segments
    // whose level reaches thresholdDb.
    bool computeLevels(uint32_t& position, uint32_t segments, double thresholdDb) const;
    bool fadeIn();
    bool fadeOut();

    // Bytes per sample of a sample format code, 0 for unsupported codes.
    static uint32_t bytesPerSampleOf(int32_t format);

private:
    static void monoupmix(const CAudioBuffer& source, CAudioBuffer& target);
    static void monodownmix(const CAudioBuffer& source, CAudioBuffer& target);
    bool allocate();
    [[nodiscard]] bool join(const CAudioBuffer& other, bool atFront);
    bool fade(bool in);
    void fitFramesToStorage();
    bool growStorage(uint64_t bytes);
    void copyBytesFrom(const CAudioBuffer& other);
    void copyFormatFrom(const CAudioBuffer& other);
    void becomeEmpty();

    int32_t m_state = kStateSized;
    uint32_t m_frameSize = 0;
    uint32_t m_channels = 0;
    uint32_t m_sampleRate = 0;
    int32_t m_mode = 0;
    int32_t m_format = 32;
    CByteBuffer m_buffer;
};

}  // namespace mmt::niti
