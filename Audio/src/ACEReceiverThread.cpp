/*
 * Runs one thread that waits for data in slices of kWaitSliceMs, reads a datagram and hands it to
 * the handler. start sets the device and handler before the loop begins, and stop clears them only
 * after the join. The loop body can therefore use both without checking them.
 */
#include <voice/ACEReceiverThread.h>

#include <atomic>

#include <mmtniti/thread.h>

namespace mmt::ace {

using mmt::niti::CSocketAddress;
using mmt::niti::CTime;

class ACEReceiverThread::CPrivate : public mmt::niti::CLoopThread {
public:
    mmt::niti::CSharedPtr<IInputOutputDevice> m_device;
    IHandler* m_handler = nullptr;
    std::atomic<bool> m_running {false};

protected:
    void loopBody() override
    {
        uint32_t timeout = kWaitSliceMs;
        if (!m_device->waitForData(timeout))
            return;
        CTime received;
        CByteBufferDataUnit unit;
        CSocketAddress sender;
        if (m_device->read(received, unit, sender))
            m_handler->handle(received, unit, sender);
    }
};

ACEReceiverThread::ACEReceiverThread() : d(new CPrivate) {}

ACEReceiverThread::~ACEReceiverThread()
{
    stop();
    delete d;
}

bool ACEReceiverThread::start(const mmt::niti::CSharedPtr<IInputOutputDevice>& device, IHandler* handler)
{
    if (!device || !handler || d->m_running)
        return false;
    d->m_device = device;
    d->m_handler = handler;
    d->m_running = true;
    d->start(mmt::niti::CThread::kInheritPriority);
    return true;
}

void ACEReceiverThread::stop()
{
    if (!d->m_running)
        return;
    // The order matters: the loop is told to end, interruptWait cuts short a wait in progress, and
    // join returns before the device and handler go.
    d->mmt::niti::CLoopThread::stop();
    d->m_device->interruptWait();
    d->join();
    d->m_device = mmt::niti::CSharedPtr<IInputOutputDevice>();
    d->m_handler = nullptr;
    d->m_running = false;
}

bool ACEReceiverThread::isRunning() const
{
    return d->m_running;
}

} // namespace mmt::ace
