// Sender core -> loopback UDP -> receiver core with the real codec, pulled on a simulated clock of
// one 512-sample block per 11.61 ms.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <mmtniti/socket.h>

#include <hfxtest/voicecores.h>
#include <hfxtest/wait.h>

#include <voice/ACESocketIODevice.h>

using namespace mmt::ace;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;
using mmt::niti::CSocketAddress;
using mmt::niti::CTime;

namespace {

constexpr double kToneHz = 1000.0;
constexpr uint64_t kBlockUs = 11610; // 512 samples at 44.1 kHz

struct SDatagram {
    CByteBuffer bytes;
    CSocketAddress sender;
};

// Sends `blocks` blocks of a 1 kHz tone through a sender core to a receiving socket device and
// returns the datagrams as they arrived there.
std::vector<SDatagram> sendTone(ACESocketIODevice& receiver, size_t blocks)
{
    auto factory = hfx::test::voiceCodecFactory();
    EXPECT_FALSE(factory.isNull());
    auto config = hfx::test::voiceSenderConfig(*factory);
    EXPECT_FALSE(config.isNull());

    auto* sendDevice = new ACESocketIODevice;
    CSharedPtr<IOutputDevice> sendRef(sendDevice);
    EXPECT_EQ(sendDevice->openForSending(1), ACESocketIODevice::eOk);
    sendDevice->addDestination(CSocketAddress("127.0.0.1", receiver.localPort()));

    std::vector<SDatagram> got;
    {
        CAceSenderCore sender;
        sender.setOutboundStreamId(CStreamId::createOutbound("tone", 0x5eed, "d", "c"));
        sender.setOutputDevice(sendRef);
        sender.setCodecFactory(factory);
        EXPECT_TRUE(sender.setMediaConfig(config));
        EXPECT_TRUE(sender.start());

        const CTime t0 = CTime::s_systemTime();
        for (size_t i = 0; i < blocks; ++i) {
            EXPECT_TRUE(sender.pushAudioDataUnit(CTime::fromMicroseconds(t0.toMicroseconds() + i * kBlockUs),
                                                 hfx::test::stereoToneBlock(kToneHz, i * 512)));
            // Read as they come, so the socket's buffer never overflows.
            for (;;) {
                uint32_t timeout = 0;
                if (!receiver.waitForData(timeout))
                    break;
                SDatagram d;
                CTime at;
                CByteBufferDataUnit unit;
                if (receiver.read(at, unit, d.sender) && unit.byteBuffer(d.bytes))
                    got.push_back(d);
            }
        }
        // The encoder holds a frame or so back; wait until the worker has sent the rest.
        hfx::test::waitFor([&] {
            uint32_t timeout = 50;
            if (receiver.waitForData(timeout)) {
                SDatagram d;
                CTime at;
                CByteBufferDataUnit unit;
                if (receiver.read(at, unit, d.sender) && unit.byteBuffer(d.bytes))
                    got.push_back(d);
            }
            return got.size() + 2 >= blocks;
        });
        CAceSenderCore::SInfo info;
        EXPECT_TRUE(sender.info(info));
        EXPECT_EQ(info.streamSsrc, 0x5eedu);
        EXPECT_EQ(info.codec, "AAC-ELD 1ch 44100Hz 64kb/s");
        EXPECT_GE(info.rtpSent, got.size());
        EXPECT_EQ(info.rtpFailed, 0u);
        EXPECT_GT(info.bitrate, 30000u);
    }
    return got;
}

struct SReceiver {
    CSharedPtr<ICodecFactory> factory = hfx::test::voiceCodecFactory();
    CAceReceiverCore core;
    std::vector<int16_t> out;
    CTime now {1000, 0};

    SReceiver()
    {
        core.setInboundStreamId(CStreamId::createInbound("peer", "d", "c"));
        core.setCodecFactory(factory);
        EXPECT_TRUE(core.start(2, 44100, 16));
    }

    void push(const SDatagram& d, const CTime& at)
    {
        CByteBufferDataUnit unit;
        unit.setByteBuffer(d.bytes);
        EXPECT_TRUE(core.pushPacket(at, unit, d.sender));
    }

    void pull()
    {
        CAudioBuffer block;
        ASSERT_TRUE(core.popAudioDataUnit(now, 512, block));
        ASSERT_EQ(block.nofSamples(), 512u);
        ASSERT_EQ(block.channels(), 2u);
        hfx::test::appendLeft(block, out);
    }

    // Packet i arrives at its send slot plus 1 ms; one pull per slot.
    void play(const std::vector<SDatagram>& packets, const std::vector<bool>& lost)
    {
        const uint64_t start = now.toMicroseconds();
        for (size_t i = 0; i < packets.size() + 30; ++i) {
            now = CTime::fromMicroseconds(start + i * kBlockUs + 1000);
            if (i < packets.size() && !lost[i]) {
                push(packets[i], now);
            }
            now = CTime::fromMicroseconds(start + i * kBlockUs + 5000);
            pull();
        }
    }
};

// Frequency and level of the tone in the longest stretch after the start-up.
void expectTone(const std::vector<int16_t>& out, size_t from, const char* what, size_t length = 44100 / 2)
{
    ASSERT_GE(out.size(), from + length) << what;
    const double f = hfx::test::zeroCrossingFrequency(out, 44100.0, from, length);
    EXPECT_NEAR(f, kToneHz, 10.0) << what;
    EXPECT_GT(hfx::test::rms(out, from, length), 3000.0) << what;
}

} // namespace

TEST(VoiceLoop, ToneArrivesAtItsFrequencyAndLossIsConcealed)
{
    ACESocketIODevice receiveDevice;
    ASSERT_EQ(receiveDevice.bind(CSocketAddress("127.0.0.1", 0)), ACESocketIODevice::eOk);
    const std::vector<SDatagram> packets = sendTone(receiveDevice, 200);
    ASSERT_GE(packets.size(), 190u);

    struct SCase {
        const char* name;
        double loss;
    } cases[] = {{"no loss", 0.0}, {"10 % loss", 0.10}};
    for (const auto& c : cases) {
        SReceiver r;
        r.core.setPeerAddress(CSocketAddress("127.0.0.1", 0));
        std::mt19937 random(7);
        std::vector<bool> lost(packets.size());
        size_t lostCount = 0;
        for (size_t i = 10; i < lost.size(); ++i) {
            lost[i] = std::uniform_real_distribution<double>(0, 1)(random) < c.loss;
            lostCount += lost[i];
        }
        r.play(packets, lost);

        expectTone(r.out, 44100 / 2, c.name);
        CAceReceiverCore::SInfo info;
        ASSERT_TRUE(r.core.info(info));
        EXPECT_EQ(info.rtpReceived, packets.size() - lostCount) << c.name;
        EXPECT_EQ(info.streamSsrc, 0x5eedu) << c.name;
        EXPECT_EQ(info.codec.rfind("AAC-ELD", 0), 0u) << c.name;
        EXPECT_EQ(info.sampleRate, 44100u) << c.name;
        EXPECT_EQ(info.lateLosses, 0u) << c.name;
        if (c.loss > 0) {
            EXPECT_GE(info.concealedFrames, lostCount) << c.name;
            // Concealment keeps the tone going: no block of the steady part falls silent.
            for (size_t b = 44100 / 512; b + 1 < (packets.size() - 10); ++b)
                ASSERT_GT(hfx::test::rms(r.out, b * 512, 512), 500.0) << c.name << " block " << b;
        }
    }
}

TEST(VoiceLoop, AnotherSendersDatagramsAreIgnoredAlsoAcrossAReset)
{
    ACESocketIODevice receiveDevice;
    ASSERT_EQ(receiveDevice.bind(CSocketAddress("127.0.0.1", 0)), ACESocketIODevice::eOk);
    const std::vector<SDatagram> packets = sendTone(receiveDevice, 120);
    ASSERT_GE(packets.size(), 110u);

    // The intruder replays the stream's own datagrams, with another SSRC, from 127.0.0.2.
    mmt::niti::CSocket intruder;
    ASSERT_TRUE(intruder.open(1, 2, 0));
    ASSERT_TRUE(intruder.bind(CSocketAddress("127.0.0.2", 0)));
    ACESocketIODevice probe;
    ASSERT_EQ(probe.bind(CSocketAddress("127.0.0.1", 0)), ACESocketIODevice::eOk);
    std::vector<SDatagram> foreign;
    for (size_t i = 0; i < packets.size(); ++i) {
        CByteBuffer b = packets[i].bytes;
        b[8] ^= 0xFF; // SSRC
        ASSERT_EQ(intruder.sendto(CSocketAddress("127.0.0.1", probe.localPort()), b, true, false), b.size());
        uint32_t timeout = 5000;
        ASSERT_TRUE(probe.waitForData(timeout));
        SDatagram d;
        CTime at;
        CByteBufferDataUnit unit;
        ASSERT_TRUE(probe.read(at, unit, d.sender));
        unit.byteBuffer(d.bytes);
        foreign.push_back(d);
    }
    intruder.close();
    EXPECT_EQ(foreign[0].sender.hostText(), "127.0.0.2");

    SReceiver r;
    r.core.setPeerAddress(CSocketAddress("127.0.0.1", 0));
    // The intruder comes first; then both interleave. A voice receiver resets its core after 11
    // refusals in a row: the intruder's datagrams must not count, and a reset (here forced once
    // in the middle) must not hand the stream to the intruder.
    uint32_t refusalsInARow = 0;
    const uint64_t start = r.now.toMicroseconds();
    for (size_t i = 0; i < packets.size(); ++i) {
        r.now = CTime::fromMicroseconds(start + i * kBlockUs + 500);
        for (int k = 0; k < 12; ++k) {
            CByteBufferDataUnit unit;
            unit.setByteBuffer(foreign[i].bytes);
            if (r.core.pushPacket(r.now, unit, foreign[i].sender)) {
                refusalsInARow = 0;
            } else if (++refusalsInARow >= 11) {
                ADD_FAILURE() << "the intruder made the stream reset";
                refusalsInARow = 0;
            }
        }
        if (i == packets.size() / 2) {
            ASSERT_TRUE(r.core.reset());
        }
        r.now = CTime::fromMicroseconds(start + i * kBlockUs + 1000);
        r.push(packets[i], r.now);
        r.now = CTime::fromMicroseconds(start + i * kBlockUs + 5000);
        r.pull();
    }
    CAceReceiverCore::SInfo info;
    ASSERT_TRUE(r.core.info(info));
    EXPECT_EQ(info.streamSsrc, 0x5eedu);
    EXPECT_EQ(info.refusedSenders, 12u * packets.size());
    EXPECT_EQ(refusalsInARow, 0u);
    // Before and after the reset, what is heard is the sender's tone.
    expectTone(r.out, 44100 / 4, "before the reset", 44100 / 4);
    expectTone(r.out, (packets.size() / 2 + 20) * 512, "after the reset", 44100 / 4);
}
