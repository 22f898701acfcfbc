#pragma once
// What the parts of the playout-delay based jitter buffer share: its settings and the 16-bit
// sequence and 64-bit wrapping arithmetic.
#include <cstdint>
#include <limits>

#include <mmtniti/timevalue.h>

namespace mmt::ace {

// The configuration in force (the content type's preset with the caller's keys over it).
struct SJbSettings {
    uint32_t dropGapMin = 0;
    uint32_t dropRateMin = 0;
    uint32_t dropGapMax = 0;
    uint32_t dropRateMax = 0;
    uint32_t stretchRateMinX = 0;
    uint32_t stretchRateMinY = 0;
    uint32_t stretchRateMaxX = 0;
    uint32_t stretchRateMaxY = 0;
    uint32_t targetDelayMin = 0;
    uint32_t targetDelayMax = 0;
    uint32_t maxTimeToBuffer = 0;
    uint32_t maxBytesToBuffer = 0;
    mmt::niti::CTime preBufferTime;
    uint32_t jitterWindowSize = 0;
    uint32_t acceptedLateLossRate = 0;
    bool lowDelay = false;
};

inline int16_t jbSeqDiff(uint16_t a, uint16_t b)
{
    return int16_t(uint16_t(a - b));
}

inline bool jbSeqAfter(uint16_t a, uint16_t b)
{
    return jbSeqDiff(a, b) > 0;
}

// a before b when a is 1 to 32767 behind b; numbers 0 or 32768 apart are equivalent.
inline bool jbSeqBefore(uint32_t a, uint32_t b)
{
    return uint16_t(a - b) >= 32769;
}

inline int64_t jbSaturate(__int128 v)
{
    if (v > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

inline int64_t jbWrapAdd(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) + uint64_t(b));
}

inline int64_t jbWrapSub(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) - uint64_t(b));
}

} // namespace mmt::ace
