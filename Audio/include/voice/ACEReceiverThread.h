#pragma once
// ACEReceiverThread: one loop thread per voice receiver. It waits on the receiver's socket device in
// slices of 2 s (stop interrupts the wait), reads one datagram and hands it, with its arrival time
// and sender, to a handler. An idle receiver wakes only once a slice.
#include <mmtniti/sharedptr.h>
#include <mmtniti/socketaddress.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_iodevice.h>

namespace mmt::ace {

class ACEReceiverThread {
public:
    class IHandler {
    public:
        virtual ~IHandler() = default;
        // Runs on the receiver thread for every datagram read.
        virtual bool handle(const mmt::niti::CTime& receivedTime, CByteBufferDataUnit& unit,
                            const mmt::niti::CSocketAddress& sender) = 0;
    };

    static constexpr uint32_t kWaitSliceMs = 2000;

    ACEReceiverThread();
    ~ACEReceiverThread();
    ACEReceiverThread(const ACEReceiverThread&) = delete;
    ACEReceiverThread& operator=(const ACEReceiverThread&) = delete;

    // False, and no thread, with an empty device or a null handler.
    bool start(const mmt::niti::CSharedPtr<IInputOutputDevice>& device, IHandler* handler);
    // Returns once the thread has finished its current pass (its wait is interrupted; at most one datagram).
    void stop();
    bool isRunning() const;

private:
    class CPrivate;
    CPrivate* d;
};

} // namespace mmt::ace
