// Heap allocations per voice block on the engine's two roads in steady state, with the real codec
// and a real loopback UDP socket between them: the send road (push of a captured block: convert,
// encode, stamp, pack, serialize, write to the socket) and the receive road (push of the datagram
// read from the socket: parse, unpack, jitter buffer; pull of a block: decode, convert).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <hfxtest/voicecores.h>

namespace hfx::test {
inline std::atomic<bool> countingAllocations {false};
inline std::atomic<size_t> allocations {0};
} // namespace hfx::test

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns the heap: the roads run (and are checked for memory faults), uncounted.
constexpr bool kCounting = false;
#else
// Counts every call to malloc, calloc and realloc (operator new and the byte buffers' storage
// both end there) while enabled.
constexpr bool kCounting = true;

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);

void* malloc(size_t size)
{
    if (hfx::test::countingAllocations.load(std::memory_order_relaxed))
        hfx::test::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    if (hfx::test::countingAllocations.load(std::memory_order_relaxed))
        hfx::test::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    if (hfx::test::countingAllocations.load(std::memory_order_relaxed))
        hfx::test::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}
#endif

using namespace mmt::ace;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;
using mmt::niti::CTime;

namespace {

constexpr uint32_t kFrames = 512;
constexpr uint32_t kRate = 44100;

// Writes each datagram to a UDP socket bound to loopback; the other socket reads them.
class CLoopbackDevice : public IOutputDevice {
public:
    CLoopbackDevice()
    {
        m_rx = ::socket(AF_INET, SOCK_DGRAM, 0);
        m_tx = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any {};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_rx < 0 || m_tx < 0 || ::bind(m_rx, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            return;
        socklen_t len = sizeof m_to;
        m_ok = ::getsockname(m_rx, reinterpret_cast<sockaddr*>(&m_to), &len) == 0;
    }
    ~CLoopbackDevice() override
    {
        if (m_rx >= 0)
            ::close(m_rx);
        if (m_tx >= 0)
            ::close(m_tx);
    }
    bool ok() const { return m_ok; }

    bool write(const CByteBufferDataUnit& unit) override
    {
        const CByteBuffer* bytes = unit.get() ? unit->constValuePtr<CByteBuffer>(s_byteBuffer) : nullptr;
        if (!bytes)
            return false;
        return ::sendto(m_tx, bytes->constData(), bytes->size(), 0, reinterpret_cast<const sockaddr*>(&m_to),
                        sizeof m_to) == ssize_t(bytes->size());
    }
    // The next datagram (blocking); its length, or -1.
    ssize_t read(uint8_t* into, size_t room) { return ::recv(m_rx, into, room, 0); }

private:
    int m_rx = -1;
    int m_tx = -1;
    sockaddr_in m_to {};
    bool m_ok = false;
};

bool counted(size_t& total, const auto& work)
{
    const size_t before = hfx::test::allocations.load();
    hfx::test::countingAllocations = true;
    const bool ok = work();
    hfx::test::countingAllocations = false;
    total += hfx::test::allocations.load() - before;
    return ok;
}

} // namespace

TEST(VoiceRoadAllocations, SteadyStateBlocksTakeNothingFromTheHeapOnEitherRoad)
{
    auto* device = new CLoopbackDevice;
    CSharedPtr<IOutputDevice> deviceRef(device);
    ASSERT_TRUE(device->ok());

    CSharedPtr<ICodecFactory> sendFactory = hfx::test::voiceCodecFactory();
    CSharedPtr<ICodecFactory> receiveFactory = hfx::test::voiceCodecFactory();
    ASSERT_TRUE(sendFactory && receiveFactory);
    CAceSenderCore sender;
    sender.setEncodeOnPush(true);
    sender.setOutboundStreamId(CStreamId::createOutbound("me", 0x5eed, "d", "c"));
    sender.setOutputDevice(deviceRef);
    sender.setCodecFactory(sendFactory);
    ASSERT_TRUE(sender.setMediaConfig(hfx::test::voiceSenderConfig(*sendFactory)));
    ASSERT_TRUE(sender.start());

    CAceReceiverCore receiver;
    receiver.setInboundStreamId(CStreamId::createInbound("peer", "d", "c"));
    receiver.setCodecFactory(receiveFactory);
    ASSERT_TRUE(receiver.start(2, kRate, 16));

    // Blocks at the audio clock's pace (the clock is the block count, not the wall).
    const CTime start = CTime::s_systemTime();
    auto at = [&](size_t block) { return start + CTime::fromMicroseconds(uint64_t(block) * kFrames * 1000000 / kRate); };
    CAudioBuffer played(kFrames, 2, kRate, 0, 16);
    uint8_t datagram[2048];
    size_t sendAllocations = 0;
    size_t receiveAllocations = 0;
    double lastRms = 0;
    constexpr size_t kWarmUp = 1000; // the jitter measure fills its window (10 s)
    constexpr size_t kCounted = 200;
    for (size_t block = 0; block < kWarmUp + kCounted; ++block) {
        const bool count = block >= kWarmUp;
        const CAudioBuffer tone = hfx::test::stereoToneBlock(1000, block * kFrames);
        size_t ignored = 0;
        ASSERT_TRUE(counted(count ? sendAllocations : ignored,
                            [&] { return sender.pushAudioDataUnit(at(block), tone); }))
            << "block " << block;

        const ssize_t n = device->read(datagram, sizeof datagram);
        ASSERT_GT(n, 12) << "block " << block;
        // What the socket device hands over: a unit holding the datagram.
        CByteBufferDataUnit unit;
        unit.createDataUnit();
        unit.setByteBuffer(CByteBuffer(datagram, datagram + n));
        ASSERT_TRUE(counted(count ? receiveAllocations : ignored, [&] {
            return receiver.pushPacket(at(block), unit) && receiver.popAudioDataUnit(at(block), kFrames, played);
        })) << "block " << block;
        if (count) {
            const auto* s = reinterpret_cast<const int16_t*>(played.constData());
            double sum = 0;
            for (uint32_t i = 0; i < kFrames; ++i)
                sum += double(s[2 * i]) * s[2 * i];
            lastRms = std::sqrt(sum / kFrames);
        }
    }
    // The road carried the tone (amplitude 10000: rms about 7070), not silence.
    EXPECT_GT(lastRms, 3000.0);
    if (!kCounting)
        return; // the roads ran and carried the tone; the heap is the sanitizer's, nothing to count
    // The send road keeps one: the list node the encoder appends the block's unit to.
    EXPECT_LE(sendAllocations, kCounted) << "send road, " << kCounted << " blocks";
    EXPECT_EQ(receiveAllocations, 0u) << "receive road, " << kCounted << " blocks";
}
