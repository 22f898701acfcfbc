#pragma once
// A named queue that runs its work in order on its own thread.
#include <QString>

#include <functional>
#include <memory>

namespace hfx {

class SerialQueue {
public:
    explicit SerialQueue(QString label);
    // Drains the work queued so far, then stops the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const;
    void async(std::function<void()> fn);
    // Runs fn on the queue and waits for it; a direct call when already on the queue.
    void sync(std::function<void()> fn);
    // Waits until all work queued so far has run (returns at once on the queue itself).
    void drain();
    bool isCurrent() const;

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> d;
};

} // namespace hfx
