// A data unit traced from capture through push, pop and playout with a monitor core and buffer
// attached; the buffer is written out and every record read back byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/bytebuffer.h>

#include <ace/ace_keys.h>
#include <ace/ace_monitorlineage.h>
#include <ace/ace_monitorpoint.h>
#include <ace/ace_monitorrthelper.h>
#include <ace/ace_monitortypes.h>

#include "monitortestutil.h"

using namespace mmt::ace;
using hfxtest::SAttachedStream;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;

namespace {

struct SRecord {
    std::vector<uint8_t> bytes;
    CSharedPtr<CMonitorEntry> entry;
};

uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Splits the written buffer (after the magic) into records and parses each.
std::vector<SRecord> readBack(const CByteBuffer& out)
{
    std::vector<SRecord> records;
    const size_t magic = std::strlen(kMonitorFileMagic);
    EXPECT_GE(out.size(), magic);
    EXPECT_EQ(std::memcmp(out.data(), kMonitorFileMagic, magic), 0);
    size_t pos = magic;
    while (pos < out.size()) {
        const size_t length = CMonitorEntry::s_recordLength(out.data() + pos, out.size() - pos);
        if (length == 0 || pos + length > out.size()) {
            ADD_FAILURE() << "unreadable record at offset " << pos;
            break;
        }
        SRecord r;
        r.bytes.assign(out.data() + pos, out.data() + pos + length);
        r.entry = CMonitorEntry::s_parseEntry(CByteBuffer(r.bytes.data(), r.bytes.data() + length));
        EXPECT_FALSE(r.entry.isNull()) << "record of type " << (r.bytes[0] >> 4) << " did not parse";
        records.push_back(r);
        pos += length;
    }
    return records;
}

// The monitor points of the stages the unit passes.
struct SStages {
    CMonitorPoint capture;  // sender core pushAudio
    CMonitorPoint stamp;    // sender core convertEncodeAndSend
    CMonitorPoint jbPush;   // jitter buffer push
    CMonitorPoint jbPop;    // jitter buffer pop
    CMonitorPoint scaler;   // time scaler
    CMonitorPoint playout;  // receiver core popAudio
    CMonitorPoint interval; // sender core pushAudioDuInterval

    SStages()
    {
        capture.setNodeId(2049, 1);
        stamp.setNodeId(2049, 3);
        jbPush.setNodeId(5121, 1);
        jbPop.setNodeId(5121, 2);
        scaler.setNodeId(5125, 1);
        playout.setNodeId(2050, 2);
        interval.setNodeId(2049, 4);
    }
    std::vector<CMonitorPoint*> all()
    {
        return {&capture, &stamp, &jbPush, &jbPop, &scaler, &playout, &interval};
    }
    void attach(const SAttachedStream& a)
    {
        for (CMonitorPoint* p : all()) {
            p->setStreamId(a.stream);
            p->setMonitorCore(a.core);
        }
    }
};

// One unit's way through the stages; the same calls as the engine's modules make.
void runTrace(SStages& s, const CSharedStreamId& stream, CAudioDataUnit& unit)
{
    {
        CMonitorIntervalHandle h = s.interval.createIntervalHelper();
    }
    {
        CMonitorRTHelper h(s.capture);
        CMonitorIntervalHandle interval = s.interval.createIntervalHelper();
        h.createdDataUnitFromSoundcard(unit, stream);
        h.setReturnSuccess();
    }
    {
        CMonitorRTHelper h(s.stamp);
        unit->set(s_rtpTimeStamp, uint32_t(0x12345));
        unit->set(s_rtpClockRate, uint32_t(44100));
        unit->set(s_rtpDuration, uint32_t(512));
        h.updateDataUnitRtpTimestampNowAssigned(unit.dataUnit());
        h.setReturnSuccess();
    }
    {
        CMonitorRTHelper h(s.jbPush);
        h.pushedDataUnit(unit.dataUnit());
        h.setBufferTime(0.02f);
        h.setReturnSuccess();
    }
    {
        CMonitorRTHelper h(s.jbPop);
        h.poppedDataUnit(unit.dataUnit());
        h.setReturnSuccess();
    }
    {
        CMonitorRTHelper h(s.scaler);
        unit.audioBuffer().setNofSamples(528);
        h.adaptedDataUnit(unit, 16);
        h.setReturnError(5);
    }
    {
        CMonitorRTHelper h(s.playout);
        h.terminateDataUnit(unit.dataUnit(), CMonitorRTHelper::kPlayoutOccurred);
        h.setReturnSuccess();
    }
}

} // namespace

TEST(MonitorTrace, CaptureToPlayoutReadsBackWithRecordLayouts)
{
    SAttachedStream a;
    a.core->setRtcpMonitoringEnabled(true);
    ASSERT_TRUE(a.core->writeStreamIdEntry(a.stream));
    CSharedPtr<CMonitorCodecEntry> codec(new CMonitorCodecEntry);
    codec->setCodecName("AAC-ELD");
    codec->setNumChannels(1);
    codec->setSamplesPerFrame(512);
    codec->setSampleRate(44100);
    ASSERT_TRUE(a.core->writeSummaryEntry(a.stream, codec));
    CSharedPtr<CMonitorRtcpEntry> rtcp(new CMonitorRtcpEntry);
    rtcp->setRoundTripTime(300);
    ASSERT_TRUE(a.core->writeRtcpEntry(a.stream, rtcp));

    SStages stages;
    stages.attach(a);
    CAudioDataUnit unit;
    unit.setAudioBuffer(CAudioBuffer(512, 1, 44100));
    runTrace(stages, a.stream, unit);
    EXPECT_FALSE(hasMonitoringRecord(unit.get()));
    EXPECT_FALSE(unit->contains(s_monitorBuffer));

    CByteBuffer out;
    ASSERT_TRUE(a.buffer->writeTo(out));
    std::vector<SRecord> records = readBack(out);

    std::map<int, std::vector<const SRecord*>> byType;
    for (const SRecord& r : records)
        byType[r.bytes[0] >> 4].push_back(&r);
    for (int type : {kMonitorStreamTimeEntry, kMonitorStreamIdEntry, kMonitorCodecEntry, kMonitorRtcpEntry,
                     kMonitorRTMasterEntry, kMonitorRTTransferEntry, kMonitorRTModuleEntry, kMonitorProcessingEntry})
        EXPECT_FALSE(byType[type].empty()) << "no record of type " << type;

    // Header: Stream Time (9 bytes, absolute time), Stream Id with its texts.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].bytes[0] >> 4, kMonitorStreamTimeEntry);
    EXPECT_EQ(le32(records[0].bytes, 1), a.buffer->referenceTime().seconds());
    EXPECT_EQ(le32(records[0].bytes, 5), a.buffer->referenceTime().microseconds());
    {
        const auto& b = records[1].bytes;
        ASSERT_EQ(b.size(), 12u + 15u);
        EXPECT_EQ(b[0], 0x20); // type 2, not compressed, length bits 10..8 zero
        EXPECT_EQ(b[1], 15);
        EXPECT_EQ(b[2], 0x34);
        EXPECT_EQ(le32(b, 5), 0x11223344u);
        EXPECT_EQ(b[9], 4);
        EXPECT_EQ(b[10], 6);
        EXPECT_EQ(b[11], 5);
        EXPECT_EQ(std::string(b.begin() + 12, b.end()), "confduplexcname");
        auto* id = static_cast<CMonitorStreamIdEntry*>(records[1].entry.get());
        EXPECT_EQ(id->cName(), "cname");
        EXPECT_EQ(id->m_ssrc, 0x11223344u);
    }
    // Codec: 13 bytes, rate index 9 and one channel.
    {
        ASSERT_EQ(byType[kMonitorCodecEntry].size(), 1u);
        const auto& b = byType[kMonitorCodecEntry][0]->bytes;
        ASSERT_EQ(b.size(), 13u);
        EXPECT_EQ(b[0], 0x30);
        EXPECT_EQ(b[1], 7);
        EXPECT_EQ(std::string(b.begin() + 2, b.begin() + 9), "AAC-ELD");
        EXPECT_EQ(b[9], 22); // 512 samples per frame
        EXPECT_EQ(b[12], 0x91);
    }
    // RTCP: 300 ms = low byte 44 and ExtA 1.
    {
        ASSERT_EQ(byType[kMonitorRtcpEntry].size(), 1u);
        const auto& b = byType[kMonitorRtcpEntry][0]->bytes;
        ASSERT_EQ(b.size(), 5u);
        EXPECT_EQ(b[0], 0x48);
        EXPECT_EQ(b[3], 44);
        EXPECT_EQ(b[4], 1);
    }

    // Masters: soundcard arrival, then the assigned timestamp, both with one id.
    const auto& masters = byType[kMonitorRTMasterEntry];
    ASSERT_EQ(masters.size(), 2u);
    const uint16_t id = le16(masters[0]->bytes, 2);
    EXPECT_NE(id, 0);
    {
        const auto& b = masters[0]->bytes;
        ASSERT_EQ(b.size(), 6u);
        EXPECT_EQ(b[0], 0x98);       // ExtA: the duration
        EXPECT_EQ(b[1], 0x69);       // reason 6, rate index 9
        EXPECT_EQ(le16(b, 4), 512);  // ExtA
    }
    {
        const auto& b = masters[1]->bytes;
        ASSERT_EQ(b.size(), 8u);
        EXPECT_EQ(b[0], 0x96); // ExtB and ExtC: the timestamp
        EXPECT_EQ(b[1], 0x19); // reason 1, rate index 9
        EXPECT_EQ(le16(b, 2), id);
        EXPECT_EQ(le16(b, 4), 0x2345);
        EXPECT_EQ(le16(b, 6), 0x0001);
    }

    // Module entries: push, pop, then the playout terminus, each with the id and its point.
    const auto& modules = byType[kMonitorRTModuleEntry];
    ASSERT_EQ(modules.size(), 3u);
    const struct {
        uint8_t byte0, byte1;
        uint8_t shortValue;
        size_t size;
    } expectedModules[] = {
        {0xB0, 0x10, stages.jbPush.shortMonitoringValue(), 7},
        {0xB0, 0x20, stages.jbPop.shortMonitoringValue(), 7},
        {0xB8, 0x00, stages.playout.shortMonitoringValue(), 9},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& b = modules[i]->bytes;
        ASSERT_EQ(b.size(), expectedModules[i].size);
        EXPECT_EQ(b[0], expectedModules[i].byte0);
        EXPECT_EQ(b[1], expectedModules[i].byte1);
        EXPECT_EQ(le16(b, 2), id);
        EXPECT_EQ(b[6], expectedModules[i].shortValue);
    }
    EXPECT_EQ(le16(modules[2]->bytes, 7), CMonitorRTHelper::kPlayoutOccurred);
    auto* playout = static_cast<CMonitorRTModuleEntry*>(modules[2]->entry.get());
    uint16_t terminus = 0;
    ASSERT_TRUE(playout->terminus(terminus));
    EXPECT_EQ(terminus, 1);

    // Transfer: the scaler stretched the unit by 16 samples.
    {
        ASSERT_EQ(byType[kMonitorRTTransferEntry].size(), 1u);
        const auto& b = byType[kMonitorRTTransferEntry][0]->bytes;
        ASSERT_EQ(b.size(), 7u);
        EXPECT_EQ(b[0], 0xA0);
        EXPECT_EQ(le16(b, 1), id);
        EXPECT_EQ(le16(b, 3), id);
        EXPECT_EQ(b[5], stages.scaler.shortMonitoringValue());
        EXPECT_EQ(b[6], (16 << 2) | 0x2 | 0x1);
    }

    // Processing entries: one per helper plus one interval, with their points' short values.
    const auto& processing = byType[kMonitorProcessingEntry];
    ASSERT_EQ(processing.size(), 7u);
    std::vector<uint8_t> shortValues;
    for (const SRecord* r : processing)
        shortValues.push_back(r->bytes[1]);
    // The interval entry is written when the capture call opens its interval, before the capture
    // helper ends.
    EXPECT_EQ(shortValues, (std::vector<uint8_t>{stages.interval.shortMonitoringValue(),
                                                  stages.capture.shortMonitoringValue(),
                                                  stages.stamp.shortMonitoringValue(),
                                                  stages.jbPush.shortMonitoringValue(),
                                                  stages.jbPop.shortMonitoringValue(),
                                                  stages.scaler.shortMonitoringValue(),
                                                  stages.playout.shortMonitoringValue()}));
    auto processingFor = [&](const CMonitorPoint& p) -> const SRecord* {
        for (const SRecord* r : processing)
            if (r->bytes[1] == p.shortMonitoringValue())
                return r;
        return nullptr;
    };
    const SRecord* push = processingFor(stages.jbPush);
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->bytes[0], 0xD6); // ExtB processing time, ExtC buffer time
    EXPECT_EQ(le16(push->bytes, 6), CMonitorEntry::s_packTime16bit(mmt::niti::CTime::fromMicroseconds(20000)));
    const SRecord* scaler = processingFor(stages.scaler);
    ASSERT_NE(scaler, nullptr);
    EXPECT_EQ(scaler->bytes[0], 0xDC); // ExtA error code, ExtB processing time
    EXPECT_EQ(le16(scaler->bytes, 4), 5);

    // The buffer's id pool has the id back.
    EXPECT_EQ(a.buffer->freeMasterIdCount(), size_t(CMonitorBuffer::kMaxMasterId));
}

TEST(MonitorTrace, IdleHooksWriteNothing)
{
    // A buffer exists but no point is attached to a core: the running system's wiring.
    SAttachedStream a;
    SStages stages;
    for (CMonitorPoint* p : stages.all())
        p->setStreamId(a.stream);
    CAudioDataUnit unit;
    unit.setAudioBuffer(CAudioBuffer(512, 1, 44100));
    runTrace(stages, a.stream, unit);
    EXPECT_FALSE(hasMonitoringRecord(unit.get()));
    EXPECT_TRUE(a.buffer->headerEntries().empty());
    EXPECT_TRUE(a.buffer->priorityEntries().empty());
    EXPECT_TRUE(a.buffer->nonPriorityEntries().empty());
    for (CMonitorPoint* p : stages.all())
        EXPECT_EQ(p->callCount(), 0u);
}
