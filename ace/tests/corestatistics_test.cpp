// Statistics of the cores: the rate window, the jitter FIFO and the two core monitors.
#include <gtest/gtest.h>

#include <mmtniti/sharedptr.h>

#include <ace/ace_avgratepersecond.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_monitorcore.h>
#include <ace/ace_monitortypes.h>
#include <ace/ace_receivercoremonitor.h>
#include <ace/ace_sendercoremonitor.h>
#include <ace/ace_simplejittermeasurefifo.h>
#include <ace/ace_streamid.h>

#include <hfxtest/logcapture.h>

using namespace mmt::ace;
using mmt::niti::CAvgRatePerSecond;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace {

CTime ms(uint64_t v)
{
    return CTime::fromMilliseconds(v);
}

CTime us(uint64_t v)
{
    return CTime::fromMicroseconds(v);
}

// The payload is filler, since only its length matters to the byte counts. Callers step ts by
// duration (512 at 44100 Hz, about 11.6 ms), so a jump of more than one duration between two units
// stands for packets that did not arrive.
CEncodedDataUnit encodedUnit(uint32_t ts, uint32_t rate, uint32_t duration, size_t bytes)
{
    CEncodedDataUnit unit;
    unit.createDataUnit();
    unit.setRtpTimeStamp(ts);
    unit.setRtpClockRate(rate);
    unit.setRtpDuration(duration);
    unit.setAccessUnitBuffer(mmt::niti::CByteBuffer(std::string(bytes, 'x')));
    return unit;
}

} // namespace

// The average is the sum of all kept values divided by the time from the oldest to the newest kept
// sample: 3 x 1000 over 2 s gives 1500, so the first sample's value counts as well. At 6000 ms the
// 5 s window starts at 1000 ms and still holds the sample lying exactly there, giving 2000 over 1
// s. At 6500 ms one sample is left, and a span of zero yields 0 instead of a division by zero.
TEST(AvgRatePerSecond, AveragesOverTheSpanOfTheKeptSamples)
{
    struct SCase {
        const char* name;
        std::vector<uint64_t> timesMs;
        int64_t nowMs; // -1: the average without argument
        uint64_t expected;
    } cases[] = {
        {"three samples over 2 s", {0, 1000, 2000}, -1, 1500},
        {"window drops the two oldest", {0, 1000, 2000}, 6500, 0},
        {"window keeps two", {0, 1000, 2000}, 6000, 2000},
        {"equal times", {500, 500, 500}, -1, 0},
        {"single sample", {100}, -1, 0},
        {"no sample", {}, -1, 0},
        {"push drops beyond the window", {0, 1000, 7000}, -1, 0},
    };
    for (const auto& c : cases) {
        CAvgRatePerSecond<uint64_t> rate(CTime(5, 0));
        for (uint64_t t : c.timesMs)
            rate.push({ms(t), 1000});
        const uint64_t got = c.nowMs < 0 ? rate.average() : rate.average(ms(uint64_t(c.nowMs)));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// All samples lie within one second, so the 5 s window removes none of them and just the cap of
// 1000 can. The large first value shows that a dropped sample also leaves the running sum: had it
// stayed, the sum would be 6000.
TEST(AvgRatePerSecond, KeepsAtMostThousandSamplesAndAMinimumSpan)
{
    CAvgRatePerSecond<uint64_t> rate(CTime(5, 0));
    rate.push({ms(0), 5000}); // the oldest: dropped by the 1001st sample, whatever its time
    for (int i = 1; i <= 1000; ++i)
        rate.push({us(uint64_t(i) * 1000), 1});
    EXPECT_EQ(rate.size(), 1000u);
    EXPECT_EQ(rate.sum(), 1000u);
    // 1000 values over 999 ms
    EXPECT_EQ(rate.average(), 1000u * 1000000u / 999000u);

    // The kept samples run from 1 ms to 1000 ms, a span of 999 ms. That is just below the new
    // minimum, so the average becomes 0 although the samples are still there.
    rate.setMinSpan(CTime(1, 0));
    EXPECT_EQ(rate.average(), 0u);
    rate.clear();
    EXPECT_EQ(rate.average(ms(10)), 0u);
}

// The result is the spread between the smallest and the largest delay of arrival against media
// time, not an average, so a single push 5 ms late shows up as about 5000. The 20 microseconds of
// tolerance cover the rounding of times to whole microseconds. The first push is only a reference,
// hence 99 entries for 100 pushes.
TEST(SimpleJitterMeasureFifo, SpreadOfRelativeDelays)
{
    struct SCase {
        const char* name;
        uint64_t lateIndex; // this push arrives 5 ms late (0: none)
        int32_t low, high;  // expected jitter range in microseconds
    } cases[] = {
        {"steady", 0, 0, 20},
        {"one late push", 30, 4980, 5020},
    };
    for (const auto& c : cases) {
        CSimpleJitterMeasureFifo fifo;
        fifo.setWindowSize(200);
        for (uint64_t i = 0; i < 100; ++i) {
            // Multiplying before dividing keeps the truncation below one microsecond for each push
            // instead of letting it add up. In the steady case index 0 matches the first push,
            // which then arrives 5 ms late. As that push is the reference, all later delays shift
            // by the same amount and the spread stays near 0.
            const uint64_t arrival = 1000000 + i * 512 * 1000000 / 44100 + (i == c.lateIndex ? 5000 : 0);
            fifo.pushPacket(us(arrival), CRationalTime(int64_t(i * 512), 44100));
        }
        int32_t j = -1;
        ASSERT_TRUE(fifo.jitter(j)) << c.name;
        EXPECT_GE(j, c.low) << c.name;
        EXPECT_LE(j, c.high) << c.name;
        EXPECT_EQ(fifo.size(), 99u) << c.name;
    }
}

// Takes one FIFO through its special cases in order, each step building on the entries of the step
// before. The value in j starts at 7 to show that a refused jitter() leaves its argument alone.
TEST(SimpleJitterMeasureFifo, FirstPushesWrapAndWindow)
{
    hfx::test::CLogCapture logs;
    CSimpleJitterMeasureFifo fifo;
    int32_t j = 7;
    fifo.pushPacket(ms(1), CRationalTime(0, 0)); // no time scale at all
    EXPECT_TRUE(logs.has("NO TIMESCALE SET! IGNORING FOR NOW"));
    fifo.pushPacket(ms(1000), CRationalTime(4294967296LL - 256, 44100)); // reference only
    EXPECT_EQ(fifo.size(), 0u);
    // From 2^32 - 256 to 256 is 512 samples once the 32-bit wrap is undone, or 11610 microseconds,
    // which matches the arrival step. Without that the media time would seem to jump back by about
    // a day. One entry has no spread yet, so jitter() returns false.
    fifo.pushPacket(ms(1000) + us(11610), CRationalTime(256, 44100)); // wraps: 512 samples later
    EXPECT_EQ(fifo.size(), 1u);
    EXPECT_FALSE(fifo.jitter(j));
    EXPECT_EQ(j, 7);
    // Each push is 11610 microseconds after the last plus one more millisecond from the second on,
    // so the new delays are 0, 1, 2 and 3 ms. With the entry from the wrap that makes five.
    for (int i = 0; i < 4; ++i)
        fifo.pushPacket(ms(1000) + us(11610 * uint64_t(i + 2) + uint64_t(i) * 1000), CRationalTime(256 + 512 * (i + 1), 44100));
    ASSERT_EQ(fifo.size(), 5u);
    ASSERT_TRUE(fifo.jitter(j));
    EXPECT_NEAR(j, 3000, 20); // delays 0 .. 3 ms, no wrap jump
    // Shrinking the window trims the stored entries at once, without waiting for the next push.
    fifo.setWindowSize(2);
    EXPECT_EQ(fifo.size(), 2u);
    ASSERT_TRUE(fifo.jitter(j));
    EXPECT_NEAR(j, 1000, 20); // the two newest: 2 ms and 3 ms

    // A jump beyond 60 s restarts the accumulation.
    fifo.pushPacket(ms(200000), CRationalTime(256 + 512 * 6, 44100));
    EXPECT_TRUE(logs.has("resetting last delay, last value: "));
}

// Sent and failed packets are counted apart, and the bytes of a failed one are left out: 200 + 100
// + 100 = 400. The summary takes both into account, so the loss is one of four packets and the
// last time stamp, 1636, is that of the failed packet.
TEST(SenderCoreMonitor, CountsPacketsAndFillsASummaryOnlyWithACodec)
{
    CAceSenderCoreMonitor monitor;
    monitor.setJitterWindowSize(200);
    CEncodedDataUnit a = encodedUnit(100, 44100, 512, 200);
    CAudioDataUnit(a).setCapturedTime(CTime::s_systemTime());
    monitor.packetSent(a);
    monitor.packetSent(encodedUnit(612, 44100, 512, 100));
    monitor.packetSent(encodedUnit(1124, 44100, 512, 100));
    monitor.packetFailed(encodedUnit(1636, 44100, 512, 300));
    EXPECT_EQ(monitor.packetsSent(), 3u);
    EXPECT_EQ(monitor.packetsFailed(), 1u);
    EXPECT_EQ(monitor.bytesSent(), 400u);

    CSharedMonitorSummaryEntry entry(new CMonitorSummarySxEntry);
    EXPECT_FALSE(monitor.monitorSummaryPushRequest(entry)); // no codec stored

    // Without a monitor core the codec is not stored.
    monitor.setCodecInfo("AAC-ELD", 1, 44100, 512, 44100, 512);
    EXPECT_FALSE(monitor.monitorSummaryPushRequest(entry));

    CSharedMonitorCore core(new CMonitorCore);
    monitor.setStreamId(CStreamId::createOutbound("me", 1234, "d", "c"));
    // The core has to be set before setCodecInfo, because the same call made above without a core
    // left nothing stored and the summary was still refused.
    monitor.setMonitorCore(core);
    monitor.setCodecInfo("AAC-ELD", 1, 44100, 512, 44100, 512);
    ASSERT_TRUE(monitor.monitorSummaryPushRequest(entry));
    auto* sx = static_cast<CMonitorSummarySxEntry*>(entry.get());
    uint8_t loss = 0;
    ASSERT_TRUE(sx->netLossRateByte(loss));
    EXPECT_EQ(loss, 25); // (1 x 100 + 2) / 4
    EXPECT_EQ(sx->m_lastRtpTimestamp, 1636u);
    EXPECT_EQ(sx->m_rtpDuration, 512u);
    EXPECT_EQ(sx->rtpClockRate(), 44100u);
    // An entry of the receiver's type is refused. Callers rely on this when they cast the entry
    // statically after a successful request.
    CSharedMonitorSummaryEntry wrong(new CMonitorSummaryRxEntry);
    EXPECT_FALSE(monitor.monitorSummaryPushRequest(wrong));

    monitor.resetSummary();
    EXPECT_EQ(monitor.packetsSent(), 0u);
    monitor.setMonitorCore(CSharedMonitorCore());
}

// audioPushed gets a time and a block but no time stamp, so the media time has to follow from the
// block lengths, 512 frames at 44100 Hz each. Block 10 comes 4 ms late and the next ones are on
// time again, which gives a spread of about 4000 microseconds.
TEST(SenderCoreMonitor, PushJitterFollowsTheAudioPushed)
{
    CAceSenderCoreMonitor monitor;
    monitor.setJitterWindowSize(200);
    mmt::niti::CAudioBuffer block(512, 2, 44100, 0, 16);
    for (uint64_t i = 0; i < 20; ++i)
        monitor.audioPushed(us(5000000 + i * 512 * 1000000 / 44100 + (i == 10 ? 4000 : 0)), block);
    int32_t j = 0;
    ASSERT_TRUE(monitor.pushJitter(j));
    EXPECT_NEAR(j, 4000, 30);
}

namespace {

// A receiver monitor ready to deliver summaries. The constructor sets the core before the codec,
// since codec info given without a core is not kept, and the destructor detaches the core again.
struct SReceiverMonitorFixture {
    CAceReceiverCoreMonitor monitor;
    CSharedMonitorCore core {new CMonitorCore};
    CSharedJitterBuffer jitterBuffer;

    SReceiverMonitorFixture()
    {
        jitterBuffer = CModuleManager::instance().createModule<IJitterBuffer>("orvane.ace.pdbfbjb");
        monitor.setStreamId(CStreamId::createInbound("peer", "d", "c"));
        monitor.setMonitorCore(core);
        monitor.setJitterBuffer(jitterBuffer);
        monitor.updateCodecInfo("AAC-ELD", 1, 44100, 512, 44100, 512);
        monitor.resetSummary(); // the codec entry above is not a change inside the interval
    }
    ~SReceiverMonitorFixture() { monitor.setMonitorCore(CSharedMonitorCore()); }

    // The index counts units of 512 samples, so a skipped index looks like a lost packet and a
    // repeated one like a packet whose time stamp stands still.
    void receive(uint32_t index, uint64_t arrivalMs)
    {
        monitor.rtpPacketReceived(encodedUnit(10000 + index * 512, 44100, 512, 50), ms(arrivalMs));
    }

    // Returns null when the monitor refuses. The pointer belongs to the entry passed in and is
    // valid until that entry is replaced, which the next call with the same variable does.
    CMonitorSummaryRxEntry* summary(CSharedMonitorSummaryEntry& entry)
    {
        entry = CSharedMonitorSummaryEntry(new CMonitorSummaryRxEntry);
        if (!monitor.monitorSummaryPushRequest(entry))
            return nullptr;
        return static_cast<CMonitorSummaryRxEntry*>(entry.get());
    }
};

} // namespace

// The expected number follows from the time stamps, from first to last inclusive. Indices 0 to 11
// mean 12 packets; with 10 received, 2 of 12 are lost, 16.7 rounded to 17. Indices 0 to 9 mean 10;
// with 12 received, 2 of 12 are surplus, again 17, and the top bit marks the rate as found instead
// of lost. When both numbers agree no rate is stored.
TEST(ReceiverCoreMonitor, LossAndFoundRatesFromTheTimeStamps)
{
    struct SCase {
        const char* name;
        std::vector<uint32_t> indices;
        int expectedByte; // -1: no rate stored
    } cases[] = {
        {"ten of twelve", {0, 1, 3, 4, 5, 6, 7, 8, 10, 11}, 17},
        {"twelve of ten", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9}, 0x80 | 17},
        {"all", {0, 1, 2, 3}, -1},
    };
    for (const auto& c : cases) {
        SReceiverMonitorFixture f;
        uint64_t t = 1000;
        for (uint32_t i : c.indices)
            f.receive(i, t += 12);
        CSharedMonitorSummaryEntry entry;
        auto* rx = f.summary(entry);
        ASSERT_NE(rx, nullptr) << c.name;
        uint8_t byte = 0;
        const bool stored = rx->netLossRateByte(byte);
        EXPECT_EQ(stored, c.expectedByte >= 0) << c.name;
        if (stored) {
            EXPECT_EQ(int(byte), c.expectedByte) << c.name;
        }
    }
}

TEST(ReceiverCoreMonitor, CarriesPacketsWithoutTimeStampProgressAndSpreadsTransit)
{
    SReceiverMonitorFixture f;
    f.receive(0, 1000);
    CSharedMonitorSummaryEntry entry;
    auto* rx = f.summary(entry);
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(rx->m_transitSpreadMs, 0u); // one packet

    // The packet before the reset has the same time stamp as the three that follow, so the new
    // interval expects none. Without an expected number there is no rate, and the three are
    // carried over instead.
    f.monitor.resetSummary();
    for (int i = 0; i < 3; ++i)
        f.receive(0, 1000); // the time stamp does not advance: E = 0
    rx = f.summary(entry);
    ASSERT_NE(rx, nullptr);
    uint8_t byte = 0;
    EXPECT_FALSE(rx->netLossRateByte(byte));
    EXPECT_EQ(f.monitor.statistics().carriedPackets, 3u);
    EXPECT_EQ(rx->m_transitSpreadMs, 1u); // equal transit of several packets

    // A codec change in the interval: no rate, the carried packets are discarded.
    f.monitor.updateCodecInfo("AAC-ELD", 1, 48000, 480, 48000, 480);
    rx = f.summary(entry);
    ASSERT_NE(rx, nullptr);
    EXPECT_FALSE(rx->netLossRateByte(byte));
    EXPECT_EQ(f.monitor.statistics().carriedPackets, 0u);
    EXPECT_EQ(rx->m_missingRate, 0u); // no playout attempts
    EXPECT_EQ(rx->m_meanBufferDelayMs, 0u);
}

TEST(ReceiverCoreMonitor, RefusesWithoutJitterBufferOrCodecAndStoresNothingIdle)
{
    CAceReceiverCoreMonitor idle;
    CSharedMonitorSummaryEntry entry(new CMonitorSummaryRxEntry);
    EXPECT_FALSE(idle.monitorSummaryPushRequest(entry));
    idle.setJitterBuffer(CModuleManager::instance().createModule<IJitterBuffer>("orvane.ace.pdbfbjb"));
    idle.updateCodecInfo("AAC-ELD", 1, 44100, 512, 44100, 512); // no monitor core: not stored
    EXPECT_FALSE(idle.monitorSummaryPushRequest(entry));

    // Played-out units count their bytes and buffer delay; reset clears the statistics.
    CEncodedDataUnit unit = encodedUnit(512, 44100, 512, 40);
    unit.setReceivedTime(ms(1000));
    idle.dataUnitPlayedOut(unit, ms(1060));
    // The dropped unit adds its 10 bytes to the 40 played out, but no buffer delay: the 60 ms are
    // 1060 - 1000 of the played unit alone.
    idle.dataUnitDropped(encodedUnit(1024, 44100, 512, 10));
    idle.dataUnitPlayedOut(CEncodedDataUnit(), ms(1100)); // empty: nothing
    auto s = idle.statistics();
    EXPECT_EQ(s.bytesInInterval, 50u);
    EXPECT_EQ(s.bufferDelaySumMs, 60);
    EXPECT_EQ(s.lastPlayedRtpTime.value(), 1024);
    idle.reset();
    EXPECT_EQ(idle.statistics().bytesInInterval, 0u);
}
