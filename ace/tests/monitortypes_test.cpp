/*
 * Checks the binary records, printed text and log messages of the monitor entry types with
 * GoogleTest. A table pairing entry factories with expected bytes drives the parameterised tests:
 * an entry is built, written, measured, parsed back and written again, then offered short, long
 * and retyped input. The same table, laid end to end, feeds the test that splits a stream into
 * records. Other tests cover value packing, range limits, text compression and copying. Small
 * helpers turn entries into byte vectors or strings, so comparisons work on what an entry writes
 * and prints.
 */
#include <ace/ace_monitortypes.h>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/compression.h>

#include <gtest/gtest.h>

#include <hfxtest/logcapture.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using mmt::ace::CMonitorCodecEntry;
using mmt::ace::CMonitorEntry;
using mmt::ace::CMonitorProcessingEntry;
using mmt::ace::CMonitorRTMasterEntry;
using mmt::ace::CMonitorRTModuleEntry;
using mmt::ace::CMonitorRTTransferEntry;
using mmt::ace::CMonitorRtcpEntry;
using mmt::ace::CMonitorStreamIdEntry;
using mmt::ace::CMonitorStreamTimeEntry;
using mmt::ace::CMonitorSummaryRxEntry;
using mmt::ace::SMonitorExtensions;
using mmt::niti::CByteBuffer;
using mmt::niti::CRationalTime;
using mmt::niti::CSharedPtr;
using mmt::niti::CTime;

using Bytes = std::vector<uint8_t>;

namespace {

// Relative time of 1280 us packs to 10.
const CTime kRel10(0, 1280);

// Gives the entry 16 bytes more than it asked for, so that a record longer than serializedSize()
// shows up as a wrong length instead of a refusal. The result is cut to where serialize() left the
// cursor. A refused write returns an empty vector, which differs from any expected record.
Bytes serialize(const CMonitorEntry& entry)
{
    Bytes out(entry.serializedSize() + 16, 0xEE);
    unsigned char* cursor = out.data();
    if (!entry.serialize(cursor, out.data() + out.size()))
        return {};
    out.resize(static_cast<size_t>(cursor - out.data()));
    return out;
}

// An empty vector may return a null data(), so the empty case uses the default constructor and
// does no pointer arithmetic.
CByteBuffer buffer(const Bytes& bytes)
{
    if (bytes.empty())
        return CByteBuffer();
    return CByteBuffer(bytes.data(), bytes.data() + bytes.size());
}

std::string text(const CMonitorEntry& entry)
{
    std::ostringstream os;
    os << entry;
    return os.str();
}

// The added newline fixes the end of the line: "RoundTripTme: 25" does not match a printed 255.
// The start is not fixed, so callers pass the label as well as the value.
bool hasLine(const std::string& printed, const std::string& lineText)
{
    return printed.find(lineText + "\n") != std::string::npos;
}

// One row of the layout table. `make` is a factory and not a ready entry, so each test run changes
// or parses into an object of its own. `bytes` is the full record expected from that entry.
struct SRecordCase {
    const char* name;
    std::function<CSharedPtr<CMonitorEntry>()> make;
    Bytes bytes;
};

// Low byte first, the order of the 16-bit fields in the records: 512 becomes 00 02.
Bytes le16(uint16_t v)
{
    return {uint8_t(v & 0xFF), uint8_t(v >> 8)};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Expected records for the parameterised tests and the stream splitting test. The upper four bits
// of the first byte are the type. Where a type has extensions, the lower four flag them: 8 for A,
// 4 for B, 2 for C, 1 for D. Flagged extensions follow the fixed part in that order, and absent
// ones take no space. The texts here are too short for compression, so serializedSize() is also
// the written length.
std::vector<SRecordCase> recordCases()
{
    std::vector<SRecordCase> cases;

    // Seconds and microseconds are 32 bits each, low byte first. The differing byte values make a
    // swapped order visible.
    cases.push_back({"StreamTimeNoExtensions",
                     [] {
                         auto* e = new CMonitorStreamTimeEntry;
                         e->setSystemTime(CTime(0x01020304, 0x000A0B0C));
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0x10, 0x04, 0x03, 0x02, 0x01, 0x0C, 0x0B, 0x0A, 0x00}});
    // Extension A takes the high byte of the interval and B the low byte. For 0x0300 the low byte
    // is zero, so B is left out: flag 8 alone and a single byte 03.
    cases.push_back({"StreamTimeInterval0x0300",
                     [] {
                         auto* e = new CMonitorStreamTimeEntry;
                         e->setSystemTime(CTime(0x01020304, 0x000A0B0C));
                         e->setSummaryInterval(0x0300);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0x18, 0x04, 0x03, 0x02, 0x01, 0x0C, 0x0B, 0x0A, 0x00, 0x03}});
    // The interval has 15 bits, because the top bit of extension A is the origin flag. 0x8000 is
    // held at 0x7FFF, giving A = 0x7F | 0x80 = 0xFF and B = 0xFF.
    cases.push_back({"StreamTimeIntervalSaturatesWithOrigin",
                     [] {
                         auto* e = new CMonitorStreamTimeEntry;
                         e->setSystemTime(CTime(1, 2));
                         e->setSummaryInterval(0x8000);
                         e->setOriginFlag(true);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0x1C, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF}});
    // The second byte is the payload length, 1 + 2 + 3 = 6, and 0x34 is the version printed as
    // 3.4. After the packed time and the ssrc come three length bytes, then the texts in the same
    // order without terminators.
    cases.push_back({"StreamIdPlain",
                     [] {
                         auto* e = new CMonitorStreamIdEntry;
                         e->setSystemTime(kRel10);
                         e->m_ssrc = 0x11223344;
                         e->setConferenceSessionId("c");
                         e->setDuplexSessionId("dd");
                         e->setCName("eee");
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0x20, 0x06, 0x34, 0x0A, 0x00, 0x44, 0x33, 0x22, 0x11, 0x01, 0x02, 0x03, 'c', 'd', 'd', 'e',
                      'e', 'e'}});
    // The final byte combines the rate index in its upper half, 9 for 44100, with the channel
    // count, 1, in its lower half. The 0x06 before the time is the samples per frame code for 480.
    cases.push_back({"CodecAacEld44100",
                     [] {
                         auto* e = new CMonitorCodecEntry;
                         e->setSystemTime(kRel10);
                         e->setCodecName("AAC-ELD");
                         e->setNumChannels(1);
                         e->setSamplesPerFrame(480);
                         e->setSampleRate(44100);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0x30, 0x07, 'A', 'A', 'C', '-', 'E', 'L', 'D', 0x06, 0x0A, 0x00, 0x91}});
    // 176400 is 0x2B110 and has no table index. Its top bits, 2, go into the rate field, and B1
    // and 10 go into extensions A and B, hence the flags 0x0C. The last fixed byte is 0x21: rate
    // field 2, channels 1.
    cases.push_back({"CodecExplicitRate176400",
                     [] {
                         auto* e = new CMonitorCodecEntry;
                         e->setSystemTime(kRel10);
                         e->setCodecName("X");
                         e->setNumChannels(17); // low four bits: 1
                         e->setSamplesPerFrame(512);
                         e->setSampleRate(4 * 44100);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0x3C, 0x01, 'X', 22, 0x0A, 0x00, 0x21, 0xB1, 0x10}});
    // 300 is 0x012C. The low byte 44 sits in the fixed part and the high byte 1 becomes extension
    // A, which sets flag 8.
    cases.push_back({"Rtcp300ms",
                     [] {
                         auto* e = new CMonitorRtcpEntry;
                         e->setSystemTime(kRel10);
                         e->setRoundTripTime(300);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0x48, 0x0A, 0x00, 44, 0x01}});
    // 255 is the largest value that fits the fixed byte, so no extension is written.
    cases.push_back({"Rtcp255ms",
                     [] {
                         auto* e = new CMonitorRtcpEntry;
                         e->setSystemTime(kRel10);
                         e->setRoundTripTime(255);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0x40, 0x0A, 0x00, 0xFF}});
    // In 0x69 the lower half is the clock rate index 9 and the upper half the creation reason. A
    // holds the duration; B and C hold the low and high halves of the timestamp, 0x2345 and
    // 0x0001. No time appears in the record, so none is set here.
    cases.push_back({"MasterFull",
                     [] {
                         auto* e = new CMonitorRTMasterEntry;
                         e->setMasterId(7);
                         e->setCreationReason(CMonitorRTMasterEntry::kSoundcdArrival);
                         e->setRtpClockRate(44100);
                         e->setRtpTimestamp(0x12345);
                         e->setRtpDuration(512);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     cat({{0x9E, 0x69}, le16(7), le16(512), le16(0x2345), le16(0x0001)})});
    // 22000 has no table index. The rate goes whole into extension D, flag 1, and the rate field
    // stays 0.
    cases.push_back({"MasterExplicitClock22000",
                     [] {
                         auto* e = new CMonitorRTMasterEntry;
                         e->setMasterId(0x0201);
                         e->setRtpClockRate(22000);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     cat({{0x91, 0x00}, le16(0x0201), le16(22000)})});
    // The sample count is stored as sign and magnitude. 100 splits into 36 in the upper six bits
    // of the byte and 1 in extension A, as 36 + 1 x 64 = 100. Bit 1 is clear for a negative count
    // and bit 0 is set for appended: 36 x 4 + 0 + 1 = 0x91.
    cases.push_back({"TransferMinus100",
                     [] {
                         auto* e = new CMonitorRTTransferEntry;
                         e->m_fromMasterId = 3;
                         e->m_toMasterId = 4;
                         e->m_shortMonitoringValue = 9;
                         e->setNumberOfSamples(-100);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0xA8, 0x03, 0x00, 0x04, 0x00, 0x09, 0x91, 0x01}});
    // 63 is the largest magnitude the six bits hold, so there is no extension. With bit 1 set for
    // a positive count and bit 0 clear for prepended, the byte is 63 x 4 + 2 = 0xFE.
    cases.push_back({"Transfer63Prepended",
                     [] {
                         auto* e = new CMonitorRTTransferEntry;
                         e->m_fromMasterId = 1;
                         e->m_toMasterId = 2;
                         e->m_destinationAppended = 0;
                         e->setNumberOfSamples(63);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0xA0, 0x01, 0x00, 0x02, 0x00, 0x00, 0xFE}});
    // The terminus is a 16-bit extension A, written as 06 00 after the fixed part. The master id
    // 0x0102 shows the byte order.
    cases.push_back({"ModuleTerminus",
                     [] {
                         auto* e = new CMonitorRTModuleEntry;
                         e->setSystemTime(kRel10);
                         e->m_masterId = 0x0102;
                         e->m_outcome = CMonitorRTModuleEntry::kPop;
                         e->m_shortMonitoringValue = 5;
                         e->setTerminus(6);
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0xB8, 0x20, 0x02, 0x01, 0x0A, 0x00, 0x05, 0x06, 0x00}});
    // Each time has its own unit: processing time counts 4 us steps, 1000 / 4 = 250, and buffer
    // time 128 us steps, 20000 / 128 = 156 after rounding. The error code is stored as it is.
    cases.push_back({"ProcessingThreeExtensions",
                     [] {
                         auto* e = new CMonitorProcessingEntry;
                         e->setSystemTime(kRel10);
                         e->m_shortMonitoringValue = 7;
                         e->setErrorCode(3);
                         e->setProcessingTime(CTime(0, 1000));
                         e->setBufferTime(CTime(0, 20000));
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     cat({{0xDE, 0x07}, le16(10), le16(3), le16(250), le16(156)})});
    cases.push_back({"ProcessingBare",
                     [] {
                         auto* e = new CMonitorProcessingEntry;
                         e->setSystemTime(kRel10);
                         e->m_shortMonitoringValue = 1;
                         return CSharedPtr<CMonitorEntry>(e);
                     },
                     {0xD0, 0x01, 0x0A, 0x00}});
    return cases;
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SRecordCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries the table row only. It has no set-up, because the tests call the row's factory
// themselves.
class RecordLayout : public ::testing::TestWithParam<SRecordCase> {};

} // namespace

// Writing and reading are both held to the literal bytes, so an error made the same way in both
// directions cannot cancel out. Fields that the record does not carry are not compared here.
TEST_P(RecordLayout, WritesTheLayoutAndReadsItBack)
{
    const SRecordCase& c = GetParam();
    CSharedPtr<CMonitorEntry> entry = c.make();
    const Bytes written = serialize(*entry);
    EXPECT_EQ(written, c.bytes);
    EXPECT_EQ(entry->serializedSize(), c.bytes.size());
    // The length must come from the raw bytes alone, before any entry exists. A reader of a record
    // stream depends on this.
    EXPECT_EQ(CMonitorEntry::s_recordLength(c.bytes.data(), c.bytes.size()), c.bytes.size());

    CSharedPtr<CMonitorEntry> back = CMonitorEntry::s_parseEntry(buffer(c.bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entryTypeId(), entry->entryTypeId());
    // Writing the parsed entry again stands in for a field by field comparison and works for any
    // entry type.
    EXPECT_EQ(serialize(*back), c.bytes);
}

// With one byte too few, serialize() has to refuse before it writes anything: the cursor stays at
// the start and the 0xEE filling is intact. A caller can then retry with a larger buffer.
TEST_P(RecordLayout, RefusesTooLittleRoomWithoutWriting)
{
    CSharedPtr<CMonitorEntry> entry = GetParam().make();
    Bytes room(entry->serializedSize() - 1, 0xEE);
    unsigned char* cursor = room.data();
    EXPECT_FALSE(entry->serialize(cursor, room.data() + room.size()));
    EXPECT_EQ(cursor, room.data());
    EXPECT_EQ(room, Bytes(room.size(), 0xEE));
}

// An entry accepts a record only when its length is exactly the one its own header implies. Every
// shorter prefix, including the empty one, and a single extra byte must fail.
TEST_P(RecordLayout, RefusesTruncatedLongerAndRetypedRecords)
{
    const Bytes& good = GetParam().bytes;
    CSharedPtr<CMonitorEntry> entry = GetParam().make();
    for (size_t n = 0; n < good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_FALSE(entry->parse(buffer(cut))) << "length " << n;
    }
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(entry->parse(buffer(longer)));
    Bytes retyped = good;
    // Replaces the type in the upper half and keeps the flags. The new type is 13, except for
    // records that already are type 13, which get 11, so the type differs in every row.
    retyped[0] = static_cast<uint8_t>((retyped[0] & 0x0F) | (((retyped[0] >> 4) == 13 ? 11 : 13) << 4));
    EXPECT_FALSE(entry->parse(buffer(retyped)));
}

// GoogleTest uses the returned string in the test name, so case names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(AllTypes, RecordLayout, ::testing::ValuesIn(recordCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Packing rounds to the nearest unit, with halves going up: 63 us gives 0 and 64 us gives 1. The
// largest packable time is 8388543 us, since (8388543 + 64) / 128 still yields 65535. One
// microsecond more would need 65536, and the result is then 0, not the maximum.
TEST(MonitorEntry, PacksTimesTo128MicrosecondUnits)
{
    const struct {
        uint64_t us;
        uint16_t packed;
    } cases[] = {{0, 0}, {63, 0}, {64, 1}, {8388543, 65535}, {8388544, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CMonitorEntry::s_packTime16bit(CTime::fromMicroseconds(c.us)), c.packed) << c.us;
    // A negative span wraps around in CTime and is refused the same way.
    EXPECT_EQ(CMonitorEntry::s_packTime16bit(CTime(0, 5) - CTime(0, 10)), 0);
    EXPECT_EQ(CMonitorEntry::s_unpackTime16bit(65535).toMicroseconds(), 65535u * 128u);
}

// RTP timestamps have 32 bits and wrap at 4294967296. The update moves the timestamp by whole
// epochs until it lies closest to the reference. For reference 4294967000 and timestamp 100,
// adding one epoch gives 4294967396, only 396 ahead. The result may be negative, as in the second
// row.
TEST(MonitorEntry, UnwrapsRtpTimestampsToTheNearestEpoch)
{
    const struct {
        int64_t reference;
        int64_t timestamp;
        int64_t expected;
    } cases[] = {
        {4294967000LL, 100, 4294967396LL},             // forward over the wrap
        {100, 4294967000LL, -296},                     // backward over the wrap
        {0, 2147483648LL, 2147483648LL},               // halfway: the later epoch
        {3LL * 4294967296LL + 10, 5, 3LL * 4294967296LL + 5},
    };
    for (const auto& c : cases) {
        CRationalTime ts(c.timestamp, 48000);
        ASSERT_TRUE(CMonitorEntry::s_updateRtpTimeStampForWraparound(CRationalTime(c.reference, 48000), ts));
        EXPECT_EQ(ts.value(), c.expected) << c.reference << " " << c.timestamp;
        EXPECT_EQ(ts.scale(), 48000);
    }
    // Reference at another scale: 1 s in milliseconds against a 48 kHz timestamp.
    CRationalTime ts(48000, 48000);
    ASSERT_TRUE(CMonitorEntry::s_updateRtpTimeStampForWraparound(CRationalTime(1000, 1000), ts));
    EXPECT_EQ(ts.value(), 48000);

    // A scale of zero makes the conversion impossible. The call returns false and leaves the
    // timestamp as it was.
    CRationalTime unchanged(5, 0);
    EXPECT_FALSE(CMonitorEntry::s_updateRtpTimeStampForWraparound(CRationalTime(1, 48000), unchanged));
    EXPECT_EQ(unchanged.value(), 5);

    // True when the second timestamp, once unwrapped near the first, is not earlier. 100 after
    // 4294967000 is a step forward over the wrap, and the reverse becomes -296 and counts as
    // earlier. Equal timestamps are true, and a zero scale on either side is false.
    EXPECT_TRUE(CMonitorEntry::s_unwrapRtpTimeStamp(CRationalTime(4294967000LL, 48000), CRationalTime(100, 48000)));
    EXPECT_FALSE(CMonitorEntry::s_unwrapRtpTimeStamp(CRationalTime(100, 48000), CRationalTime(4294967000LL, 48000)));
    EXPECT_TRUE(CMonitorEntry::s_unwrapRtpTimeStamp(CRationalTime(100, 48000), CRationalTime(100, 48000)));
    EXPECT_FALSE(CMonitorEntry::s_unwrapRtpTimeStamp(CRationalTime(100, 0), CRationalTime(100, 48000)));
    EXPECT_FALSE(CMonitorEntry::s_unwrapRtpTimeStamp(CRationalTime(100, 48000), CRationalTime(100, 0)));
}

TEST(MonitorEntry, TypeNamesAndTables)
{
    EXPECT_EQ(mmt::ace::entryTypeName(7), "Unknown Type");
    EXPECT_EQ(mmt::ace::entryTypeName(12), "Unknown Type");
    EXPECT_EQ(mmt::ace::entryTypeName(16), "Unknown Type");
    EXPECT_EQ(mmt::ace::entryTypeName(-1), "Unknown Type");
    EXPECT_EQ(mmt::ace::entryTypeName(9), "RT Master Entry");
    EXPECT_EQ(mmt::ace::entryTypeName(14), "Meta-Key Entry");
    // Collects the answers for the types 0 to 15 into two masks, so that one comparison covers
    // them all. 0xEF7F has only bits 7 and 12 clear, the two numbers without a name above. 0x0E00
    // is types 9, 10 and 11.
    uint16_t valid = 0, realTime = 0;
    for (int i = 0; i < 16; ++i) {
        valid = static_cast<uint16_t>(valid | (mmt::ace::isValidMonitorEntryType(i) ? 1u << i : 0u));
        realTime = static_cast<uint16_t>(realTime | (mmt::ace::isRealTimeMonitorEntryType(i) ? 1u << i : 0u));
    }
    EXPECT_EQ(valid, 0xEF7F);
    EXPECT_EQ(realTime, 0x0E00);
    // Both series double with the index. Series A has 480 at index 6 and reaches 480 x 512 =
    // 245760 at 15; series B goes from 512 to 262144 over the same steps.
    EXPECT_EQ(mmt::ace::monitorSamplesPerFrameSeriesA(15), 245760u);
    EXPECT_EQ(mmt::ace::monitorSamplesPerFrameSeriesB(15), 262144u);
    EXPECT_STREQ(mmt::ace::kMonitorFileMagic, "#!acemonitor");
}

// Parsing stops at the first extension that does not fit, but keeps those already read. The mask
// 0x9 asks for A and D with two bytes each, and only one byte is left for D. So the call returns
// false with A stored, D absent and the cursor just behind A.
TEST(MonitorEntry, ExtensionsOutsideTheRecordAreNotRead)
{
    SMonitorExtensions<uint16_t> ext;
    const unsigned char bytes[3] = {1, 0, 2};
    const unsigned char* cursor = bytes;
    EXPECT_FALSE(ext.parseExtensions(cursor, bytes + 3, 0x9)); // A fits, D would need bytes 2..3
    EXPECT_TRUE(ext.has(0));
    EXPECT_EQ(ext.m_extA, 1);
    EXPECT_FALSE(ext.has(3));
    EXPECT_EQ(cursor, bytes + 2);
}

// Records carry no separator, so a stream can be split only by asking s_recordLength() for each
// record in turn. It is given all remaining bytes and must report the first record's length alone.
TEST(MonitorEntry, SplitsRecordsLaidEndToEnd)
{
    Bytes stream;
    std::vector<int> types;
    for (const SRecordCase& c : recordCases()) {
        stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
        types.push_back(c.bytes[0] >> 4);
    }
    size_t at = 0;
    size_t index = 0;
    while (at < stream.size()) {
        const size_t n = CMonitorEntry::s_recordLength(stream.data() + at, stream.size() - at);
        // A length of 0 would leave `at` unchanged and the loop would never end, so this has to
        // stop the test.
        ASSERT_GT(n, 0u);
        ASSERT_LE(at + n, stream.size());
        CSharedPtr<CMonitorEntry> e =
            CMonitorEntry::s_parseEntry(CByteBuffer(stream.data() + at, stream.data() + at + n));
        ASSERT_TRUE(e) << "record " << index;
        EXPECT_EQ(e->entryTypeId(), types[index]);
        at += n;
        ++index;
    }
    EXPECT_EQ(index, types.size());
}

// ---------------------------------------------------------------------------------------------
// Stream time and stream id

TEST(MonitorStreamTimeEntry, IntervalOriginAndTimeChecks)
{
    CMonitorStreamTimeEntry e;
    EXPECT_EQ(e.serializedSize(), 9u);
    e.setSummaryInterval(0x0300);
    EXPECT_EQ(e.extensions().m_extA, 3);
    EXPECT_FALSE(e.extensions().has(1));
    EXPECT_EQ(e.serializedSize(), 10u);
    e.setOriginFlag(true);
    EXPECT_EQ(e.extensions().m_extA, 0x83);
    EXPECT_EQ(e.summaryInterval(), 0x0300);
    EXPECT_TRUE(hasLine(text(e), "SummaryIntv.: 768"));
    e.setSummaryInterval(0x0101);
    // The low byte of the new interval is 1 and goes to extension B, so A holds just the high byte
    // and the flag.
    EXPECT_EQ(e.extensions().m_extA, 0x81);
    EXPECT_TRUE(e.originFlag());

    // Microseconds of a million or more are refused and change nothing.
    CMonitorStreamTimeEntry target;
    const CTime before = target.systemTime();
    Bytes bad = {0x10, 1, 0, 0, 0, 0x40, 0x42, 0x0F, 0x00}; // 1,000,000 us
    EXPECT_FALSE(target.parse(buffer(bad)));
    EXPECT_EQ(target.systemTime(), before);
}

// The record stores each text length in one byte, hence the limit of 255. Longer texts are cut
// when they are set, and a text of exactly 255 is kept whole.
TEST(MonitorStreamIdEntry, CutsLongTextsTo255)
{
    CMonitorStreamIdEntry e;
    e.setCName(std::string(300, 'x'));
    EXPECT_EQ(e.cName().size(), 255u);
    e.setConferenceSessionId(std::string(256, 'y'));
    EXPECT_EQ(e.conferenceSessionId().size(), 255u);
    e.setDuplexSessionId(std::string(255, 'z'));
    EXPECT_EQ(e.duplexSessionId().size(), 255u);
    e.setSystemTime(kRel10);
    const Bytes written = serialize(e);
    ASSERT_GE(written.size(), 12u);
    // Bytes 9 to 11 hold the lengths of the plain texts, whatever form the payload is written in.
    EXPECT_EQ(written[9], 255);
    EXPECT_EQ(written[10], 255);
    EXPECT_EQ(written[11], 255);
    // serializedSize() counts the texts uncompressed: 12 fixed bytes plus 3 x 255. The bytes
    // really written are reported by writtenSize().
    EXPECT_EQ(e.serializedSize(), 12u + 765u);
    CMonitorStreamIdEntry back;
    ASSERT_TRUE(back.parse(buffer(written)));
    EXPECT_EQ(back.cName(), std::string(255, 'x'));
    EXPECT_EQ(back.conferenceSessionId(), std::string(255, 'y'));
    EXPECT_EQ(back.duplexSessionId(), std::string(255, 'z'));
}

// Compression needs at least 101 bytes of text and has to make the payload shorter. Flag 0x08 in
// the first byte tells the reader which form follows. serializedSize() is therefore an upper
// bound, and writtenSize() must match the record in both forms.
TEST(MonitorStreamIdEntry, CompressesOnlyFrom101BytesAndWhenShorter)
{
    const struct {
        std::string cname;
        bool compressed;
    } cases[] = {
        {std::string(100, 'a'), false},         // 100 bytes: never compressed
        {std::string(101, 'a'), true},          // repetitive: compresses well
        {"", false},
    };
    for (const auto& c : cases) {
        CMonitorStreamIdEntry e;
        e.setSystemTime(kRel10);
        e.setCName(c.cname);
        const Bytes written = serialize(e);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ((written[0] & 0x08) != 0, c.compressed) << c.cname.size();
        EXPECT_EQ(written.size(), e.writtenSize());
        EXPECT_EQ(CMonitorEntry::s_recordLength(written.data(), written.size()), written.size());
        if (c.compressed) {
            EXPECT_LT(written.size(), e.serializedSize());
        }
        CMonitorStreamIdEntry back;
        ASSERT_TRUE(back.parse(buffer(written)));
        EXPECT_EQ(back.cName(), c.cname);
    }

    // Incompressible text of 101+ bytes stays raw.
    std::string noise;
    // A fixed start value gives the same bytes on every run. The top byte of each step is used
    // because the low bits of such a generator repeat after short periods and might compress.
    uint32_t x = 12345;
    for (int i = 0; i < 150; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(x >> 24));
    }
    CMonitorStreamIdEntry e;
    e.setSystemTime(kRel10);
    e.setCName(noise);
    const Bytes written = serialize(e);
    EXPECT_EQ(written[0] & 0x08, 0);
    EXPECT_EQ(written.size(), 12u + 150u);
}

namespace {

// A stream id record with a compressed payload of the given block and text lengths.
Bytes compressedRecord(const Bytes& block, uint8_t a, uint8_t b, uint8_t c)
{
    const size_t length = block.size();
    Bytes record = {static_cast<uint8_t>(0x28 | ((length >> 8) & 7)), static_cast<uint8_t>(length & 0xFF), 0x34,
                    0x0A, 0x00, 1, 2, 3, 4, a, b, c};
    record.insert(record.end(), block.begin(), block.end());
    return record;
}

// The block starts with the uncompressed length in eight bytes, high byte first, and the tests
// below edit those bytes. EXPECT is used because an ASSERT returns without a value and does not
// compile in a function that returns one.
Bytes zblock(const std::string& payload)
{
    CByteBuffer out;
    EXPECT_TRUE(mmt::niti::CByteBufferCompress::compress_z(CByteBuffer(payload), out, 6));
    return Bytes(out.data(), out.data() + out.size());
}

} // namespace

// Each case changes one property of a record that parses, so its refusal can be traced to that
// change. The unchanged record is parsed first: without this, a mistake in compressedRecord()
// would make the refusals pass for the wrong reason.
TEST(MonitorStreamIdEntry, RefusesHostileRecords)
{
    const std::string payload = std::string(60, 'a') + std::string(60, 'b');
    const Bytes good = compressedRecord(zblock(payload), 60, 60, 0);
    {
        CMonitorStreamIdEntry e;
        ASSERT_TRUE(e.parse(buffer(good)));
        EXPECT_EQ(e.conferenceSessionId(), std::string(60, 'a'));
        EXPECT_EQ(e.duplexSessionId(), std::string(60, 'b'));
    }

    struct SCase {
        const char* name;
        Bytes record;
    };
    // The payload has 120 bytes, so the length header ends in 0x78. Setting bytes 4 and 5 makes it
    // 0x7FFF0078, which must be refused although the three text lengths add up to 120.
    Bytes huge = zblock(payload);
    huge[4] = 0x7F; // header claims about 2 GB
    huge[5] = 0xFF;
    // Byte 7 is the lowest length byte, so the header now says 121 against 60 + 60 + 0 = 120.
    Bytes claimsMore = zblock(payload);
    claimsMore[7] = static_cast<uint8_t>(claimsMore[7] + 1); // one byte more than the texts
    // The header stays correct and only the compressed data changes, so the refusal has to come
    // from decompression or from a check of its result.
    Bytes damaged = zblock(payload);
    damaged[damaged.size() / 2] ^= 0x5A;
    damaged[damaged.size() - 1] ^= 0xFF;
    // The lower half still says 120. A reader that took only the low 32 bits would accept this
    // length.
    Bytes high = zblock(payload);
    high[0] = 1; // upper half of the 64-bit length set

    const SCase cases[] = {
        {"HeaderClaimsHugeLength", compressedRecord(huge, 60, 60, 0)},
        {"HeaderClaimsMoreThanTexts", compressedRecord(claimsMore, 60, 60, 0)},
        {"DamagedStream", compressedRecord(damaged, 60, 60, 0)},
        {"UpperLengthBytes", compressedRecord(high, 60, 60, 0)},
        {"TextLengthsDoNotAddUp", compressedRecord(zblock(payload), 60, 59, 0)},
        {"BlockShorterThanItsHeader", compressedRecord({0, 0, 0, 0, 0}, 0, 0, 0)},
        {"RawLengthsDoNotAddUp", {0x20, 0x03, 0x34, 0, 0, 1, 2, 3, 4, 1, 1, 0, 'a', 'b', 'c'}},
        {"OnlyTypeByte", {0x20}},
    };
    // A new entry for each case, so no result can depend on a record parsed before.
    for (const SCase& c : cases) {
        CMonitorStreamIdEntry e;
        EXPECT_FALSE(e.parse(buffer(c.record))) << c.name;
    }

    // Longer than 1450 bytes: refused before anything is read.
    Bytes tooLong(1451, 0);
    // The two bytes declare a raw payload of 7 x 256 + 255 = 2047 bytes, the most that 11 bits can
    // state.
    tooLong[0] = 0x27;
    tooLong[1] = 0xFF;
    CMonitorStreamIdEntry e;
    EXPECT_FALSE(e.parse(buffer(tooLong)));
}

// ---------------------------------------------------------------------------------------------
// Codec, RTCP, summaries

TEST(MonitorCodecEntry, RatesSamplesPerFrameAndName)
{
    const struct {
        uint32_t rate;
        unsigned field;
        bool explicitRate;
        uint8_t extA, extB;
    } rates[] = {{44100, 9, false, 0, 0},
                 {96000, 13, false, 0, 0},
                 {0, 0, false, 0, 0},
                 {50000, 0, true, 0xC3, 0x50},
                 {176400, 2, true, 0xB1, 0x10}};
    for (const auto& r : rates) {
        CMonitorCodecEntry e;
        e.setSampleRate(r.rate);
        EXPECT_EQ(e.rateField(), r.field) << r.rate;
        EXPECT_EQ(e.extensions().has(0), r.explicitRate);
        if (r.explicitRate) {
            EXPECT_EQ(e.extensions().m_extA, r.extA);
            EXPECT_EQ(e.extensions().m_extB, r.extB);
        }
        EXPECT_EQ(e.sampleRate(), r.rate);
    }

    // Codes below 16 belong to the series with 480, and codes from 16 up to the series with 512,
    // so 512 is 16 + 6 = 22. A count outside both series becomes a close member: 1000 reads back
    // as 1024. 300000 ends at the largest code, 31, which is 262144.
    const struct {
        uint32_t samples;
        uint8_t code;
        uint32_t readBack;
    } frames[] = {{0, 0, 0}, {480, 6, 480}, {512, 22, 512}, {1024, 23, 1024}, {1000, 23, 1024}, {300000, 31, 262144}};
    for (const auto& f : frames) {
        EXPECT_EQ(CMonitorCodecEntry::s_samplesPerFrameCode(f.samples), f.code) << f.samples;
        EXPECT_EQ(CMonitorCodecEntry::s_samplesPerFrameFromCode(f.code), f.readBack);
    }

    CMonitorCodecEntry e;
    e.setCodecName("ABCDEFGHIJKLMNOPQRS");
    // The name is cut to 15 characters. The 6 other bytes are type, name length, samples code, two
    // for the time, and rate with channels.
    EXPECT_EQ(e.codecName(), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(e.serializedSize(), 6u + 15u);
}

// Moving from an explicit rate to a table rate has to drop the rate extensions. If they stayed,
// the getter would go on reading an explicit rate, and the record would be longer than the 6 bytes
// expected here.
TEST(MonitorCodecEntry, StandardRateAfterExplicitRateReadsBackStandard)
{
    CMonitorCodecEntry e;
    e.setSampleRate(50000);
    e.setSampleRate(48000);
    EXPECT_EQ(e.sampleRate(), 48000u);
    EXPECT_EQ(e.serializedSize(), 6u);

    CMonitorRTMasterEntry m;
    m.setRtpClockRate(22000);
    m.setRtpClockRate(48000);
    EXPECT_EQ(m.rtpClockRate(), 48000u);
    // Index 3 is extension D, where this entry keeps an explicit clock rate.
    EXPECT_FALSE(m.extensions().has(3));

    CMonitorSummaryRxEntry rx;
    rx.setRtpClockRate(22000);
    EXPECT_EQ(rx.rtpClockRate(), 22000u);
    rx.setRtpClockRate(16000);
    EXPECT_EQ(rx.rtpClockRate(), 16000u);
}

// An unknown rate index does not make the record invalid. Parsing succeeds, the other half of the
// same byte still gives 2 channels, and only the rate reads as 0.
TEST(MonitorCodecEntry, RateIndexWithoutTableEntryReadsZero)
{
    // Rate field 15 without explicit extensions.
    const Bytes record = {0x30, 0x00, 0x00, 0x00, 0x00, 0xF2};
    CMonitorCodecEntry e;
    ASSERT_TRUE(e.parse(buffer(record)));
    EXPECT_EQ(e.sampleRate(), 0u);
    EXPECT_EQ(e.numChannels(), 2u);
}

// 256 is the first value that needs the extension byte: its low byte is 0 and A is 1. The record
// then has 5 bytes instead of 4.
TEST(MonitorRtcpEntry, RoundTripTimes)
{
    const struct {
        uint32_t ms;
        unsigned size;
    } cases[] = {{300, 5}, {255, 4}, {256, 5}, {0, 4}};
    for (const auto& c : cases) {
        CMonitorRtcpEntry e;
        e.setRoundTripTime(c.ms);
        EXPECT_EQ(e.serializedSize(), c.size) << c.ms;
        EXPECT_EQ(e.roundTripTime(), c.ms);
        EXPECT_TRUE(hasLine(text(e), "RoundTripTme: " + std::to_string(c.ms)));
    }
}

// The loss rate is a sign bit and a magnitude limited to 100: -30 is 0x80 + 30 = 0x9E, and -200 is
// held at 0x80 + 100 = 0xE4. Both 0 and 256 mean that no value is present.
TEST(MonitorSummaryEntry, LossRateByte)
{
    const struct {
        int32_t percent;
        bool present;
        uint8_t value;
    } cases[] = {{0, false, 0},    {256, false, 0},  {1, true, 1},     {100, true, 100},
                 {150, true, 100}, {-30, true, 0x9E}, {-200, true, 0xE4}};
    for (const auto& c : cases) {
        CMonitorSummaryRxEntry e;
        // A value is set first, so the rows marked absent also show that the second call clears
        // it.
        e.setNetLossRate(50);
        e.setNetLossRate(c.percent);
        uint8_t value = 0;
        EXPECT_EQ(e.netLossRateByte(value), c.present) << c.percent;
        if (c.present) {
            EXPECT_EQ(value, c.value) << c.percent;
        }
    }
    CMonitorSummaryRxEntry e;
    unsigned char room[32];
    unsigned char* cursor = room;
    // The entry reports a size of 16 and 32 bytes are on offer, yet the write is refused: this
    // type does not serialise, whatever the room.
    EXPECT_FALSE(e.serialize(cursor, room + sizeof room));
    EXPECT_EQ(e.serializedSize(), 16u);
}

// ---------------------------------------------------------------------------------------------
// Real-time and processing entries

TEST(MonitorRTMasterEntry, TimestampDurationAndCopy)
{
    CMonitorRTMasterEntry e;
    e.setRtpClockRate(96000);
    EXPECT_EQ(e.rateField(), 13u);
    EXPECT_EQ(e.serializedSize(), 4u);

    e.setRtpTimestamp(0x12345);
    uint32_t ts = 0;
    ASSERT_TRUE(e.rtpTimestamp(ts));
    EXPECT_EQ(ts, 0x12345u);
    // A later small timestamp must not keep the old high half.
    e.setRtpTimestamp(5);
    ASSERT_TRUE(e.rtpTimestamp(ts));
    EXPECT_EQ(ts, 5u);
    // 4 fixed bytes plus extension B. C has gone, because the high half of 5 is zero.
    EXPECT_EQ(e.serializedSize(), 6u);

    e.setRtpDuration(512);
    uint16_t duration = 0;
    ASSERT_TRUE(e.rtpDuration(duration));
    EXPECT_EQ(duration, 512);
    // A duration of 0 removes the extension, and the getter then reports that there is none.
    e.setRtpDuration(0);
    EXPECT_FALSE(e.rtpDuration(duration));

    e.setMasterId(42);
    e.setCreationReason(CMonitorRTMasterEntry::kSplitOccurred);
    e.setRtpTimestamp(0xABCDEF01);
    e.setRtpDuration(480);
    e.setRtpClockRate(22000);
    e.m_auxValue = 3;
    e.m_auxTimeB = CRationalTime(7, 1000);
    e.setSystemTime(CTime(1, 0));
    // Copy construction takes over the record fields and the auxiliary ones but sets a new system
    // time. The time is not part of this record, so the bytes are still equal.
    const CMonitorRTMasterEntry copy(e);
    EXPECT_EQ(serialize(copy), serialize(e));
    EXPECT_EQ(copy.m_auxValue, 3);
    EXPECT_EQ(copy.m_auxTimeB.value(), 7);
    EXPECT_NE(copy.systemTime(), e.systemTime()); // stamped now

    // Clearing the timestamp must leave the duration in A and the clock rate in D untouched.
    e.clearRtpTimestamp();
    EXPECT_FALSE(e.rtpTimestamp(ts));
    EXPECT_TRUE(e.rtpDuration(duration));
    EXPECT_EQ(e.rtpClockRate(), 22000u);

    const std::string printed = text(copy);
    EXPECT_TRUE(hasLine(printed, "CreationReasn:SplitOccurred"));
    // The value is above 2147483647, so printing it as a signed number would give a different
    // line.
    EXPECT_TRUE(hasLine(printed, "RTP Timestamp:" + std::to_string(0xABCDEF01u)));
    EXPECT_TRUE(hasLine(printed, "RTP Duration: 480"));
    EXPECT_EQ(CMonitorRTMasterEntry::s_creationReasonText(12), "Enum not recognised!");
}

// The magnitude has 14 bits, 6 in the fixed part and 8 in the extension, so the range is -16383 to
// 16383. Counts outside it are refused and the old count stays. Up to 63 the record has 7 bytes,
// above that 8.
TEST(MonitorRTTransferEntry, SignedSampleCounts)
{
    const struct {
        int32_t samples;
        bool accepted;
        unsigned size;
    } cases[] = {{63, true, 7},     {64, true, 8},       {-100, true, 8},      {0, true, 7},
                 {16383, true, 8},  {-16383, true, 8},   {16384, false, 8},    {-16384, false, 8}};
    for (const auto& c : cases) {
        CMonitorRTTransferEntry e;
        // Start from a count that uses the extension. A small count such as 63 must then remove
        // it, and a refused one must leave -7000 in place.
        ASSERT_TRUE(e.setNumberOfSamples(-7000));
        EXPECT_EQ(e.setNumberOfSamples(c.samples), c.accepted) << c.samples;
        EXPECT_EQ(e.numberOfSamples(), c.accepted ? c.samples : -7000);
        EXPECT_EQ(e.serializedSize(), c.size);
        CMonitorRTTransferEntry back;
        ASSERT_TRUE(back.parse(buffer(serialize(e))));
        EXPECT_EQ(back.numberOfSamples(), e.numberOfSamples());
    }
    CMonitorRTTransferEntry e;
    e.setNumberOfSamples(-100);
    e.m_transferReason = 9;
    const std::string printed = text(e);
    EXPECT_TRUE(hasLine(printed, "NumberSamples:-100"));
    EXPECT_TRUE(hasLine(printed, "TransferReasn:UnknownKey=9"));
    EXPECT_TRUE(hasLine(printed, "Dest Position: Appended"));
    EXPECT_TRUE(hasLine(printed, "MonitorPoint: 0"));
}

// The Outcome line shows the outcome field until a terminus is set, and the terminus from then on.
// Numbers without a text are printed as they are, so the line still carries the value.
TEST(MonitorRTModuleEntry, OutcomeLine)
{
    CMonitorRTModuleEntry e;
    e.m_outcome = 7;
    EXPECT_TRUE(hasLine(text(e), "Outcome:      UnknownOutcome=7"));
    e.setTerminus(6);
    EXPECT_TRUE(hasLine(text(e), "Outcome:      Sent To Network"));
    e.setTerminus(17);
    EXPECT_TRUE(hasLine(text(e), "Outcome:      UnknownTerminus=17"));
    e.m_hasRtpTimestamp = 1;
    e.m_rtpTimestamp = CRationalTime(1234, 48000);
    const std::string printed = text(e);
    EXPECT_TRUE(hasLine(printed, "RTP Timestmp: 1234"));
    EXPECT_TRUE(hasLine(printed, "RTP ClockRate:48000"));
    EXPECT_TRUE(hasLine(printed, "FirstInChain?:No"));
    EXPECT_TRUE(hasLine(printed, "ExtA         : 17"));
}

// Processing time is stored in 4 us units, rounded to the nearest with halves going down: 3 us
// gives 1 and 2 us gives 0. Times that are too long are held at 0xFFFF, whereas buffer time
// becomes 0 when it does not fit.
TEST(MonitorProcessingEntry, ProcessingAndBufferTimes)
{
    const struct {
        uint64_t us;
        uint16_t stored;
    } cases[] = {{262142, 0xFFFF}, {262143, 0xFFFF}, {3, 1}, {2, 0}, {1000, 250}};
    for (const auto& c : cases) {
        CMonitorProcessingEntry e;
        e.setProcessingTime(CTime::fromMicroseconds(c.us));
        EXPECT_EQ(e.extensions().m_extB, c.stored) << c.us;
        CTime t;
        ASSERT_TRUE(e.processingTime(t));
        EXPECT_EQ(t.toMicroseconds(), uint64_t(c.stored) * 4u);
    }
    CMonitorProcessingEntry e;
    // A non-zero start value shows that the getter really writes zero when no processing time is
    // stored. It also returns true in that case.
    CTime t(1, 1);
    ASSERT_TRUE(e.processingTime(t));
    EXPECT_TRUE(t.isZero());
    EXPECT_EQ(e.serializedSize(), 4u);
    e.setErrorCode(1);
    e.setProcessingTime(CTime(0, 6000));
    e.setBufferTime(CTime(0, 20000));
    e.setBufferTime(CTime(9, 0)); // beyond 8.388 s: packed 0
    EXPECT_EQ(e.extensions().m_extC, 0);
    e.setBufferTime(CTime(0, 20000));
    const std::string printed = text(e);
    // 156 x 128 us is 19968 us, and the printed buffer time drops the fraction of a millisecond.
    EXPECT_TRUE(hasLine(printed, "BufferTime ms:   19")); // 156 x 128 us
    EXPECT_TRUE(hasLine(printed, "ProcessTime ms:  6"));
    EXPECT_TRUE(hasLine(printed, "Error Code: 1"));
    EXPECT_EQ(e.serializedSize(), 10u);
}

// ---------------------------------------------------------------------------------------------
// Text forms

namespace {

// The printed lines that start with one of `labels`, in printed order, label included.
std::vector<std::string> labelledLines(const std::string& printed, const std::vector<std::string>& labels)
{
    std::vector<std::string> out;
    std::istringstream in(printed);
    for (std::string row; std::getline(in, row);)
        for (const std::string& label : labels)
            if (row.rfind(label, 0) == 0)
                out.push_back(row);
    return out;
}

// Prints the time with its own operator, so the expected texts do not depend on how a time is
// formatted.
std::string timeText(const CTime& t)
{
    std::ostringstream os;
    os << t;
    return os.str();
}

} // namespace

TEST(MonitorEntryText, StreamLevelEntriesPrintTheirFieldsInOrder)
{
    CMonitorStreamTimeEntry time;
    time.setSystemTime(CTime(5, 0));
    time.m_streamNumber = 3;
    time.setSummaryInterval(0x0102);
    time.setOriginFlag(true);
    // 258 is 0x0102, so extension A prints 129, which is the high byte 1 plus the origin flag 128,
    // and B prints 2.
    EXPECT_EQ(text(time), "TYPE: Stream Time Entry\nEntryTypeID:  1\nPartnerEntry: Summary\nSystem Time:  " +
                              timeText(CTime(5, 0)) +
                              "\nStream Int:   3\nSummaryIntv.: 258\nExtA         : 129\nExtB         : 2\n");
    // Clearing the partner flag changes the entry from Summary to Detailed, and the interval line
    // disappears although the interval is still stored.
    time.m_partnerFlag = 0;
    const std::string detailed = text(time);
    EXPECT_TRUE(hasLine(detailed, "PartnerEntry: Detailed"));
    EXPECT_EQ(detailed.find("SummaryIntv."), std::string::npos);

    CMonitorStreamIdEntry id;
    id.setSystemTime(kRel10);
    id.m_streamNumber = 4;
    id.m_ssrc = 99;
    id.setConferenceSessionId("conf");
    id.setDuplexSessionId("dup");
    id.setCName("name");
    // Size is 12 fixed bytes plus the texts, 4 + 3 + 4, which makes 23.
    EXPECT_EQ(text(id), "TYPE: Stream Id Entry\nMonitoring:   Version 3.4\nEntryTypeID:  2\nSize:         23\n"
                        "System Time:  " +
                            timeText(kRel10) +
                            "\nStream ID:    4\nSSRC:         99\nconfSeshId:   conf\nDuplexSeshId: dup\n"
                            "CNAME:        name\n");

    CMonitorCodecEntry codec;
    codec.setSystemTime(kRel10);
    codec.setCodecName("AAC-ELD");
    codec.setNumChannels(2);
    codec.setSamplesPerFrame(480);
    codec.setSampleRate(50000);
    // Size 15 is 6 fixed bytes, 7 for the name and 2 for the explicit rate. 50000 is 0xC350, so
    // the extensions print 195 and 80.
    EXPECT_EQ(labelledLines(text(codec), {"TYPE", "Entry", "Size", "System", "Codec", "Num", "Samples", "SampleRate",
                                          "Ext"}),
              (std::vector<std::string>{"TYPE: Codec Entry", "EntryTypeID:  3", "Size:         15",
                                        "System Time:  " + timeText(kRel10), "CodecName:    AAC-ELD",
                                        "NumChannels:  2", "SamplesPerFrm:480", "SampleRate:   50000",
                                        "ExtA         : 195", "ExtB         : 80"}));
}

TEST(MonitorEntryText, RealTimeEntriesPrintTheirFieldsInOrder)
{
    CMonitorRTMasterEntry master;
    master.setSystemTime(kRel10);
    master.setMasterId(7);
    master.setCreationReason(CMonitorRTMasterEntry::kSoundcdArrival);
    master.setRtpClockRate(44100);
    master.setRtpTimestamp(0x12345);
    master.setRtpDuration(512);
    // The timestamp 0x12345 prints as 74565, and its halves appear separately as 9029 in B and 1
    // in C.
    EXPECT_EQ(labelledLines(text(master), {"TYPE", "Entry", "Size", "System", "RT", "Creation", "Ext"}),
              (std::vector<std::string>{"TYPE: RT Master Entry", "EntryTypeID:  9", "Size:         10",
                                        "SystemTime:   " + timeText(kRel10), "RT Master ID: 7",
                                        "CreationReasn:SoundcdArrival", "RTP ClockRate:44100",
                                        "RTP Timestamp:74565", "RTP Duration: 512", "ExtA         : 512",
                                        "ExtB         : 9029", "ExtC         : 1"}));

    CMonitorProcessingEntry processing;
    processing.m_shortMonitoringValue = 3;
    processing.setProcessingTime(CTime(0, 1234));
    // 1234 us is stored as 308 units of 4 us and prints as 1.232 ms. The "Error" label is in the
    // list to show that no error line is printed when no code was set.
    EXPECT_EQ(labelledLines(text(processing), {"TYPE", "Entry", "Buffer", "Process", "Error", "Ext"}),
              (std::vector<std::string>{"TYPE: Processing Entry", "EntryTypeID:  13", "BufferTime ms:   0",
                                        "ProcessTime ms:  1.232", "ExtB         : 308"}));
}

// ---------------------------------------------------------------------------------------------
// Log texts

namespace {

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

} // namespace

TEST(MonitorEntryLog, ErrorTexts)
{
    hfx::test::CLogCapture log;
    // Returns the text logged so far and empties the capture, so each check sees only the messages
    // since the previous take(). Skipping a take() would let an old message satisfy a later check.
    auto take = [&log] {
        const std::string s = log.debug();
        log.clear();
        return s;
    };

    CMonitorEntry::s_packTime16bit(CTime(9, 0));
    std::string out = take();
    EXPECT_TRUE(contains(out, "ace_monitortypes")) << out;
    EXPECT_TRUE(contains(out, "Error packing time to 16bit - value exceeds 8 seconds!")) << out;

    CMonitorProcessingEntry processing;
    // Four bytes is the right length for a bare processing record, so the type is the only thing
    // wrong and no size message may appear.
    EXPECT_FALSE(processing.parse(buffer({0x30, 0, 0, 0})));
    out = take();
    EXPECT_TRUE(contains(out, "Parse error - incorrect entry type provided: 3, expected: 13")) << out;
    EXPECT_FALSE(contains(out, "buffer size")) << out;

    CMonitorCodecEntry codecEntry;
    // The header asks for 6 fixed bytes plus a name of 2, which gives the expected size of 8.
    EXPECT_FALSE(codecEntry.parse(buffer({0x30, 0x02, 'a'})));
    out = take();
    EXPECT_TRUE(contains(out, "CMonitorCodecEntry")) << out;
    EXPECT_TRUE(contains(out, "Parse error - buffer size provided: 3, expected: 8")) << out;

    SMonitorExtensions<uint8_t> ext;
    const unsigned char none[1] = {0};
    const unsigned char* cursor = none;
    // Start and end of the range are the same, so even the single byte of extension A does not
    // fit.
    EXPECT_FALSE(ext.parseExtensions(cursor, none, 8));
    out = take();
    EXPECT_TRUE(contains(out, "CMonitorEntryWithExt")) << out;
    EXPECT_TRUE(contains(out, "Error parsing monitoring extensions - out of buffer range!")) << out;

    CRationalTime ts(1, 0);
    CMonitorEntry::s_updateRtpTimeStampForWraparound(CRationalTime(1, 1000), ts);
    EXPECT_TRUE(contains(take(), "Error - clock rate of zero not allowed!"));

    CMonitorStreamIdEntry idEntry;
    // The payload has 2 bytes but the three lengths add up to 1. The message must give every size,
    // so the whole text is compared.
    EXPECT_FALSE(idEntry.parse(buffer({0x20, 0x02, 0x34, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'a', 'b'})));
    out = take();
    EXPECT_TRUE(contains(out, "Error - recovered string buffer size (2) doesn't match expected conferenceSessionID "
                              "size (1) + duplexSessionID size (0) + cNameSize size (0)"))
        << out;

    CMonitorRTTransferEntry transfer;
    transfer.setNumberOfSamples(16384);
    EXPECT_TRUE(contains(take(),
                         "Error - numSamples transferred provided exceeds range - currently limited to 16383"));

    idEntry.setCName(std::string(256, 'x'));
    EXPECT_TRUE(contains(take(), "Warning - CNAME too long, truncated to 255 chars"));

    // Rate index 15 without an explicit rate.
    ASSERT_TRUE(codecEntry.parse(buffer({0x30, 0x00, 0x00, 0x00, 0x00, 0xF2})));
    EXPECT_EQ(codecEntry.sampleRate(), 0u);
    EXPECT_TRUE(contains(take(), "Error parsing sample rate"));
    CMonitorRTMasterEntry master;
    ASSERT_TRUE(master.parse(buffer({0x90, 0x0F, 0x01, 0x00})));
    EXPECT_EQ(master.rtpClockRate(), 0u);
    EXPECT_TRUE(contains(take(), "Error parsing rtp clock rate"));
}

// A copy, made or assigned, writes the same record and text as its source, private part included;
// assigning over an entry with other values leaves none of them.
template <class T>
void expectCopiesEqual(const T& source, const T& other)
{
    const T made(source);
    T assigned(other);
    assigned = source;
    EXPECT_EQ(serialize(made), serialize(source));
    EXPECT_EQ(serialize(assigned), serialize(source));
    EXPECT_EQ(text(made), text(source));
    EXPECT_EQ(text(assigned), text(source));
    // This also fails if neither entry serialises, since serialize() then returns two equal empty
    // vectors and the checks above would prove nothing.
    EXPECT_NE(serialize(other), serialize(source)) << "the two entries must differ for the check to mean anything";
}

TEST(MonitorEntries, CopiesAndAssignmentsKeepEveryField)
{
    CMonitorStreamTimeEntry time, time2;
    time.setSummaryInterval(300);
    time.setOriginFlag(true);
    time.m_partnerFlag = 0;
    time.m_streamNumber = 4;
    expectCopiesEqual(time, time2);

    CMonitorStreamIdEntry id, id2;
    id.setConferenceSessionId("conference");
    id.setCName("cname");
    id.m_ssrc = 77;
    expectCopiesEqual(id, id2);

    CMonitorCodecEntry codec, codec2;
    codec.setCodecName("AAC-ELD");
    codec.setNumChannels(1);
    codec.setSamplesPerFrame(512);
    codec.setSampleRate(44100);
    expectCopiesEqual(codec, codec2);

    CMonitorRtcpEntry rtcp, rtcp2;
    rtcp.setRoundTripTime(300);
    expectCopiesEqual(rtcp, rtcp2);

    CMonitorRTTransferEntry transfer, transfer2;
    // -200 needs the extension byte, so the copies have to carry more than the fixed part.
    ASSERT_TRUE(transfer.setNumberOfSamples(-200));
    transfer.m_fromMasterId = 5;
    transfer.m_toMasterId = 6;
    transfer.m_transferReason = 2;
    expectCopiesEqual(transfer, transfer2);

    CMonitorRTModuleEntry module, module2;
    module.setTerminus(3);
    module.m_masterId = 9;
    module.m_outcome = CMonitorRTModuleEntry::kPop;
    expectCopiesEqual(module, module2);

    CMonitorProcessingEntry processing, processing2;
    processing.setErrorCode(12);
    processing.setProcessingTime(CTime(0, 400));
    processing.setBufferTime(kRel10);
    expectCopiesEqual(processing, processing2);

    // The master entry is not passed to expectCopiesEqual(), because its copy constructor sets a
    // new system time and that time is printed. Assignment keeps the source's time, so here the
    // text can be compared too.
    CMonitorRTMasterEntry master, master2;
    master.setMasterId(8);
    master.setRtpClockRate(44100);
    master.setRtpTimestamp(1234);
    master.setRtpDuration(512);
    CMonitorRTMasterEntry assigned(master2);
    assigned = master;
    EXPECT_EQ(serialize(assigned), serialize(master));
    EXPECT_EQ(text(assigned), text(master));
}
