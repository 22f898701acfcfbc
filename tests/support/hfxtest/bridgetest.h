#pragma once
// Helpers of the voice bridge tests: null-device controllers, a plain UDP listener that counts what
// arrives, and the factory reset between tests.
#include <gtest/gtest.h>

#include <hfxtest/singletonreset.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <mmtniti/socket.h>
#include <platform/audio/nullbackend.h>

#include <voice/ACESocketIODevice.h>
#include <voice/HFXAceSender.h>
#include <voice/HFXAudioController.h>

namespace bridgetest {

using hfx::audio::NullBackend;

// A controller on a null device (stepped or real time) with a microphone source and an output
// sink that keeps the left channel.
struct SEndpoint {
    std::shared_ptr<HFXAudioController> controller;
    NullBackend* backend = nullptr;
    std::mutex mutex;
    std::vector<int16_t> left;

    explicit SEndpoint(NullBackend::Pace pace, NullBackend::Source source = nullptr, bool capture = false)
    {
        auto b = std::make_unique<NullBackend>(pace);
        backend = b.get();
        if (source)
            b->setSource(std::move(source));
        if (capture) {
            b->setSink([this](const int16_t* s, uint32_t frames, uint32_t channels) {
                std::lock_guard lock(mutex);
                for (uint32_t i = 0; i < frames; ++i)
                    left.push_back(s[i * channels]);
            });
        }
        controller = std::make_shared<HFXAudioController>(hfx::audio::interleavedStereo16(), true, true, std::move(b));
        EXPECT_TRUE(controller->start());
    }
    ~SEndpoint() { controller->stop(); }
    std::vector<int16_t> captured()
    {
        std::lock_guard lock(mutex);
        return left;
    }
};

// A bound loopback socket device that drains and counts datagrams.
struct SListener {
    mmt::ace::ACESocketIODevice device;
    SListener() { EXPECT_EQ(device.bind(mmt::niti::CSocketAddress("127.0.0.1", 0)), mmt::ace::ACESocketIODevice::eOk); }
    uint16_t port() const { return device.localPort(); }
    // Every datagram read so far, in order.
    std::vector<std::vector<uint8_t>> datagrams;
    // Reads what is there, waiting up to `waitMs` for the first.
    size_t drain(uint32_t waitMs)
    {
        size_t n = 0;
        for (;;) {
            uint32_t timeout = n == 0 ? waitMs : 0;
            if (!device.waitForData(timeout))
                return n;
            mmt::niti::CTime t;
            mmt::ace::CByteBufferDataUnit unit;
            mmt::niti::CSocketAddress from;
            device.read(t, unit, from);
            const mmt::niti::CByteBuffer& bytes = unit.byteBuffer();
            if (bytes.size() > 0)
                datagrams.emplace_back(bytes.data(), bytes.data() + bytes.size());
            ++n;
        }
    }
};

// Each test starts without controllers or shared sender, with the record flag on.
class CBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The shared sender goes before the controllers that send through it.
    void reset()
    {
        m_sender.again();
        HFXAudioControllerFactory::cleanup();
        HFXAudioControllerFactory::setBackendMaker(nullptr);
        HFXAudioControllerFactory::setGlobalRecordState(true);
    }

    hfx::test::SingletonReset m_sender{&HFXAceSender::resetSharedForTesting};
};

} // namespace bridgetest
