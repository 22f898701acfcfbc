#pragma once
// Work queued to the main thread's Qt event loop.
#include <functional>

namespace hfx {

class MainQueue {
public:
    // Runs fn on the main thread, after the work posted before it. Callable from any thread.
    static void post(std::function<void()> fn);
    // Runs fn on the main thread after at least seconds (on the test clock while one is installed).
    static void postAfter(double seconds, std::function<void()> fn);
    static bool isMainThread();
    // Runs the work posted so far on the calling (main) thread; returns how many calls ran.
    // Work posted by that work runs too, up to a bound so a self-reposting call cannot hang it.
    static int drain();
};

} // namespace hfx
