// Shared helpers of the two audio data unit converters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_recyclingallocator.h>

namespace mmt::ace::converter {

inline const char* const kTag = "audiodataunitconverter";

// A converter's queue of units; its blocks are recycled through the converter's cache.
using CUnitFifo = std::deque<CAudioDataUnit, CRecyclingAllocator<CAudioDataUnit>>;

// samples per channel / sample rate of the unit's audio.
inline mmt::niti::CRationalTime durationOf(CAudioDataUnit& unit)
{
    const mmt::niti::CAudioBuffer& buffer = unit.audioBuffer();
    return mmt::niti::CRationalTime(buffer.nofSamples(), buffer.sampleRate());
}

// Adds a duration to a stored time: the unit's own count and scale while the stored count is 0,
// else the common-scale sum.
inline void addDuration(mmt::niti::CRationalTime& stored, const mmt::niti::CRationalTime& duration)
{
    if (stored.value() == 0) {
        stored = duration;
    } else {
        stored += duration;
    }
}

// Moves up to `frames` leading frames of the FIFO's units into out (already in the target's
// channels, bits and layout), removing what was taken; `removed` receives each part taken, with
// its duration at the unit's rate. False when a unit does not match out's configuration or the
// FIFO runs dry before the frame is full. Never reads past the FIFO's end.
template <typename OnTaken>
[[nodiscard]] bool assembleFrame(CUnitFifo& fifo, uint32_t frames, CAudioDataUnit& out, OnTaken onTaken)
{
    mmt::niti::CAudioBuffer& frame = out.audioBuffer();
    while (frame.nofSamples() < frames) {
        if (fifo.empty()) {
            return false;
        }
        CAudioDataUnit unit = fifo.front();
        if (!onTaken.prepare(unit)) {
            return false;
        }
        mmt::niti::CAudioBuffer& part = unit.audioBuffer();
        if (part.channels() != frame.channels() || part.bitsPerSample() != frame.bitsPerSample() ||
            part.mode() != frame.mode()) {
            return false;
        }
        const uint32_t need = frames - frame.nofSamples();
        if (part.nofSamples() > need) {
            const uint32_t have = frame.nofSamples();
            const uint32_t bpf = frame.bytesPerFrame();
            if (!frame.setNofSamples(frames) || frame.nofSamples() != frames) {
                return false;
            }
            std::copy_n(part.constData(), size_t(need) * bpf, frame.data() + size_t(have) * bpf);
            part.remove(need);
            onTaken.taken(unit, out, mmt::niti::CRationalTime(need, part.sampleRate()));
        } else {
            const mmt::niti::CRationalTime d(part.nofSamples(), part.sampleRate());
            if (!frame.append(part)) {
                return false;
            }
            part.clear();
            onTaken.taken(unit, out, d);
            fifo.pop_front();
        }
    }
    return true;
}

} // namespace mmt::ace::converter
