/*
 * Runs work items one at a time, in the order they were queued, on a thread of the queue's own.
 * async() and sync() push under the mutex and wake run(), which takes items from the front and
 * calls them with the mutex released. An item's number is the value of queued just after it was
 * pushed, so it has run once finished reaches that number; sync() and drain() wait on this.
 * Destruction lets the queued work run before the thread ends.
 */
#include <platform/hfxsystemlog.h>
#include <platform/serialqueue.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace hfx {

struct SerialQueue::CPrivate {
    QString label;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<std::function<void()>> work;
    quint64 queued = 0;   // work items queued so far
    quint64 finished = 0; // work items run so far
    bool stopping = false;
    bool deleteWhenDone = false; // set when the queue was destroyed by its own work
    std::thread thread;
    std::thread::id threadId;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !work.empty(); });
            if (work.empty()) { // stopping and drained
                if (deleteWhenDone) {
                    // The lock must let go of the mutex before the mutex is freed along with this
                    // object.
                    lock.unlock();
                    delete this;
                }
                return;
            }
            std::function<void()> fn = std::move(work.front());
            work.pop_front();
            // The mutex is not recursive: an item that calls async() on its own queue would
            // deadlock if it were still held.
            lock.unlock();
            if (fn)
                fn();
            // Captures are destroyed before the item counts as finished, so they are gone when
            // sync() returns, and outside the lock, so their destructors may use the queue.
            fn = nullptr;
            lock.lock();
            ++finished;
            done.notify_all();
        }
    }
};

SerialQueue::SerialQueue(QString label) : d(std::make_unique<CPrivate>())
{
    d->label = std::move(label);
    d->thread = std::thread([p = d.get()] { p->run(); });
    d->threadId = d->thread.get_id();
    const QByteArray name = d->label.toUtf8().left(15); // the kernel's limit for thread names
    pthread_setname_np(d->thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    if (isCurrent()) {
        // Destroyed by its own work: let the thread finish what is queued on its own.
        HFXLog::warning(HFXLog::platform(), "hfx::SerialQueue " + HFXLog::quoted(d->label) + " destroyed on its own thread");
        // A thread cannot join itself.
        d->thread.detach();
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        d->deleteWhenDone = true;
        d.release(); // the thread frees it once the queued work has run
        return;
    }
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->thread.join();
}

const QString& SerialQueue::label() const
{
    return d->label;
}

void SerialQueue::async(std::function<void()> fn)
{
    if (!fn)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->work.push_back(std::move(fn));
        ++d->queued;
    }
    d->wake.notify_one();
}

void SerialQueue::sync(std::function<void()> fn)
{
    if (!fn)
        return;
    // Waiting here would block the thread that has to run fn, so fn runs at once, ahead of items
    // already queued.
    if (isCurrent()) {
        fn();
        return;
    }
    quint64 ticket;
    {
        std::lock_guard lock(d->mutex);
        d->work.push_back(std::move(fn));
        // With 5 queued and 3 finished the ticket is 6: the wait ends when finished reaches 6,
        // whatever is queued later.
        ticket = ++d->queued;
    }
    d->wake.notify_one();
    std::unique_lock lock(d->mutex);
    d->done.wait(lock, [&] { return d->finished >= ticket; });
}

void SerialQueue::drain()
{
    if (isCurrent())
        return;
    std::unique_lock lock(d->mutex);
    const quint64 ticket = d->queued;
    d->done.wait(lock, [&] { return d->finished >= ticket; });
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == d->threadId;
}

} // namespace hfx
