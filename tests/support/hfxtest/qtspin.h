#pragma once
// Runs the main thread's Qt event loop until a condition holds or a generous limit passes.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace hfx::test {

template <typename Pred>
bool spinUntil(Pred pred, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// Runs the event loop for a while (to show that something does not happen).
inline void spinFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

} // namespace hfx::test
