// The receiver core with the real depacker, jitter buffer and decoder, fed datagrams that a
// sender core made, on a simulated clock.
#include <gtest/gtest.h>

#include <vector>

#include <flui/rtppacket.h>

#include <hfxtest/logcapture.h>
#include <hfxtest/voicecores.h>

using namespace mmt::ace;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;
using mmt::niti::CSocketAddress;
using mmt::niti::CTime;

namespace {

constexpr uint64_t kBlockUs = 11610;

const std::vector<CByteBuffer>& tonePackets()
{
    static const std::vector<CByteBuffer> packets = hfx::test::encodedTone(150);
    return packets;
}

const std::vector<CByteBuffer>& silentPackets()
{
    static const std::vector<CByteBuffer> packets = hfx::test::encodedTone(30, 1000.0, 0.0);
    return packets;
}

CByteBufferDataUnit unitOf(const CByteBuffer& bytes)
{
    CByteBufferDataUnit unit;
    unit.setByteBuffer(bytes);
    return unit;
}

struct SReceiver {
    CAceReceiverCore core;
    CTime now {2000, 0};
    std::vector<int16_t> out;

    bool setUp()
    {
        core.setInboundStreamId(CStreamId::createInbound("peer", "d", "c"));
        core.setCodecFactory(hfx::test::voiceCodecFactory());
        return core.start(2, 44100, 16);
    }
    bool push(const CByteBuffer& bytes) { return core.pushPacket(now, unitOf(bytes)); }
    void step() { now = CTime::fromMicroseconds(now.toMicroseconds() + kBlockUs); }
    CAudioBuffer pull()
    {
        CAudioBuffer block;
        EXPECT_TRUE(core.popAudioDataUnit(now, 512, block));
        hfx::test::appendLeft(block, out);
        return block;
    }
    // Each packet pushed in its slot (unless skipped) and one pull per slot.
    void play(const std::vector<CByteBuffer>& packets, size_t skipEvery = 0)
    {
        for (size_t i = 0; i < packets.size(); ++i) {
            if (skipEvery == 0 || i % skipEvery != skipEvery - 1)
                push(packets[i]);
            pull();
            step();
        }
    }
    CAceReceiverCore::SInfo stats()
    {
        CAceReceiverCore::SInfo i;
        EXPECT_TRUE(core.info(i));
        return i;
    }
};

bool allZero(const CAudioBuffer& b)
{
    const uint8_t* p = b.constData();
    for (uint32_t i = 0; i < b.byteSize(); ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

} // namespace

TEST(ReceiverCore, RefusesEverythingBeforeStart)
{
    hfx::test::CLogCapture logs({"acereceivercore"}, 6);
    CAceReceiverCore core;
    CAudioBuffer out(7, 1, 8000, 0, 16);
    EXPECT_FALSE(core.popAudioDataUnit(CTime(1, 0), 512, out));
    EXPECT_EQ(out.nofSamples(), 7u); // untouched
    EXPECT_FALSE(core.pushPacket(CTime(1, 0), unitOf(tonePackets().at(0))));
    EXPECT_FALSE(core.reset());
    CAceReceiverCore::SInfo info;
    EXPECT_FALSE(core.info(info));
    EXPECT_TRUE(logs.has("receiver core is not running, call CAceReceiverCore::start()!"));
}

TEST(ReceiverCore, StartChecksFormatAndLinks)
{
    hfx::test::CLogCapture logs({"acereceivercore"}, 6);
    struct SCase {
        uint32_t channels, rate;
        bool streamId, factory, ok;
        const char* message;
    } cases[] = {
        {3, 44100, true, true, false, "unsupported number of output channels: 3, must be between 1 and 2"},
        {0, 44100, true, true, false, "unsupported number of output channels: 0"},
        {2, 7999, true, true, false, "unsupported output sample rate: 7999, must be between 8000 and 48000"},
        {2, 48001, true, true, false, "unsupported output sample rate: 48001"},
        {1, 8000, true, true, true, nullptr},
        {2, 48000, true, true, true, nullptr},
        {2, 44100, false, true, false, "call CAceReceiverCore::setInboundStreamId() before start()!"},
        {2, 44100, true, false, false, "call CAceReceiverCore::setCodecFactory() before start()!"},
    };
    for (const auto& c : cases) {
        logs.clear();
        CAceReceiverCore core; // no output device: not needed
        if (c.streamId)
            core.setInboundStreamId(CStreamId::createInbound("peer", "d", "c"));
        if (c.factory)
            core.setCodecFactory(hfx::test::voiceCodecFactory());
        EXPECT_EQ(core.start(c.channels, c.rate, 16), c.ok) << c.channels << " " << c.rate;
        if (c.message) {
            EXPECT_TRUE(logs.has(c.message)) << c.message;
        } else {
            EXPECT_FALSE(core.start(c.channels, c.rate, 16));
            EXPECT_TRUE(logs.has("called CAceReceiverCore::start(), but it's already running!"));
        }
    }
}

TEST(ReceiverCore, PushSideTellsRtcpFromRtpAndLatchesOneStream)
{
    SReceiver r;
    ASSERT_TRUE(r.setUp());
    const auto& packets = tonePackets();
    ASSERT_GE(packets.size(), 100u);

    struct SCase {
        std::vector<uint8_t> bytes;
        bool result;
    } odd[] = {
        {{}, false},
        {{0x80}, false},
        {{0x80, 200, 0, 1, 0, 0, 0, 1}, true}, // RTCP: dropped as handled
        {{0x80, 206, 0, 0}, true},
        {{0x80, 199}, false}, // parsed as RTP: too short
        {{0x80, 207, 0, 1}, false},
    };
    for (const auto& c : odd) {
        CByteBuffer b;
        for (uint8_t v : c.bytes)
            b.appendByte(v);
        EXPECT_EQ(r.push(b), c.result) << c.bytes.size();
    }
    EXPECT_EQ(r.stats().rtpReceived, 0u);

    ASSERT_TRUE(r.push(packets[0]));
    auto info = r.stats();
    EXPECT_EQ(info.rtpReceived, 1u);
    EXPECT_EQ(info.streamSsrc, 0x1234u);
    EXPECT_EQ(info.payloadTypeId, 122u);

    // Another SSRC is refused and not counted.
    CByteBuffer other = packets[1];
    other[11] ^= 0x01;
    EXPECT_FALSE(r.push(other));
    EXPECT_EQ(r.stats().rtpReceived, 1u);

    // A payload type without a depacker: refused, but already counted.
    CByteBuffer unknownType = packets[1];
    unknownType[1] = 99;
    EXPECT_FALSE(r.push(unknownType));
    EXPECT_EQ(r.stats().rtpReceived, 2u);

    // After a reset a new SSRC is latched.
    ASSERT_TRUE(r.core.reset());
    EXPECT_TRUE(r.push(other));
    EXPECT_EQ(r.stats().streamSsrc, 0x1235u);
}

TEST(ReceiverCore, PeerAddressDecidesWhoseDatagramsCount)
{
    SReceiver r;
    ASSERT_TRUE(r.setUp());
    const auto& packets = tonePackets();
    const CSocketAddress peer("10.0.0.5", 40000), stranger("10.0.0.6", 40000);

    // Without a peer address the first sender is latched with the stream.
    EXPECT_TRUE(r.core.pushPacket(r.now, unitOf(packets[0]), peer));
    EXPECT_TRUE(r.core.pushPacket(r.now, unitOf(packets[1]), stranger));
    auto info = r.stats();
    EXPECT_EQ(info.rtpReceived, 1u);
    EXPECT_EQ(info.refusedSenders, 1u);

    // With a peer address (any port) only that host counts, also without a sender, and across resets.
    r.core.setPeerAddress(CSocketAddress("10.0.0.5", 0));
    ASSERT_TRUE(r.core.reset());
    EXPECT_TRUE(r.core.pushPacket(r.now, unitOf(packets[2]), stranger));
    // A stranger's runt is the stranger's too: no refusal that counts towards a reset of the stream.
    for (const CByteBuffer& runt : {CByteBuffer(), CByteBuffer(uint32_t(1))})
        EXPECT_TRUE(r.core.pushPacket(r.now, unitOf(runt), stranger)) << runt.size();
    EXPECT_TRUE(r.core.pushPacket(r.now, unitOf(packets[3])));
    EXPECT_EQ(r.stats().rtpReceived, 0u);
    EXPECT_TRUE(r.core.pushPacket(r.now, unitOf(packets[4]), CSocketAddress("10.0.0.5", 41000)));
    info = r.stats();
    EXPECT_EQ(info.rtpReceived, 1u);
    EXPECT_EQ(info.refusedSenders, 5u);
}

TEST(ReceiverCore, PullSideDecodesConcealsAndMutesTheStart)
{
    SReceiver r;
    ASSERT_TRUE(r.setUp());

    // Running without packets: silence in the output format, nothing decoded.
    CAudioBuffer first = r.pull();
    EXPECT_EQ(first.nofSamples(), 512u);
    EXPECT_EQ(first.channels(), 2u);
    EXPECT_EQ(first.sampleRate(), 44100u);
    EXPECT_TRUE(allZero(first));
    auto info = r.stats();
    EXPECT_TRUE(info.codec.empty());
    EXPECT_EQ(info.frameSize, 0u);

    // A silent stream stays muted.
    r.out.clear();
    r.play(silentPackets());
    info = r.stats();
    EXPECT_GT(info.decodedFrames, 20u);
    EXPECT_EQ(hfx::test::rms(r.out, 0, r.out.size()), 0.0);
    EXPECT_EQ(info.codec, "AAC-ELD 1ch 44100Hz");
    EXPECT_EQ(info.frameSize, 512u);
    EXPECT_EQ(int(info.audioObjectType), int(CAudioObjectType::AacEld));

    // A reset arms the mute again; a tone is released once it is loud, every 5th unit concealed.
    ASSERT_TRUE(r.core.reset());
    r.out.clear();
    r.play(tonePackets(), 5);
    info = r.stats();
    EXPECT_GT(info.concealedFrames, 20u);
    EXPECT_GT(info.missingUnits, 20u);
    EXPECT_EQ(info.lateLosses, 0u);
    EXPECT_EQ(hfx::test::rms(r.out, 0, 256), 0.0); // the decoder's start is muted
    EXPECT_GT(hfx::test::rms(r.out, r.out.size() / 2, r.out.size() / 4), 3000.0);
}

TEST(ReceiverCore, StatisticsOfAScriptedTrace)
{
    SReceiver r;
    ASSERT_TRUE(r.setUp());
    const auto& packets = tonePackets();
    ASSERT_GE(packets.size(), 100u);
    // Arrivals a few seconds back, so that the bit-rate window (5 s, read at the current time)
    // still holds them: 100 packets one slot apart, every 10th lost.
    r.now = CTime::fromMicroseconds(CTime::s_systemTime().toMicroseconds() - 3000000);
    uint64_t bits = 0;
    size_t received = 0;
    uint64_t firstUs = 0, lastUs = 0;
    for (size_t i = 0; i < 100; ++i) {
        if (i % 10 != 9) {
            ASSERT_TRUE(r.push(packets[i]));
            const CByteBuffer& d = packets[i];
            bits += uint64_t(d.size() - 12 - 4 - d[13]) * 8; // header, config id, ASC, AU length
            if (received++ == 0)
                firstUs = r.now.toMicroseconds();
            lastUs = r.now.toMicroseconds();
        }
        r.pull();
        r.step();
    }
    for (int i = 0; i < 30; ++i) {
        r.pull();
        r.step();
    }
    const auto info = r.stats();
    EXPECT_EQ(info.rtpReceived, received);
    EXPECT_EQ(info.bitrate, uint32_t(bits * 1000000 / (lastUs - firstUs)));
    EXPECT_EQ(info.missingUnits, 9u); // 9, 19, ..., 89 (99 is not known to be missing)
    EXPECT_EQ(info.lateLosses, 0u);
    EXPECT_EQ(info.decodedFrames, received);
    EXPECT_GE(info.concealedFrames, 9u);
    EXPECT_LE(info.networkJitterMs, 1u); // regular arrivals
    EXPECT_EQ(info.bufferedUnits, 0u);
}

TEST(ReceiverCore, NewCodecMidStreamCrossfadesIntoTheNewDecoder)
{
    // The sender switches from 44.1 kHz / 512 to 48 kHz / 480 with the same SSRC; the receiver
    // keeps its output format and fades from the old decoder's concealment into the new stream.
    auto factory48 = hfx::test::voiceCodecFactory(2, 480, 48000);
    ASSERT_FALSE(factory48.isNull());
    CSenderMediaConfigList list;
    factory48->getSenderMediaConfigs(list);
    std::string offered;
    for (const auto& c : list)
        offered += c->audioEncoderUiConfigStr() + "; ";
    ASSERT_FALSE(hfx::test::voiceSenderConfig(*factory48, "AAC-ELD 1ch 48000Hz 64kb/s").isNull()) << offered;
    const auto second = hfx::test::encodedTone(80, 1000.0, 10000.0, 0x1234, 480, 48000, "AAC-ELD 1ch 48000Hz 64kb/s");
    ASSERT_GE(second.size(), 60u);

    SReceiver r;
    ASSERT_TRUE(r.setUp());
    const auto& first = tonePackets();
    // Sequence numbers of the second stream follow the first one's.
    mmt::flui::CRtpPacket last;
    EXPECT_TRUE(last.parse(mmt::niti::CSmartPtr<CByteBuffer>(new CByteBuffer(first[59]))));
    std::vector<CByteBuffer> stream(first.begin(), first.begin() + 60);
    for (size_t i = 0; i < second.size(); ++i) {
        CByteBuffer b = second[i];
        const uint16_t seq = uint16_t(last.sequenceNumber() + 1 + i);
        b[2] = uint8_t(seq >> 8);
        b[3] = uint8_t(seq);
        // The time stamp goes on at the new clock rate, rescaled as a sender core does.
        const uint64_t next44 = uint64_t(last.timestamp()) + 512;
        const uint32_t ts = uint32_t((next44 * 48000 + 44100 / 2) / 44100) + uint32_t(i) * 480;
        b[4] = uint8_t(ts >> 24);
        b[5] = uint8_t(ts >> 16);
        b[6] = uint8_t(ts >> 8);
        b[7] = uint8_t(ts);
        stream.push_back(b);
    }
    // Each packet arrives when its audio is due: 11.61 ms apart, then 10 ms apart.
    std::vector<uint64_t> arrivalUs;
    for (size_t i = 0; i < stream.size(); ++i)
        arrivalUs.push_back(i < 60 ? i * kBlockUs : 60 * kBlockUs + (i - 60) * 10000);
    const uint64_t start = r.now.toMicroseconds();
    size_t next = 0;
    for (uint64_t t = 0; t < arrivalUs.back() + 20 * kBlockUs; t += kBlockUs) {
        for (; next < stream.size() && arrivalUs[next] <= t; ++next) {
            r.now = CTime::fromMicroseconds(start + arrivalUs[next]);
            r.push(stream[next]);
        }
        r.now = CTime::fromMicroseconds(start + t);
        r.pull();
    }
    const auto info = r.stats();
    EXPECT_EQ(info.sampleRate, 48000u);
    EXPECT_EQ(info.frameSize, 480u);
    EXPECT_EQ(info.codec, "AAC-ELD 1ch 48000Hz");
    // The tone goes on at 1 kHz at the output rate after the switch.
    const size_t after = 70 * 512;
    ASSERT_GT(r.out.size(), after + 44100 / 4);
    EXPECT_NEAR(hfx::test::zeroCrossingFrequency(r.out, 44100.0, after, 44100 / 4), 1000.0, 10.0);
    EXPECT_GT(hfx::test::rms(r.out, after, 44100 / 4), 3000.0);
}
