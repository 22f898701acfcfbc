// CAudioBuffer: sample format and channel conversion.
#include <mmtniti/audiobuffer.h>

#include <algorithm>

#include <mmtniti/log.h>

#include "audiobuffer_p.h"

namespace mmt::niti {

namespace {

const char* const kTag = "audiobuffer";

// Converts n samples in storage order from format S to format D.
template <int S, int D>
void convertRun(const uint8_t* src, uint8_t* dst, size_t n)
{
    using TS = typename audio::SSample<S>::T;
    using TD = typename audio::SSample<D>::T;
    // Samples keep their storage index, so the same loop serves interleaved and blocked data.
    for (size_t i = 0; i < n; ++i) {
        const TS s = audio::load<S>(src, i);
        const TD d = audio::convertSample<S, D>(s);
        audio::store<D>(dst, i, d);
    }
}

// Calls fn.template operator()<S, D>() for two supported format codes.
template <class Fn>
void dispatchPair(int32_t source, int32_t target, Fn&& fn)
{
    // The first code picks S and the second D, so fn is compiled for all 16 pairs and called for
    // one. With an unsupported code on either side fn is not called at all, which is why callers
    // check the formats beforehand.
    audio::dispatchFormat(source, [&]<int S>() {
        audio::dispatchFormat(target, [&]<int D>() { fn.template operator()<S, D>(); });
    });
}

// Why a mix from sourceFormat into a target of targetFormat and targetMode cannot run, or null.
const char* mixRefusal(int32_t sourceFormat, int32_t targetFormat, int32_t targetMode)
{
    if (!audio::isSupportedFormat(sourceFormat)) {
        return "audio format of input not supported!";
    }
    if (!audio::isSupportedFormat(targetFormat)) {
        return "audio format of output not supported!";
    }
    if (targetMode != CAudioBuffer::kInterleaved && targetMode != CAudioBuffer::kBlocked) {
        return "audio buffer mode of output not supported!";
    }
    return nullptr;
}

}  // namespace

// Going to fewer bits shifts right (24-bit 256000 becomes 16-bit 1000), going to more bits
// multiplies, and floats are scaled: 16-bit 16384 becomes 0.5. If the source format is
// unsupported, the result has the requested shape but holds silence, because its constructor
// zeroed it.
CAudioBuffer CAudioBuffer::copyConvertSamples(int32_t format) const
{
    if (format == m_format) {
        return CAudioBuffer(*this);
    }
    CAudioBuffer result(m_frameSize, m_channels, m_sampleRate, m_mode, format);
    if (!audio::isSupportedFormat(m_format)) {
        MMT_DLOG(kTag, 1) << "audio format of input not supported!";
        return result;
    }
    if (!audio::isSupportedFormat(format)) {
        MMT_DLOG(kTag, 1) << "audio format of output not supported!";
        return result;
    }
    // Trailing bytes of a source over external memory are not converted: the result holds
    // only whole frames.
    const size_t n = std::min(totalSamples(), result.totalSamples());
    const uint8_t* src = constData();
    uint8_t* dst = result.data();
    if (n != 0) {
        dispatchPair(m_format, format, [&]<int S, int D>() { convertRun<S, D>(src, dst, n); });
    }
    return result;
}

CAudioBuffer CAudioBuffer::convert(uint32_t channels) const
{
    return convert(channels, m_format);
}

// Handles equal channel counts, one channel to 2, 3 or 4, and 2, 3 or 4 channels to one. Other
// pairs, such as 2 to 4, return a silent buffer of the requested shape, so the caller sees no
// error beyond the log.
CAudioBuffer CAudioBuffer::convert(uint32_t channels, int32_t format) const
{
    if (channels == m_channels) {
        if (format == m_format) {
            return CAudioBuffer(*this);
        }
        return copyConvertSamples(format);
    }
    CAudioBuffer target(m_frameSize, channels, m_sampleRate, m_mode, format);
    if (m_channels == 1 && channels >= 2 && channels <= 4) {
        monoupmix(*this, target);
    } else if (m_channels >= 2 && m_channels <= 4 && channels == 1) {
        monodownmix(*this, target);
    } else {
        MMT_DLOG(kTag, 1) << "unsupported conversion from " << m_channels << " channels to " << channels
                          << " channels. implement me!";
    }
    return target;
}

// Does the work of convert() in the target's existing storage to spare an allocation. The target
// has to be a different buffer, since it is reshaped before the source samples are read.
void CAudioBuffer::convertInto(uint32_t channels, int32_t format, CAudioBuffer& target) const
{
    const bool mixable = (m_channels == 1 && channels >= 2 && channels <= 4)
                         || (m_channels >= 2 && m_channels <= 4 && channels == 1);
    // The order matters: setFormat() runs last, so a target over external memory is not reshaped
    // here. If the resize fails, convert() builds a fresh result and replaces the half-changed
    // target.
    if (!mixable || target.m_buffer.isExternal()
        || !target.setFormat(SAudioFormat(m_frameSize, channels, m_sampleRate, m_mode, format))) {
        target = convert(channels, format);
        return;
    }
    // setFormat() zeroes just the bytes it adds, so old samples would remain audible wherever the
    // mix writes nothing, for instance when it is refused.
    target.setSilence();
    if (m_channels == 1)
        monoupmix(*this, target);
    else
        monodownmix(*this, target);
}

// Writes each source sample to all channels of the same target frame. The source is read as one
// channel, which the callers check.
void CAudioBuffer::monoupmix(const CAudioBuffer& source, CAudioBuffer& target)
{
    if (const char* why = mixRefusal(source.m_format, target.m_format, target.m_mode)) {
        MMT_DLOG(kTag, 1) << why;
        return;
    }
    const size_t m = target.m_channels;
    // Guards the division by the channel count below.
    if (m == 0) {
        return;
    }
    const size_t stride = target.totalSamples() / m;  // target frames
    const size_t n = std::min<size_t>(source.totalSamples(), stride);
    const uint8_t* src = source.constData();
    uint8_t* dst = target.data();
    const bool blocked = target.m_mode == kBlocked;
    dispatchPair(source.m_format, target.m_format, [&]<int S, int D>() {
        for (size_t k = 0; k < n; ++k) {
            const auto v = audio::convertSample<S, D>(audio::load<S>(src, k));
            for (size_t c = 0; c < m; ++c) {
                // With 480 stereo frames, source sample 5 lands at indexes 10 and 11 when
                // interleaved, and at 5 and 485 when blocked.
                audio::store<D>(dst, blocked ? c * stride + k : k * m + c, v);
            }
        }
    });
}

// Averages the channels of a frame as floats: 16-bit 16384 and 0 give (0.5 + 0) / 2 = 0.25, stored
// as 8192. Dividing after the sum keeps full-scale channels within range. Both buffers must share
// frame count and layout, because the target's mode and n also serve to locate the source samples;
// convert() and convertInto() create the target that way.
void CAudioBuffer::monodownmix(const CAudioBuffer& source, CAudioBuffer& target)
{
    if (const char* why = mixRefusal(source.m_format, target.m_format, target.m_mode)) {
        MMT_DLOG(kTag, 1) << why;
        return;
    }
    const size_t ch = source.m_channels;
    if (ch == 0) {
        return;
    }
    const size_t n = std::min<size_t>(target.totalSamples(), source.totalSamples() / ch);
    const uint8_t* src = source.constData();
    uint8_t* dst = target.data();
    const bool blocked = target.m_mode == kBlocked;
    const float divisor = float(ch);
    dispatchPair(source.m_format, target.m_format, [&]<int S, int D>() {
        // Channels are added in order 0 .. ch-1 for each frame, in both layouts.
        for (size_t k = 0; k < n; ++k) {
            // Float addition depends on its order, so changing the channel order can alter the
            // last bits of the result.
            float acc = 0.0f;
            for (size_t c = 0; c < ch; ++c) {
                acc += audio::convertSample<S, 32>(audio::load<S>(src, blocked ? c * n + k : k * ch + c));
            }
            audio::store<D>(dst, k, audio::convertSample<32, D>(acc / divisor));
        }
    });
}

}  // namespace mmt::niti
