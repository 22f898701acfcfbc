#pragma once
// Monotonic and wall time for the app layers, and a test clock that replaces both in tests.
#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>

namespace hfx {

class Clock {
public:
    // Seconds on a monotonic clock (the test clock's time while one is installed).
    static double now();
    // Wall-clock time in UTC; while a test clock is installed, the wall time at its installation
    // plus how far it has advanced (so it moves only with the test clock).
    static QDateTime wallNow();
};

// Installs itself process-wide while it exists. Timers, delayed main-queue calls and Qt animations
// then run on its time, which moves only through advance(). Create and use it on the main thread.
class TestClock {
public:
    TestClock();
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // The installed test clock or nullptr.
    static TestClock* current();

    double now() const;
    // Seconds advanced since this clock was installed.
    double elapsed() const;
    // The wall time at installation plus elapsed().
    QDateTime wallNow() const;

    // Moves time forward by seconds, running in time order every scheduled call that falls due
    // (also those scheduled by the calls themselves), with main-queue work drained after each,
    // and stepping Qt animations on the way.
    void advance(double seconds);
    // Runs main-queue work without moving time.
    void drain();

    // Scheduling used by Timer and MainQueue::postAfter; ids are unique process-wide. Times are
    // kept in whole nanoseconds, so that steps of decimal seconds add up exactly.
    using Id = std::uint64_t;
    Id schedule(double dueTime, std::function<void()> fn);
    Id scheduleAfter(double delay, std::function<void()> fn);
    Id scheduleAtNs(qint64 dueNs, std::function<void()> fn);
    qint64 nowNs() const;
    static qint64 toNs(double seconds);
    void cancel(Id id);
    bool isScheduled(Id id) const;
    // Number of scheduled calls still pending.
    std::size_t pendingCount() const;

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> d;
};

} // namespace hfx
