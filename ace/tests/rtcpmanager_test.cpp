// The RTCP manager, driven by a test clock and explicit timer rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <flui/rtcppacket.h>
#include <flui/rtppacket.h>

#include <ace/ace_rtcpmanager.h>
#include <ace/ace_streamid.h>

#include <hfxtest/logcapture.h>
#include <hfxtest/wait.h>

using namespace mmt::ace;
using mmt::flui::CNtpTime;
using mmt::flui::CRtcpCompoundPacket;
using mmt::flui::CRtcpPacketAPP;
using mmt::flui::CRtcpPacketList;
using mmt::flui::CRtcpPacketRR;
using mmt::flui::CRtcpPacketSDES;
using mmt::flui::CRtcpPacketSR;
using mmt::flui::CRtcpReportBlock;
using mmt::flui::CSmartRtcpPacket;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;
using mmt::niti::CTime;

namespace {

// The two ends of the session. The local SSRC goes into the outbound stream id, the remote one
// into the inbound id and, by default, into each packet that rtp() builds, so a test picks its
// sender just by choosing one of them.
constexpr uint32_t kLocalSsrc = 0x11111111;
constexpr uint32_t kRemoteSsrc = 0x22222222;

// Records what is written.
class CRecordingDevice : public IOutputDevice {
public:
    // Keeps a copy of the bytes before answering, so a refused write is recorded too. The tick
    // test relies on this: with m_accept false it still finds the report in m_writes.
    bool write(const CByteBufferDataUnit& unit) override
    {
        CByteBuffer b;
        unit.byteBuffer(b);
        m_writes.push_back(b);
        return m_accept;
    }
    std::vector<CByteBuffer> m_writes;
    bool m_accept = true;
};

// Counts the manager's callbacks. The counters are atomic because the last test lets the manager's
// own timer thread raise them while the test thread polls.
class CCountingHandler : public CRtcpHandler {
public:
    void onRtcpReceived() override { ++received; }
    void onReportBuilt() override { ++built; }
    void onSsrcCollision() override { ++collisions; }
    std::atomic<int> received {0}, built {0}, collisions {0};
};

// A manager with both stream ids, a device, a handler and a hand-driven clock. The manager is
// declared last, so it is destroyed first, while the clock, device and handler it refers to still
// exist.
struct SFixture {
    CTime now {100000, 0};
    // The raw pointer only gives tests access to m_writes and m_accept; deviceRef holds the
    // ownership. It keeps the recorder alive even after a test replaces the manager's device with
    // a null one.
    CRecordingDevice* device = new CRecordingDevice;
    CSharedPtr<IOutputDevice> deviceRef {device};
    CCountingHandler handler;
    CRtcpManager manager;

    // The clock callback captures this and reads now at each call, so assigning to now moves the
    // manager's time at once. For the same reason a fixture must not be copied or moved: the
    // callback would go on reading the old object.
    explicit SFixture(std::list<std::pair<uint8_t, std::string>> items = {})
        : manager(config(std::move(items)), CSharedMonitorCore(), [this] { return now; })
    {
        manager.setIoDevice(deviceRef);
        manager.setLocalStreamId(CStreamId::createOutbound("me", kLocalSsrc, "d", "c"));
        auto remote = CStreamId::createInbound("peer", "d", "c");
        // The inbound id is created without an SSRC. Setting it here tells the manager whom to
        // expect, but it does not bind yet: isBound() stays false until a report arrives.
        remote->setSsrc(kRemoteSsrc);
        manager.setRemoteStreamId(remote);
        manager.addRtcpHandler(&handler);
    }
    ~SFixture() { manager.removeRtcpHandler(&handler); }

    static CRtcpManager::SConfig config(std::list<std::pair<uint8_t, std::string>> items)
    {
        CRtcpManager::SConfig c;
        // Converts RTP timestamps to time for the jitter measure: 512 samples are 512 / 44100 s,
        // about 11.61 ms.
        c.clockRate = 44100;
        c.intervalMs = 1000;
        // Without a timer thread a round happens only when a test calls onTimerTick(), so what
        // falls into one interval is exact.
        c.startTimer = false;
        c.sdesItems = std::move(items);
        return c;
    }

    // Moves the clock only. No timer round runs and nothing times out until onTimerTick() is
    // called.
    void advanceMs(uint64_t ms) { now = CTime::fromMicroseconds(now.toMicroseconds() + ms * 1000); }

    // The arrival time is whatever now holds, so tests shape the transit time by moving the clock
    // between calls. Tests that look only at counting can leave ts at 0.
    void rtp(uint16_t seq, uint32_t ts, uint32_t ssrc = kRemoteSsrc)
    {
        mmt::flui::CSmartRtpPacket p(new mmt::flui::CRtpPacket);
        p->setSequenceNumber(seq);
        p->setTimestamp(ts);
        p->setSsrc(ssrc);
        p->setPayloadType(122);
        manager.onReceiveRtp(p, now);
    }

    // Delivers the packets as one datagram arriving now and returns the manager's verdict on it.
    // Sets that the compound class refuses are still sent, because the manager's own refusal has
    // to be tested as well.
    bool rtcp(const CRtcpPacketList& packets)
    {
        CRtcpCompoundPacket compound;
        CByteBuffer bytes;
        if (!compound.setPacketList(packets)) {
            // a compound that does not start with a report: pack the packets by hand
            for (const auto& p : packets) {
                CByteBuffer one;
                p->serialize(one);
                bytes.append(one);
            }
        } else {
            EXPECT_TRUE(compound.pack(bytes));
        }
        return manager.onReceiveRtcp(CSharedPtr<CByteBuffer>(new CByteBuffer(bytes)), now);
    }
};

// The default time (5, 6) is easy to recognise when lastSrTime() is read back.
CSmartRtcpPacket senderReport(uint32_t ssrc, CNtpTime ntp = CNtpTime(5, 6))
{
    auto* sr = new CRtcpPacketSR;
    sr->setSsrc(ssrc);
    sr->setNtpTimestamp(ntp);
    return CSmartRtcpPacket(sr);
}

// Builds an RR from ssrc with one block about aboutSsrc. lsr and dlsr are in units of 1/65536 s,
// so 0x8000 is half a second.
CSmartRtcpPacket receiverReport(uint32_t ssrc, uint32_t aboutSsrc, uint32_t lsr, uint32_t dlsr)
{
    auto* rr = new CRtcpPacketRR;
    rr->setSsrc(ssrc);
    mmt::niti::CSmartPtr<CRtcpReportBlock> block(new CRtcpReportBlock);
    block->setSsrc(aboutSsrc);
    block->setLastSr(lsr);
    block->setDelaySinceLastSr(dlsr);
    // In 1/256 units, so 64 means a quarter lost. A value other than zero lets the round trip test
    // see that the block was really taken over.
    block->setFractionLost(64);
    mmt::flui::CRtcpReportBlockMap blocks;
    // The map key repeats the SSRC inside the block; both must name the same source.
    blocks[aboutSsrc] = block;
    rr->setReportBlocks(blocks);
    return CSmartRtcpPacket(rr);
}

CSmartRtcpPacket sdes(uint32_t ssrc)
{
    auto* p = new CRtcpPacketSDES;
    mmt::niti::CSmartPtr<CRtcpPacketSDES::_sChunk> chunk(new CRtcpPacketSDES::_sChunk);
    chunk->ssrc = ssrc;
    mmt::niti::CSmartPtr<CRtcpPacketSDES::_sItem> item(new CRtcpPacketSDES::_sItem);
    // Type 1 is CNAME in the RTCP standard.
    item->type = 1;
    item->text = CByteBuffer(std::string("peer"));
    chunk->items.push_back(item);
    p->setChunks({chunk});
    return CSmartRtcpPacket(p);
}

// RTCP gives an APP packet a name of four characters and data in whole 32-bit words, so callers
// pass names such as "SRTS" and data sizes divisible by four.
CSmartRtcpPacket app(uint32_t ssrc, const char* name, std::vector<uint8_t> data)
{
    auto* p = new CRtcpPacketAPP;
    p->setSsrc(ssrc);
    p->setName(CByteBuffer(std::string(name)));
    CByteBuffer d;
    for (uint8_t b : data)
        d.appendByte(b);
    p->setData(d);
    return CSmartRtcpPacket(p);
}

// The RR block of a packed report, or false.
bool reportBlockOf(const CByteBuffer& report, CRtcpReportBlock& out)
{
    CRtcpCompoundPacket compound;
    if (!compound.unpack(report))
        return false;
    for (const auto& p : compound.packetList()) {
        if (auto* rr = dynamic_cast<const CRtcpPacketRR*>(p.get())) {
            // An RR may carry no block at all, in which case begin() must not be dereferenced.
            if (rr->reportBlocks().empty())
                return false;
            // The fixture has a single remote source, so the first block is the one wanted.
            const auto& b = *rr->reportBlocks().begin()->second;
            // Copied field by field because the block belongs to the compound, which goes away on
            // return.
            out.setSsrc(b.ssrc());
            out.setFractionLost(b.fractionLost());
            out.setCumulativeLost(b.cumulativeLost());
            out.setExtendedHighestSeqNo(b.extendedHighestSeqNo());
            out.setJitter(b.jitter());
            out.setLastSr(b.lastSr());
            out.setDelaySinceLastSr(b.delaySinceLastSr());
            return true;
        }
    }
    // Reached for a compound without an RR, such as the SR and APP pair of a sender that receives
    // nothing.
    return false;
}

} // namespace

TEST(RtcpManager, SequenceNumbersOfReceivedPackets)
{
    hfx::test::CLogCapture logs;
    SFixture f;
    f.rtp(100, 0);
    auto s = f.manager.sourceState();
    EXPECT_EQ(s.baseSeq, 100);
    EXPECT_EQ(s.maxSeq, 100);
    EXPECT_EQ(s.received, 1u);
    f.rtp(101, 512);
    s = f.manager.sourceState();
    EXPECT_EQ(s.received, 2u);
    EXPECT_EQ(s.maxSeq, 101);

    f.rtp(101 + 3000, 1024); // too far ahead: ignored
    // The jump from 101 to 3101 is exactly 3000, so a step of that size is already refused. The
    // expected number in the message is the highest one plus 1.
    EXPECT_TRUE(logs.has("ignore RTP packet with wrong sequence number 3101, 102 expected"));
    EXPECT_EQ(f.manager.sourceState().received, 2u);
    f.rtp(51, 1024); // late: counted, the highest stays
    s = f.manager.sourceState();
    EXPECT_EQ(s.received, 3u);
    EXPECT_EQ(s.maxSeq, 101);

    // Forgets the base and highest number; otherwise 65535 would be judged against 101.
    f.manager.reset();
    f.rtp(65535, 0);
    f.rtp(0, 512);
    s = f.manager.sourceState();
    // Stepping from 65535 to 0 adds one cycle of 65536 and leaves maxSeq at 0, so their sum, the
    // extended number, goes from 65535 to 65536 without a break.
    EXPECT_EQ(s.cycles, 65536u);
    EXPECT_EQ(s.cycles + s.maxSeq, 65536u);

    f.rtp(1, 1024, kLocalSsrc); // our own SSRC from the peer
    EXPECT_EQ(f.handler.collisions, 1);
}

TEST(RtcpManager, InterarrivalJitterFollowsTheTransitDifferences)
{
    SFixture f;
    // 512 samples (11609.977 us) per packet, arriving every 11610 us: no jitter.
    for (uint16_t i = 0; i < 20; ++i) {
        f.rtp(i, uint32_t(i) * 512);
        // Runs after the last packet too, so when the loop ends the clock already stands at the
        // moment packet 20 is due. The 16000 us added below are therefore pure lateness.
        f.now = CTime::fromMicroseconds(f.now.toMicroseconds() + 11610);
    }
    // The clock step and the packet length differ by about 0.02 us, so only rounding may remain.
    EXPECT_LE(f.manager.sourceState().jitterUs, 2);
    // One packet 16 ms late: |D| = 16000 moves the estimate by about 1/16 of it.
    f.now = CTime::fromMicroseconds(f.now.toMicroseconds() + 16000);
    f.rtp(20, 20 * 512);
    // The estimate moves by (|D| - J) / 16. With J near 0 that is 16000 / 16 = 1000 us; the margin
    // of 5 covers the small remainder from the loop.
    EXPECT_NEAR(f.manager.sourceState().jitterUs, 1000, 5);
}

TEST(RtcpManager, ReceiverReportBlockPerInterval)
{
    SFixture f;
    // Ten numbers in a row, 100 to 109: ten expected, ten received, nothing lost.
    for (uint16_t s = 100; s <= 109; ++s)
        f.rtp(s, 0);
    f.advanceMs(10);
    f.manager.onTimerTick();
    CRtcpReportBlock block;
    ASSERT_TRUE(reportBlockOf(f.manager.reportBuffer(), block));
    EXPECT_EQ(block.ssrc(), kRemoteSsrc);
    EXPECT_EQ(block.fractionLost(), 0);
    EXPECT_EQ(block.cumulativeLost(), 0);
    EXPECT_EQ(block.extendedHighestSeqNo(), 109u);
    // Both fields stay zero until a sender report has arrived.
    EXPECT_EQ(block.lastSr(), 0u);
    EXPECT_EQ(block.delaySinceLastSr(), 0u);
    ASSERT_EQ(f.device->m_writes.size(), 1u);

    // Next interval: 100 expected, 90 received.
    uint16_t seq = 110;
    for (int i = 0; i < 100; ++i, ++seq) {
        // Drops i = 0, 10, ... 90, that is numbers 110, 120, ... 200. The last number, 209, does
        // arrive; if it were missing, the receiver could not know of it and would expect fewer
        // than 100.
        if (i % 10 != 0)
            f.rtp(seq, 0);
    }
    f.advanceMs(10);
    f.manager.onTimerTick();
    ASSERT_TRUE(reportBlockOf(f.manager.reportBuffer(), block));
    // 2560 / 100 is 25.6 and the fraction is cut off, not rounded.
    EXPECT_EQ(block.fractionLost(), 25); // 10 x 256 / 100
    EXPECT_EQ(block.cumulativeLost(), 10);

    // A sender report feeds LSR and DLSR of the next block.
    ASSERT_TRUE(f.rtcp({senderReport(kRemoteSsrc, CNtpTime(0x00012345, 0x67890000))}));
    // seq is now 210, the direct successor of 209, so this packet adds no loss.
    f.rtp(seq, 0);
    f.advanceMs(500);
    f.manager.onTimerTick();
    ASSERT_TRUE(reportBlockOf(f.manager.reportBuffer(), block));
    // The middle 32 bits of the NTP time: the low half of the seconds, 0x2345, followed by the
    // high half of the fraction, 0x6789.
    EXPECT_EQ(block.lastSr(), 0x23456789u);
    // The clock moved 500 ms between the sender report and this tick, and 0.5 x 65536 = 0x8000.
    EXPECT_EQ(block.delaySinceLastSr(), 0x8000u); // 0.5 s in 1/65536 s
}

TEST(RtcpManager, RoundTripTimeFromTheReportAboutUs)
{
    hfx::test::CLogCapture logs;
    // The round trip is arrival - LSR - DLSR, with LSR 0x10000 and DLSR 0x8000. The first arrival
    // leaves 0x8000, half a second, for which 501 ms is expected. The second leaves exactly zero,
    // which is logged like a negative result. The third leaves -0x8000 and is set to zero.
    struct SCase {
        uint32_t arrivalMiddle;
        uint32_t rttMs;
        bool negative;
    } cases[] = {{0x00020000, 501, false}, {0x00018000, 0, true}, {0x00010000, 0, true}};
    for (const auto& c : cases) {
        SFixture f;
        // An arrival whose middle 32 bits are the wanted value.
        const uint64_t ntpSeconds = c.arrivalMiddle >> 16;
        const uint64_t frac16 = c.arrivalMiddle & 0xFFFF;
        // CTime counts from 1970 and NTP from 1900, so the offset is taken off here and added
        // again by CNtpTime. For seconds as small as 1 or 2 the subtraction wraps around 32 bits;
        // the assertion below proves that the way back restores the value. Adding 32768 rounds to
        // the nearest microsecond: 0x8000 becomes 500000.
        f.now = CTime(uint32_t(ntpSeconds - CNtpTime::s_unixEpochOffset), uint32_t((frac16 * 1000000 + 32768) >> 16));
        ASSERT_EQ(CNtpTime(f.now).middle32(), c.arrivalMiddle);
        // The capture is shared by all cases, so an earlier case's message would otherwise count
        // for this one.
        logs.clear();
        ASSERT_TRUE(f.rtcp({receiverReport(kRemoteSsrc, kLocalSsrc, 0x00010000, 0x00008000)}));
        const auto report = f.manager.lastReceivedReport();
        EXPECT_EQ(report.roundTripTimeMs, c.rttMs) << std::hex << c.arrivalMiddle;
        EXPECT_EQ(report.fractionLost, 64u);
        EXPECT_EQ(logs.has("calculated negative round trip time, set to zero"), c.negative);
    }
}

TEST(RtcpManager, BindsOnlyToAReportAndReadsSenderTimes)
{
    hfx::test::CLogCapture logs;
    SFixture f;
    EXPECT_FALSE(f.rtcp({sdes(kRemoteSsrc)})); // unbound: an SDES first binds nothing
    EXPECT_FALSE(f.manager.isBound());
    EXPECT_TRUE(logs.has("RemoteSsrc not bound or not matching this report"));
    // Nothing in these bytes parses as a packet, hence the list size of 0 in the message.
    EXPECT_FALSE(f.manager.onReceiveRtcp(CSharedPtr<CByteBuffer>(new CByteBuffer(std::string("junk"))), f.now));
    EXPECT_TRUE(logs.has("Error in RTCP compound packet after parsing! Packet list size: 0"));

    ASSERT_TRUE(f.rtcp({senderReport(kRemoteSsrc), sdes(kRemoteSsrc)}));
    EXPECT_TRUE(f.manager.isBound());
    EXPECT_EQ(f.manager.boundSsrc(), kRemoteSsrc);
    EXPECT_EQ(f.manager.lastSrTime().seconds(), 5u);
    EXPECT_EQ(f.manager.remoteSdesItemCount(), 1u);
    // Three datagrams were delivered, but the two refused ones did not notify the handler.
    EXPECT_EQ(f.handler.received, 1);

    // "SRTS" carries the sender time little-endian; a short one or another name changes nothing.
    ASSERT_TRUE(f.rtcp({receiverReport(kRemoteSsrc, 9, 0, 0), app(kRemoteSsrc, "SRTS", {1, 0, 0, 0, 2, 0, 0, 0})}));
    // The APP time replaces the 5 seconds read from the sender report above.
    EXPECT_EQ(f.manager.lastSrTime().seconds(), 1u);
    EXPECT_EQ(f.manager.lastSrTime().fraction(), 2u);
    // The datagram as a whole is still accepted; only the APP packet in it is passed over.
    ASSERT_TRUE(f.rtcp({receiverReport(kRemoteSsrc, 9, 0, 0), app(kRemoteSsrc, "SRTS", {9, 0, 0, 0})}));
    EXPECT_TRUE(logs.has("too small to contain SenderReport Timestamp"));
    ASSERT_TRUE(f.rtcp({receiverReport(kRemoteSsrc, 9, 0, 0), app(kRemoteSsrc, "XXXX", {7, 0, 0, 0, 7, 0, 0, 0})}));
    // The right name, but from an SSRC other than the bound one.
    ASSERT_TRUE(f.rtcp({receiverReport(kRemoteSsrc, 9, 0, 0), app(0x999, "SRTS", {7, 0, 0, 0, 7, 0, 0, 0})}));
    // One check covers all three packets: had any been used, the seconds would now be 9 or 7.
    EXPECT_EQ(f.manager.lastSrTime().seconds(), 1u);

    // A sender report of a foreign SSRC is skipped.
    ASSERT_TRUE(f.rtcp({senderReport(0x999, CNtpTime(77, 0))}));
    EXPECT_EQ(f.manager.lastSrTime().seconds(), 1u);
}

TEST(RtcpManager, RemoteTimesOutAfterTenSeconds)
{
    // One case on each side of the ten second limit. The report and the RTP packet arrive at the
    // same moment, so the silence is the same for both.
    struct SCase {
        uint64_t silenceMs;
        bool bound;
    } cases[] = {{9000, true}, {11000, false}};
    for (const auto& c : cases) {
        SFixture f;
        ASSERT_TRUE(f.rtcp({senderReport(kRemoteSsrc)}));
        f.rtp(5, 0);
        f.advanceMs(c.silenceMs);
        f.manager.onTimerTick();
        EXPECT_EQ(f.manager.isBound(), c.bound) << c.silenceMs;
        // A timeout drops the reception statistics along with the binding, so a new remote starts
        // from zero.
        EXPECT_EQ(f.manager.sourceState().received, c.bound ? 1u : 0u) << c.silenceMs;
    }
}

TEST(RtcpManager, ReportsOfATick)
{
    hfx::test::CLogCapture logs;
    {
        SFixture f; // nothing sent or received
        f.manager.onTimerTick();
        EXPECT_TRUE(logs.has("problem - m_lastRtpSent = 0"));
        EXPECT_TRUE(logs.has("Error setting packet list for compound RTCP report!"));
        // The handler is told of the round even though no report could be assembled, and nothing
        // is written.
        EXPECT_EQ(f.handler.built, 1);
        EXPECT_TRUE(f.device->m_writes.empty());
    }
    {
        SFixture f; // only sending
        f.manager.onSendRtp(mmt::flui::CRtpPacket());
        f.advanceMs(100);
        f.manager.onTimerTick();
        ASSERT_EQ(f.device->m_writes.size(), 1u);
        // The SR is 8 bytes of header and SSRC plus 20 of sender information. The APP packet is 12
        // bytes of header, SSRC and name plus 8 of time.
        EXPECT_EQ(f.device->m_writes[0].size(), 48u); // SR 28 + APP 20
        CRtcpCompoundPacket compound;
        ASSERT_TRUE(compound.unpack(f.device->m_writes[0]));
        auto* sr = dynamic_cast<const CRtcpPacketSR*>(compound.packetList().front().get());
        ASSERT_NE(sr, nullptr);
        EXPECT_EQ(sr->ssrc(), kLocalSsrc);
        EXPECT_EQ(sr->ntpTimestamp().seconds(), CNtpTime(f.now).seconds());
        auto* srts = dynamic_cast<const CRtcpPacketAPP*>(compound.packetList().back().get());
        ASSERT_NE(srts, nullptr);
        EXPECT_EQ(srts->name().toString(), "SRTS");

        // A second later the packet was sent in the previous interval.
        f.advanceMs(1500);
        logs.clear();
        // The packet is now 100 + 1500 = 1600 ms old, longer than the interval of 1000 ms, so no
        // sender report is due and the write count stays at 1.
        f.manager.onTimerTick();
        EXPECT_TRUE(logs.has("problem - lastSent was in previous interval"));
        EXPECT_EQ(f.device->m_writes.size(), 1u);
    }
    {
        SFixture f({{1, "me@example.org"}});
        f.manager.onSendRtp(mmt::flui::CRtpPacket());
        f.device->m_accept = false;
        f.manager.onTimerTick();
        ASSERT_EQ(f.device->m_writes.size(), 1u);
        EXPECT_GT(f.device->m_writes[0].size(), 48u); // the SDES packet follows
        EXPECT_TRUE(logs.has("Failed to send RTCP report!"));
        // A round without a device must end with a message, not with a call through a null
        // pointer.
        f.manager.setIoDevice(CSharedPtr<IOutputDevice>());
        f.manager.onTimerTick();
        EXPECT_TRUE(logs.has("Null IODevice - rtcp cannot send report!"));
    }
    {
        SFixture f;
        CCountingHandler stranger;
        f.manager.removeRtcpHandler(&stranger);
        EXPECT_TRUE(logs.has("Warning: cannot remove RTCP observer - observer not found!"));
    }
}

TEST(RtcpManager, TimerThreadBuildsReportsUntilDestroyed)
{
    // Declared outside the block so that it outlives the manager, whose thread may call it until
    // the destructor has joined.
    CCountingHandler handler;
    {
        CRtcpManager::SConfig c;
        c.intervalMs = 5;
        // Rounds still run and reach onReportBuilt(), so the test needs neither a device nor
        // stream ids.
        c.sendReports = false;
        CRtcpManager manager(c);
        manager.addRtcpHandler(&handler);
        // Two rounds, because a single one would not show that the timer repeats.
        EXPECT_TRUE(hfx::test::waitFor([&] { return handler.built >= 2; }));
    }
    // The destructor joined the timer before the manager went away (the sanitizer build would
    // report a round that touched it afterwards).
    EXPECT_GE(handler.built, 2);
}
