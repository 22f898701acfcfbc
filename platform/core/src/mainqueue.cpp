#include <platform/clock.h>
#include <platform/mainqueue.h>

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <deque>
#include <mutex>

namespace hfx {

namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool wakePending = false;
};

Queue& queue()
{
    static Queue* q = new Queue; // outlives every static that might still post at exit
    return *q;
}

thread_local bool t_draining = false;

// Runs one batch: the work queued when it starts. Returns the number of calls run.
int runBatch()
{
    Queue& q = queue();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.work);
        q.wakePending = false;
    }
    int ran = 0;
    for (auto& fn : batch) {
        if (fn)
            fn();
        fn = nullptr;
        ++ran;
    }
    return ran;
}

void wakeFromEventLoop()
{
    if (t_draining)
        return;
    t_draining = true;
    runBatch();
    t_draining = false;
}

int timerMs(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double ms = std::ceil(seconds * 1000.0);
    return ms > double(INT_MAX) ? INT_MAX : int(ms);
}

} // namespace

void MainQueue::post(std::function<void()> fn)
{
    if (!fn)
        return;
    Queue& q = queue();
    QCoreApplication* app = QCoreApplication::instance();
    bool wake = false;
    {
        std::lock_guard lock(q.mutex);
        q.work.push_back(std::move(fn));
        // Without an application the work waits for one (or for drain()).
        if (!q.wakePending && app) {
            q.wakePending = true;
            wake = true;
        }
    }
    if (wake)
        QMetaObject::invokeMethod(app, &wakeFromEventLoop, Qt::QueuedConnection);
}

void MainQueue::postAfter(double seconds, std::function<void()> fn)
{
    if (!fn)
        return;
    if (TestClock* clock = TestClock::current()) {
        clock->scheduleAfter(seconds, std::move(fn));
        return;
    }
    if (!isMainThread()) {
        post([seconds, fn = std::move(fn)]() mutable { postAfter(seconds, std::move(fn)); });
        return;
    }
    QTimer::singleShot(timerMs(seconds), Qt::PreciseTimer, QCoreApplication::instance(), std::move(fn));
}

bool MainQueue::isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

int MainQueue::drain()
{
    if (t_draining || (QCoreApplication::instance() && !isMainThread()))
        return 0;
    t_draining = true;
    int total = 0;
    // Work that keeps posting more is run for a bounded number of rounds.
    for (int round = 0; round < 1000; ++round) {
        const int ran = runBatch();
        total += ran;
        if (ran == 0)
            break;
    }
    t_draining = false;
    return total;
}

} // namespace hfx
