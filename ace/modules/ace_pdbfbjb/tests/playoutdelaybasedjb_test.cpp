#include "ace_playoutdelaybasedjb.h"

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mmtniti/bytebuffer.h>

#include <ace/ace_datamap.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_types.h>
#include <hfxtest/logcapture.h>

#include "ace_jbpacketbuffer.h"

using namespace mmt::ace;
using mmt::niti::CByteBuffer;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;
using hfx::test::CLogCapture;

namespace {

constexpr uint64_t kT0 = 1700000000ull * 1000000ull; // wall clock of the first frame, us
constexpr uint32_t kFrame = 480;                     // 10 ms at 48 kHz
constexpr uint32_t kRate = 48000;

CTime at(uint64_t us)
{
    return CTime::fromMicroseconds(us);
}

CEncodedDataUnit makeUnit(uint32_t seq, uint32_t ts, uint32_t bytes = 100, uint32_t duration = kFrame,
                          uint32_t rate = kRate)
{
    CEncodedDataUnit u;
    u.createDataUnit();
    u.setRtpSeqNo(seq);
    u.setRtpTimeStamp(ts);
    u.setRtpDuration(duration);
    u.setRtpClockRate(rate);
    u.setAccessUnitBuffer(CByteBuffer(std::string(bytes, 'x')));
    return u;
}

// Unit of the 10 ms stream: sequence number seq, timestamp seq * 480.
CEncodedDataUnit frameUnit(uint32_t seq, uint32_t bytes = 100)
{
    return makeUnit(seq & 0xFFFF, seq * kFrame, bytes);
}

struct SEvent {
    enum EKind { Late, Dropped, Popped, Discarded } kind;
    int32_t seq; // -1 for an empty unit
    bool outOfOrder = false;
    uint32_t playedBefore = 0; // playedCount when the event came
};

class CTestObserver : public IJitterBuffer::IObserver {
public:
    explicit CTestObserver(const IJitterBuffer* jb = nullptr) : m_jb(jb) {}
    void onLateDataUnit(const CEncodedDataUnit& unit, const CTime&, bool outOfOrder) override
    {
        events.push_back({SEvent::Late, seqOf(unit), outOfOrder, played()});
    }
    void onDroppedDataUnit(const CEncodedDataUnit& unit, const CTime&) override
    {
        events.push_back({SEvent::Dropped, seqOf(unit), false, played()});
    }
    void onPoppedDataUnit(const CEncodedDataUnit& unit, const CTime&) override
    {
        events.push_back({SEvent::Popped, seqOf(unit), false, played()});
    }
    void onDiscardedDataUnit(const CEncodedDataUnit& unit, const CTime&) override
    {
        events.push_back({SEvent::Discarded, seqOf(unit), false, played()});
    }
    std::vector<SEvent> of(SEvent::EKind kind) const
    {
        std::vector<SEvent> out;
        for (const SEvent& e : events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }

    std::vector<SEvent> events;

private:
    static int32_t seqOf(const CEncodedDataUnit& u) { return u.isEmpty() ? -1 : int32_t(u.rtpSeqNo()); }
    uint32_t played() const { return m_jb ? m_jb->playedCount() : 0; }
    const IJitterBuffer* m_jb;
};

int32_t popSeq(CPlayoutDelayBasedJB& jb, uint64_t nowUs, uint32_t* scale = nullptr)
{
    CEncodedDataUnit out = frameUnit(9999); // must be overwritten
    EXPECT_TRUE(jb.popDataUnit(at(nowUs), CRationalTime(), CRationalTime(), out, scale));
    return out.isEmpty() ? -1 : int32_t(out.rtpSeqNo());
}

uint32_t configValue(const CDataMap& map, const CId& key)
{
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(map.value(key, v)) << key.name();
    return v;
}

const CId* const kJbKeys[] = {&s_jbTargetDelayMin,  &s_jbTargetDelayMax,    &s_jbMaxTimeToBuffer, &s_jbDropGapMin,
                              &s_jbDropRateMin,     &s_jbDropGapMax,        &s_jbDropRateMax,     &s_jbStretchRateMinX,
                              &s_jbStretchRateMinY, &s_jbStretchRateMaxX,   &s_jbStretchRateMaxY, &s_jbMaxBytesToBuffer,
                              &s_jbPreBufferTime,   &s_jbJitterWindowSize, &s_jbAcceptedLateLossRate};

// Columns of the presets in kJbKeys order.
const std::vector<uint32_t> kLowDelaySpeech{0, 220, 3000, 0, 5, 300, 120, 50, 0, 300, 0, 5242880, 0, 10000, 5};
const std::vector<uint32_t> kMusic{0, 0, 5000, 50, 5, 300, 50, 50, 5, 300, 50, 5242880, 0, 30000, 0};
const std::vector<uint32_t> kLowDelayMusic{0, 0, 5000, 0, 5, 300, 120, 50, 0, 300, 0, 5242880, 40, 15000, 5};

std::vector<uint32_t> jbValues(const CDataMap& map)
{
    std::vector<uint32_t> out;
    for (const CId* key : kJbKeys)
        out.push_back(configValue(map, *key));
    return out;
}

int32_t contentTypeOf(const CDataMap& map)
{
    CAudioContentType t;
    EXPECT_TRUE(map.value(s_audioContentType, t));
    return t.value();
}

bool configure(CPlayoutDelayBasedJB& jb, int32_t contentType, std::vector<std::pair<const CId*, uint32_t>> values = {})
{
    CDataMap map;
    if (contentType >= 0)
        map.set(s_audioContentType, CAny(CAudioContentType(contentType)));
    for (const auto& [key, value] : values)
        map.set(*key, CAny(value));
    return jb.setConfig(map);
}

// A steady 10 ms stream: unit i arrives at kT0 + i * 10 ms, and from frame `firstPop` on one
// request follows every arrival, `lagFrames` frames after it.
struct SSteadyStream {
    CPlayoutDelayBasedJB& jb;
    uint32_t next = 1;

    void step(bool push = true, bool pop = true)
    {
        const uint64_t now = kT0 + uint64_t(next) * 10000;
        if (push)
            jb.pushDataUnit(frameUnit(next), at(now));
        if (pop)
            popSeq(jb, now + 500); // the request comes half a millisecond after the arrival
        ++next;
    }
};

} // namespace

// ---- configuration ----

TEST(PlayoutDelayBasedJBConfig, DefaultIsLowDelaySpeech)
{
    CPlayoutDelayBasedJB jb;
    CDataMap map;
    jb.getConfig(map);
    EXPECT_EQ(map.size(), 16u);
    EXPECT_EQ(contentTypeOf(map), CAudioContentType::LowDelaySpeech);
    EXPECT_EQ(jbValues(map), kLowDelaySpeech);
    EXPECT_FALSE(map.contains(s_jbSafetyMargin));

    // What the receiver does: read into an empty map and hand it back.
    CDataMap roundTrip;
    jb.getConfig(roundTrip);
    EXPECT_TRUE(jb.setConfig(roundTrip));
    CDataMap after;
    jb.getConfig(after);
    EXPECT_EQ(after, map);
}

TEST(PlayoutDelayBasedJBConfig, ContentTypesPickTheirPresetAndWriteBack)
{
    struct SCase {
        int32_t given;
        int32_t effective;
        const std::vector<uint32_t>* column;
    };
    const SCase cases[] = {
        {CAudioContentType::Speech, CAudioContentType::Speech, &kMusic},
        {CAudioContentType::Music, CAudioContentType::Music, &kMusic},
        {CAudioContentType::Unknown, CAudioContentType::Music, &kMusic},
        {CAudioContentType::LowDelayMusic, CAudioContentType::LowDelayMusic, &kLowDelayMusic},
        {-1, CAudioContentType::LowDelaySpeech, &kLowDelaySpeech}, // key absent
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.given);
        CPlayoutDelayBasedJB jb;
        CDataMap map;
        if (c.given >= 0)
            map.set(s_audioContentType, CAny(CAudioContentType(c.given)));
        ASSERT_TRUE(jb.setConfig(map));
        EXPECT_EQ(map.size(), 16u); // all sixteen written into the given map
        EXPECT_EQ(contentTypeOf(map), c.effective);
        EXPECT_EQ(jbValues(map), *c.column);
        CDataMap stored;
        jb.getConfig(stored);
        EXPECT_EQ(stored, map);
    }
}

TEST(PlayoutDelayBasedJBConfig, MapValuesOverridePreset)
{
    CPlayoutDelayBasedJB jb;
    CDataMap map;
    map.set(s_jbMaxBytesToBuffer, CAny(uint32_t(1000)));
    map.set(s_jbTargetDelayMin, CAny(uint32_t(40)));
    map.set(s_jbSafetyMargin, CAny(uint32_t(77))); // not read, left as it is
    ASSERT_TRUE(jb.setConfig(map));
    EXPECT_EQ(configValue(map, s_jbMaxBytesToBuffer), 1000u);
    EXPECT_EQ(configValue(map, s_jbTargetDelayMin), 40u);
    EXPECT_EQ(configValue(map, s_jbTargetDelayMax), 220u);
    EXPECT_EQ(configValue(map, s_jbSafetyMargin), 77u);
}

TEST(PlayoutDelayBasedJBConfig, ValidationRefusesAndChangesNothing)
{
    struct SCase {
        std::vector<std::pair<const CId*, uint32_t>> values;
        const char* message; // null: accepted
    };
    const SCase cases[] = {
        {{{&s_jbDropGapMin, 300}}, "dropGapMin must be smaller than dropGapMax"},
        {{{&s_jbDropRateMin, 121}}, "dropRateMin must be smaller than or equal to dropRateMax"},
        {{{&s_jbDropRateMin, 120}}, nullptr},
        {{{&s_jbStretchRateMinX, 300}}, "stretchRateMinX must be smaller than stretchRateMaxX"},
        {{{&s_jbStretchRateMinY, 1}}, "stretchRateMinY must be smaller than or equal to stretchRateMaxY"},
        {{{&s_jbTargetDelayMin, 220}}, nullptr},
        {{{&s_jbTargetDelayMin, 221}}, "s_jbTargetDelayMin must be smaller than targetDelayMax"},
        {{{&s_jbTargetDelayMax, 3000}}, "s_jbTargetDelayMax must be smaller than s_jbMaxTimeToBuffer"},
        {{{&s_jbTargetDelayMax, 3000}, {&s_jbMaxTimeToBuffer, 0}}, nullptr},
        {{{&s_jbTargetDelayMax, 0}, {&s_jbTargetDelayMin, 5000}}, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "accepted");
        CLogCapture capture;
        CPlayoutDelayBasedJB jb;
        CDataMap before;
        jb.getConfig(before);
        CDataMap map;
        for (const auto& [key, value] : c.values)
            map.set(*key, CAny(value));
        const CDataMap given = map;
        const bool ok = jb.setConfig(map);
        EXPECT_EQ(ok, c.message == nullptr);
        CDataMap after;
        jb.getConfig(after);
        if (c.message) {
            EXPECT_TRUE(capture.has(std::string("jitterbuffer:: 1:: ") + c.message)) << capture.debug();
            EXPECT_EQ(map, given); // the given map is not written
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(after, map);
        }
    }
}

TEST(PlayoutDelayBasedJBConfig, UnknownContentTypeRefusedSilently)
{
    CPlayoutDelayBasedJB jb;
    CDataMap before;
    jb.getConfig(before);
    CLogCapture capture;
    EXPECT_FALSE(configure(jb, 5));
    EXPECT_FALSE(configure(jb, 100));
    CDataMap after;
    jb.getConfig(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(capture.debug(), "");
}

TEST(PlayoutDelayBasedJBModule, InfoNewInstanceAndRegistry)
{
    CPlayoutDelayBasedJB jb;
    SModuleInfo info;
    ASSERT_TRUE(jb.getModuleInfo(info));
    EXPECT_EQ(info.id, "orvane.ace.pdbfbjb");
    EXPECT_EQ(info.description, "ACE Playout Delay based Jitter Buffer (frame based time scaling)");
    EXPECT_EQ(info.version, "0.1");
    EXPECT_EQ(info.apiVersion, 1u);
    EXPECT_EQ(jb.capabilities(), 0u);

    // A new instance has the default configuration, not the reconfigured one.
    ASSERT_TRUE(configure(jb, CAudioContentType::Music));
    IModule* made = jb.newInstance();
    ASSERT_NE(made, nullptr);
    CDataMap config;
    made->getConfig(config);
    EXPECT_EQ(contentTypeOf(config), CAudioContentType::LowDelaySpeech);
    delete made;

    CModuleManager& manager = CModuleManager::instance();
    EXPECT_TRUE(manager.isRegistered("orvane.ace.pdbfbjb"));
    mmt::niti::CSharedPtr<IJitterBuffer> byId = manager.createModule<IJitterBuffer>("orvane.ace.pdbfbjb");
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->bufferedUnitCount(), 0u);
    mmt::niti::CSharedPtr<IJitterBuffer> byType = manager.createModule<IJitterBuffer>();
    ASSERT_TRUE(byType);
    EXPECT_NE(byType.get(), byId.get());
    SModuleInfo typeInfo;
    byType->getModuleInfo(typeInfo);
    EXPECT_EQ(typeInfo.id, "orvane.ace.pdbfbjb");
    EXPECT_NE(manager.findModule("orvane.ace.pdbfbjb").get(), byId.get()); // instances, not the prototype
}

namespace {
class CPointProbe : public CPlayoutDelayBasedJB {
public:
    const CMonitorPoint& pushPoint() const { return m_pushPoint; }
    const CMonitorPoint& popPoint() const { return m_popPoint; }
    uint32_t nodeId() const { return m_monitorNodeId; }
};
} // namespace

TEST(PlayoutDelayBasedJBModule, MonitorNodeBindsPushAndPopPoints)
{
    CPointProbe jb;
    jb.setMonitorNodeId(5121);
    EXPECT_EQ(jb.nodeId(), 5121u);
    EXPECT_EQ(jb.pushPoint().nodeId(), 5121);
    EXPECT_EQ(jb.pushPoint().pointEnum(), 1);
    EXPECT_EQ(jb.popPoint().pointEnum(), 2);
    EXPECT_TRUE(jb.pushPoint().isValid());
    EXPECT_TRUE(jb.popPoint().isValid());
    CSharedStreamId stream = CStreamId::createOutbound("cname", 1, "d", "c");
    jb.setStreamId(stream);
    EXPECT_EQ(jb.pushPoint().streamId().get(), stream.get());
    EXPECT_EQ(jb.popPoint().streamId().get(), stream.get());
    // Monitored calls stay quiet without a monitor core.
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(1), at(kT0)));
    EXPECT_EQ(popSeq(jb, kT0), 1);
}

TEST(PlayoutDelayBasedJBModule, SeqNoOrderIsSerial)
{
    struct SCase {
        uint32_t a, b;
        bool before, after;
    };
    const SCase cases[] = {
        {10, 32778, false, false}, // equivalent
        {10, 10, false, false},     {10, 11, true, false},    {65535, 0, true, false},
        {0, 65535, false, true},    {1, 32768, true, false},  {0, 32769, false, true},
        {0x1000A, 11, true, false}, // only the low 16 bits count
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(CPlayoutDelayBasedJB::seqNoBefore(c.a, c.b), c.before) << c.a << " " << c.b;
        EXPECT_EQ(CPlayoutDelayBasedJB::seqNoBefore(c.b, c.a), c.after) << c.a << " " << c.b;
    }
}

// ---- push and pop ----

TEST(PlayoutDelayBasedJB, EmptyPopsBeforeAnyUnit)
{
    CPlayoutDelayBasedJB jb;
    CTestObserver observer;
    jb.setObserver(&observer);
    for (int i = 0; i < 3; ++i) {
        uint32_t scale = 0;
        EXPECT_EQ(popSeq(jb, kT0 + i * 10000, &scale), -1);
        EXPECT_EQ(scale, 100u);
    }
    EXPECT_EQ(jb.emptyPopCount(), 3u);
    EXPECT_EQ(jb.insertedCount(), 3u);
    EXPECT_EQ(jb.playedCount(), 0u);
    ASSERT_EQ(observer.events.size(), 3u);
    for (const SEvent& e : observer.events) {
        EXPECT_EQ(e.kind, SEvent::Popped);
        EXPECT_EQ(e.seq, -1);
    }
    EXPECT_EQ(jb.bufferedTime(), CTime(0, 0));
    CRationalTime r;
    EXPECT_FALSE(jb.allowedBufferedTime(r));
    EXPECT_FALSE(jb.networkJitter(r));
    EXPECT_FALSE(jb.playoutJitter(r));
    CTime t;
    EXPECT_FALSE(jb.targetPlayoutTime(t));
}

TEST(PlayoutDelayBasedJB, OrderingCases)
{
    struct SCase {
        const char* name;
        std::vector<uint32_t> pushed;
        std::vector<int32_t> popped; // -1: empty answer
        uint32_t reordered, duplicates, concealed;
    };
    const SCase cases[] = {
        {"in order", {1, 2, 3, 4}, {1, 2, 3, 4, -1}, 0, 0, 0},
        {"wrap", {65534, 65535, 0, 1}, {65534, 65535, 0, 1}, 0, 0, 0},
        {"reordered", {1, 3, 2, 4}, {1, 2, 3, 4}, 1, 0, 0},
        {"first unit late", {7, 5, 6}, {5, 6, 7}, 2, 0, 0},
        {"duplicate", {1, 2, 2, 3}, {1, 2, 3, -1}, 0, 1, 0},
        {"equivalent half a cycle away", {10, 32778, 11}, {10, 11, -1}, 1, 1, 0},
        {"lost", {1, 2, 4, 5}, {1, 2, -1, 4, 5}, 0, 0, 1},
        {"two lost across the wrap", {65534, 1, 2}, {65534, -1, -1, 1, 2}, 0, 0, 2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPlayoutDelayBasedJB jb;
        uint64_t now = kT0;
        for (uint32_t s : c.pushed) {
            // Timestamps follow the sequence numbers, counted from the first unit.
            const uint32_t ts = uint32_t(int16_t(uint16_t(s - c.pushed[0])) + 100) * kFrame;
            EXPECT_TRUE(jb.pushDataUnit(makeUnit(s, ts), at(now)));
            now += 10000;
        }
        std::vector<int32_t> got;
        for (size_t i = 0; i < c.popped.size(); ++i)
            got.push_back(popSeq(jb, now + i * 10000));
        EXPECT_EQ(got, c.popped);
        EXPECT_EQ(jb.pushedCount(), c.pushed.size());
        EXPECT_EQ(jb.reorderedCount(), c.reordered);
        EXPECT_EQ(jb.duplicateCount(), c.duplicates);
        EXPECT_EQ(jb.concealedCount(), c.concealed);
        EXPECT_EQ(jb.lateLossCount(), 0u);
    }
}

TEST(PlayoutDelayBasedJB, HandedOutUnitSharesTheCallersDataUnit)
{
    CPlayoutDelayBasedJB jb;
    CTestObserver observer(&jb);
    jb.setObserver(&observer);
    CEncodedDataUnit unit = frameUnit(5, 321);
    ASSERT_TRUE(jb.pushDataUnit(unit, at(kT0)));
    EXPECT_EQ(unit.dataUnit().useCount(), 2u);
    EXPECT_EQ(jb.bufferedByteCount(), 321u);
    const size_t keys = unit->size();
    CEncodedDataUnit out;
    ASSERT_TRUE(jb.popDataUnit(at(kT0), CRationalTime(), CRationalTime(), out));
    EXPECT_EQ(out.dataUnit().get(), unit.dataUnit().get());
    EXPECT_EQ(unit->size(), keys); // the unit's map is not changed
    EXPECT_EQ(jb.bufferedByteCount(), 0u);
    EXPECT_EQ(jb.playedCount(), 1u);
    // The observer hears of the unit after the buffer has counted it.
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events[0].seq, 5);
    EXPECT_EQ(observer.events[0].playedBefore, 1u);
}

TEST(PlayoutDelayBasedJB, PushLeavesAnEmptyAccessUnitEntryAlone)
{
    CPlayoutDelayBasedJB jb;
    CEncodedDataUnit unit = frameUnit(5);
    unit->remove(s_accessUnitBuffer);
    unit->valueAny(s_accessUnitBuffer); // an entry without a value
    ASSERT_TRUE(jb.pushDataUnit(unit, at(kT0)));
    mmt::ace::CAny stored;
    ASSERT_TRUE(unit->findAny(s_accessUnitBuffer, stored));
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(jb.bufferedByteCount(), 0u);
}

TEST(PlayoutDelayBasedJB, LateUnitsAreCountedReportedAndNotStored)
{
    CPlayoutDelayBasedJB jb;
    CTestObserver observer;
    jb.setObserver(&observer);
    for (uint32_t s : {1u, 2u, 3u})
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
    EXPECT_EQ(popSeq(jb, kT0 + 40000), 1);
    EXPECT_EQ(popSeq(jb, kT0 + 50000), 2);
    CLogCapture capture;
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(2), at(kT0 + 55000))); // played already
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(1), at(kT0 + 56000)));
    EXPECT_EQ(jb.lateLossCount(), 2u);
    EXPECT_EQ(jb.duplicateCount(), 0u);
    EXPECT_EQ(jb.bufferedUnitCount(), 1u);
    EXPECT_EQ(jb.pushedCount(), 5u);
    const auto late = observer.of(SEvent::Late);
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].seq, 2);
    EXPECT_TRUE(late[0].outOfOrder);
    EXPECT_EQ(late[1].seq, 1);
    EXPECT_TRUE(capture.has(" seq: 2 ts: 960/48000(0.02) d: 480 is late loss")) << capture.debug();
    EXPECT_EQ(popSeq(jb, kT0 + 60000), 3);
}

TEST(PlayoutDelayBasedJB, ConcealedPlaceFilledLateCountsAsInserted)
{
    struct SCase {
        bool unit3ArrivesInTime;
    };
    for (const SCase c : {SCase{true}, SCase{false}}) {
        SCOPED_TRACE(c.unit3ArrivesInTime);
        CPlayoutDelayBasedJB jb;
        for (uint32_t s : {1u, 2u, 4u})
            EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
        EXPECT_EQ(popSeq(jb, kT0 + 50000), 1);
        EXPECT_EQ(popSeq(jb, kT0 + 60000), 2);
        EXPECT_EQ(popSeq(jb, kT0 + 70000), -1); // 3 missing
        if (c.unit3ArrivesInTime) {
            EXPECT_TRUE(jb.pushDataUnit(frameUnit(3), at(kT0 + 75000)));
            EXPECT_EQ(popSeq(jb, kT0 + 80000), 3);
            EXPECT_EQ(jb.insertedCount(), 1u);
            EXPECT_EQ(jb.concealedCount(), 0u);
            EXPECT_EQ(popSeq(jb, kT0 + 90000), 4);
        } else {
            EXPECT_EQ(popSeq(jb, kT0 + 80000), 4);
            EXPECT_EQ(jb.concealedCount(), 1u);
            EXPECT_EQ(jb.insertedCount(), 0u);
            EXPECT_TRUE(jb.pushDataUnit(frameUnit(3), at(kT0 + 85000)));
            EXPECT_EQ(jb.lateLossCount(), 1u);
        }
        EXPECT_EQ(jb.emptyPopCount(), 1u);
        EXPECT_EQ(jb.playedCount(), 4u - (c.unit3ArrivesInTime ? 0u : 1u));
    }
}

TEST(PlayoutDelayBasedJB, ResetKeepsConfigurationAndObserver)
{
    CPlayoutDelayBasedJB jb;
    CTestObserver observer;
    jb.setObserver(&observer);
    ASSERT_TRUE(configure(jb, CAudioContentType::Music, {{&s_jbMaxBytesToBuffer, 5000}}));
    CDataMap before;
    jb.getConfig(before);
    for (uint32_t s = 1; s <= 20; ++s)
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
    for (int i = 0; i < 5; ++i)
        popSeq(jb, kT0 + 300000 + i * 10000);
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(1), at(kT0 + 400000))); // late
    jb.reset();
    EXPECT_EQ(jb.bufferedUnitCount(), 0u);
    EXPECT_EQ(jb.bufferedByteCount(), 0u);
    EXPECT_EQ(jb.bufferedTime(), CTime(0, 0));
    for (uint32_t v : {jb.pushedCount(), jb.duplicateCount(), jb.reorderedCount(), jb.lateLossCount(),
                       jb.playedCount(), jb.emptyPopCount(), jb.concealedCount(), jb.insertedCount(),
                       jb.droppedCount(), jb.discardedCount(), jb.lostCount()})
        EXPECT_EQ(v, 0u);
    CDataMap after;
    jb.getConfig(after);
    EXPECT_EQ(after, before);
    CRationalTime r;
    EXPECT_FALSE(jb.networkJitter(r));
    CTime t;
    EXPECT_FALSE(jb.targetPlayoutTime(t));

    // A stream with other numbers and framing starts afresh: nothing is late, framing relearnt.
    observer.events.clear();
    EXPECT_TRUE(jb.pushDataUnit(makeUnit(500, 0, 10, 882, 44100), at(kT0 + 500000)));
    EXPECT_TRUE(jb.pushDataUnit(makeUnit(501, 882, 10, 882, 44100), at(kT0 + 520000)));
    EXPECT_EQ(jb.bufferedTime(), CTime(0, 40000));
    EXPECT_EQ(popSeq(jb, kT0 + 530000), 500);
    EXPECT_EQ(jb.lateLossCount(), 0u);
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events[0].kind, SEvent::Popped);
}

// ---- measures and statistics ----

TEST(PlayoutDelayBasedJB, BufferedTimeAndSpan)
{
    struct SCase {
        std::vector<std::pair<uint32_t, uint32_t>> units; // seq, timestamp
        CTime expected;
    };
    const SCase cases[] = {
        {{{100, 0}, {101, 480}, {102, 960}, {103, 1440}, {104, 1920}}, CTime(0, 50000)},
        {{{7, 4294967296u - 480}, {8, 0}}, CTime(0, 20000)}, // span across a timestamp wrap: 960 units
        {{{3, 1000}}, CTime(0, 10000)},                       // one unit: its duration
        {{{1, 0}, {3, 48000 * 2}}, CTime(2, 10000)},
    };
    for (const SCase& c : cases) {
        CPlayoutDelayBasedJB jb;
        uint64_t now = kT0;
        for (const auto& [s, ts] : c.units) {
            EXPECT_TRUE(jb.pushDataUnit(makeUnit(s, ts), at(now)));
            now += 10000;
        }
        EXPECT_EQ(jb.bufferedTime(), c.expected) << c.units.size();
        EXPECT_EQ(jb.bufferedUnitCount(), c.units.size());
        EXPECT_EQ(jb.bufferedByteCount(), 100u * c.units.size());
    }
}

TEST(PlayoutDelayBasedJB, JittersAndAllowedDelayNeedTenMeasures)
{
    CPlayoutDelayBasedJB jb;
    SSteadyStream stream{jb};
    CRationalTime r;
    for (int i = 0; i < 10; ++i)
        stream.step();
    // The first push only initialises the network FIFO, the first request the playout FIFO.
    EXPECT_FALSE(jb.networkJitter(r));
    EXPECT_FALSE(jb.allowedBufferedTime(r));
    stream.step();
    ASSERT_TRUE(jb.networkJitter(r));
    EXPECT_EQ(r, CRationalTime(0, 100000));
    ASSERT_TRUE(jb.playoutJitter(r));
    EXPECT_EQ(r.value(), 0);
    ASSERT_TRUE(jb.allowedBufferedTime(r));
    EXPECT_EQ(r.value(), 0);
    ASSERT_TRUE(jb.playoutDelay(r));
    CTime target;
    EXPECT_TRUE(jb.targetPlayoutTime(target));
    // The requests come 0.5 ms after each arrival: the unit was due at its arrival.
    EXPECT_EQ(target, at(kT0 + 11 * 10000));
}

TEST(PlayoutDelayBasedJB, AllowedDelayFollowsJittersWithinLimits)
{
    struct SCase {
        uint32_t targetMin, targetMax;
        int64_t expectedMs100; // allowed delay in units of 10 us
    };
    // Network arrivals alternate 0 / 15 ms late: network jitter 1500; the requests alternate
    // 0 / 6 ms late: playout jitter 600.
    const SCase cases[] = {{0, 0, 2100}, {0, 20, 2000}, {30, 0, 3000}, {0, 220, 2100}};
    for (const SCase& c : cases) {
        CPlayoutDelayBasedJB jb;
        ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech,
                              {{&s_jbTargetDelayMin, c.targetMin}, {&s_jbTargetDelayMax, c.targetMax}}));
        for (uint32_t s = 1; s <= 40; ++s) {
            const uint64_t arrival = kT0 + s * 10000 + (s % 2 ? 15000 : 0);
            EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(arrival)));
            popSeq(jb, kT0 + 100000 + s * 10000 + (s % 2 ? 6000 : 0));
        }
        CRationalTime r;
        ASSERT_TRUE(jb.networkJitter(r));
        EXPECT_EQ(r, CRationalTime(1500, 100000));
        ASSERT_TRUE(jb.playoutJitter(r));
        EXPECT_EQ(r, CRationalTime(600, 100000));
        ASSERT_TRUE(jb.allowedBufferedTime(r));
        EXPECT_EQ(r, CRationalTime(c.expectedMs100, 100000)) << r;
    }
}

TEST(PlayoutDelayBasedJB, NewFramingIsAdoptedWhenItsFirstUnitIsPlayed)
{
    CLogCapture capture({"jitterbuffer"}, 5);
    CPlayoutDelayBasedJB jb;
    uint32_t ts = 0;
    uint64_t now = kT0;
    auto push = [&](uint32_t s, uint32_t duration) {
        jb.pushDataUnit(makeUnit(s, ts, 100, duration, 44100), at(now));
        ts += duration;
        now += uint64_t(duration) * 1000000 / 44100;
    };
    for (uint32_t s = 1; s <= 30; ++s) {
        push(s, 480);
        EXPECT_EQ(popSeq(jb, now), int32_t(s));
    }
    CRationalTime r;
    ASSERT_TRUE(jb.networkJitter(r));
    ASSERT_TRUE(jb.playoutJitter(r));
    capture.clear();
    push(31, 512);
    push(32, 512);
    // Pushing measures the units but keeps the framing of the units being played.
    EXPECT_FALSE(capture.has("apply new framing")) << capture.debug();
    EXPECT_TRUE(jb.networkJitter(r));
    EXPECT_TRUE(jb.playoutJitter(r));
    EXPECT_EQ(popSeq(jb, now), 31);
    EXPECT_TRUE(capture.has("apply new framing: 512/44100(")) << capture.debug();
    // Low-delay content: both measures start afresh with the new framing.
    EXPECT_FALSE(jb.networkJitter(r));
    EXPECT_FALSE(jb.playoutJitter(r));
    EXPECT_EQ(popSeq(jb, now + 11610), 32);
}

// ---- limits ----

TEST(PlayoutDelayBasedJB, ByteLimitDropsFirstUnits)
{
    CLogCapture capture;
    CPlayoutDelayBasedJB jb;
    CTestObserver observer;
    jb.setObserver(&observer);
    ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech, {{&s_jbMaxBytesToBuffer, 1000}}));
    for (uint32_t s = 1; s <= 10; ++s)
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s, 100), at(kT0 + s * 10000)));
    // Exactly at the limit: nothing dropped, nothing said.
    EXPECT_EQ(jb.bufferedByteCount(), 1000u);
    EXPECT_EQ(jb.droppedCount(), 0u);
    EXPECT_FALSE(capture.has("bytes in buffer")) << capture.debug();
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(11, 100), at(kT0 + 11 * 10000)));
    EXPECT_EQ(jb.bufferedUnitCount(), 10u);
    EXPECT_EQ(jb.bufferedByteCount(), 1000u);
    EXPECT_EQ(jb.droppedCount(), 1u);
    const auto dropped = observer.of(SEvent::Dropped);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].seq, 1);
    EXPECT_TRUE(capture.has("more than 1000 bytes in buffer, dropped 1 data units")) << capture.debug();
    // The drop started the playout position: unit 1 is now late.
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(1), at(kT0 + 200000)));
    EXPECT_EQ(jb.lateLossCount(), 1u);
    EXPECT_EQ(popSeq(jb, kT0 + 210000), 2);

    // One unit larger than the limit leaves an empty buffer.
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(12, 5000), at(kT0 + 220000)));
    EXPECT_LE(jb.bufferedByteCount(), 1000u);
}

TEST(PlayoutDelayBasedJB, TimeLimitBoundsTheBuffer)
{
    CLogCapture capture;
    CPlayoutDelayBasedJB jb;
    for (uint32_t s = 1; s <= 400; ++s)
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
    // Before playout, the time ahead is the span less two frames: at most 3000 ms.
    EXPECT_EQ(jb.bufferedUnitCount(), 302u);
    EXPECT_EQ(jb.droppedCount(), 98u);
    EXPECT_TRUE(capture.has("more than 3000ms in buffer, dropped 1 data units")) << capture.debug();
    EXPECT_EQ(popSeq(jb, kT0 + 4010000), 99);
}

TEST(PlayoutDelayBasedJB, TimeAheadCountsTheMissingPlacesInFront)
{
    // Unit 1 played, then `lost` units missing: the time ahead of playout is the span of the
    // buffered units plus (lost - 2) frames. With a limit of 100 ms and 10 ms units, the first
    // drop comes with the unit that takes the time ahead above 100 ms.
    struct SCase {
        uint32_t lost;
        uint32_t unitsAtFirstDrop;
    };
    for (const SCase c : {SCase{0, 13}, SCase{1, 12}, SCase{2, 11}, SCase{3, 10}}) {
        SCOPED_TRACE(c.lost);
        CPlayoutDelayBasedJB jb;
        ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech,
                              {{&s_jbMaxTimeToBuffer, 100}, {&s_jbTargetDelayMax, 0}}));
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(1), at(kT0)));
        ASSERT_EQ(popSeq(jb, kT0), 1);
        uint32_t units = 0;
        while (jb.droppedCount() == 0 && units < 20) {
            const uint32_t s = 2 + c.lost + units++;
            EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
        }
        EXPECT_EQ(units, c.unitsAtFirstDrop);
        EXPECT_EQ(jb.droppedCount(), 1u);
    }
}

TEST(PlayoutDelayBasedJB, SequenceJumpSkipsMissingPlacesWithinTimeLimit)
{
    CPlayoutDelayBasedJB jb;
    CTestObserver observer;
    jb.setObserver(&observer);
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(1), at(kT0)));
    EXPECT_EQ(popSeq(jb, kT0), 1);
    // The sender jumps 1000 numbers ahead (timestamps follow): 10 s of missing places.
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(1001), at(kT0 + 10000)));
    EXPECT_EQ(jb.bufferedUnitCount(), 1u);
    // Expected 2, unit 1001 ahead: 9980 ms ahead of playout, skipped down to the 3000 ms limit.
    EXPECT_EQ(jb.droppedCount(), 698u);
    const auto dropped = observer.of(SEvent::Dropped);
    EXPECT_EQ(dropped.size(), 698u);
    for (const SEvent& e : dropped)
        EXPECT_EQ(e.seq, -1);
    // The places left are concealed in turn; the unit comes after them.
    int32_t got = -1;
    uint32_t requests = 0;
    while (got < 0 && requests < 1000)
        got = popSeq(jb, kT0 + 20000 + 10000 * ++requests);
    EXPECT_EQ(got, 1001);
    EXPECT_EQ(requests, 302u); // places 700..1000 first
    EXPECT_EQ(jb.concealedCount(), 301u);
}

TEST(PlayoutDelayBasedJB, ByteLimitSkipsMissingPlacesInFront)
{
    CPlayoutDelayBasedJB jb;
    CTestObserver observer;
    jb.setObserver(&observer);
    ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech, {{&s_jbMaxBytesToBuffer, 300}}));
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(1, 100), at(kT0)));
    EXPECT_EQ(popSeq(jb, kT0), 1);
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(10, 200), at(kT0 + 10000)));
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(11, 200), at(kT0 + 20000)));
    // 2..9 are skipped (they free nothing), then unit 10 goes.
    EXPECT_EQ(jb.droppedCount(), 9u);
    EXPECT_EQ(jb.bufferedByteCount(), 200u);
    const auto dropped = observer.of(SEvent::Dropped);
    ASSERT_EQ(dropped.size(), 9u);
    EXPECT_EQ(dropped.back().seq, 10);
    EXPECT_EQ(popSeq(jb, kT0 + 30000), 11);
    EXPECT_EQ(jb.concealedCount(), 0u);
}

// ---- playout adaptation ----

TEST(PlayoutDelayBasedJB, DropsAtTheRateOfTheExcess)
{
    // Without a byte limit, and with one the buffer reaches exactly at its fullest (7 units of
    // 100 bytes): a buffer at its limit drops nothing and keeps its drop spacing.
    for (uint32_t maxBytes : {0u, 700u}) {
        SCOPED_TRACE(maxBytes);
        CLogCapture capture({"jitterbuffer"}, 4);
        CPlayoutDelayBasedJB jb;
        ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech, {{&s_jbMaxBytesToBuffer, maxBytes}}));
        CTestObserver observer(&jb);
        jb.setObserver(&observer);
        SSteadyStream stream{jb};
        for (int i = 0; i < 6; ++i) // six frames arrive before the first request: 60 ms of delay
            stream.step(true, false);
        stream.next -= 6;
        for (int i = 0; i < 400; ++i) {
            const uint64_t now = kT0 + uint64_t(stream.next) * 10000;
            EXPECT_TRUE(jb.pushDataUnit(frameUnit(stream.next + 6), at(now + 60000)));
            popSeq(jb, now + 60000 + 500);
            ++stream.next;
        }
        // Allowed delay 0 (no jitter): the excess is the delay. 60 ms: rate 5 + 60 * 115 / 300 = 28,
        // one drop per 35 requests; then 50 ms: 24 (41), 40 ms: 20 (50), 30 ms: 16 (62), 20 ms: 12 (83);
        // 10 ms is not above 1.1 frames.
        std::vector<uint32_t> playedAtDrop;
        for (const SEvent& e : observer.of(SEvent::Dropped))
            playedAtDrop.push_back(e.playedBefore);
        EXPECT_EQ(playedAtDrop, (std::vector<uint32_t>{35, 76, 126, 188, 271}));
        EXPECT_EQ(jb.droppedCount(), 5u);
        EXPECT_EQ(jb.concealedCount(), 0u);
        CRationalTime delay;
        ASSERT_TRUE(jb.playoutDelay(delay));
        EXPECT_EQ(delay, CRationalTime(10500, 1000000));
        EXPECT_TRUE(capture.has("playout adaptation drops data unit: delay: 60.5ms (0ms) gap: 60ms rate: 28 distance: 35 (35)"))
            << capture.debug();
        EXPECT_FALSE(capture.has("bytes in buffer")) << capture.debug();
    }
}

TEST(PlayoutDelayBasedJB, DropGapLimitsTheDropRate)
{
    // `frames` units wait before the first request; then one unit arrives per request. Drops
    // need an excess in whole ms above the minimum drop gap; the rate is capped at the maximum gap.
    struct SCase {
        int32_t contentType;
        uint32_t frames;
        std::vector<uint32_t> playedAtFirstDrops;
    };
    const SCase cases[] = {
        // 310 ms: rate 120, one drop per 8 requests (the first once both jitters are measured).
        {CAudioContentType::LowDelaySpeech, 31, {10, 18}},
        // 50 ms is not above the music drop gap of 50 ms; 60 ms gives rate 6, one per 166.
        {CAudioContentType::Music, 5, {}},
        {CAudioContentType::Music, 6, {166}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.contentType) + "/" + std::to_string(c.frames));
        CPlayoutDelayBasedJB jb;
        CTestObserver observer(&jb);
        jb.setObserver(&observer);
        ASSERT_TRUE(configure(jb, c.contentType));
        for (uint32_t s = 1; s <= c.frames; ++s)
            EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
        for (uint32_t s = c.frames + 1; s <= c.frames + 300; ++s) {
            EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
            popSeq(jb, kT0 + s * 10000 + 500);
        }
        std::vector<uint32_t> played;
        for (const SEvent& e : observer.of(SEvent::Dropped))
            if (played.size() < c.playedAtFirstDrops.size() || c.playedAtFirstDrops.empty())
                played.push_back(e.playedBefore);
        EXPECT_EQ(played, c.playedAtFirstDrops);
    }
}

TEST(PlayoutDelayBasedJB, TimestampWrapChangesNothing)
{
    // The same stream twice: once with timestamps from 0, once wrapping the 32-bit RTP timestamp
    // after 100 frames. The delay measured against the fastest transit of the window must not
    // jump by 2^32 clock units (which would drop units for as long as the window holds transits
    // from before the wrap).
    struct SRun {
        uint32_t dropped, concealed, emptyPops, played;
        CRationalTime delay;
        CTime target;
    };
    auto run = [](uint32_t base) {
        CPlayoutDelayBasedJB jb;
        auto push = [&](uint32_t s) { jb.pushDataUnit(makeUnit(s, base + s * kFrame), at(kT0 + s * 10000)); };
        uint32_t next = 1;
        for (; next <= 3; ++next)
            push(next);
        for (int i = 0; i < 400; ++i, ++next) {
            push(next);
            popSeq(jb, kT0 + next * 10000 + 500);
        }
        SRun r{jb.droppedCount(), jb.concealedCount(), jb.emptyPopCount(), jb.playedCount(), {}, {}};
        EXPECT_TRUE(jb.playoutDelay(r.delay));
        EXPECT_TRUE(jb.targetPlayoutTime(r.target));
        return r;
    };
    const SRun plain = run(0);
    const SRun wrapped = run(0xFFFFFFFFu - 100 * kFrame + 1);
    EXPECT_EQ(plain.dropped, 2u); // 30 ms of excess brought down to 10 ms
    EXPECT_EQ(wrapped.dropped, plain.dropped);
    EXPECT_EQ(wrapped.concealed, plain.concealed);
    EXPECT_EQ(wrapped.emptyPops, plain.emptyPops);
    EXPECT_EQ(wrapped.played, plain.played);
    EXPECT_EQ(wrapped.delay, plain.delay);
    EXPECT_EQ(wrapped.delay, CRationalTime(10500, 1000000));
    EXPECT_EQ(wrapped.target, plain.target);
}

TEST(PlayoutDelayBasedJB, SkipsMissingUnitEarlyThenResetsTheFlag)
{
    CLogCapture capture({"jitterbuffer"}, 4);
    CPlayoutDelayBasedJB jb;
    CTestObserver observer(&jb);
    jb.setObserver(&observer);
    uint32_t next = 1;
    for (; next <= 6; ++next)
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(next), at(kT0 + next * 10000)));
    for (uint32_t i = 1; i <= 60; ++i, ++next) {
        if (next != 26) { // unit 26 is lost
            EXPECT_TRUE(jb.pushDataUnit(frameUnit(next), at(kT0 + next * 10000)));
        }
        popSeq(jb, kT0 + next * 10000 + 500);
    }
    const auto dropped = observer.of(SEvent::Dropped);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].seq, -1); // the missing place, skipped without an empty answer
    EXPECT_EQ(jb.emptyPopCount(), 0u);
    EXPECT_EQ(jb.droppedCount(), 1u);
    EXPECT_TRUE(capture.has("playout adaptation drops lost data unit early: expected: 26 delay: 60.5ms (0ms) gap: 60ms distance: 25")) << capture.debug();
    EXPECT_TRUE(capture.has("playout adaptation resets m_droppedEarly flag:")) << capture.debug();
}

TEST(PlayoutDelayBasedJB, SecondEarlySkipOnlyForLowDelayContent)
{
    // 100 ms of delay, units 12 and 16 lost, no regular drop due yet. The first missing place
    // is skipped early either way; the second only for low-delay content, music conceals it.
    struct SCase {
        int32_t contentType;
        uint32_t skipped, emptyPops;
    };
    for (const SCase c : {SCase{CAudioContentType::LowDelaySpeech, 2, 0}, SCase{CAudioContentType::Music, 1, 1}}) {
        SCOPED_TRACE(c.contentType);
        CPlayoutDelayBasedJB jb;
        CTestObserver observer;
        jb.setObserver(&observer);
        ASSERT_TRUE(configure(jb, c.contentType));
        for (uint32_t s = 1; s <= 10; ++s)
            EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
        for (uint32_t s = 11; s <= 30; ++s) {
            if (s != 12 && s != 16) {
                EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
            }
            popSeq(jb, kT0 + s * 10000 + 500);
        }
        EXPECT_EQ(observer.of(SEvent::Dropped).size(), c.skipped);
        EXPECT_EQ(jb.droppedCount(), c.skipped);
        EXPECT_EQ(jb.emptyPopCount(), c.emptyPops);
        EXPECT_EQ(jb.concealedCount(), c.emptyPops);
    }
}

TEST(PlayoutDelayBasedJB, StretchesWhenTheAllowedDelayGrows)
{
    CLogCapture capture({"jitterbuffer"}, 4);
    CPlayoutDelayBasedJB jb;
    ASSERT_TRUE(configure(jb, CAudioContentType::Music));
    uint32_t next = 1;
    auto step = [&] {
        jb.pushDataUnit(frameUnit(next + 3), at(kT0 + (next + 3) * 10000));
        popSeq(jb, kT0 + (next + 3) * 10000 + 500);
        ++next;
    };
    for (uint32_t s = 1; s <= 3; ++s)
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
    for (int i = 0; i < 50; ++i)
        step(); // 30 ms of delay, under the drop gap of 50 ms: nothing changes
    EXPECT_EQ(jb.insertedCount(), 0u);
    EXPECT_EQ(jb.droppedCount(), 0u);
    // Allowed delay raised to 100 ms; 40 ms buffered: x = 600, rate 5000 per 100000, one
    // insertion per 20 requests, until the delay is within 1.1 frames of the target.
    ASSERT_TRUE(configure(jb, CAudioContentType::Music, {{&s_jbTargetDelayMin, 100}}));
    std::vector<int> insertedAt;
    for (int i = 0; i < 1000; ++i) {
        CRationalTime before;
        ASSERT_TRUE(jb.playoutDelay(before));
        const uint32_t inserted = jb.insertedCount();
        step();
        if (jb.insertedCount() != inserted) { // an inserted frame lengthens the delay by one frame
            insertedAt.push_back(i);
            CRationalTime after;
            ASSERT_TRUE(jb.playoutDelay(after));
            EXPECT_EQ(after, before + CRationalTime(kFrame, kRate));
        }
    }
    // Each insertion waits for 100000 / rate hand-outs (rate in 1/100 per cent): each frame
    // inserted adds 10 ms, so x falls by 100 each time. x >= 300 gives 5000 (20 hand-outs),
    // x = 200 gives 500 + 18 * 150 = 3200 (31), x = 100 gives 1400 (71).
    std::vector<int> spacing;
    for (size_t k = 1; k < insertedAt.size(); ++k)
        spacing.push_back(insertedAt[k] - insertedAt[k - 1] - 1);
    EXPECT_EQ(spacing, (std::vector<int>{20, 20, 20, 31, 71}));
    EXPECT_EQ(jb.insertedCount(), 6u);
    EXPECT_EQ(jb.emptyPopCount(), 6u);
    EXPECT_EQ(jb.concealedCount(), 0u);
    EXPECT_TRUE(capture.has("playout adaptation does time stretching: delay: 30.5ms (100ms) x: 600 rate: 50"))
        << capture.debug();
    CRationalTime delay;
    ASSERT_TRUE(jb.playoutDelay(delay));
    EXPECT_EQ(delay, CRationalTime(90500, 1000000));
}

TEST(PlayoutDelayBasedJB, FirstUnitWaitsForTargetDelayMin)
{
    CLogCapture capture({"jitterbuffer"}, 4);
    CPlayoutDelayBasedJB jb;
    ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech, {{&s_jbTargetDelayMin, 50}}));
    std::vector<int32_t> got;
    for (uint32_t s = 1; s <= 10; ++s) {
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
        got.push_back(popSeq(jb, kT0 + s * 10000 + 500));
    }
    // Unit 1 is held until its delay plus 1.1 frames reaches 50 ms.
    EXPECT_EQ(got, (std::vector<int32_t>{-1, -1, -1, -1, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(capture.has("playout adaptation prebuffered first data unit: buffered=10ms, targetDelayMin=50ms"))
        << capture.debug();
    EXPECT_TRUE(capture.has("playout adaptation prebuffered first data unit: delay=30.5ms, targetDelayMin=50ms"))
        << capture.debug();
}

TEST(PlayoutDelayBasedJB, FirstUnitWithinTheMarginBelowTheAllowedDelayPlays)
{
    // With 150 ms minimum the jitters are measured (10 requests) while unit 1 still waits, so
    // the allowed delay (150 ms) decides. Request k sees unit 1 (k - 1) * 10 + 0.5 ms old: at
    // k = 15 it is 9.5 ms short of the target, within the margin of 1.1 frames, and plays.
    CLogCapture capture({"jitterbuffer"}, 4);
    CPlayoutDelayBasedJB jb;
    ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech, {{&s_jbTargetDelayMin, 150}}));
    std::vector<int32_t> got;
    for (uint32_t s = 1; s <= 16; ++s) {
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
        got.push_back(popSeq(jb, kT0 + s * 10000 + 500));
    }
    EXPECT_EQ(got, (std::vector<int32_t>{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 2}));
    CRationalTime allowed;
    ASSERT_TRUE(jb.allowedBufferedTime(allowed));
    EXPECT_EQ(allowed, CRationalTime(150, 1000));
    EXPECT_TRUE(capture.has("playout adaptation prebuffered first data unit: delay=130.5ms, target=150ms"))
        << capture.debug();
    EXPECT_EQ(jb.droppedCount(), 0u);
}

TEST(PlayoutDelayBasedJB, FirstUnitTooLateStartsCloserToTheTarget)
{
    CLogCapture capture({"jitterbuffer"}, 4);
    CPlayoutDelayBasedJB jb;
    ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech, {{&s_jbTargetDelayMin, 200}}));
    for (uint32_t s = 1; s <= 12; ++s) {
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
        EXPECT_EQ(popSeq(jb, kT0 + s * 10000 + 500), -1); // held for the minimum delay
    }
    for (uint32_t s = 13; s <= 40; ++s)
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
    // The next request comes 280 ms late: the allowed delay reaches its cap of 220 ms, and the
    // first unit, 390 ms old, is far beyond it: the oldest units go until 220 ms lie ahead.
    EXPECT_EQ(popSeq(jb, kT0 + 40 * 10000 + 500), 17);
    EXPECT_EQ(jb.droppedCount(), 16u);
    EXPECT_TRUE(capture.has("playout adaptation dropped 16 data units: 24 data units left in buffer (220ms allowed)"))
        << capture.debug();
}

TEST(PlayoutDelayBasedJB, BurstAfterSilencePausesPlayout)
{
    CLogCapture capture({"jitterbuffer"}, 4);
    CPlayoutDelayBasedJB jb;
    ASSERT_TRUE(configure(jb, CAudioContentType::LowDelayMusic));
    auto unit20ms = [](uint32_t s) { return makeUnit(s, s * 882, 100, 882, 44100); };
    uint32_t s = 1;
    for (; s <= 12; ++s) {
        EXPECT_TRUE(jb.pushDataUnit(unit20ms(s), at(kT0 + s * 20000)));
        popSeq(jb, kT0 + s * 20000 + 500);
    }
    // Unit 13 comes 100 ms after unit 12: expected 40 ms, allowed 40 + 0 ms.
    const uint64_t burst = kT0 + 12 * 20000 + 100000;
    EXPECT_TRUE(jb.pushDataUnit(unit20ms(13), at(burst)));
    EXPECT_TRUE(capture.has("(re)started prebuffering - time since last packet 100ms, allowed: 40ms")) << capture.debug();
    const uint32_t emptyBefore = jb.emptyPopCount();
    EXPECT_EQ(popSeq(jb, burst + 10000), -1);
    EXPECT_EQ(popSeq(jb, burst + 39000), -1);
    EXPECT_TRUE(capture.has("playout adaptation prebuffered data unit after burst")) << capture.debug();
    EXPECT_EQ(jb.emptyPopCount(), emptyBefore + 2);
    EXPECT_EQ(popSeq(jb, burst + 40000), 13); // the pause is over
}

TEST(PlayoutDelayBasedJB, BurstPauseNeedsAGapBeyondOneAndAHalfJitters)
{
    // 20 ms frames arriving alternately on time and 2 ms late: network jitter 2 ms (j = 200).
    // A unit one number after its predecessor is expected within 40 ms, allowed 40 + 3 ms.
    struct SCase {
        uint64_t gapMs;
        bool paused;
    };
    for (const SCase c : {SCase{43, false}, SCase{44, true}, SCase{100, true}}) {
        SCOPED_TRACE(c.gapMs);
        CLogCapture capture({"jitterbuffer"}, 4);
        CPlayoutDelayBasedJB jb;
        ASSERT_TRUE(configure(jb, CAudioContentType::LowDelayMusic));
        auto unit20ms = [](uint32_t s) { return makeUnit(s, s * 882, 100, 882, 44100); };
        for (uint32_t s = 1; s <= 12; ++s) {
            const uint64_t arrival = kT0 + s * 20000 + (s % 2 ? 2000 : 0);
            EXPECT_TRUE(jb.pushDataUnit(unit20ms(s), at(arrival)));
            EXPECT_EQ(popSeq(jb, arrival + 500), int32_t(s));
        }
        CRationalTime r;
        ASSERT_TRUE(jb.networkJitter(r));
        ASSERT_EQ(r, CRationalTime(200, 100000));
        const uint64_t arrival = kT0 + 12 * 20000 + c.gapMs * 1000;
        EXPECT_TRUE(jb.pushDataUnit(unit20ms(13), at(arrival)));
        EXPECT_EQ(capture.has("(re)started prebuffering - time since last packet " + std::to_string(c.gapMs) +
                              "ms, allowed: 43ms"),
                  c.paused)
            << capture.debug();
        EXPECT_EQ(popSeq(jb, arrival + 500), c.paused ? -1 : 13);
    }
}

TEST(PlayoutDelayBasedJB, ArrivalGoingBackwardsIsLogged)
{
    CLogCapture capture;
    CPlayoutDelayBasedJB jb;
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(1), at(kT0 + 20000)));
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(2), at(kT0 + 10000)));
    EXPECT_TRUE(capture.has("reordering at seqNr 2: last data unit was received after this one!")) << capture.debug();
    EXPECT_EQ(jb.bufferedUnitCount(), 2u);
}

TEST(PlayoutDelayBasedJB, WithoutObserverNothingBreaks)
{
    CPlayoutDelayBasedJB jb;
    ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech, {{&s_jbMaxBytesToBuffer, 300}}));
    for (uint32_t s = 1; s <= 6; ++s)
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
    EXPECT_EQ(popSeq(jb, kT0 + 70000), 4);
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(2), at(kT0 + 80000)));
    EXPECT_EQ(jb.lateLossCount(), 1u);
    EXPECT_EQ(jb.droppedCount(), 3u);
}

// ---- untrusted values ----

TEST(PlayoutDelayBasedJBHostile, UnitsWithoutUsableFramingAreRefused)
{
    struct SCase {
        const char* name;
        uint32_t duration, rate;
    };
    const SCase cases[] = {
        {"no clock rate", 480, 0},          {"no duration", 0, 48000},
        {"rate too high", 480, 4000000000u}, {"duration over a second", 48001, 48000},
        {"both huge", 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLogCapture capture;
        CPlayoutDelayBasedJB jb;
        EXPECT_FALSE(jb.pushDataUnit(makeUnit(1, 0, 100, c.duration, c.rate), at(kT0)));
        EXPECT_EQ(jb.pushedCount(), 0u);
        EXPECT_EQ(jb.bufferedUnitCount(), 0u);
        EXPECT_TRUE(capture.has("refusing data unit seq: 1")) << capture.debug();
        EXPECT_EQ(popSeq(jb, kT0), -1);
        // The stream goes on normally afterwards.
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(2), at(kT0 + 10000)));
        EXPECT_EQ(popSeq(jb, kT0 + 10000), 2);
    }
    // The edges themselves are usable: a unit of exactly one second, the highest clock rate.
    for (const SCase& c : {SCase{"one second", 48000, 48000}, SCase{"highest rate", 480, 1000000}}) {
        SCOPED_TRACE(c.name);
        CPlayoutDelayBasedJB jb;
        EXPECT_TRUE(jb.pushDataUnit(makeUnit(1, 0, 100, c.duration, c.rate), at(kT0)));
        EXPECT_EQ(jb.bufferedUnitCount(), 1u);
    }
    CPlayoutDelayBasedJB jb;
    EXPECT_FALSE(jb.pushDataUnit(CEncodedDataUnit(), at(kT0)));
    // A unit without keys reads as all zero: refused too.
    CEncodedDataUnit bare;
    bare.createDataUnit();
    EXPECT_FALSE(jb.pushDataUnit(bare, at(kT0)));
    EXPECT_EQ(bare->size(), 0u);
}

TEST(PlayoutDelayBasedJBHostile, NoStretchingWhenAllowedDelayIsUnderOneMillisecond)
{
    // Frames of 0.5 ms, arrivals on time, requests on time but one 0.8 ms late: the allowed
    // delay is 0.8 ms, 0 whole milliseconds. At every request one unit (0.5 ms, less than the
    // allowed delay) waits and the unit before was played without delay, so stretching is due;
    // its measure of the missing headroom divides by the allowed milliseconds.
    CLogCapture capture({"jitterbuffer"}, 4);
    CPlayoutDelayBasedJB jb;
    ASSERT_TRUE(configure(jb, CAudioContentType::Music));
    auto t = [](uint32_t s) { return kT0 + uint64_t(s) * 500; };
    for (uint32_t s = 1; s <= 100; ++s) {
        EXPECT_TRUE(jb.pushDataUnit(makeUnit(s, s * 24, 10, 24, kRate), at(t(s))));
        EXPECT_EQ(popSeq(jb, t(s) + (s == 5 ? 800 : 0)), int32_t(s));
    }
    CRationalTime allowed;
    ASSERT_TRUE(jb.allowedBufferedTime(allowed));
    EXPECT_EQ(allowed, CRationalTime(80, 100000));
    EXPECT_EQ(jb.insertedCount(), 0u);
    EXPECT_FALSE(capture.has("does time stretching")) << capture.debug();
}

TEST(PlayoutDelayBasedJBHostile, NetworkJitterWindowIsBoundedWithoutAConfiguredSize)
{
    // A window of 0 ms would keep every unit ever measured; it is bounded at 65536 units.
    CPlayoutDelayBasedJB jb;
    ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech,
                          {{&s_jbJitterWindowSize, 0}, {&s_jbAcceptedLateLossRate, 0}}));
    CRationalTime r;
    for (uint32_t s = 1; s <= 65538; ++s) {
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s, 1), at(kT0 + uint64_t(s) * 10000 + (s == 2 ? 50000 : 0))));
        if (s == 65537) { // the late unit 2 is the oldest of 65536 measured units
            ASSERT_TRUE(jb.networkJitter(r));
            EXPECT_EQ(r, CRationalTime(5000, 100000));
        }
    }
    ASSERT_TRUE(jb.networkJitter(r));
    EXPECT_EQ(r, CRationalTime(0, 100000));
    EXPECT_LE(jb.bufferedUnitCount(), 302u);
}

TEST(PlayoutDelayBasedJBHostile, NumbersTooFarApartToOrderAreDiscarded)
{
    CPlayoutDelayBasedJB jb;
    CTestObserver observer;
    jb.setObserver(&observer);
    ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech, {{&s_jbMaxTimeToBuffer, 0}, {&s_jbTargetDelayMax, 0}}));
    EXPECT_TRUE(jb.pushDataUnit(makeUnit(0, 0), at(kT0)));
    EXPECT_TRUE(jb.pushDataUnit(makeUnit(20000, 480), at(kT0 + 1))); // 20000 ahead of 0
    EXPECT_TRUE(jb.pushDataUnit(makeUnit(45000, 960), at(kT0 + 2))); // 20000 behind 0 and 40536 behind 20000
    EXPECT_TRUE(jb.pushDataUnit(makeUnit(60000, 1440), at(kT0 + 3))); // 5536 behind 0: fits
    EXPECT_EQ(jb.bufferedUnitCount(), 3u);
    EXPECT_EQ(jb.discardedCount(), 1u);
    // Reported as discarded, so the receiver's late count stays equal to lateLossCount.
    EXPECT_TRUE(observer.of(SEvent::Late).empty());
    const auto discarded = observer.of(SEvent::Discarded);
    ASSERT_EQ(discarded.size(), 1u);
    EXPECT_EQ(discarded[0].seq, 45000);
    // It did not become the highest number: 60000 counts as reordered behind 20000.
    EXPECT_EQ(jb.reorderedCount(), 1u);
    EXPECT_EQ(popSeq(jb, kT0 + 10), 60000);
}

TEST(PlayoutDelayBasedJBHostile, UnitTooFarToOrderMovesNoFigure)
{
    // Twelve units with equal transit, then one whose number is more than half the sequence
    // space from the buffered ones and whose arrival says half a second of extra transit.
    CLogCapture capture({"jitterbuffer"}, 1);
    CPlayoutDelayBasedJB jb;
    for (uint32_t s = 1; s <= 12; ++s)
        EXPECT_TRUE(jb.pushDataUnit(frameUnit(s), at(kT0 + s * 10000)));
    CRationalTime before;
    ASSERT_TRUE(jb.networkJitter(before));
    EXPECT_TRUE(jb.pushDataUnit(makeUnit(32775, 0), at(kT0 + 620000)));
    EXPECT_EQ(jb.discardedCount(), 1u);
    CRationalTime after;
    ASSERT_TRUE(jb.networkJitter(after));
    EXPECT_EQ(after, before);
    // Neither the highest nor the last-arrival number moved: 13 is in order and its arrival,
    // earlier than the hostile one, is not taken for reordering.
    EXPECT_TRUE(jb.pushDataUnit(frameUnit(13), at(kT0 + 130000)));
    EXPECT_EQ(jb.reorderedCount(), 0u);
    EXPECT_FALSE(capture.has("reordering at seqNr")) << capture.debug();
    EXPECT_EQ(jb.bufferedUnitCount(), 13u);
}

TEST(PlayoutDelayBasedJBHostile, SequenceJumpWithTheSameStreamRestartsPlayout)
{
    struct SCase {
        const char* name;
        uint32_t jumpTo;    // first number after unit 30
        uint32_t jumped;    // units sent with the new numbers
        uint32_t late;      // late losses before playout follows
        bool restart;
    };
    const SCase cases[] = {
        {"backwards", 5, 40, 7, true},
        {"half the cycle ahead", 30 + 32768, 40, 7, true},
        {"far ahead", 30 + 40000, 40, 7, true},
        {"across the wrap backwards", 65530, 40, 7, true},
        // Seven late units in a row are only late: the stream goes on with 31.
        {"seven stragglers", 20, 7, 7, false},
        // Late units that do not follow each other never add up to a restart.
        {"scattered stragglers", 0, 0, 10, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPlayoutDelayBasedJB jb;
        CTestObserver observer;
        jb.setObserver(&observer);
        uint64_t now = kT0;
        auto step = [&](uint32_t seq, bool pop) {
            jb.pushDataUnit(frameUnit(seq), at(now));
            const int32_t got = pop ? popSeq(jb, now + 500) : -2;
            now += 10000;
            return got;
        };
        for (uint32_t s = 1; s <= 30; ++s)
            ASSERT_EQ(step(s, true), int32_t(s));
        std::vector<int32_t> popped;
        for (uint32_t i = 0; i < c.jumped; ++i)
            popped.push_back(step(uint16_t(c.jumpTo + i), c.restart));
        if (!c.restart && c.jumped == 0) {
            for (uint32_t s : {3u, 9u, 4u, 12u, 2u, 20u, 7u, 15u, 1u, 28u})
                step(s, false);
        }
        EXPECT_EQ(jb.lateLossCount(), c.late);
        EXPECT_EQ(jb.resyncCount(), c.restart ? 1u : 0u);
        if (c.restart) {
            // From the unit that completed the run on, every new unit is played as it comes.
            for (uint32_t i = c.late; i < c.jumped; ++i)
                EXPECT_EQ(popped[i], int32_t(uint16_t(c.jumpTo + i))) << i;
            EXPECT_EQ(jb.playedCount(), 30 + c.jumped - c.late);
        } else {
            EXPECT_EQ(step(31, true), 31);
            EXPECT_EQ(step(32, true), 32);
            EXPECT_EQ(jb.droppedCount(), 0u);
        }
    }
}

namespace {

// The measures a buffer shows, "-" for one it does not have.
std::string measuresOf(const CPlayoutDelayBasedJB& jb)
{
    std::ostringstream os;
    CRationalTime t;
    CTime target;
    os << "network " << (jb.networkJitter(t) ? t : CRationalTime(-1, 1)) << " playout "
       << (jb.playoutJitter(t) ? t : CRationalTime(-1, 1)) << " delay " << (jb.playoutDelay(t) ? t : CRationalTime(-1, 1))
       << " allowed " << (jb.allowedBufferedTime(t) ? t : CRationalTime(-1, 1)) << " target ";
    if (jb.targetPlayoutTime(target))
        os << target;
    else
        os << "-";
    return os.str();
}

} // namespace

// After a jump the old stream's transits and timestamps say nothing about the new one: from the
// unit that completes the run on, the buffer measures and plays the new stream exactly as a buffer
// that never saw the old one.
TEST(PlayoutDelayBasedJBHostile, SequenceJumpMeasuresTheNewStreamAfresh)
{
    struct SCase {
        const char* name;
        uint16_t seq; // first number after unit 30
        uint32_t ts;  // its timestamp (the old stream's unit 30 has 30 * 480)
    };
    const SCase cases[] = {
        {"numbers and timestamps back", 5, 5 * kFrame},
        {"numbers back, timestamps go on", 5, 31 * kFrame},
        {"another sender far ahead", 30 + 40000, 0x9E3779B9},
        {"another sender, timestamps behind", 65530, 7},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPlayoutDelayBasedJB jumped;
        CPlayoutDelayBasedJB fresh;
        uint64_t now = kT0;
        for (uint32_t s = 1; s <= 30; ++s, now += 10000) {
            ASSERT_TRUE(jumped.pushDataUnit(frameUnit(s), at(now)));
            ASSERT_EQ(popSeq(jumped, now + 500), int32_t(s));
        }
        CRationalTime oldJitter;
        ASSERT_TRUE(jumped.networkJitter(oldJitter));
        for (uint32_t i = 0; i < 60; ++i, now += 10000) {
            // A little jitter, the same for both, so that the measures move.
            const uint64_t arrival = now + (i % 3) * 1500;
            const CEncodedDataUnit unit = makeUnit(uint16_t(c.seq + i), c.ts + i * kFrame);
            ASSERT_TRUE(jumped.pushDataUnit(unit, at(arrival)));
            const int32_t got = popSeq(jumped, arrival + 500);
            if (i + 1 < CJbPacketBuffer::kResyncRun)
                continue;
            ASSERT_TRUE(fresh.pushDataUnit(unit, at(arrival)));
            const int32_t freshGot = popSeq(fresh, arrival + 500);
            const std::string measures = measuresOf(jumped);
            const std::string freshMeasures = measuresOf(fresh);
            EXPECT_EQ(got, freshGot) << "unit " << i;
            EXPECT_EQ(measures, freshMeasures) << "unit " << i;
            if (got != freshGot || measures != freshMeasures)
                break;
        }
        EXPECT_EQ(jumped.resyncCount(), 1u);
    }
}

TEST(PlayoutDelayBasedJBHostile, RandomStreamsStayBoundedAndOrdered)
{
    struct SCase {
        uint32_t seqSpread;   // how far sequence numbers jump
        uint32_t tsSpread;    // how far timestamps jump
        bool framingChanges;  // durations and rates vary
        uint32_t maxBytes;
    };
    const SCase cases[] = {
        {4, 2000, false, 5242880}, {70000, 0xFFFFFFFFu, true, 5242880}, {40, 100, true, 4000}, {65536, 1, false, 0},
    };
    for (const SCase& c : cases) {
        CPlayoutDelayBasedJB jb;
        CTestObserver observer;
        jb.setObserver(&observer);
        ASSERT_TRUE(configure(jb, CAudioContentType::LowDelaySpeech, {{&s_jbMaxBytesToBuffer, c.maxBytes}}));
        std::mt19937 rng(c.seqSpread ^ c.tsSpread);
        uint32_t seq = rng();
        uint32_t ts = rng();
        uint64_t now = kT0;
        int32_t lastPopped = -1;
        for (int i = 0; i < 20000; ++i) {
            now += rng() % 30000;
            if (rng() % 3 != 0) {
                seq += (rng() % c.seqSpread) - (c.seqSpread > 8 ? c.seqSpread / 2 : 1);
                ts += rng() % c.tsSpread;
                uint32_t rate = kRate;
                uint32_t duration = kFrame;
                if (c.framingChanges) {
                    const uint32_t rates[] = {8000, 44100, 48000, 1000000, 1};
                    rate = rates[rng() % 5];
                    duration = 1 + rng() % rate;
                }
                const uint32_t droppedBefore = jb.droppedCount();
                EXPECT_TRUE(jb.pushDataUnit(makeUnit(seq, ts, 1 + rng() % 500, duration, rate), at(now)));
                // Drops move the playout position on: order holds between hand-outs without drops.
                if (jb.droppedCount() != droppedBefore)
                    lastPopped = -1;
            } else {
                const uint32_t droppedBefore = jb.droppedCount();
                const int32_t got = popSeq(jb, now);
                if (got >= 0) {
                    if (lastPopped >= 0 && jb.droppedCount() == droppedBefore) {
                        // Handed-out units move forward in serial order.
                        EXPECT_TRUE(CPlayoutDelayBasedJB::seqNoBefore(uint32_t(lastPopped), uint32_t(got)))
                            << lastPopped << " then " << got;
                    }
                    lastPopped = got;
                } else if (jb.droppedCount() != droppedBefore) {
                    lastPopped = -1;
                }
            }
            ASSERT_LE(jb.bufferedUnitCount(), 32768u);
            if (c.maxBytes != 0) {
                ASSERT_LE(jb.bufferedByteCount(), c.maxBytes);
            }
            jb.bufferedTime();
        }
        EXPECT_EQ(jb.pushedCount(), jb.playedCount() + jb.bufferedUnitCount() + jb.duplicateCount() +
                                        jb.lateLossCount() + jb.discardedCount() +
                                        (jb.droppedCount() - uint32_t(std::count_if(
                                                                 observer.events.begin(), observer.events.end(),
                                                                 [](const SEvent& e) {
                                                                     return e.kind == SEvent::Dropped && e.seq == -1;
                                                                 }))));
    }
}
