// CAudioBuffer: format, storage, construction and size queries.
#include <mmtniti/audiobuffer.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <mmtniti/log.h>

#include "audiobuffer_p.h"

namespace mmt::niti {

namespace {
const char* const kTag = "audiobuffer";
}

// A 24-bit sample occupies a full 4-byte word, just like a float, so 24-bit stereo takes 8 bytes
// per frame. The 0 for other codes doubles as the "not supported" mark that callers test before
// they divide by the result.
uint32_t CAudioBuffer::bytesPerSampleOf(int32_t format)
{
    switch (format) {
    case 8: return 1;
    case 16: return 2;
    case 24:
    case 32: return 4;
    default: return 0;
    }
}

CAudioBuffer::CAudioBuffer(uint32_t frameSize, uint32_t channels, uint32_t sampleRate, int32_t mode, int32_t format)
    : m_state(kStateSized), m_frameSize(frameSize), m_channels(channels), m_sampleRate(sampleRate), m_mode(mode),
      m_format(format)
{
    // A failure cannot be returned from here, so it is logged and left behind in m_state.
    allocate();
}

CAudioBuffer::CAudioBuffer(const SAudioFormat& format)
    : CAudioBuffer(format.frameSize, format.channels, format.sampleRate, format.mode, format.format)
{
}

// Wraps the caller's memory instead of copying it, so that memory has to outlive this buffer. The
// frame count is rounded down: 10 bytes of 16-bit stereo give (10 / 2) / 2 = 2 frames, which use 8
// bytes. m_buffer still spans all 10, so byteSize() can be larger than frames x bytesPerFrame().
CAudioBuffer::CAudioBuffer(void* data, uint32_t byteSize, uint32_t channels, uint32_t sampleRate, int32_t mode,
                           int32_t format)
    : m_state(kStateSized), m_frameSize(0), m_channels(channels), m_sampleRate(sampleRate), m_mode(mode),
      m_format(format), m_buffer(static_cast<uint8_t*>(data), byteSize)
{
    if (channels == 0) {
        if (byteSize != 0) {
            MMT_ELOG(0) << "Error in external audio buffer constructor - channels ZERO!?";
            m_state = kStateNoChannels;
            m_buffer.clear();
        }
        return;
    }
    uint32_t used = 0;
    const uint32_t bps = bytesPerSampleOf(format);
    if (bps == 0) {
        MMT_ELOG(0) << "Error in allocating byte buffer for audio frame! mode not supported?";
        m_state = kStateNoStorage;
    } else {
        m_frameSize = (byteSize / channels) / bps;
        used = channels * m_frameSize * bps;
    }
    if (used != byteSize) {
        MMT_DLOG(kTag, 1) << "buffer size of raw buffer truncated to " << used << " - raw buffer size: " << byteSize;
    }
}

CAudioBuffer::CAudioBuffer(const CAudioBuffer& other)
    : m_state(other.m_state), m_frameSize(other.m_frameSize), m_channels(other.m_channels),
      m_sampleRate(other.m_sampleRate), m_mode(other.m_mode), m_format(other.m_format)
{
    copyBytesFrom(other);
}

// Gives this buffer storage of its own with other's bytes, even when other is a view. After a
// failed allocation the frame count drops to 0, so that it does not claim bytes that are not
// there.
void CAudioBuffer::copyBytesFrom(const CAudioBuffer& other)
{
    const uint32_t n = other.byteSize();
    if (n == 0) {
        return;
    }
    CByteBuffer copy(n);
    if (copy.size() != n) {
        MMT_ELOG(0) << "Error in copying audio buffer - allocation of " << n << " bytes failed!";
        m_state = kStateNoStorage;
        m_frameSize = 0;
        return;
    }
    std::memcpy(copy.data(), other.constData(), n);
    m_buffer = std::move(copy);
}

void CAudioBuffer::copyFormatFrom(const CAudioBuffer& other)
{
    m_state = other.m_state;
    m_frameSize = other.m_frameSize;
    m_channels = other.m_channels;
    m_sampleRate = other.m_sampleRate;
    m_mode = other.m_mode;
    m_format = other.m_format;
}

// What a buffer whose storage was moved away is left as.
void CAudioBuffer::becomeEmpty()
{
    m_buffer.clear();
    m_frameSize = 0;
    m_state = kStateNoStorage;
}

// Existing capacity is reused where it suffices, which for a buffer over external memory means
// that the bytes are written into that memory. A refused assignment leaves bytes and format
// untouched and is only logged, so a caller who must know compares the format afterwards, as the
// resampler does.
CAudioBuffer& CAudioBuffer::operator=(const CAudioBuffer& other)
{
    if (this == &other) {
        return *this;
    }
    const uint32_t n = other.byteSize();
    if (n > m_buffer.capacity()) {
        if (m_buffer.isExternal()) {
            MMT_ELOG(0) << "Error in assigning audio buffer - external memory of " << m_buffer.capacity()
                        << " bytes cannot hold " << n << " bytes!";
            return *this;
        }
        CByteBuffer fresh(n);
        if (fresh.size() != n) {
            MMT_ELOG(0) << "Error in assigning audio buffer - allocation of " << n << " bytes failed!";
            return *this;
        }
        m_buffer = std::move(fresh);
    } else {
        m_buffer.resize(n);
    }
    if (n != 0) {
        // The source may be a view into this very storage, so the two ranges can overlap and
        // memcpy would not do.
        std::memmove(m_buffer.data(), other.constData(), n);
    }
    copyFormatFrom(other);
    return *this;
}

// Storage of its own is taken over; a view (or a buffer over external memory) is copied, so
// that moving never turns an owning buffer into a view or writes past external memory.
CAudioBuffer::CAudioBuffer(CAudioBuffer&& other) noexcept
    : m_state(other.m_state), m_frameSize(other.m_frameSize), m_channels(other.m_channels),
      m_sampleRate(other.m_sampleRate), m_mode(other.m_mode), m_format(other.m_format)
{
    // This path leaves other as it was; only a real takeover below empties it.
    if (other.m_buffer.isExternal()) {
        copyBytesFrom(other);
        return;
    }
    m_buffer = std::move(other.m_buffer);
    other.becomeEmpty();
}

CAudioBuffer& CAudioBuffer::operator=(CAudioBuffer&& other) noexcept
{
    if (this == &other) {
        return *this;
    }
    if (m_buffer.isExternal() || other.m_buffer.isExternal()) {
        // Ends in the copy assignment, with its rules for external memory and for failures.
        return *this = static_cast<const CAudioBuffer&>(other);
    }
    m_buffer = std::move(other.m_buffer);
    copyFormatFrom(other);
    other.becomeEmpty();
    return *this;
}

CAudioBuffer::~CAudioBuffer() = default;

// Lowers the frame count to what the storage holds after a failed resize. With 1000 bytes of
// 16-bit stereo, a count of 480 becomes 1000 / 4 = 250.
void CAudioBuffer::fitFramesToStorage()
{
    const uint64_t bpf = uint64_t(bytesPerSampleOf(m_format)) * m_channels;
    if (bpf == 0) {
        return;
    }
    m_frameSize = uint32_t(std::min<uint64_t>(m_frameSize, m_buffer.size() / bpf));
}

// Sets the storage to exactly this many bytes, also when that is fewer than before. Old bytes up
// to the new size survive, and added bytes are left for the caller to fill: allocate() zeroes
// them, join() writes samples over them. On the early refusals nothing has changed yet.
bool CAudioBuffer::growStorage(uint64_t bytes)
{
    if (bytes > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    const uint32_t n = uint32_t(bytes);
    if (n <= m_buffer.capacity()) {
        m_buffer.resize(n);
        return m_buffer.size() == n;
    }
    if (m_buffer.isExternal()) {
        return false;
    }
    // Grow through a fresh block so that a failed allocation leaves the old bytes in place.
    CByteBuffer fresh(n);
    if (fresh.size() != n) {
        return false;
    }
    if (m_buffer.size() != 0) {
        std::memcpy(fresh.data(), m_buffer.constData(), m_buffer.size());
    }
    m_buffer = std::move(fresh);
    return true;
}

bool CAudioBuffer::allocate()
{
    // Set first so that each early return below leaves this state. A buffer without frames or
    // channels therefore reports success and still carries kStateNoStorage.
    m_state = kStateNoStorage;
    if (m_channels == 0 || m_frameSize == 0) {
        m_buffer.clear();
        return true;
    }
    const uint32_t bps = bytesPerSampleOf(m_format);
    if (bps == 0) {
        MMT_ELOG(0) << "Error in allocating byte buffer for audio frame! mode not supported?";
        return false;
    }
    // Samples first: frames x channels fits 64 bits, frames x channels x bytes may not.
    const uint64_t samples = uint64_t(m_frameSize) * m_channels;
    // With 4-byte samples the limit is 4294967295 / 4 = 1073741823 samples. Anything above becomes
    // UINT64_MAX, which growStorage() refuses, so overflow takes the same error path as a lack of
    // memory.
    const uint64_t wanted = samples <= std::numeric_limits<uint32_t>::max() / bps ? samples * bps : UINT64_MAX;
    const uint32_t old = m_buffer.size();
    if (!growStorage(wanted)) {
        MMT_ELOG(0) << "Error in allocating byte buffer for audio frame! " << samples << " samples of " << bps
                    << " bytes not available";
        fitFramesToStorage();
        return false;
    }
    // Only bytes beyond the old size are zeroed. Shrinking from 1920 to 960 bytes and growing back
    // clears bytes 960 to 1919, so stale samples left in the capacity do not come back.
    if (wanted > old) {
        std::memset(m_buffer.data(old), 0, size_t(wanted - old));
    }
    m_state = kStateSized;
    return true;
}

// Shrinking cuts the tail and keeps the leading bytes, which is how the resampler takes back
// frames it has just appended. On failure the frame count may end up lower than requested.
bool CAudioBuffer::setNofSamples(uint32_t frameSize)
{
    if (frameSize == m_frameSize) {
        return true;
    }
    m_frameSize = frameSize;
    return allocate();
}

// Bytes stay where they are in storage; samples are not regrouped for the new channel count.
// convert() does the mixing.
bool CAudioBuffer::setNofSamplesAndChannels(uint32_t frameSize, uint32_t channels)
{
    if (frameSize == m_frameSize && channels == m_channels) {
        return true;
    }
    m_frameSize = frameSize;
    m_channels = channels;
    return allocate();
}

// Relabels and resizes the storage without converting samples; copyConvertSamples() is the one
// that converts.
bool CAudioBuffer::setBitsPerSample(int32_t format)
{
    if (format == m_format) {
        return true;
    }
    m_format = format;
    return allocate();
}

SAudioFormat CAudioBuffer::format() const
{
    return SAudioFormat(m_frameSize, m_channels, m_sampleRate, m_mode, m_format);
}

bool CAudioBuffer::setFormat(const SAudioFormat& format)
{
    m_frameSize = format.frameSize;
    m_channels = format.channels;
    m_sampleRate = format.sampleRate;
    m_mode = format.mode;
    m_format = format.format;
    return allocate();
}

bool CAudioBuffer::hasFormat(const SAudioFormat& format) const
{
    return this->format() == format;
}

// Channels, rate, mode and format stay, so a later setNofSamples() can size the buffer again and
// the resampler can still read the wanted rate from a cleared output.
void CAudioBuffer::clear()
{
    m_frameSize = 0;
    m_buffer.clear();
}

void CAudioBuffer::setSilence()
{
    // All-zero bytes mean silence in each supported format, as the integer samples are signed and
    // a zero float is 0.0.
    if (m_buffer.size() != 0) {
        std::memset(m_buffer.data(), 0, m_buffer.size());
    }
}

uint32_t CAudioBuffer::bytesPerSample() const
{
    const uint32_t bps = bytesPerSampleOf(m_format);
    if (bps == 0) {
        MMT_DLOG(kTag, 1) << "unsupported sample format - returning zero";
    }
    return bps;
}

uint32_t CAudioBuffer::bytesPerFrame() const
{
    return bytesPerSample() * m_channels;
}

uint32_t CAudioBuffer::byteSize() const
{
    return m_buffer.size();
}

// Counts from the storage, not from the frames: 10 external bytes of 16-bit stereo give 5 samples,
// although 2 frames hold only 4.
uint32_t CAudioBuffer::totalSamples() const
{
    const uint32_t bps = bytesPerSampleOf(m_format);
    if (bps == 0) {
        MMT_DLOG(kTag, 1) << "unsupported sample format - returning zero";
        return 0;
    }
    return m_buffer.size() / bps;
}

uint8_t* CAudioBuffer::data()
{
    return m_buffer.data();
}

const uint8_t* CAudioBuffer::constData() const
{
    return m_buffer.constData();
}

// Returns a window onto the source's bytes, so the source must outlive it and keep its storage in
// place, and writes through the view reach the source. The end is clamped first and the start to
// it, so a reversed range becomes empty. For 480 interleaved frames of 16-bit stereo, 100 to 1000
// becomes 100 to 480: byte offset 400, length 1520.
CAudioBuffer CAudioBuffer::sliceView(const CAudioBuffer& source, uint32_t from, uint32_t to)
{
    to = std::min(to, source.m_frameSize);
    from = std::min(from, to);
    // The source's frames always fit its storage, so the byte range lies inside it.
    const uint64_t bpf = uint64_t(bytesPerSampleOf(source.m_format)) * source.m_channels;
    uint8_t* base = const_cast<uint8_t*>(source.constData());
    uint8_t* start = base ? base + from * bpf : nullptr;
    // Returned as a temporary, so no move constructor runs, which would turn the view into a copy.
    // Assigning the result to an existing buffer does copy the bytes.
    return CAudioBuffer(start, uint32_t((to - from) * bpf), source.m_channels, source.m_sampleRate, source.m_mode,
                        source.m_format);
}

CAudioBuffer CAudioBuffer::tailView(const CAudioBuffer& source, uint32_t from)
{
    return sliceView(source, from, source.m_frameSize);
}

}  // namespace mmt::niti
