#pragma once
// SJbStatistics: the jitter buffer's counts of what happened to the units pushed and the
// requests answered. A fresh value is all zeros.
#include <algorithm>
#include <cstdint>

namespace mmt::ace {

struct SJbStatistics {
    uint32_t pushed = 0;
    uint32_t duplicates = 0;
    uint32_t reordered = 0;
    uint32_t lateLoss = 0;
    uint32_t played = 0;
    uint32_t emptyPops = 0;
    // Empty answers not yet known to be a missing unit's place or an extra frame.
    uint32_t pendingEmpty = 0;
    uint32_t concealed = 0;
    uint32_t inserted = 0;
    uint32_t dropped = 0;
    uint32_t discarded = 0;
    uint32_t resyncs = 0;

    // The next place played lies `skipped` places after the last one played: that many of the
    // pending empty answers stood in for missing units (concealed), the others were inserted.
    void settlePending(int16_t skipped)
    {
        if (pendingEmpty == 0)
            return;
        const uint32_t c = skipped > 0 ? std::min<uint32_t>(uint32_t(skipped), pendingEmpty) : 0;
        concealed += c;
        inserted += pendingEmpty - c;
        pendingEmpty = 0;
    }
};

} // namespace mmt::ace
