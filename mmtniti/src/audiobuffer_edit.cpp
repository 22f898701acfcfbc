// CAudioBuffer: joining, removing, level search and fades.
#include <mmtniti/audiobuffer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <mmtniti/log.h>

#include "audiobuffer_p.h"

namespace mmt::niti {

namespace {
const char* const kTag = "audiobuffer";
}

// The sample rate is deliberately left out of the comparison: the resampler's history has rate 0
// and takes blocks of any rate through this call.
bool CAudioBuffer::append(const CAudioBuffer& other)
{
    if (other.m_channels != m_channels || other.m_format != m_format || other.m_mode != m_mode) {
        MMT_DLOG(kTag, 1) << "Not appending audio frame - different configurations for the two buffers!";
        return false;
    }
    return join(other, false);
}

bool CAudioBuffer::prepend(const CAudioBuffer& other)
{
    if (other.m_channels != m_channels || other.m_format != m_format || other.m_mode != m_mode) {
        MMT_DLOG(kTag, 1) << "Not prepending audio frame - different configurations for the two buffers!";
        return false;
    }
    return join(other, true);
}

// Joins a buffer of the same channels, format and layout behind or in front of this one.
bool CAudioBuffer::join(const CAudioBuffer& other, bool atFront)
{
    // An empty buffer joins successfully before the format is looked at.
    if (other.m_frameSize == 0) {
        return true;
    }
    const uint64_t bpf = uint64_t(bytesPerSampleOf(m_format)) * m_channels;
    if (bpf == 0) {
        MMT_DLOG(kTag, 1) << "Not joining audio frames - no sample format or no channels!";
        return false;
    }
    // Whole frames only: trailing bytes of a buffer over external memory are not audio.
    const uint64_t frames = std::min<uint64_t>(other.m_frameSize, other.byteSize() / bpf);
    if (frames == 0) {
        return true;
    }
    const uint64_t base = m_frameSize * bpf;
    const uint64_t count = frames * bpf;
    // The other buffer may be this one or a view of it: growing can move its bytes, so they are
    // found again by their offset.
    const auto mine = reinterpret_cast<std::uintptr_t>(m_buffer.constData());
    const auto theirs = reinterpret_cast<std::uintptr_t>(other.constData());
    // An empty storage may have a null address, which must not match. When the source lies
    // elsewhere the offset below is meaningless and stays unused.
    const bool inside = mine != 0 && theirs >= mine && theirs < mine + m_buffer.size();
    const size_t offset = size_t(theirs - mine);
    // Sized from the whole frames, so trailing bytes behind this buffer's last frame are
    // overwritten or dropped and do not end up between the two parts. After this call a view in
    // other may point to released memory.
    if (!growStorage(base + count)) {
        MMT_ELOG(0) << "Error in " << (atFront ? "prepending" : "appending")
                    << " audio frame - storage cannot grow to " << (base + count) << " bytes!";
        return false;
    }
    uint8_t* dst = m_buffer.data();
    if (atFront) {
        // The old frames have to move back before the front is written, or they would be
        // overwritten.
        std::memmove(dst + count, dst, size_t(base));
        // A source inside this buffer has just moved back by count as well. Prepending a view of
        // frames 10 to 19 at 4 bytes per frame has offset 40 and count 40, so its bytes are now
        // found at 80.
        std::memmove(dst, inside ? dst + count + offset : other.constData(), size_t(count));
    } else {
        std::memmove(dst + base, inside ? dst + offset : other.constData(), size_t(count));
    }
    // Cannot overflow: growStorage() accepted the total byte count as a 32-bit value, and a frame
    // has at least one byte.
    m_frameSize += uint32_t(frames);
    return true;
}

// Drops frames from the front, so that frame number frames becomes frame 0. Asking for more than
// the buffer holds is refused without any change; the resampler therefore limits its count first.
bool CAudioBuffer::remove(uint32_t frames)
{
    if (frames > m_frameSize) {
        return false;
    }
    const uint32_t bps = bytesPerSampleOf(m_format);
    if (bps == 0) {
        MMT_DLOG(kTag, 1) << "unsupported sample format - returning zero";
        return false;
    }
    if (frames == 0) {
        return true;
    }
    const uint64_t bytes = uint64_t(frames) * m_channels * bps;
    m_buffer.erase(0, uint32_t(std::min<uint64_t>(bytes, m_buffer.size())));
    m_frameSize -= frames;
    return true;
}

// Splits the buffer into segments and searches from the front for the first whose level reaches
// the threshold; position then receives the frame just behind that segment. With 1000 mono frames
// and 10 segments, a hit in the third gives 3 x 100 = 300. With more segments than frames the
// segment length is 0 and a hit reports position 0.
bool CAudioBuffer::computeLevels(uint32_t& position, uint32_t segments, double thresholdDb) const
{
    if (segments == 0) {
        return false;
    }
    if (totalSamples() == 0) {
        return false;
    }
    // Declared outside the branch because samples may point to it until the end of the method.
    CAudioBuffer converted;
    const CAudioBuffer* samples = this;
    if (m_format != 32) {
        converted = copyConvertSamples(32);
        samples = &converted;
    }
    const uint64_t total = samples->totalSamples();
    // The float copy can come out empty when its storage was not available, although this buffer
    // has samples.
    if (total == 0) {
        return false;
    }
    const uint8_t* base = samples->constData();
    const uint64_t len = m_frameSize / segments;
    for (uint32_t i = 1; i <= segments; ++i) {
        const uint64_t from = uint64_t(i - 1) * len;
        const uint64_t tail = uint64_t(segments - i) * len;
        // Counted back from the end so that the last segment also covers the remainder of the
        // division: 1005 mono frames in 10 segments end with 900 to 1004.
        const uint64_t to = total > tail ? total - tail : 0;
        double sum = 0.0;
        for (uint64_t k = from; k < to; ++k) {
            sum += std::fabs(double(audio::load<32>(base, size_t(k))));
        }
        // A silent segment gives log10(0), which is minus infinity and so below any finite
        // threshold.
        const double level = 20.0 * std::log10(sum / double(total));
        if (level >= thresholdDb) {
            position = uint32_t(uint64_t(i) * len);
            return true;
        }
    }
    // No segment reached the threshold: the return is still true and position keeps the caller's
    // value, so preset it to tell the two results apart.
    return true;
}

// Scales all channels of a frame by one gain that changes linearly over the buffer. For 4 frames a
// fade in uses 0, 0.25, 0.5, 0.75 and a fade out 1, 0.75, 0.5, 0.25, so neither reaches its end
// value inside the buffer. Blocked data is refused, as the index below is for interleaved frames.
// An empty buffer counts as done.
bool CAudioBuffer::fade(bool in)
{
    if (m_mode == kBlocked) {
        if (in) {
            MMT_ELOG(0) << "Error in fadeIn(): packed mode not supported!";
        } else {
            MMT_ELOG(0) << "Error in fadeOut(): packed mode not supported!";
        }
        return false;
    }
    const uint32_t bps = bytesPerSampleOf(m_format);
    if (bps == 0 || m_channels == 0) {
        return true;
    }
    const size_t frames = (m_buffer.size() / bps) / m_channels;
    if (frames == 0) {
        return true;
    }
    const size_t ch = m_channels;
    const float step = 1.0f / float(frames);
    uint8_t* base = m_buffer.data();
    audio::dispatchFormat(m_format, [&]<int F>() {
        float gain = in ? 0.0f : 1.0f;
        for (size_t k = 0; k < frames; ++k) {
            for (size_t c = 0; c < ch; ++c) {
                const size_t i = k * ch + c;
                if constexpr (F == 32) {
                    audio::store<32>(base, i, audio::load<32>(base, i) * gain);
                } else {
                    float v = float(audio::load<F>(base, i)) * gain;
                    if constexpr (F == 24) {
                        // A word that is not sign-extended must not overflow the conversion.
                        v = std::clamp(v, -2147483648.0f, 2147483520.0f);
                    }
                    // The cast to int32_t truncates toward zero, so quiet samples fade to 0 from
                    // both signs.
                    audio::store<F>(base, i, typename audio::SSample<F>::T(int32_t(v)));
                }
            }
            if (in) {
                gain += step;
            } else {
                gain -= step;
            }
        }
    });
    return true;
}

bool CAudioBuffer::fadeIn()
{
    return fade(true);
}

bool CAudioBuffer::fadeOut()
{
    return fade(false);
}

}  // namespace mmt::niti
