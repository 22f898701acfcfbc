#include <platform/clock.h>
#include <platform/mainqueue.h>

#include <QAnimationDriver>

#include <QCoreApplication>

#include <atomic>
#include <cmath>
#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace hfx {

namespace {

std::atomic<TestClock*> g_testClock{nullptr};
std::atomic<TestClock::Id> g_nextId{1};

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr qint64 kFrame = 1000000000 / 60;

} // namespace

qint64 TestClock::toNs(double seconds)
{
    if (!(seconds > -9.0e9))
        return qint64(-9.0e18);
    if (!(seconds < 9.0e9))
        return qint64(9.0e18);
    return qint64(std::llround(seconds * 1e9));
}

namespace {

// Qt animations advance on the test clock's time, one frame at a time while it advances.
class TestAnimationDriver : public QAnimationDriver {
public:
    explicit TestAnimationDriver(const TestClock& clock) : m_clock(clock) {}
    // Milliseconds since the driver started, as Qt's own driver counts.
    qint64 elapsed() const override { return clockMs() - m_startMs; }
    void start() override
    {
        m_startMs = clockMs();
        QAnimationDriver::start();
    }
    void step() { advance(); }

private:
    qint64 clockMs() const { return qint64(std::llround(m_clock.elapsed() * 1000.0)); }
    const TestClock& m_clock;
    qint64 m_startMs = 0;
};

} // namespace

double Clock::now()
{
    if (TestClock* clock = g_testClock.load(std::memory_order_acquire))
        return clock->now();
    return steadySeconds();
}

QDateTime Clock::wallNow()
{
    if (TestClock* clock = g_testClock.load(std::memory_order_acquire))
        return clock->wallNow();
    return QDateTime::currentDateTimeUtc();
}

struct TestClock::CPrivate {
    mutable std::mutex mutex;
    // Whole nanoseconds, so that steps of decimal seconds add up exactly.
    qint64 start = 0;
    qint64 now = 0;
    qint64 nextFrame = 0;
    QDateTime wallStart; // the wall clock when installed
    // Due calls ordered by time, then by the order they were scheduled in.
    std::map<std::pair<qint64, Id>, std::function<void()>> due;
    std::unordered_map<Id, qint64> dueTimeOf;
    std::unique_ptr<TestAnimationDriver> driver;
};

TestClock::TestClock() : d(std::make_unique<CPrivate>())
{
    // Continues the real monotonic time, so that times taken before it stay comparable.
    d->start = d->now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    d->wallStart = QDateTime::currentDateTimeUtc();
    d->nextFrame = d->now + kFrame;
    d->driver = std::make_unique<TestAnimationDriver>(*this);
    d->driver->install();
    g_testClock.store(this, std::memory_order_release);
}

TestClock::~TestClock()
{
    TestClock* self = this;
    g_testClock.compare_exchange_strong(self, nullptr);
    d->driver->uninstall();
    d->driver.reset();
    // Scheduled calls are dropped (releasing what they keep alive) outside the lock, since
    // their destructors may call back in.
    std::map<std::pair<qint64, Id>, std::function<void()>> dropped;
    {
        std::lock_guard lock(d->mutex);
        dropped.swap(d->due);
        d->dueTimeOf.clear();
    }
    dropped.clear();
}

TestClock* TestClock::current()
{
    return g_testClock.load(std::memory_order_acquire);
}

double TestClock::now() const
{
    std::lock_guard lock(d->mutex);
    return double(d->now) / 1e9;
}

QDateTime TestClock::wallNow() const
{
    std::lock_guard lock(d->mutex);
    return d->wallStart.addMSecs((d->now - d->start) / 1000000);
}

double TestClock::elapsed() const
{
    std::lock_guard lock(d->mutex);
    return double(d->now - d->start) / 1e9;
}

qint64 TestClock::nowNs() const
{
    std::lock_guard lock(d->mutex);
    return d->now;
}

TestClock::Id TestClock::schedule(double dueTime, std::function<void()> fn)
{
    return scheduleAtNs(toNs(dueTime), std::move(fn));
}

TestClock::Id TestClock::scheduleAfter(double delay, std::function<void()> fn)
{
    const qint64 delayNs = std::max<qint64>(0, toNs(delay));
    const Id id = g_nextId.fetch_add(1);
    std::lock_guard lock(d->mutex);
    const qint64 at = d->now + delayNs;
    d->due.emplace(std::make_pair(at, id), std::move(fn));
    d->dueTimeOf.emplace(id, at);
    return id;
}

TestClock::Id TestClock::scheduleAtNs(qint64 dueNs, std::function<void()> fn)
{
    const Id id = g_nextId.fetch_add(1);
    std::lock_guard lock(d->mutex);
    d->due.emplace(std::make_pair(dueNs, id), std::move(fn));
    d->dueTimeOf.emplace(id, dueNs);
    return id;
}

void TestClock::cancel(Id id)
{
    std::function<void()> dropped;
    {
        std::lock_guard lock(d->mutex);
        auto it = d->dueTimeOf.find(id);
        if (it == d->dueTimeOf.end())
            return;
        auto entry = d->due.find({it->second, id});
        if (entry != d->due.end()) {
            dropped = std::move(entry->second);
            d->due.erase(entry);
        }
        d->dueTimeOf.erase(it);
    }
}

bool TestClock::isScheduled(Id id) const
{
    std::lock_guard lock(d->mutex);
    return d->dueTimeOf.count(id) != 0;
}

std::size_t TestClock::pendingCount() const
{
    std::lock_guard lock(d->mutex);
    return d->due.size();
}

void TestClock::drain()
{
    // Queued Qt calls too (animation start-up, queued signals). Events posted while Qt delivers
    // wait for its next round, so a few rounds run the short chains (an animation's start).
    for (int round = 0; round < 4; ++round) {
        MainQueue::drain();
        if (MainQueue::isMainThread())
            QCoreApplication::sendPostedEvents();
    }
    MainQueue::drain();
}

void TestClock::advance(double seconds)
{
    if (!(seconds >= 0))
        seconds = 0;
    qint64 target;
    {
        std::lock_guard lock(d->mutex);
        target = d->now + toNs(std::min(seconds, 9.0e9));
    }
    drain();

    // Moves time to t, stepping running animations frame by frame on the way.
    auto moveTo = [this](qint64 t) {
        for (;;) {
            bool step = false;
            {
                std::lock_guard lock(d->mutex);
                if (d->nextFrame > t || !d->driver || !d->driver->isRunning()) {
                    d->now = std::max(d->now, t);
                    if (d->nextFrame <= d->now)
                        d->nextFrame = d->now + kFrame;
                    return;
                }
                d->now = std::max(d->now, d->nextFrame);
                d->nextFrame += kFrame;
                step = true;
            }
            if (step)
                d->driver->step();
        }
    };

    for (;;) {
        std::function<void()> fn;
        qint64 dueTime;
        {
            std::lock_guard lock(d->mutex);
            if (d->due.empty() || d->due.begin()->first.first > target)
                break;
            auto first = d->due.begin();
            dueTime = first->first.first;
            d->dueTimeOf.erase(first->first.second);
            fn = std::move(first->second);
            d->due.erase(first);
        }
        moveTo(dueTime);
        if (fn)
            fn();
        fn = nullptr;
        drain();
    }
    moveTo(target);
    drain();
}

} // namespace hfx
