#pragma once
// Memory the allocator holds after it was freed.
namespace hfx {

// After this many seconds without a further call, trimHeapSoon() gives the memory back.
inline constexpr double kHeapTrimDelay = 1.0;

// The allocator keeps freed memory for later use: after a burst of large or of many blocks (the
// photos of a flood decoded, its lines released) the process would go on holding what it no
// longer uses. Gives every free page of every heap back to the system, once, kHeapTrimDelay
// seconds after the last of a run of calls (on the test clock while one is installed); calls
// meanwhile are folded into it. Callable from any thread; the trim runs on the main thread.
void trimHeapSoon();

// How many trims have run so far.
int heapTrims();

} // namespace hfx
