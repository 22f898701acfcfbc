#pragma once
// One-shot and repeating timers on the main thread.
#include <functional>
#include <memory>

namespace hfx {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    // Arms a timer on the main thread. While armed the timer keeps itself, and what fire
    // captures, alive; invalidate() (or the last firing of a one-shot timer) releases both.
    static std::shared_ptr<Timer> schedule(double interval, bool repeats, std::function<void()> fire);

    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void invalidate();
    bool isValid() const;
    double interval() const;
    bool repeats() const;
    // Fires now; a one-shot timer is invalidated by it, a repeating one keeps its schedule.
    void fireNow();

private:
    struct CPrivate;
    explicit Timer(std::unique_ptr<CPrivate> p);
    void arm();
    void fired();
    std::unique_ptr<CPrivate> d;
};

} // namespace hfx
