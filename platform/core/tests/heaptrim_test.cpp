// Freed memory given back to the system: when the trim runs, and that it gives back.
#include <platform/clock.h>
#include <platform/heaptrim.h>

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace hfx;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns the heap (freed blocks wait in its quarantine): nothing to measure.
constexpr bool kOwnHeap = false;
#else
constexpr bool kOwnHeap = true;
#endif

long rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : status.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

TEST(HeapTrim, ARunOfCallsIsGivenBackOnceAfterItsLastCall)
{
    // Calls at the given times; the trims counted at the given times after the first call.
    const struct {
        const char* what;
        std::vector<double> calls;
        std::vector<std::pair<double, int>> trimsAt;
    } rows[] = {
        {"one call", {0}, {{0.9, 0}, {1.0, 1}, {5.0, 1}}},
        {"calls closer than the delay fold into one", {0, 0.6, 1.2}, {{1.0, 0}, {2.1, 0}, {2.2, 1}, {6.0, 1}}},
        {"calls further apart trim each", {0, 3.0}, {{1.0, 1}, {3.9, 1}, {4.0, 2}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TestClock clock;
        const int before = heapTrims();
        size_t nextCall = 0;
        for (const auto& [at, trims] : row.trimsAt) {
            while (nextCall < row.calls.size() && row.calls[nextCall] <= at) {
                clock.advance(row.calls[nextCall] - clock.elapsed());
                trimHeapSoon();
                ++nextCall;
            }
            clock.advance(at - clock.elapsed());
            EXPECT_EQ(heapTrims() - before, trims) << "at " << at << " s";
        }
    }
}

TEST(HeapTrim, ACallFromAnotherThreadTrimsOnTheMainThread)
{
    TestClock clock;
    const int before = heapTrims();
    std::thread([] { trimHeapSoon(); }).join();
    clock.drain();
    clock.advance(kHeapTrimDelay);
    EXPECT_EQ(heapTrims() - before, 1);
}

TEST(HeapTrim, ACallPendingOnAClockThatWentIsMadeAgain)
{
    {
        TestClock gone;
        trimHeapSoon();
    }
    TestClock clock;
    const int before = heapTrims();
    trimHeapSoon();
    clock.advance(kHeapTrimDelay);
    EXPECT_EQ(heapTrims() - before, 1);
}

// Many blocks too small for a mapping of their own, freed while one block after them stays: the
// heap keeps them until the trim.
TEST(HeapTrim, FreedBlocksGoBackToTheSystem)
{
    if (!kOwnHeap)
        GTEST_SKIP() << "the sanitizer keeps freed blocks itself";
    constexpr size_t kBlock = 64 * 1024;
    constexpr size_t kBlocks = 1024; // 64 MB
    std::vector<char*> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), int(i), kBlock);
    }
    char* const after = static_cast<char*>(std::malloc(64));
    ASSERT_NE(after, nullptr);
    volatile char seen = 0;
    for (char* b : blocks) {
        seen = char(seen + b[kBlock / 2]);
        std::free(b);
    }
    const long held = rssKb();
    TestClock clock;
    trimHeapSoon();
    clock.advance(kHeapTrimDelay);
    const long trimmed = rssKb();
    std::free(after);
    EXPECT_LT(trimmed, held - 32 * 1024) << "the freed 64 MB stayed: RSS " << held << " kB, then " << trimmed << " kB";
}

} // namespace
