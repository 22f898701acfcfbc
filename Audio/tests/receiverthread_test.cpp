// The network receiver thread over a real loopback socket device.
#include <gtest/gtest.h>

#include <chrono>

#include <mutex>
#include <string>
#include <vector>

#include <mmtniti/socket.h>

#include <hfxtest/wait.h>

#include <voice/ACEReceiverThread.h>
#include <voice/ACESocketIODevice.h>

using namespace mmt::ace;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;
using mmt::niti::CSocketAddress;

namespace {

// Notes the size and sender of each datagram. handle() runs on the receiver thread while the test
// reads from its own, so both sides take the mutex.
struct SHandler : ACEReceiverThread::IHandler {
    std::mutex mutex;
    std::vector<std::pair<size_t, std::string>> got; // size, sender host
    bool handle(const mmt::niti::CTime&, CByteBufferDataUnit& unit, const CSocketAddress& sender) override
    {
        CByteBuffer b;
        unit.byteBuffer(b);
        std::lock_guard lock(mutex);
        got.emplace_back(b.size(), sender.hostText());
        return true;
    }
    // Takes the mutex itself: calling it with the mutex already held would deadlock, since
    // std::mutex is not recursive.
    size_t count()
    {
        std::lock_guard lock(mutex);
        return got.size();
    }
};

} // namespace

TEST(VoiceReceiverThread, StartNeedsDeviceAndHandler)
{
    ACEReceiverThread thread;
    SHandler handler;
    // The shared pointer owns the device; raw gives the test the calls of the concrete type and is
    // valid while device lives.
    auto* raw = new ACESocketIODevice;
    CSharedPtr<IInputOutputDevice> device(raw);
    EXPECT_FALSE(thread.start(CSharedPtr<IInputOutputDevice>(), &handler));
    EXPECT_FALSE(thread.start(device, nullptr));
    EXPECT_FALSE(thread.isRunning());
    thread.stop(); // never started: returns at once
}

TEST(VoiceReceiverThread, HandsEveryDatagramWithItsSenderAndStops)
{
    auto* raw = new ACESocketIODevice;
    CSharedPtr<IInputOutputDevice> device(raw);
    ASSERT_EQ(raw->bind(CSocketAddress("127.0.0.1", 0)), ACESocketIODevice::eOk);
    // Declared before the thread, so it is destroyed after it and outlives the thread's use of the
    // pointer.
    SHandler handler;
    ACEReceiverThread thread;
    ASSERT_TRUE(thread.start(device, &handler));

    mmt::niti::CSocket peer;
    ASSERT_TRUE(peer.open(1, 2, 0));
    const CSocketAddress to("127.0.0.1", raw->localPort());
    for (size_t n : {1, 100, 3000})
        ASSERT_EQ(peer.sendto(to, CByteBuffer(std::string(n, 'x')), true, false), n);
    ASSERT_TRUE(hfx::test::waitFor([&] { return handler.count() == 3; }));
    {
        // The braces end this lock before count() takes the same mutex below.
        std::lock_guard lock(handler.mutex);
        EXPECT_EQ(handler.got[0].first, 1u);
        EXPECT_EQ(handler.got[2].first, 3000u);
        EXPECT_EQ(handler.got[1].second, "127.0.0.1");
    }
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    // The device stays open after the stop. The datagram still waiting there, and a count still at
    // 3, show that the thread no longer reads.
    peer.sendto(to, CByteBuffer(std::string(10, 'y')), true, false);
    uint32_t timeout = 2000;
    EXPECT_TRUE(raw->waitForData(timeout)) << "after stop the datagram stays unread";
    EXPECT_EQ(handler.count(), 3u);
}

// An idle receiver waits a long slice; stopping it interrupts the wait instead of sitting it out.
TEST(VoiceReceiverThread, StopInterruptsTheWait)
{
    auto* raw = new ACESocketIODevice;
    CSharedPtr<IInputOutputDevice> device(raw);
    ASSERT_EQ(raw->bind(CSocketAddress("127.0.0.1", 0)), ACESocketIODevice::eOk);
    SHandler handler;
    mmt::niti::CSocket peer;
    ASSERT_TRUE(peer.open(1, 2, 0));
    const CSocketAddress to("127.0.0.1", raw->localPort());
    // Device and handler are shared by the rounds, so the count adds up (1, 2, 3), and each new
    // thread must work on a device whose last wait was interrupted.
    for (size_t round = 0; round < 3; ++round) {
        ACEReceiverThread thread;
        ASSERT_TRUE(thread.start(device, &handler));
        // One datagram handled: the thread is then back in (or entering) its wait.
        peer.sendto(to, CByteBuffer(std::string(10, 'x')), true, false);
        ASSERT_TRUE(hfx::test::waitFor([&] { return handler.count() == round + 1; }));
        // A condition that is never true makes this a 50 ms pause, time for the thread to get from
        // handle() back into its wait.
        hfx::test::waitFor([] { return false; }, 50);
        const auto begun = std::chrono::steady_clock::now();
        thread.stop();
        // About 50 ms of the slice have passed when stop() is called, so sitting out the rest
        // would overrun half a slice.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(ACEReceiverThread::kWaitSliceMs / 2));
        EXPECT_FALSE(thread.isRunning());
    }
    // An interrupt with nothing to read ends the wait without data; a datagram still wins.
    raw->interruptWait();
    uint32_t timeout = 5000;
    EXPECT_FALSE(raw->waitForData(timeout));
    // waitForData() writes back the time left: above zero means interrupted, while a time-out
    // leaves 0.
    EXPECT_GT(timeout, 0u);
    peer.sendto(to, CByteBuffer(std::string(10, 'z')), true, false);
    raw->interruptWait();
    // Set anew because the wait before changed it. Datagram and interrupt are both pending now,
    // and the datagram must decide the result.
    timeout = 5000;
    EXPECT_TRUE(raw->waitForData(timeout));
}
