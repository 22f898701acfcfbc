#include "ace_jbstatistics.h"

#include <cstdint>

#include <gtest/gtest.h>

using mmt::ace::SJbStatistics;

namespace {

TEST(JbStatistics, PendingEmptyAnswersSplitIntoConcealedAndInserted)
{
    struct SCase {
        uint32_t pending;
        int16_t skipped;
        uint32_t concealed;
        uint32_t inserted;
    } const cases[] = {
        {0, 3, 0, 0}, // nothing pending: nothing moves
        {3, 3, 3, 0}, // each empty answer stood in for a missing unit
        {3, 1, 1, 2}, // one missing unit, two extra frames
        {2, 5, 2, 0}, // more places skipped than answers pending
        {2, 0, 0, 2}, // the next unit follows the last one played
        {2, -4, 0, 2}, // a number behind the last one played
    };
    for (const SCase& c : cases) {
        SJbStatistics s;
        s.pendingEmpty = c.pending;
        s.concealed = 10;
        s.inserted = 20;
        s.settlePending(c.skipped);
        EXPECT_EQ(s.concealed, 10 + c.concealed) << c.pending << " pending, " << c.skipped << " skipped";
        EXPECT_EQ(s.inserted, 20 + c.inserted) << c.pending << " pending, " << c.skipped << " skipped";
        EXPECT_EQ(s.pendingEmpty, 0u);
    }
}

TEST(JbStatistics, FreshValueCountsNothing)
{
    SJbStatistics s;
    s.pushed = s.dropped = s.resyncs = s.pendingEmpty = 7;
    s = SJbStatistics();
    EXPECT_EQ(s.pushed + s.duplicates + s.reordered + s.lateLoss + s.played + s.emptyPops + s.pendingEmpty +
                  s.concealed + s.inserted + s.dropped + s.discarded + s.resyncs,
              0u);
}

} // namespace
