// The sender core with the real encoder and packer, writing into a recording device.
#include <gtest/gtest.h>

#include <vector>

#include <flui/rtppacket.h>

#include <hfxtest/logcapture.h>
#include <hfxtest/voicecores.h>
#include <hfxtest/wait.h>

using namespace mmt::ace;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;
using mmt::niti::CTime;

namespace {

// A sender core wired to the voice test codec and a recording device. Nothing runs until setUp()
// is called. The core is the last member, so its destructor joins the worker while the device and
// factory still exist; deviceRef owns the device, and the raw pointer is there for the tests to
// inspect it.
struct SSender {
    CSharedPtr<ICodecFactory> factory = hfx::test::voiceCodecFactory();
    CSharedSenderMediaConfig config = hfx::test::voiceSenderConfig(*factory);
    hfx::test::CRecordingOutputDevice* device = new hfx::test::CRecordingOutputDevice;
    CSharedPtr<IOutputDevice> deviceRef {device};
    CAceSenderCore core;

    // The factory has to come before the configuration, because setMediaConfig() refuses to work
    // without one, and start() requires all four parts. If the configuration is refused, start()
    // is not tried.
    bool setUp()
    {
        core.setOutboundStreamId(CStreamId::createOutbound("me", 0xabcdef01, "d", "c"));
        core.setOutputDevice(deviceRef);
        core.setCodecFactory(factory);
        return core.setMediaConfig(config) && core.start();
    }

    // Each block continues the tone where the previous one ended, at sample i * 512; a new call
    // begins at sample 0 again. A failed ASSERT leaves only this function, so the calling test
    // runs on.
    void push(size_t blocks)
    {
        for (size_t i = 0; i < blocks; ++i)
            ASSERT_TRUE(core.pushAudioDataUnit(CTime::s_systemTime(), hfx::test::stereoToneBlock(440, i * 512)));
    }
};

mmt::flui::CSmartRtpPacket parsed(const CByteBuffer& bytes)
{
    mmt::flui::CSmartRtpPacket p(new mmt::flui::CRtpPacket);
    mmt::niti::CSmartPtr<CByteBuffer> datagram(new CByteBuffer(bytes));
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value. After a failure the caller still gets a packet, only not a properly filled one.
    EXPECT_TRUE(p->parse(datagram));
    return p;
}

} // namespace

TEST(SenderCore, NumbersAndStampsConsecutivePackets)
{
    SSender s;
    ASSERT_TRUE(s.setUp());
    s.push(40);
    // The worker encodes on its own thread, so the test waits on the count and does not insist on
    // the last two packets.
    ASSERT_TRUE(hfx::test::waitFor([&] { return s.device->count() >= 38; }));
    // One snapshot for all comparisons below; the device may still receive packets meanwhile.
    const auto writes = s.device->writes();
    auto first = parsed(writes[0]);
    EXPECT_EQ(first->ssrc(), 0xabcdef01u);
    EXPECT_EQ(first->payloadType(), 122);
    for (size_t i = 1; i < writes.size(); ++i) {
        auto p = parsed(writes[i]);
        // The first number is taken as found, not assumed. The cast brings the sum back to 16
        // bits, so 65535 is followed by 0 here as it is in the packets.
        EXPECT_EQ(p->sequenceNumber(), uint16_t(first->sequenceNumber() + i)) << i; // wraps at 65535
        EXPECT_EQ(p->timestamp(), uint32_t(first->timestamp() + 512 * i)) << i;      // wraps at 2^32
    }
    // The worker may still send the last frames: compare once both counts agree.
    CAceSenderCore::SInfo info;
    EXPECT_TRUE(hfx::test::waitFor([&] { return s.core.info(info) && info.rtpSent == s.device->count(); }));
    EXPECT_GE(info.rtpSent, writes.size());
    EXPECT_EQ(info.streamSsrc, 0xabcdef01u);
    // One channel, although the pushed blocks are stereo.
    EXPECT_EQ(info.codec, "AAC-ELD 1ch 44100Hz 64kb/s");
}

TEST(SenderCore, RefusedWritesCountAsFailedNotSent)
{
    SSender s;
    // Set before setUp(), so that no packet can be accepted first.
    s.device->m_accept = false; // e.g. no destination
    ASSERT_TRUE(s.setUp());
    s.push(20);
    // The recording device counts refused writes as well, which is what makes this wait possible.
    ASSERT_TRUE(hfx::test::waitFor([&] { return s.device->count() >= 18; }));
    CAceSenderCore::SInfo info;
    ASSERT_TRUE(s.core.info(info));
    EXPECT_EQ(info.rtpSent, 0u);
    EXPECT_GE(info.rtpFailed, 18u);
}

TEST(SenderCore, MisuseIsRefusedWithItsMessage)
{
    hfx::test::CLogCapture logs({"acesendercore"}, 6);
    auto factory = hfx::test::voiceCodecFactory();
    auto config = hfx::test::voiceSenderConfig(*factory);
    ASSERT_FALSE(config.isNull());

    CAceSenderCore core;
    EXPECT_FALSE(core.pushAudioDataUnit(CTime::s_systemTime(), hfx::test::stereoToneBlock(440, 0)));
    EXPECT_TRUE(logs.has("sender core is not running, call CAceSenderCore::start()!"));
    CAceSenderCore::SInfo info;
    // A marker value: a refused info() must leave the caller's structure as it was.
    info.rtpSent = 77;
    EXPECT_FALSE(core.info(info));
    EXPECT_EQ(info.rtpSent, 77u);

    EXPECT_FALSE(core.setMediaConfig(config));
    EXPECT_TRUE(logs.has("call CAceSenderCore::setCodecFactory() before setMediaConfig()!"));
    core.setOutboundStreamId(CSharedStreamId());
    EXPECT_TRUE(logs.has("streamId must not be NULL!"));
    core.setCodecFactory(CSharedPtr<ICodecFactory>());
    EXPECT_TRUE(logs.has("codec factory must not be NULL!"));

    // start() names the first thing missing, in this order. Each step expects that message and
    // then supplies just that part, so the next start() gets one check further. The first and
    // third steps also show that the null stream id and null factory passed above were not
    // accepted.
    struct SStep {
        const char* missing;
        std::function<void()> supply;
    } steps[] = {
        {"call CAceSenderCore::setOutboundStreamId() before start()!",
         [&] { core.setOutboundStreamId(CStreamId::createOutbound("me", 1, "d", "c")); }},
        {"call CAceSenderCore::setOutputDevice() before start()!",
         [&] { core.setOutputDevice(CSharedPtr<IOutputDevice>(new hfx::test::CRecordingOutputDevice)); }},
        {"call CAceSenderCore::setCodecFactory() before start()!", [&] { core.setCodecFactory(factory); }},
        {"call CAceSenderCore::setMediaConfig() before start()!", [&] { EXPECT_TRUE(core.setMediaConfig(config)); }},
    };
    for (const auto& step : steps) {
        // Leaves only messages of the start() call that follows.
        logs.clear();
        EXPECT_FALSE(core.start()) << step.missing;
        EXPECT_TRUE(logs.has(step.missing)) << step.missing;
        step.supply();
    }
    // The null configuration is refused without displacing the good one from the last step, as the
    // successful start() below shows.
    EXPECT_FALSE(core.setMediaConfig(CSharedSenderMediaConfig()));
    EXPECT_TRUE(logs.has("specified mediaConfig is not initialized!"));

    ASSERT_TRUE(core.start());
    EXPECT_FALSE(core.start());
    EXPECT_TRUE(logs.has("called CAceSenderCore::start(), but it's already running!"));

    // The configuration in force again: the worker's next cycle switches nothing.
    logs.clear();
    EXPECT_TRUE(core.setMediaConfig(config));
    // setMediaConfig() returns before the worker has looked at the configuration, so the message
    // has to be waited for.
    EXPECT_TRUE(hfx::test::waitFor([&] { return logs.has("no need to switch the RTP packer"); }));
    EXPECT_TRUE(logs.has("no need to switch the audio encoder"));
    EXPECT_TRUE(core.info(info));
    EXPECT_EQ(info.codec, "AAC-ELD 1ch 44100Hz 64kb/s");
    // Destroying the running core (no audio pending) stops and joins its worker.
}

TEST(SenderCore, ANewClockRateRescalesTheRunningTimeStamp)
{
    SSender s;
    ASSERT_TRUE(s.setUp());
    s.push(20);
    ASSERT_TRUE(hfx::test::waitFor([&] { return s.device->count() >= 18; }));
    const size_t before = s.device->count();

    auto factory48 = hfx::test::voiceCodecFactory(2, 480, 48000);
    auto config48 = hfx::test::voiceSenderConfig(*factory48, "AAC-ELD 1ch 48000Hz 64kb/s");
    ASSERT_FALSE(config48.isNull());
    ASSERT_TRUE(s.core.setMediaConfig(config48)); // switched by the worker's next cycle
    s.push(30);                                    // 44.1 kHz audio, resampled for the new encoder
    // 30 blocks of 512 samples at 44.1 kHz last about 348 ms, which is roughly 34 packets of 480
    // samples at 48 kHz. Waiting for 25 leaves room for what the encoder or resampler holds back.
    ASSERT_TRUE(hfx::test::waitFor([&] { return s.device->count() >= before + 25; }));

    const auto writes = s.device->writes();
    std::vector<uint32_t> ts;
    for (const auto& w : writes)
        ts.push_back(parsed(w)->timestamp());
    size_t boundary = 0;
    for (size_t i = 1; i < ts.size(); ++i) {
        // Unsigned 32-bit subtraction gives the right step even where the timestamp wraps. The
        // first step other than 512 marks the first packet made with the new configuration.
        if (uint32_t(ts[i] - ts[i - 1]) != 512) {
            boundary = i;
            break;
        }
    }
    // Zero would mean that no switch was found, and ts[boundary - 1] below would be out of range.
    ASSERT_GT(boundary, 0u);
    // The timestamp the next packet would have had at the old rate. It is 64 bits wide because the
    // product with 48000 does not fit in 32.
    const uint64_t count = uint64_t(ts[boundary - 1]) + 512;
    // The running count is converted to the new clock and rounded to the nearest tick by adding
    // half the divisor: a count of 44100 becomes 48000, and 512 becomes 557 (from 557.28).
    EXPECT_EQ(ts[boundary], uint32_t((count * 48000 + 44100 / 2) / 44100));
    // From the switch on, each packet advances by the new frame length.
    for (size_t i = boundary + 1; i < ts.size(); ++i)
        EXPECT_EQ(uint32_t(ts[i] - ts[i - 1]), 480u) << i;
    CAceSenderCore::SInfo info;
    ASSERT_TRUE(s.core.info(info));
    EXPECT_EQ(info.codec, "AAC-ELD 1ch 48000Hz 64kb/s");
}

TEST(SenderCore, EncodingOnPushSendsEachBlockBeforeThePushReturns)
{
    SSender s;
    // Chosen before start(), like the rest of the setup.
    s.core.setEncodeOnPush(true);
    ASSERT_TRUE(s.setUp());
    for (size_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(s.core.pushAudioDataUnit(CTime::s_systemTime(), hfx::test::stereoToneBlock(440, i * 512)));
        // An exact count without any waiting: the packet must have reached the device by the time
        // the push returns, one for each block.
        ASSERT_EQ(s.device->count(), i + 1) << "block " << i;
    }
    const auto writes = s.device->writes();
    auto first = parsed(writes[0]);
    for (size_t i = 1; i < writes.size(); ++i) {
        auto p = parsed(writes[i]);
        EXPECT_EQ(p->sequenceNumber(), uint16_t(first->sequenceNumber() + i)) << i;
        EXPECT_EQ(p->timestamp(), uint32_t(first->timestamp() + 512 * i)) << i;
    }
    CAceSenderCore::SInfo info;
    ASSERT_TRUE(s.core.info(info));
    EXPECT_EQ(info.rtpSent, 20u);
    // No audio is left behind in the core after the last push.
    EXPECT_EQ(info.bufferedTimeMs, 0u);
}

// A device that keeps the units it was given (as a queueing device would): each unit keeps its own
// datagram, untouched by the blocks pushed after it.
TEST(SenderCore, UnitsKeptByTheDeviceKeepTheirOwnDatagrams)
{
    // Holds on to the units instead of consuming them. If the core reused a datagram that is still
    // held, an early unit would show the numbers of a later block.
    class CKeepingDevice : public IOutputDevice {
    public:
        bool write(const CByteBufferDataUnit& unit) override
        {
            kept.push_back(unit);
            return true;
        }
        std::vector<CByteBufferDataUnit> kept;
    };
    SSender s;
    auto* device = new CKeepingDevice;
    CSharedPtr<IOutputDevice> deviceRef(device);
    s.core.setEncodeOnPush(true);
    // The same order as SSender::setUp(), which is not used here because it would install the
    // recording device.
    s.core.setOutboundStreamId(CStreamId::createOutbound("me", 0xabcdef01, "d", "c"));
    s.core.setOutputDevice(deviceRef);
    s.core.setCodecFactory(s.factory);
    ASSERT_TRUE(s.core.setMediaConfig(s.config) && s.core.start());
    for (size_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(s.core.pushAudioDataUnit(CTime::s_systemTime(), hfx::test::stereoToneBlock(440, i * 512)));
        // Gives back the odd blocks and keeps the even ones, so the core meets released and held
        // units in turn.
        if (i % 2 == 1)
            device->kept.pop_back(); // every other unit comes back at once
    }
    ASSERT_EQ(device->kept.size(), 10u);
    CByteBuffer bytes;
    ASSERT_TRUE(device->kept[0].byteBuffer(bytes));
    auto first = parsed(bytes);
    for (size_t i = 1; i < device->kept.size(); ++i) {
        ASSERT_TRUE(device->kept[i].byteBuffer(bytes));
        auto p = parsed(bytes);
        // Entry i is block 2 * i, so neighbours are two numbers and 1024 samples apart: entry 3 is
        // block 6, with number + 6 and timestamp + 3072.
        EXPECT_EQ(p->sequenceNumber(), uint16_t(first->sequenceNumber() + 2 * i)) << i;
        EXPECT_EQ(p->timestamp(), uint32_t(first->timestamp() + 1024 * i)) << i;
    }
}
