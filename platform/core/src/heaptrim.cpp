#include <platform/heaptrim.h>

#include <platform/clock.h>
#include <platform/mainqueue.h>

#include <malloc.h>

#include <optional>

namespace hfx {

namespace {
// Main thread only.
struct STrim {
    bool armed = false;
    // Each arming has its number; a call scheduled by an earlier one does nothing.
    unsigned arming = 0;
    // The call pending on a test clock (one that goes takes its calls along).
    std::optional<TestClock::Id> onTestClock;
    double lastCallAt = 0;
    int trims = 0;
};

STrim& trim()
{
    static STrim s;
    return s;
}

void due(unsigned arming);

void scheduleDue(double delay, unsigned arming)
{
    STrim& s = trim();
    if (TestClock* clock = TestClock::current()) {
        s.onTestClock = clock->scheduleAfter(delay, [arming] { due(arming); });
        return;
    }
    s.onTestClock.reset();
    MainQueue::postAfter(delay, [arming] { due(arming); });
}

void due(unsigned arming)
{
    STrim& s = trim();
    if (!s.armed || arming != s.arming)
        return;
    const double quietFor = Clock::now() - s.lastCallAt;
    if (quietFor < kHeapTrimDelay) {
        scheduleDue(kHeapTrimDelay - quietFor, arming);
        return;
    }
    s.armed = false;
    ::malloc_trim(0);
    ++s.trims;
}

// Whether the pending call will still come on the clock in use now.
bool pending(const STrim& s)
{
    TestClock* clock = TestClock::current();
    if (!s.armed || s.onTestClock.has_value() != (clock != nullptr))
        return false;
    return !clock || clock->isScheduled(*s.onTestClock);
}

void noteCall()
{
    STrim& s = trim();
    s.lastCallAt = Clock::now();
    if (pending(s))
        return;
    s.armed = true;
    scheduleDue(kHeapTrimDelay, ++s.arming);
}
} // namespace

void trimHeapSoon()
{
    if (MainQueue::isMainThread())
        noteCall();
    else
        MainQueue::post(noteCall);
}

int heapTrims()
{
    return trim().trims;
}

} // namespace hfx
