/*
 * Converts monitoring entries to and from compact binary records, and prints them as text. The
 * upper half of byte 0 holds the type and the lower half usually holds four flags, one for each
 * optional extension value that follows the fixed part. Setters move bits that do not fit the
 * fixed fields into these slots, so the size of an entry depends on its values. serialize() checks
 * the room first and then advances the caller's cursor; s_parseEntry picks a class by type, and
 * its parse() demands the exact length. Summary entries have no record form.
 */
#include <ace/ace_monitortypes.h>

#include <ace/ace_monitornodestructure.h>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/compression.h>
#include <mmtniti/log.h>

#include <cstring>
#include <iomanip>
#include <limits>
#include <ostream>

namespace mmt::ace {

using mmt::niti::CByteBuffer;
using mmt::niti::CRationalTime;
using mmt::niti::CSharedPtr;
using mmt::niti::CTime;

namespace {

const char* const kModule = "ace_monitortypes";

// Start-up tables.
constexpr unsigned char kBaseSizes[16] = {3, 9, 12, 6, 4, 16, 11, 0, 4, 4, 7, 7, 0, 4, 5, 4};
// Number of set bits in a flag nibble: flags 13, binary 1101, mean 3 extension values.
constexpr unsigned char kBitCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
// The index is what records store, so the order is part of the format. Fourteen entries leave 14
// and 15 of the four-bit field without a rate.
constexpr uint32_t kStandardRates[14] = {0,     7350,  8000,  11025, 12000, 16000, 22050,
                                         24000, 32000, 44100, 48000, 64000, 88200, 96000};
constexpr unsigned kStandardRateCount = 14;

// Builds a 16-bit set at compile time, with bit i set when the test holds for type i.
constexpr uint16_t maskSet(bool (*pred)(int))
{
    uint16_t set = 0;
    for (int i = 0; i < 16; ++i)
        if (pred(i))
            set = static_cast<uint16_t>(set | (1u << i));
    return set;
}
// A base size of 0 marks an unused type, here 7 and 12, which gives 0xEF7F. The assertions below
// stop the build if the size table and the expected sets drift apart.
constexpr uint16_t kValidTypes = maskSet([](int i) { return kBaseSizes[i] != 0; });
constexpr uint16_t kRealTimeTypes = maskSet([](int i) { return i >= 9 && i <= 11; });
static_assert(kValidTypes == 0xEF7F, "valid type set");
static_assert(kRealTimeTypes == 0x0E00, "real-time type set");

// Unsigned 16-bit bounds kept for summary layouts.
[[maybe_unused]] constexpr uint16_t kSummaryBoundsA[16] = {0, 10, 20, 40, 60, 80, 100, 150,
                                                           200, 250, 350, 500, 750, 1000, 2000, 4000};
[[maybe_unused]] constexpr uint16_t kSummaryBoundsB[16] = {0, 1, 10, 20, 30, 40, 60, 80,
                                                           100, 150, 200, 250, 300, 350, 400, 1000};

const char* const kTypeNames[16] = {
    "Stream Header Entry", "Stream Time Entry", "Stream Id Entry",  "Codec Entry",
    "RTCP Entry",          "Summary Rx Entry",  "Summary Sx Entry", "Unknown Type",
    "Summary Rt Entry",    "RT Master Entry",   "RT Transfer Entry", "RT Module Entry",
    "Unknown Type",        "Processing Entry",  "Meta-Key Entry",   "Meta-User Entry"};

// Index of an exactly matching standard rate, or -1.
int standardRateIndex(uint32_t rate)
{
    for (unsigned i = 0; i < kStandardRateCount; ++i)
        if (kStandardRates[i] == rate)
            return static_cast<int>(i);
    return -1;
}

// Rate encoding. A standard rate stores its index in the rate field; false. Any other rate stores
// its bits 19..16 there; true, and the caller keeps the low 16 bits in its extension values.
bool encodeRate(uint32_t rate, uint8_t& rateField)
{
    const int index = standardRateIndex(rate);
    if (index >= 0) {
        rateField = static_cast<uint8_t>(index);
        return false;
    }
    // 192000 is not in the table: it is 2 * 65536 + 60928, so the field becomes 2 and the caller
    // stores 60928. Bits above 19 are lost, which limits such rates to 1048575.
    rateField = static_cast<uint8_t>((rate >> 16) & 15);
    return true;
}

// The rate an encoding reads as: explicit, else the table entry of the index (0 and the error text
// for an index past the table).
uint32_t decodeRate(uint8_t rateField, bool isExplicit, uint32_t low16, const char* errorText)
{
    // The same four bits mean an index or the top of a rate, so the presence of the extension
    // values has to decide first. Field 10 alone reads as 48000.
    if (isExplicit)
        return uint32_t(rateField) * 65536u + low16;
    if (rateField < kStandardRateCount)
        return kStandardRates[rateField];
    MMT_DLOG(kModule, 1) << errorText;
    return 0;
}

// Copies bytes in the machine's own order and needs no alignment, as records place fields at odd
// offsets. It does not check the end, so callers use roomFor first.
template <typename T>
void writeRaw(unsigned char*& cursor, T value)
{
    std::memcpy(cursor, &value, sizeof(T));
    cursor += sizeof(T);
}

template <typename T>
T readRaw(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// Refuses null pointers and a cursor beyond the end before subtracting, so the difference cannot
// turn negative and pass as a huge size.
bool roomFor(unsigned char* cursor, const unsigned char* end, unsigned size)
{
    return cursor && end && cursor <= end && static_cast<size_t>(end - cursor) >= size;
}

// Type nibble check (and that there is a byte 0 at all).
bool checkType(const CByteBuffer& buffer, int type, const char* module)
{
    // Byte 0 is read below, so an empty buffer has to be turned away first.
    if (buffer.size() == 0 || !buffer.data()) {
        MMT_DLOG(module, 1) << "Parse error - buffer size provided: 0, expected: " << unsigned(kBaseSizes[type & 15]);
        return false;
    }
    const int nibble = buffer[0] >> 4;
    if (nibble != type) {
        MMT_DLOG(module, 1) << "Parse error - incorrect entry type provided: " << nibble << ", expected: " << type;
        return false;
    }
    return true;
}

// The length must match exactly: trailing bytes are an error too, so a stream has to be cut into
// records before parsing.
bool checkSize(const CByteBuffer& buffer, size_t expected, const char* module)
{
    if (buffer.size() != expected) {
        MMT_DLOG(module, 1) << "Parse error - buffer size provided: " << buffer.size() << ", expected: " << expected;
        return false;
    }
    return true;
}

// Type and length check of a record whose length is its base size plus `width` bytes per set
// extension flag; the record's flag nibble in `flags`.
bool checkFrame(const CByteBuffer& buffer, int type, unsigned width, const char* module, unsigned& flags)
{
    if (!checkType(buffer, type, module))
        return false;
    flags = buffer[0] & 15u;
    // An RT Master record has base 4 and width 2, so flags 1010 with two bits set require 4 + 2 *
    // 2 = 8 bytes.
    return checkSize(buffer, kBaseSizes[type] + width * monitorFlagCount(flags), module);
}

template <typename V>
void line(std::ostream& os, const char* label, const V& value)
{
    os << label << value << std::endl;
}

void typeLine(std::ostream& os, int type)
{
    line(os, "TYPE: ", entryTypeName(type));
}

// The lines most types begin with: type, type id, size and system time.
void headLines(std::ostream& os, const CMonitorEntry& entry, const char* timeLabel = "SystemTime:   ")
{
    typeLine(os, entry.entryTypeId());
    line(os, "EntryTypeID:  ", entry.entryTypeId());
    line(os, "Size:         ", entry.serializedSize());
    line(os, timeLabel, entry.systemTime());
}

void monitorPointLine(std::ostream& os, const CSharedPtr<CMonitorPointId>& point, uint8_t shortValue)
{
    os << "MonitorPoint: ";
    // Records carry only the short value, so an entry parsed from bytes prints the number alone
    // unless someone attaches a point.
    if (point)
        os << *point << " (" << unsigned(shortValue) << ")";
    else
        os << unsigned(shortValue);
    os << std::endl;
}

} // namespace

const char* const kMonitorFileMagic = "#!acemonitor";

std::string entryTypeName(int typeId)
{
    if (typeId < 0 || typeId > 15)
        return "Unknown Type";
    return kTypeNames[typeId];
}

unsigned monitorEntryBaseSize(int typeId)
{
    return (typeId < 0 || typeId > 15) ? 0u : kBaseSizes[typeId];
}

// The range test comes first because shifting by a negative or too large count is undefined.
bool isValidMonitorEntryType(int typeId)
{
    return typeId >= 0 && typeId <= 15 && (kValidTypes & (1u << typeId)) != 0;
}

bool isRealTimeMonitorEntryType(int typeId)
{
    return typeId >= 0 && typeId <= 15 && (kRealTimeTypes & (1u << typeId)) != 0;
}

// Masks to the low four bits, so a whole first byte may be passed as well.
unsigned monitorFlagCount(unsigned flags)
{
    return kBitCount[flags & 15];
}

uint32_t monitorStandardRate(unsigned index)
{
    return index < kStandardRateCount ? kStandardRates[index] : 0;
}

unsigned monitorStandardRateCount()
{
    return kStandardRateCount;
}

// Doubles from 15: index 5 gives 240 and index 7 gives 960. Index 0 and anything above 15 give 0.
uint32_t monitorSamplesPerFrameSeriesA(unsigned index)
{
    return (index == 0 || index > 15) ? 0u : (15u << (index - 1));
}

// Doubles from 16: index 7 gives 1024. Between them the two series cover powers of two and 15/16
// of each.
uint32_t monitorSamplesPerFrameSeriesB(unsigned index)
{
    return (index == 0 || index > 15) ? 0u : (16u << (index - 1));
}

// ---------------------------------------------------------------------------------------------
// Extension block

template <typename T>
void SMonitorExtensions<T>::printMonitorEntry(std::ostream& os) const
{
    static const char* const labels[4] = {"ExtA         : ", "ExtB         : ", "ExtC         : ",
                                          "ExtD         : "};
    // The cast makes uint8_t values print as numbers instead of characters.
    for (int i = 0; i < 4; ++i)
        if (has(i))
            line(os, labels[i], static_cast<unsigned>(value(i)));
}

// Reads the values in slot order, taking bytes only for set flags; flags 0101 with one-byte values
// read slot 0 and then slot 2. A slot whose flag is clear is left as it was, which suits the fresh
// entries that s_parseEntry creates.
template <typename T>
bool SMonitorExtensions<T>::parseExtensions(const unsigned char*& cursor, const unsigned char* end,
                                            unsigned flags)
{
    for (int i = 0; i < 4; ++i) {
        if (!(flags & flagOf(i)))
            continue;
        // Checked for each value, so a short buffer stops the loop before reading; the slots read
        // until then stay set.
        if (!cursor || !end || cursor > end || static_cast<size_t>(end - cursor) < sizeof(T)) {
            MMT_DLOG("CMonitorEntryWithExt", 1) << "Error parsing monitoring extensions - out of buffer range!\n";
            return false;
        }
        set(i, readRaw<T>(cursor));
        cursor += sizeof(T);
    }
    return true;
}

// Writes in the same slot order that parseExtensions reads, and without a bounds check: the
// callers have included these bytes in serializedSize().
template <typename T>
void SMonitorExtensions<T>::writeExtensions(unsigned char*& cursor) const
{
    for (int i = 0; i < 4; ++i)
        if (has(i))
            writeRaw<T>(cursor, value(i));
}

// The member bodies live in this file, so each value type that is used elsewhere must be
// instantiated here.
template struct SMonitorExtensions<uint8_t>;
template struct SMonitorExtensions<uint16_t>;

// ---------------------------------------------------------------------------------------------
// CMonitorEntry

CMonitorEntry::CMonitorEntry() : m_systemTime(CTime::s_systemTime()) {}

CMonitorEntry::~CMonitorEntry() = default;

// Stores a time in units of 128 us, rounded to the nearest: 1000 us becomes (1000 + 64) / 128 = 8,
// which reads back as 1024 us.
uint16_t CMonitorEntry::s_packTime16bit(const CTime& time)
{
    // CTime is unsigned: a negative span wraps to a huge value and is caught by the same test.
    const uint64_t us = time.toMicroseconds();
    // 8388543 is the largest value that still rounds to 65535; one more would give 65536 and wrap
    // to 0. Longer times are logged and packed as 0.
    if (us > 8388543u) {
        MMT_DLOG(kModule, 1) << "Error packing time to 16bit - value exceeds 8 seconds!";
        return 0;
    }
    return static_cast<uint16_t>((us + 64u) >> 7);
}

CTime CMonitorEntry::s_unpackTime16bit(uint16_t packed)
{
    return CTime::fromMicroseconds(uint64_t(packed) * 128u);
}

// Extends a 32-bit timestamp that has wrapped by adding the multiple of 2^32 that brings it
// closest to the reference. With equal scales, reference 4294967396 and timestamp 50 give
// 4294967346. It returns false and changes nothing when either scale is zero.
bool CMonitorEntry::s_updateRtpTimeStampForWraparound(const CRationalTime& reference, CRationalTime& timestamp)
{
    if (timestamp.scale() == 0 || reference.scale() == 0) {
        MMT_DLOG(kModule, 1) << "Error - clock rate of zero not allowed!";
        return false;
    }
    const int64_t count = reference.value();
    // Adding 1 before negating keeps the smallest 64-bit value from overflowing. The product with
    // the scale can need more than 64 bits, hence the 128-bit type.
    const unsigned __int128 magnitude =
        count < 0 ? static_cast<unsigned __int128>(-(count + 1)) + 1 : static_cast<unsigned __int128>(count);
    const uint64_t tsScale = static_cast<uint64_t>(timestamp.scale() < 0 ? -timestamp.scale() : timestamp.scale());
    const uint64_t refScale = static_cast<uint64_t>(reference.scale() < 0 ? -reference.scale() : reference.scale());
    const uint64_t q = static_cast<uint64_t>(magnitude * tsScale / refScale);
    const int64_t high = static_cast<int64_t>(q >> 32);
    // The 2^32 block in which the reference lies, in timestamp units. For negative references high
    // 0 maps to block -1.
    const int64_t epoch = count >= 0 ? high : -1 - high;

    CRationalTime minDiff(std::numeric_limits<int64_t>::max(), 1);
    int64_t best = 0;
    // The neighbouring blocks are tried because reference and timestamp can lie on opposite sides
    // of a wrap. Reference 2^32 + 10 with timestamp 4294967290 is block 1, but block 0 is right,
    // only 16 ticks away. They also absorb the rounding of the block estimate.
    for (int64_t k = epoch - 1; k <= epoch + 1; ++k) {
        const CRationalTime candidate(
            static_cast<int64_t>(static_cast<uint64_t>(timestamp.value()) + (static_cast<uint64_t>(k) << 32)),
            timestamp.scale());
        CRationalTime diff = candidate - reference;
        if (diff.value() < 0)
            diff.setValue(-diff.value());
        // On a tie the later block wins.
        if (!(diff > minDiff)) {
            minDiff = diff;
            best = k;
        }
    }
    // At 48000 ticks per second half of the 32-bit range lasts about 44739 s, so even the best
    // match can be this far off. This only warns; the result is still applied.
    if (minDiff.toDouble() > 40000.0)
        MMT_DLOG(kModule, 1) << "Warning - large min diff - please investigate, possible undetected wraparound.\n";
    timestamp.setValue(
        static_cast<int64_t>(static_cast<uint64_t>(timestamp.value()) + (static_cast<uint64_t>(best) << 32)));
    return true;
}

// Tells whether the timestamp, once unwrapped, is at or after the reference. It works on a copy,
// so the caller's value stays as it is. A zero scale also gives false, so false alone does not
// prove that it is earlier.
bool CMonitorEntry::s_unwrapRtpTimeStamp(const CRationalTime& reference, const CRationalTime& timestamp)
{
    CRationalTime copy(timestamp);
    if (!s_updateRtpTimeStampForWraparound(reference, copy))
        return false;
    return copy >= reference;
}

// Works out a record's length from its first one or two bytes, so that a stream can be cut before
// parsing. First byte 0x95 is an RT Master with two flags set: 4 + 2 * 2 = 8. 0 means that the
// type has no record form here or that too few bytes are there yet. The result may exceed
// available, and the sizes must agree with kBaseSizes and the parse methods.
size_t CMonitorEntry::s_recordLength(const unsigned char* data, size_t available)
{
    if (!data || available < 1)
        return 0;
    const int type = data[0] >> 4;
    const unsigned flags = data[0] & 15u;
    const unsigned n = monitorFlagCount(flags);
    switch (type) {
    case kMonitorStreamTimeEntry: return 9 + n;
    case kMonitorStreamIdEntry:
        if (available < 2)
            return 0;
        // This type uses the low nibble differently: bit 3 marks compression and the lower three
        // bits are the top of an 11-bit payload length, so n does not apply.
        return 12 + ((size_t(data[0] & 7u) << 8) | data[1]);
    case kMonitorCodecEntry:
        if (available < 2)
            return 0;
        // The codec name lies between the fixed fields, with its length in the low half of byte 1.
        return 6 + (data[1] & 15u) + n;
    case kMonitorRtcpEntry: return 4 + n;
    case kMonitorRTMasterEntry: return 4 + 2 * n;
    case kMonitorRTTransferEntry: return 7 + n;
    case kMonitorRTModuleEntry: return 7 + 2 * n;
    case kMonitorProcessingEntry: return 4 + 2 * n;
    default: return 0;
    }
}

// Also creates summary entries, although their parse() refuses every record. Types without a class
// here give null.
CSharedPtr<CMonitorEntry> CMonitorEntry::s_createEntry(int typeId)
{
    switch (typeId) {
    case kMonitorStreamTimeEntry: return CSharedPtr<CMonitorEntry>(new CMonitorStreamTimeEntry);
    case kMonitorStreamIdEntry: return CSharedPtr<CMonitorEntry>(new CMonitorStreamIdEntry);
    case kMonitorCodecEntry: return CSharedPtr<CMonitorEntry>(new CMonitorCodecEntry);
    case kMonitorRtcpEntry: return CSharedPtr<CMonitorEntry>(new CMonitorRtcpEntry);
    case kMonitorSummaryRxEntry: return CSharedPtr<CMonitorEntry>(new CMonitorSummaryRxEntry);
    case kMonitorSummarySxEntry: return CSharedPtr<CMonitorEntry>(new CMonitorSummarySxEntry);
    case kMonitorSummaryRtEntry: return CSharedPtr<CMonitorEntry>(new CMonitorSummaryRtEntry);
    case kMonitorRTMasterEntry: return CSharedPtr<CMonitorEntry>(new CMonitorRTMasterEntry);
    case kMonitorRTTransferEntry: return CSharedPtr<CMonitorEntry>(new CMonitorRTTransferEntry);
    case kMonitorRTModuleEntry: return CSharedPtr<CMonitorEntry>(new CMonitorRTModuleEntry);
    case kMonitorProcessingEntry: return CSharedPtr<CMonitorEntry>(new CMonitorProcessingEntry);
    default: return CSharedPtr<CMonitorEntry>();
    }
}

// Gives null for an empty record, an unknown type or a failed parse, so callers never see a
// half-filled entry. The buffer must hold exactly one record.
CSharedPtr<CMonitorEntry> CMonitorEntry::s_parseEntry(const CByteBuffer& record)
{
    if (record.size() == 0 || !record.data())
        return CSharedPtr<CMonitorEntry>();
    CSharedPtr<CMonitorEntry> entry = s_createEntry(record[0] >> 4);
    if (entry && entry->parse(record))
        return entry;
    return CSharedPtr<CMonitorEntry>();
}

std::ostream& operator<<(std::ostream& os, const CMonitorEntry& entry)
{
    entry.printMonitorEntry(os);
    return os;
}

// ---------------------------------------------------------------------------------------------
// Stream Time

class CMonitorStreamTimeEntry::CPrivate {
public:
    // Slot 0 holds the origin flag in bit 7 and the upper seven bits of the summary interval; slot
    // 1 holds the lower eight.
    SMonitorExtensions<uint8_t> m_ext;
};

CMonitorStreamTimeEntry::CMonitorStreamTimeEntry() = default;
CMonitorStreamTimeEntry::CMonitorStreamTimeEntry(const CMonitorStreamTimeEntry&) = default;
CMonitorStreamTimeEntry& CMonitorStreamTimeEntry::operator=(const CMonitorStreamTimeEntry&) = default;
CMonitorStreamTimeEntry::~CMonitorStreamTimeEntry() = default;

unsigned CMonitorStreamTimeEntry::serializedSize() const
{
    return kBaseSizes[kMonitorStreamTimeEntry] + d->m_ext.byteSize();
}

// Splits the interval over both slots: 300 is 0x012C, so slot 0 gets 0x01 and slot 1 gets 0x2C.
// The origin flag in bit 7 of slot 0 is preserved.
void CMonitorStreamTimeEntry::setSummaryInterval(uint16_t interval)
{
    // Only 15 bits are available beside the origin flag, so larger values are held at 32767.
    if (interval >= 0x8000)
        interval = 0x7FFF;
    d->m_ext.set(0, static_cast<uint8_t>((d->m_ext.m_extA & 0x80) | ((interval >> 8) & 0x7F)));
    const uint8_t low = static_cast<uint8_t>(interval & 0xFF);
    // A low byte of zero is left out to save a byte, and summaryInterval reads the missing slot as
    // 0. An interval of 256 therefore needs slot 0 alone.
    if (low != 0)
        d->m_ext.set(1, low);
    else
        d->m_ext.clear(1);
}

uint16_t CMonitorStreamTimeEntry::summaryInterval() const
{
    if (!d->m_ext.has(0))
        return 0;
    return static_cast<uint16_t>((d->m_ext.m_extA & 0x7F) * 256 + (d->m_ext.has(1) ? d->m_ext.m_extB : 0));
}

// Keeps the interval bits. Even false occupies slot 0, so the record grows by a byte either way.
void CMonitorStreamTimeEntry::setOriginFlag(bool origin)
{
    d->m_ext.set(0, static_cast<uint8_t>((d->m_ext.m_extA & 0x7F) | (origin ? 0x80 : 0)));
}

bool CMonitorStreamTimeEntry::originFlag() const
{
    return d->m_ext.has(0) && (d->m_ext.m_extA & 0x80) != 0;
}

const SMonitorExtensions<uint8_t>& CMonitorStreamTimeEntry::extensions() const
{
    return d->m_ext;
}

void CMonitorStreamTimeEntry::printMonitorEntry(std::ostream& os) const
{
    typeLine(os, entryTypeId());
    line(os, "EntryTypeID:  ", entryTypeId());
    line(os, "PartnerEntry: ", m_partnerFlag ? "Summary" : "Detailed");
    line(os, "System Time:  ", m_systemTime);
    line(os, "Stream Int:   ", m_streamNumber);
    if (m_partnerFlag)
        line(os, "SummaryIntv.: ", summaryInterval());
    d->m_ext.printMonitorEntry(os);
}

bool CMonitorStreamTimeEntry::serialize(unsigned char*& cursor, const unsigned char* end) const
{
    if (!roomFor(cursor, end, serializedSize()))
        return false;
    *cursor++ = static_cast<unsigned char>((kMonitorStreamTimeEntry << 4) | (d->m_ext.m_flags & 15));
    // This type stores the full time in two 32-bit fields, where other types keep a 16-bit span or
    // no time at all.
    writeRaw<uint32_t>(cursor, m_systemTime.seconds());
    writeRaw<uint32_t>(cursor, m_systemTime.microseconds());
    d->m_ext.writeExtensions(cursor);
    return true;
}

bool CMonitorStreamTimeEntry::parse(const CByteBuffer& buffer)
{
    unsigned flags = 0;
    if (!checkFrame(buffer, kMonitorStreamTimeEntry, 1, kModule, flags))
        return false;
    const unsigned char* p = buffer.data();
    const uint32_t seconds = readRaw<uint32_t>(p + 1);
    const uint32_t micros = readRaw<uint32_t>(p + 5);
    // The microseconds must be a fraction of a second; anything larger is refused before the entry
    // is touched.
    if (micros >= 1000000u)
        return false;
    m_systemTime = CTime(seconds, micros);
    const unsigned char* cursor = p + 9;
    return d->m_ext.parseExtensions(cursor, p + buffer.size(), flags);
}

// ---------------------------------------------------------------------------------------------
// Stream Id

class CMonitorStreamIdEntry::CPrivate {
public:
    // Printed as two nibbles, so this value shows as "Version 3.4".
    uint8_t m_version = 0x34;
    CByteBuffer m_conferenceSessionId;
    CByteBuffer m_duplexSessionId;
    CByteBuffer m_cName;

    // Joins the texts without separators. parse() splits them by the three stored lengths, so the
    // order here and there must stay the same.
    CByteBuffer payload() const
    {
        CByteBuffer raw;
        raw.reserve(m_conferenceSessionId.size() + m_duplexSessionId.size() + m_cName.size());
        raw.append(m_conferenceSessionId);
        raw.append(m_duplexSessionId);
        raw.append(m_cName);
        return raw;
    }

    // The payload as written: compressed when that is strictly shorter.
    bool encodedPayload(CByteBuffer& out) const
    {
        CByteBuffer raw = payload();
        // Short payloads are not worth a compression attempt. Longer ones are compressed too only
        // if that saves bytes, and the return value becomes the flag in byte 0.
        if (raw.size() >= kCompressThreshold) {
            CByteBuffer packed;
            if (mmt::niti::CByteBufferCompress::compress_z(raw, packed, 6) && packed.size() < raw.size()) {
                out = packed;
                return true;
            }
        }
        out = raw;
        return false;
    }
};

namespace {

// Limits the text because its length is written in a single byte; the cut is by bytes and is
// logged.
CByteBuffer textBuffer(const std::string& text, const char* warning)
{
    std::string kept = text;
    if (kept.size() > CMonitorStreamIdEntry::kMaxTextLength) {
        MMT_DLOG(kModule, 3) << warning;
        kept.resize(CMonitorStreamIdEntry::kMaxTextLength);
    }
    return CByteBuffer(kept);
}

} // namespace

CMonitorStreamIdEntry::CMonitorStreamIdEntry() = default;
CMonitorStreamIdEntry::CMonitorStreamIdEntry(const CMonitorStreamIdEntry&) = default;
CMonitorStreamIdEntry& CMonitorStreamIdEntry::operator=(const CMonitorStreamIdEntry&) = default;
CMonitorStreamIdEntry::~CMonitorStreamIdEntry() = default;

void CMonitorStreamIdEntry::setConferenceSessionId(const std::string& id)
{
    d->m_conferenceSessionId = textBuffer(id, "Warning - conference session ID too long, truncated to 255 chars");
}

void CMonitorStreamIdEntry::setDuplexSessionId(const std::string& id)
{
    d->m_duplexSessionId = textBuffer(id, "Warning - duplex session ID too long, truncated to 255 chars");
}

void CMonitorStreamIdEntry::setCName(const std::string& cname)
{
    d->m_cName = textBuffer(cname, "Warning - CNAME too long, truncated to 255 chars");
}

std::string CMonitorStreamIdEntry::conferenceSessionId() const
{
    return d->m_conferenceSessionId.toString();
}

std::string CMonitorStreamIdEntry::duplexSessionId() const
{
    return d->m_duplexSessionId.toString();
}

std::string CMonitorStreamIdEntry::cName() const
{
    return d->m_cName.toString();
}

uint8_t CMonitorStreamIdEntry::version() const
{
    return d->m_version;
}

// Size with the texts uncompressed. As compression is used only when it shortens the payload, this
// is an upper limit for what serialize() writes.
unsigned CMonitorStreamIdEntry::serializedSize() const
{
    return kBaseSizes[kMonitorStreamIdEntry] + d->m_conferenceSessionId.size() + d->m_duplexSessionId.size() +
           d->m_cName.size();
}

// Exact size that serialize() will need. It runs the compression to find out, so it costs far more
// than serializedSize().
unsigned CMonitorStreamIdEntry::writtenSize() const
{
    CByteBuffer encoded;
    d->encodedPayload(encoded);
    return kBaseSizes[kMonitorStreamIdEntry] + encoded.size();
}

void CMonitorStreamIdEntry::printMonitorEntry(std::ostream& os) const
{
    typeLine(os, entryTypeId());
    os << "Monitoring:   " << "Version " << unsigned(d->m_version >> 4) << "." << unsigned(d->m_version & 15)
       << std::endl;
    line(os, "EntryTypeID:  ", entryTypeId());
    line(os, "Size:         ", serializedSize());
    line(os, "System Time:  ", m_systemTime);
    line(os, "Stream ID:    ", m_streamNumber);
    line(os, "SSRC:         ", m_ssrc);
    line(os, "confSeshId:   ", conferenceSessionId());
    line(os, "DuplexSeshId: ", duplexSessionId());
    line(os, "CNAME:        ", cName());
}

bool CMonitorStreamIdEntry::serialize(unsigned char*& cursor, const unsigned char* end) const
{
    CByteBuffer encoded;
    const bool compressed = d->encodedPayload(encoded);
    const unsigned length = encoded.size(); // at most 765: three texts of 255 bytes
    // Tested against the length actually written, so a compressed record fits a buffer that
    // serializedSize() would call too small.
    if (!roomFor(cursor, end, kBaseSizes[kMonitorStreamIdEntry] + length))
        return false;
    *cursor++ = static_cast<unsigned char>((kMonitorStreamIdEntry << 4) | (compressed ? 8 : 0) | ((length >> 8) & 7));
    *cursor++ = static_cast<unsigned char>(length & 0xFF);
    *cursor++ = d->m_version;
    // The field holds about 8.39 s at most, so the system time must be a short offset by the time
    // the entry is written; a larger one is stored as 0.
    writeRaw<uint16_t>(cursor, s_packTime16bit(m_systemTime));
    writeRaw<uint32_t>(cursor, m_ssrc);
    *cursor++ = static_cast<unsigned char>(d->m_conferenceSessionId.size());
    *cursor++ = static_cast<unsigned char>(d->m_duplexSessionId.size());
    *cursor++ = static_cast<unsigned char>(d->m_cName.size());
    // Skipped for an empty payload, whose data pointer need not be valid for memcpy.
    if (length) {
        std::memcpy(cursor, encoded.data(), length);
        cursor += length;
    }
    return true;
}

// Checks the total size, type and payload length before reading the fixed part, then recovers the
// texts and splits them. The three length bytes must add up to the recovered size, whether or not
// the payload was compressed.
bool CMonitorStreamIdEntry::parse(const CByteBuffer& buffer)
{
    if (buffer.size() > kMaxRecordLength)
        return false;
    if (!checkType(buffer, kMonitorStreamIdEntry, kModule))
        return false;
    const unsigned char* p = buffer.data();
    if (buffer.size() < 2) {
        // Called only for its log message: a one-byte buffer can never match the base size.
        checkSize(buffer, kBaseSizes[kMonitorStreamIdEntry], kModule);
        return false;
    }
    const unsigned length = ((p[0] & 7u) << 8) | p[1];
    if (!checkSize(buffer, kBaseSizes[kMonitorStreamIdEntry] + length, kModule))
        return false;
    const bool compressed = (p[0] & 8u) != 0;

    // Set before the texts are checked, so an entry whose parse fails may be partly changed and
    // should be dropped, as s_parseEntry does.
    d->m_version = p[2];
    m_systemTime = s_unpackTime16bit(readRaw<uint16_t>(p + 3));
    m_ssrc = readRaw<uint32_t>(p + 5);
    const unsigned confLength = p[9];
    const unsigned duplexLength = p[10];
    const unsigned cNameLength = p[11];
    const unsigned expected = confLength + duplexLength + cNameLength; // at most 765

    CByteBuffer recovered;
    bool ok = true;
    if (compressed) {
        // Refuse a block whose header claims anything but the three texts' length before
        // inflating, so a hostile record cannot make us allocate what it claims.
        const unsigned char* block = p + 12;
        // The starting value cannot equal a sum of at most 765, so a block too short for its
        // eight-byte size header is refused.
        uint64_t claimed = std::numeric_limits<uint64_t>::max();
        if (length >= 8) {
            claimed = 0;
            // The header is read with its most significant byte first, unlike the other fields,
            // which are copied in machine order. Texts of 10, 20 and 5 bytes require it to read
            // 35.
            for (int i = 0; i < 8; ++i)
                claimed = (claimed << 8) | block[i];
        }
        if (claimed != expected) {
            ok = false;
        } else {
            CByteBuffer source(block, block + length);
            ok = mmt::niti::CByteBufferCompress::decompress_z(source, recovered, expected);
        }
        if (!ok)
            recovered.clear();
    } else if (length) {
        recovered = CByteBuffer(p + 12, p + 12 + length);
    }
    // Also catches an uncompressed record whose payload length differs from the sum of the text
    // lengths. After this test the splitting below stays inside the buffer.
    if (!ok || recovered.size() != expected) {
        MMT_DLOG(kModule, 1) << "Error - recovered string buffer size (" << recovered.size()
                             << ") doesn't match expected conferenceSessionID size (" << confLength
                             << ") + duplexSessionID size (" << duplexLength << ") + cNameSize size ("
                             << cNameLength << ")\n";
        return false;
    }
    const unsigned char* text = recovered.data();
    // Each call cuts the next n bytes and moves on, so the three calls must follow the order of
    // payload(). Zero gives an empty buffer without touching the pointer.
    auto take = [&text](unsigned n) {
        CByteBuffer out;
        if (n) {
            out = CByteBuffer(text, text + n);
            text += n;
        }
        return out;
    };
    d->m_conferenceSessionId = take(confLength);
    d->m_duplexSessionId = take(duplexLength);
    d->m_cName = take(cNameLength);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Codec

class CMonitorCodecEntry::CPrivate {
public:
    // Index of a standard rate, or bits 19 to 16 of any other rate; the extension flags tell
    // which.
    uint8_t m_rateField = 0;
    SMonitorExtensions<uint8_t> m_ext;
};

CMonitorCodecEntry::CMonitorCodecEntry() = default;
CMonitorCodecEntry::CMonitorCodecEntry(const CMonitorCodecEntry&) = default;
CMonitorCodecEntry& CMonitorCodecEntry::operator=(const CMonitorCodecEntry&) = default;
CMonitorCodecEntry::~CMonitorCodecEntry() = default;

// Cut so that the length fits the four bits that parse() reads.
void CMonitorCodecEntry::setCodecName(const std::string& name)
{
    m_codecName = name.substr(0, kMaxNameLength);
}

// 44100 stores index 9 and no extensions. 192000 stores field 2 with 0xEE in slot 0 and 0x00 in
// slot 1, as 192000 is 2 * 65536 + 0xEE00.
void CMonitorCodecEntry::setSampleRate(uint32_t rate)
{
    if (encodeRate(rate, d->m_rateField)) {
        d->m_ext.set(0, static_cast<uint8_t>((rate >> 8) & 0xFF));
        d->m_ext.set(1, static_cast<uint8_t>(rate & 0xFF));
    } else {
        // A standard rate drops an explicit rate set before, which would otherwise win on read.
        d->m_ext.clear(0);
        d->m_ext.clear(1);
    }
}

// Either slot marks the rate as explicit, because a standard rate clears both.
uint32_t CMonitorCodecEntry::sampleRate() const
{
    return decodeRate(d->m_rateField, d->m_ext.has(0) || d->m_ext.has(1),
                      uint32_t(d->m_ext.m_extA) * 256u + d->m_ext.m_extB, "Error parsing sample rate");
}

unsigned CMonitorCodecEntry::rateField() const
{
    return d->m_rateField;
}

const SMonitorExtensions<uint8_t>& CMonitorCodecEntry::extensions() const
{
    return d->m_ext;
}

// Finds the smallest size in the two series that is not below the request, so sizes in between are
// rounded up. 960 gives code 7, 1024 gives 7 + 16 = 23, and 882 also gives 7 and later reads as
// 960. Requests beyond the last step get 31.
uint8_t CMonitorCodecEntry::s_samplesPerFrameCode(uint32_t samples)
{
    for (unsigned i = 0; i < 16; ++i) {
        // Series A is tested before series B because at the same index its value is the smaller
        // one; together they rise steadily.
        if (monitorSamplesPerFrameSeriesA(i) >= samples)
            return static_cast<uint8_t>(i);
        if (monitorSamplesPerFrameSeriesB(i) >= samples)
            return static_cast<uint8_t>(i + 16);
    }
    return 31;
}

// Bit 4 selects the series and the low four bits the index, so 23 is index 7 of series B, 1024.
// Higher bits are ignored.
uint32_t CMonitorCodecEntry::s_samplesPerFrameFromCode(uint8_t code)
{
    const unsigned index = code & 15u;
    return (code & 16u) ? monitorSamplesPerFrameSeriesB(index) : monitorSamplesPerFrameSeriesA(index);
}

unsigned CMonitorCodecEntry::serializedSize() const
{
    return kBaseSizes[kMonitorCodecEntry] + static_cast<unsigned>(m_codecName.size()) + d->m_ext.byteSize();
}

void CMonitorCodecEntry::printMonitorEntry(std::ostream& os) const
{
    headLines(os, *this, "System Time:  ");
    line(os, "CodecName:    ", m_codecName);
    line(os, "NumChannels:  ", m_numChannels);
    line(os, "SamplesPerFrm:", m_samplesPerFrame);
    line(os, "SampleRate:   ", sampleRate());
    d->m_ext.printMonitorEntry(os);
}

bool CMonitorCodecEntry::serialize(unsigned char*& cursor, const unsigned char* end) const
{
    if (!roomFor(cursor, end, serializedSize()))
        return false;
    // Limits the name again so that the length byte agrees with the bytes copied after it.
    const unsigned n = static_cast<unsigned>(m_codecName.size() > kMaxNameLength ? kMaxNameLength : m_codecName.size());
    *cursor++ = static_cast<unsigned char>((kMonitorCodecEntry << 4) | (d->m_ext.m_flags & 15));
    *cursor++ = static_cast<unsigned char>(n);
    if (n) {
        std::memcpy(cursor, m_codecName.data(), n);
        cursor += n;
    }
    *cursor++ = s_samplesPerFrameCode(m_samplesPerFrame);
    writeRaw<uint16_t>(cursor, s_packTime16bit(m_systemTime));
    *cursor++ = static_cast<unsigned char>(((d->m_rateField & 15) << 4) | (m_numChannels & 15));
    d->m_ext.writeExtensions(cursor);
    return true;
}

// The name sits in the middle, so the later fields move with its length. For a four-letter name
// the frame size is at byte 6, the time at 7 and 8, rate and channels at 9, and extensions start
// at 10.
bool CMonitorCodecEntry::parse(const CByteBuffer& buffer)
{
    static const char* const module = "CMonitorCodecEntry";
    if (!checkType(buffer, kMonitorCodecEntry, module))
        return false;
    const unsigned flags = buffer[0] & 15u;
    // The expected size depends on byte 1. If it is absent, checkSize is called only to log the
    // mismatch.
    if (buffer.size() < 2) {
        checkSize(buffer, kBaseSizes[kMonitorCodecEntry] + monitorFlagCount(flags), module);
        return false;
    }
    const unsigned char* p = buffer.data();
    const unsigned n = p[1] & 15u;
    if (!checkSize(buffer, kBaseSizes[kMonitorCodecEntry] + n + monitorFlagCount(flags), module))
        return false;
    m_codecName.assign(reinterpret_cast<const char*>(p + 2), n);
    m_samplesPerFrame = s_samplesPerFrameFromCode(p[2 + n]);
    m_systemTime = s_unpackTime16bit(readRaw<uint16_t>(p + 3 + n));
    d->m_rateField = static_cast<uint8_t>(p[5 + n] >> 4);
    m_numChannels = p[5 + n] & 15u;
    const unsigned char* cursor = p + 6 + n;
    return d->m_ext.parseExtensions(cursor, p + buffer.size(), flags);
}

// ---------------------------------------------------------------------------------------------
// RTCP

class CMonitorRtcpEntry::CPrivate {
public:
    uint8_t m_roundTripLow = 0;
    // Slot 0 holds the second byte of the round-trip time.
    SMonitorExtensions<uint8_t> m_ext;
};

CMonitorRtcpEntry::CMonitorRtcpEntry() = default;
CMonitorRtcpEntry::CMonitorRtcpEntry(const CMonitorRtcpEntry&) = default;
CMonitorRtcpEntry& CMonitorRtcpEntry::operator=(const CMonitorRtcpEntry&) = default;
CMonitorRtcpEntry::~CMonitorRtcpEntry() = default;

// Times below 256 ms fit the fixed byte; 300 ms stores 44 there and 1 in slot 0. Clearing the slot
// matters when a long time is replaced by a short one. Only 16 bits are kept in total.
void CMonitorRtcpEntry::setRoundTripTime(uint32_t milliseconds)
{
    d->m_roundTripLow = static_cast<uint8_t>(milliseconds & 0xFF);
    if (milliseconds >= 256)
        d->m_ext.set(0, static_cast<uint8_t>((milliseconds >> 8) & 0xFF));
    else
        d->m_ext.clear(0);
}

uint32_t CMonitorRtcpEntry::roundTripTime() const
{
    return d->m_roundTripLow + (d->m_ext.has(0) ? uint32_t(d->m_ext.m_extA) * 256u : 0u);
}

const SMonitorExtensions<uint8_t>& CMonitorRtcpEntry::extensions() const
{
    return d->m_ext;
}

unsigned CMonitorRtcpEntry::serializedSize() const
{
    return kBaseSizes[kMonitorRtcpEntry] + d->m_ext.byteSize();
}

void CMonitorRtcpEntry::printMonitorEntry(std::ostream& os) const
{
    headLines(os, *this);
    line(os, "RoundTripTme: ", roundTripTime());
    d->m_ext.printMonitorEntry(os);
}

bool CMonitorRtcpEntry::serialize(unsigned char*& cursor, const unsigned char* end) const
{
    if (!roomFor(cursor, end, serializedSize()))
        return false;
    *cursor++ = static_cast<unsigned char>((kMonitorRtcpEntry << 4) | (d->m_ext.m_flags & 15));
    writeRaw<uint16_t>(cursor, s_packTime16bit(m_systemTime));
    *cursor++ = d->m_roundTripLow;
    d->m_ext.writeExtensions(cursor);
    return true;
}

bool CMonitorRtcpEntry::parse(const CByteBuffer& buffer)
{
    static const char* const module = "CMonitorRtcpEntry";
    unsigned flags = 0;
    if (!checkFrame(buffer, kMonitorRtcpEntry, 1, module, flags))
        return false;
    const unsigned char* p = buffer.data();
    m_systemTime = s_unpackTime16bit(readRaw<uint16_t>(p + 1));
    d->m_roundTripLow = p[3];
    const unsigned char* cursor = p + 4;
    return d->m_ext.parseExtensions(cursor, p + buffer.size(), flags);
}

// ---------------------------------------------------------------------------------------------
// Summaries (no record layout)

bool CMonitorSummaryEntry::serialize(unsigned char*&, const unsigned char*) const
{
    return false;
}

// Refuses every buffer, so s_parseEntry returns null for summary types. s_recordLength likewise
// gives 0 for them.
bool CMonitorSummaryEntry::parse(const CByteBuffer&)
{
    return false;
}

class CMonitorSummaryRxSxBase::CPrivate {
public:
    uint8_t m_rateField = 0;
    // Slot 0 holds the net loss rate; slots 1 and 2 hold the low 16 bits of a non-standard clock
    // rate.
    SMonitorExtensions<uint8_t> m_ext;
};

CMonitorSummaryRxSxBase::CMonitorSummaryRxSxBase() = default;
CMonitorSummaryRxSxBase::CMonitorSummaryRxSxBase(const CMonitorSummaryRxSxBase&) = default;
CMonitorSummaryRxSxBase& CMonitorSummaryRxSxBase::operator=(const CMonitorSummaryRxSxBase&) = default;
CMonitorSummaryRxSxBase::~CMonitorSummaryRxSxBase() = default;

unsigned CMonitorSummaryRxSxBase::serializedSize() const
{
    // The type comes from the derived entry, so the receive and send summaries each get their own
    // base size.
    return kBaseSizes[entryTypeId() & 15] + d->m_ext.byteSize();
}

// Packs a signed percentage into one byte: the size, limited to 100, plus 0x80 when negative. 5 is
// stored as 5, -5 as 0x85, 250 as 100 and -300 as 0xE4. Zero clears the slot.
void CMonitorSummaryRxSxBase::setNetLossRate(int32_t percent)
{
    if ((percent & 0xFF) == 0) {
        d->m_ext.clear(0);
        return;
    }
    uint8_t value;
    if (percent > 0) {
        value = static_cast<uint8_t>(percent > 100 ? 100 : percent);
    } else {
        const int64_t magnitude = -static_cast<int64_t>(percent);
        value = static_cast<uint8_t>(0x80 + (magnitude > 100 ? 100 : magnitude));
    }
    d->m_ext.set(0, value);
}

// Returns the packed byte, so the caller has to interpret the 0x80 sign mark. false means that no
// rate is stored, and value is left alone.
bool CMonitorSummaryRxSxBase::netLossRateByte(uint8_t& value) const
{
    if (!d->m_ext.has(0))
        return false;
    value = d->m_ext.m_extA;
    return true;
}

// Works like the codec sample rate, but one slot further on, because slot 0 belongs to the loss
// rate.
void CMonitorSummaryRxSxBase::setRtpClockRate(uint32_t rate)
{
    if (encodeRate(rate, d->m_rateField)) {
        d->m_ext.set(1, static_cast<uint8_t>((rate >> 8) & 0xFF));
        d->m_ext.set(2, static_cast<uint8_t>(rate & 0xFF));
    } else {
        d->m_ext.clear(1);
        d->m_ext.clear(2);
    }
}

uint32_t CMonitorSummaryRxSxBase::rtpClockRate() const
{
    return decodeRate(d->m_rateField, d->m_ext.has(1) || d->m_ext.has(2),
                      uint32_t(d->m_ext.m_extB) * 256u + d->m_ext.m_extC, "Error parsing rtp clock rate");
}

const SMonitorExtensions<uint8_t>& CMonitorSummaryRxSxBase::extensions() const
{
    return d->m_ext;
}

void CMonitorSummaryRxSxBase::printCommon(std::ostream& os) const
{
    headLines(os, *this);
    line(os, "RTP ClockRate:", rtpClockRate());
}

void CMonitorSummaryRxEntry::printMonitorEntry(std::ostream& os) const
{
    printCommon(os);
    line(os, "CodecChanges: ", m_codecChanges);
    line(os, "FrameDuration:", m_frameDuration);
    line(os, "LastPlayedTs: ", m_lastPlayedRtpTimestamp);
    line(os, "LatestRxTs:   ", m_latestReceivedRtpTimestamp);
    line(os, "BitRate:      ", m_bitRate);
    line(os, "NetJitter ms: ", m_networkJitterMs);
    line(os, "TransitSpread:", m_transitSpreadMs);
    line(os, "PlayJitter ms:", m_playoutJitterMs);
    line(os, "MissingRate:  ", m_missingRate);
    line(os, "DroppedRate:  ", m_droppedRate);
    line(os, "MeanBufDelay: ", m_meanBufferDelayMs);
    extensions().printMonitorEntry(os);
}

void CMonitorSummarySxEntry::printMonitorEntry(std::ostream& os) const
{
    printCommon(os);
    line(os, "CodecEntries: ", m_codecEntries);
    line(os, "RTP Duration: ", m_rtpDuration);
    line(os, "LastRtpTs:    ", m_lastRtpTimestamp);
    line(os, "BitRate:      ", m_bitRate);
    line(os, "AvgDelay ms:  ", m_averageDelayMs);
    line(os, "PushJitter ms:", m_pushJitterMs);
    extensions().printMonitorEntry(os);
}

CMonitorSummaryRtEntry::CMonitorSummaryRtEntry() = default;
CMonitorSummaryRtEntry::CMonitorSummaryRtEntry(const CMonitorSummaryRtEntry& other) = default;
CMonitorSummaryRtEntry& CMonitorSummaryRtEntry::operator=(const CMonitorSummaryRtEntry& other) = default;
CMonitorSummaryRtEntry::~CMonitorSummaryRtEntry() = default;

unsigned CMonitorSummaryRtEntry::serializedSize() const
{
    // Covers the fixed part only and does not grow with the collected points.
    return kBaseSizes[kMonitorSummaryRtEntry];
}

void CMonitorSummaryRtEntry::printMonitorEntry(std::ostream& os) const
{
    headLines(os, *this);
    for (const SMonitorPointSummaryData& point : m_points) {
        os << "Point:        " << unsigned(point.m_shortMonitoringValue) << " calls " << point.m_callCount
           << " max " << unsigned(point.m_maxProcessingTime) << " avg " << unsigned(point.m_avgProcessingTime)
           << std::endl;
    }
}

// Each reporting monitor point adds its data here through monitorSummaryPushRequest; the points
// are printed in the order of arrival.
void CMonitorSummaryRtEntry::appendPointSummary(const SMonitorPointSummaryData& data)
{
    m_points.push_back(data);
}

const std::vector<CMonitorSummaryRtEntry::SMonitorPointSummaryData>& CMonitorSummaryRtEntry::pointSummaries() const
{
    return m_points;
}

// ---------------------------------------------------------------------------------------------
// RT Master

class CMonitorRTMasterEntry::CPrivate {
public:
    uint8_t m_rateField = 0;
    // Slot 0 is the duration, slots 1 and 2 the low and high half of the timestamp, and slot 3 the
    // low 16 bits of a non-standard clock rate.
    SMonitorExtensions<uint16_t> m_ext;
};

CMonitorRTMasterEntry::CMonitorRTMasterEntry() = default;

// Rebuilds the rate, timestamp and duration through the setters instead of copying the private
// part. The base is default-constructed, so its fields, the system time among them, are not taken
// from other. A member added to the class must be added to this list as well.
CMonitorRTMasterEntry::CMonitorRTMasterEntry(const CMonitorRTMasterEntry& other)
    : CMonitorRTEntry(), m_auxValue(other.m_auxValue), m_auxFlag(other.m_auxFlag), m_auxTimeA(other.m_auxTimeA),
      m_auxTimeB(other.m_auxTimeB), m_auxTimeC(other.m_auxTimeC), m_auxValueB(other.m_auxValueB),
      m_auxValueC(other.m_auxValueC), m_masterId(other.m_masterId), m_creationReason(other.m_creationReason)
{
    setRtpClockRate(other.rtpClockRate());
    uint32_t timestamp = 0;
    // An absent timestamp stays absent in the copy rather than becoming 0.
    if (other.rtpTimestamp(timestamp))
        setRtpTimestamp(timestamp);
    uint16_t duration = 0;
    if (other.rtpDuration(duration) && duration != 0)
        setRtpDuration(duration);
}

CMonitorRTMasterEntry& CMonitorRTMasterEntry::operator=(const CMonitorRTMasterEntry&) = default;

CMonitorRTMasterEntry::~CMonitorRTMasterEntry() = default;

std::string CMonitorRTMasterEntry::s_creationReasonText(unsigned reason)
{
    static const char* const texts[12] = {"Invalid",
                                          "RtpTsAssigned",
                                          "RtpTsDiscovered",
                                          "RtpTsRedundant",
                                          "SampleRateConversion",
                                          "NetworkArrival",
                                          "SoundcdArrival",
                                          "SplitOccurred",
                                          "EmptyAwaitingTransfer",
                                          "ConcealmentOccurred",
                                          "UnavailableAudioData",
                                          "Duplicated"};
    // The record keeps four bits for the reason, so a parsed value can reach 15, beyond the table.
    return reason < 12 ? texts[reason] : "Enum not recognised!";
}

// One 16-bit slot is enough here: 192000 stores field 2 and 60928 in slot 3. A standard rate
// clears the slot, which would otherwise be read as an explicit rate.
void CMonitorRTMasterEntry::setRtpClockRate(uint32_t rate)
{
    if (encodeRate(rate, d->m_rateField))
        d->m_ext.set(3, static_cast<uint16_t>(rate & 0xFFFF));
    else
        d->m_ext.clear(3);
}

uint32_t CMonitorRTMasterEntry::rtpClockRate() const
{
    return decodeRate(d->m_rateField, d->m_ext.has(3), d->m_ext.m_extD, "Error parsing rtp clock rate");
}

// Slot 1 is set for every timestamp, even 0, so its presence shows that there is one. 70000 is
// stored as 4464 in slot 1 and 1 in slot 2.
void CMonitorRTMasterEntry::setRtpTimestamp(uint32_t timestamp)
{
    d->m_ext.set(1, static_cast<uint16_t>(timestamp & 0xFFFF));
    // A small timestamp must not keep the high half of an earlier one.
    if (timestamp > 0xFFFF)
        d->m_ext.set(2, static_cast<uint16_t>(timestamp >> 16));
    else
        d->m_ext.clear(2);
}

// Both halves go, or a later small timestamp could be paired with an old high half.
void CMonitorRTMasterEntry::clearRtpTimestamp()
{
    d->m_ext.clear(1);
    d->m_ext.clear(2);
}

// The low half decides whether there is a timestamp; a missing high half reads as 0. On false the
// argument is unchanged.
bool CMonitorRTMasterEntry::rtpTimestamp(uint32_t& timestamp) const
{
    if (!d->m_ext.has(1))
        return false;
    timestamp = d->m_ext.m_extB + (d->m_ext.has(2) ? uint32_t(d->m_ext.m_extC) << 16 : 0u);
    return true;
}

// A duration of 0 is the same as none and takes no space.
void CMonitorRTMasterEntry::setRtpDuration(uint16_t duration)
{
    if (duration != 0)
        d->m_ext.set(0, duration);
    else
        d->m_ext.clear(0);
}

bool CMonitorRTMasterEntry::rtpDuration(uint16_t& duration) const
{
    if (!d->m_ext.has(0))
        return false;
    duration = d->m_ext.m_extA;
    return true;
}

unsigned CMonitorRTMasterEntry::rateField() const
{
    return d->m_rateField;
}

const SMonitorExtensions<uint16_t>& CMonitorRTMasterEntry::extensions() const
{
    return d->m_ext;
}

unsigned CMonitorRTMasterEntry::serializedSize() const
{
    return kBaseSizes[kMonitorRTMasterEntry] + d->m_ext.byteSize();
}

void CMonitorRTMasterEntry::printMonitorEntry(std::ostream& os) const
{
    headLines(os, *this);
    line(os, "RT Master ID: ", m_masterId);
    line(os, "CreationReasn:", s_creationReasonText(m_creationReason));
    line(os, "RTP ClockRate:", rtpClockRate());
    uint32_t timestamp = 0;
    if (rtpTimestamp(timestamp))
        line(os, "RTP Timestamp:", timestamp);
    if (d->m_ext.has(0))
        line(os, "RTP Duration: ", d->m_ext.m_extA);
    d->m_ext.printMonitorEntry(os);
}

// Writes the reason and rate field in one byte, the master id and the extensions. The system time
// is not part of this record, so a parsed entry keeps the time of its own creation.
bool CMonitorRTMasterEntry::serialize(unsigned char*& cursor, const unsigned char* end) const
{
    if (!roomFor(cursor, end, serializedSize()))
        return false;
    *cursor++ = static_cast<unsigned char>((kMonitorRTMasterEntry << 4) | (d->m_ext.m_flags & 15));
    *cursor++ = static_cast<unsigned char>(((m_creationReason & 15) << 4) | (d->m_rateField & 15));
    writeRaw<uint16_t>(cursor, m_masterId);
    d->m_ext.writeExtensions(cursor);
    return true;
}

bool CMonitorRTMasterEntry::parse(const CByteBuffer& buffer)
{
    static const char* const module = "CMonitorRTMasterEntry";
    unsigned flags = 0;
    if (!checkFrame(buffer, kMonitorRTMasterEntry, 2, module, flags))
        return false;
    const unsigned char* p = buffer.data();
    m_creationReason = static_cast<uint8_t>(p[1] >> 4);
    d->m_rateField = static_cast<uint8_t>(p[1] & 15);
    m_masterId = readRaw<uint16_t>(p + 2);
    const unsigned char* cursor = p + 4;
    return d->m_ext.parseExtensions(cursor, p + buffer.size(), flags);
}

// ---------------------------------------------------------------------------------------------
// RT Transfer

class CMonitorRTTransferEntry::CPrivate {
public:
    uint8_t m_sign = 1;      // 1 zero or positive, 0 negative
    uint8_t m_magnitudeLow = 0; // low six bits
    // Slot 0 holds bits 13 to 6 of the magnitude, used from 64 samples on.
    SMonitorExtensions<uint8_t> m_ext;
    // Kept in memory for printing only; the record carries just the short value.
    CSharedPtr<CMonitorPointId> m_pointId;
};

CMonitorRTTransferEntry::CMonitorRTTransferEntry() = default;
CMonitorRTTransferEntry::CMonitorRTTransferEntry(const CMonitorRTTransferEntry&) = default;
CMonitorRTTransferEntry& CMonitorRTTransferEntry::operator=(const CMonitorRTTransferEntry&) = default;
CMonitorRTTransferEntry::~CMonitorRTTransferEntry() = default;

// Stores sign and magnitude apart, with 6 + 8 = 14 bits for the magnitude, hence the limit of
// 16383. 1000 becomes 40 in the low bits and 15 in slot 0, as 15 * 64 + 40 = 1000. A value out of
// range is logged and leaves the old count in place.
bool CMonitorRTTransferEntry::setNumberOfSamples(int32_t samples)
{
    if (samples < -kMaxSamples || samples > kMaxSamples) {
        MMT_DLOG(kModule, 1)
            << "Error - numSamples transferred provided exceeds range - currently limited to 16383\n";
        return false;
    }
    const uint32_t magnitude = static_cast<uint32_t>(samples < 0 ? -samples : samples);
    d->m_sign = samples >= 0 ? 1 : 0;
    d->m_magnitudeLow = static_cast<uint8_t>(magnitude & 0x3F);
    if (magnitude >= 64)
        d->m_ext.set(0, static_cast<uint8_t>((magnitude >> 6) & 0xFF));
    else
        d->m_ext.clear(0);
    return true;
}

// Reverses the split. A missing slot 0 means a magnitude below 64.
int32_t CMonitorRTTransferEntry::numberOfSamples() const
{
    const int32_t magnitude = d->m_magnitudeLow + (d->m_ext.has(0) ? int32_t(d->m_ext.m_extA) * 64 : 0);
    return d->m_sign ? magnitude : -magnitude;
}

std::string CMonitorRTTransferEntry::s_transferReasonText(unsigned reason)
{
    static const char* const texts[6] = {"Enum invalid!",   "Shrink Adaptation", "Stretch Adaptation",
                                         "Simple Transfer", "Split Occurred",    "Combine Occurred"};
    if (reason < 6)
        return texts[reason];
    // Shows the number itself, so a reason unknown to this table can still be identified in the
    // output.
    return "UnknownKey=" + std::to_string(reason);
}

void CMonitorRTTransferEntry::setPointId(const CSharedPtr<CMonitorPointId>& pointId)
{
    d->m_pointId = pointId;
}

CSharedPtr<CMonitorPointId> CMonitorRTTransferEntry::pointId() const
{
    return d->m_pointId;
}

const SMonitorExtensions<uint8_t>& CMonitorRTTransferEntry::extensions() const
{
    return d->m_ext;
}

unsigned CMonitorRTTransferEntry::serializedSize() const
{
    return kBaseSizes[kMonitorRTTransferEntry] + d->m_ext.byteSize();
}

void CMonitorRTTransferEntry::printMonitorEntry(std::ostream& os) const
{
    headLines(os, *this);
    line(os, "TransferReasn:", s_transferReasonText(m_transferReason));
    line(os, "From MasterId:", m_fromMasterId);
    line(os, "To MasterId:  ", m_toMasterId);
    monitorPointLine(os, d->m_pointId, m_shortMonitoringValue);
    line(os, "NumberSamples:", numberOfSamples());
    line(os, "Dest Position:", m_destinationAppended ? " Appended" : " Prepended");
    d->m_ext.printMonitorEntry(os);
}

// The last fixed byte packs three values: bit 0 is set for appending, bit 1 for zero or a positive
// count, and the upper six bits hold the low magnitude. Appending 1000 samples gives 1 + 2 + 40 *
// 4 = 163. No time is written.
bool CMonitorRTTransferEntry::serialize(unsigned char*& cursor, const unsigned char* end) const
{
    if (!roomFor(cursor, end, serializedSize()))
        return false;
    *cursor++ = static_cast<unsigned char>((kMonitorRTTransferEntry << 4) | (d->m_ext.m_flags & 15));
    writeRaw<uint16_t>(cursor, m_fromMasterId);
    writeRaw<uint16_t>(cursor, m_toMasterId);
    *cursor++ = m_shortMonitoringValue;
    *cursor++ = static_cast<unsigned char>((m_destinationAppended ? 1 : 0) | (d->m_sign ? 2 : 0) |
                                           ((d->m_magnitudeLow & 0x3F) << 2));
    d->m_ext.writeExtensions(cursor);
    return true;
}

bool CMonitorRTTransferEntry::parse(const CByteBuffer& buffer)
{
    static const char* const module = "CMonitorRTTransferEntry";
    unsigned flags = 0;
    if (!checkFrame(buffer, kMonitorRTTransferEntry, 1, module, flags))
        return false;
    const unsigned char* p = buffer.data();
    m_fromMasterId = readRaw<uint16_t>(p + 1);
    m_toMasterId = readRaw<uint16_t>(p + 3);
    m_shortMonitoringValue = p[5];
    m_destinationAppended = p[6] & 1u;
    d->m_sign = (p[6] >> 1) & 1u;
    // The shift alone isolates the six magnitude bits, since the two flags sit below them.
    d->m_magnitudeLow = static_cast<uint8_t>(p[6] >> 2);
    const unsigned char* cursor = p + 7;
    return d->m_ext.parseExtensions(cursor, p + buffer.size(), flags);
}

// ---------------------------------------------------------------------------------------------
// RT Module

class CMonitorRTModuleEntry::CPrivate {
public:
    // Slot 0 holds the terminus; its presence means that one was set.
    SMonitorExtensions<uint16_t> m_ext;
    CSharedPtr<CMonitorPointId> m_pointId;
    // Reference to the first entry of the chain, held in memory and not written to the record.
    CSharedPtr<CMonitorEntry> m_firstInChain;
};

CMonitorRTModuleEntry::CMonitorRTModuleEntry() = default;
CMonitorRTModuleEntry::CMonitorRTModuleEntry(const CMonitorRTModuleEntry&) = default;
CMonitorRTModuleEntry& CMonitorRTModuleEntry::operator=(const CMonitorRTModuleEntry&) = default;
CMonitorRTModuleEntry::~CMonitorRTModuleEntry() = default;

void CMonitorRTModuleEntry::setTerminus(uint16_t terminus)
{
    d->m_ext.set(0, terminus);
}

// false means that no terminus was set, in which case printing falls back to the outcome.
bool CMonitorRTModuleEntry::terminus(uint16_t& terminus) const
{
    if (!d->m_ext.has(0))
        return false;
    terminus = d->m_ext.m_extA;
    return true;
}

std::string CMonitorRTModuleEntry::s_outcomeText(unsigned outcome)
{
    static const char* const texts[5] = {"invalidOutcome", "Push", "Pop", "PreProcessing", "Processing"};
    if (outcome < 5)
        return texts[outcome];
    return "UnknownOutcome=" + std::to_string(outcome);
}

std::string CMonitorRTModuleEntry::s_terminusText(unsigned terminus)
{
    static const char* const texts[17] = {"Enum invalid!",
                                          "Playout Occurred",
                                          "Late Loss",
                                          "OutOfOrderLateLoss",
                                          "Dropped",
                                          "LostAndDropped",
                                          "Sent To Network",
                                          "Failed to Send",
                                          "Failed to Parse",
                                          "RTCP Packet",
                                          "Wrong SSRC Ignored",
                                          "Empty After Transfer",
                                          "Terminating Error",
                                          "Monitoring Aborted",
                                          "Discarded",
                                          "Buffer Cleared",
                                          "DTX NO_DATA"};
    if (terminus < 17)
        return texts[terminus];
    return "UnknownTerminus=" + std::to_string(terminus);
}

void CMonitorRTModuleEntry::setPointId(const CSharedPtr<CMonitorPointId>& pointId)
{
    d->m_pointId = pointId;
}

CSharedPtr<CMonitorPointId> CMonitorRTModuleEntry::pointId() const
{
    return d->m_pointId;
}

// Setting a null pointer makes isFirstInChain() false again, as that method only tests whether the
// link is there.
void CMonitorRTModuleEntry::setFirstInChain(const CSharedPtr<CMonitorEntry>& first)
{
    d->m_firstInChain = first;
}

bool CMonitorRTModuleEntry::isFirstInChain() const
{
    return !d->m_firstInChain.isNull();
}

const SMonitorExtensions<uint16_t>& CMonitorRTModuleEntry::extensions() const
{
    return d->m_ext;
}

unsigned CMonitorRTModuleEntry::serializedSize() const
{
    return kBaseSizes[kMonitorRTModuleEntry] + d->m_ext.byteSize();
}

void CMonitorRTModuleEntry::printMonitorEntry(std::ostream& os) const
{
    headLines(os, *this);
    line(os, "RT Master ID: ", m_masterId);
    monitorPointLine(os, d->m_pointId, m_shortMonitoringValue);
    uint16_t code = 0;
    // A terminus takes precedence: when it is present, its text is shown in place of the
    // outcome's.
    line(os, "Outcome:      ", terminus(code) ? s_terminusText(code) : s_outcomeText(m_outcome));
    line(os, "FirstInChain?:", isFirstInChain() ? "Yes" : "No");
    line(os, "LastInChain?: ", m_lastInChain ? "Yes" : "No");
    // The timestamp, duration and last-in-chain mark exist in memory only, so an entry parsed from
    // a record does not get them from there.
    if (m_hasRtpTimestamp) {
        line(os, "RTP Timestmp: ", m_rtpTimestamp.value());
        line(os, "RTP ClockRate:", m_rtpTimestamp.scale());
    }
    line(os, "RTP Duration: ", m_rtpDuration);
    d->m_ext.printMonitorEntry(os);
}

// The outcome uses the upper half of its byte and the lower half is written as zero. The packed
// time keeps only short offsets; s_packTime16bit turns longer times into 0.
bool CMonitorRTModuleEntry::serialize(unsigned char*& cursor, const unsigned char* end) const
{
    if (!roomFor(cursor, end, serializedSize()))
        return false;
    *cursor++ = static_cast<unsigned char>((kMonitorRTModuleEntry << 4) | (d->m_ext.m_flags & 15));
    *cursor++ = static_cast<unsigned char>((m_outcome & 15) << 4);
    writeRaw<uint16_t>(cursor, m_masterId);
    writeRaw<uint16_t>(cursor, s_packTime16bit(m_systemTime));
    *cursor++ = m_shortMonitoringValue;
    d->m_ext.writeExtensions(cursor);
    return true;
}

// Mirrors serialize(): outcome at byte 1, master id at 2, time at 4, short value at 6, then two
// bytes for each set flag. With a terminus alone the record is 7 + 2 = 9 bytes long.
bool CMonitorRTModuleEntry::parse(const CByteBuffer& buffer)
{
    static const char* const module = "CMonitorRTModuleEntry";
    unsigned flags = 0;
    if (!checkFrame(buffer, kMonitorRTModuleEntry, 2, module, flags))
        return false;
    const unsigned char* p = buffer.data();
    m_outcome = static_cast<uint8_t>(p[1] >> 4);
    m_masterId = readRaw<uint16_t>(p + 2);
    m_systemTime = s_unpackTime16bit(readRaw<uint16_t>(p + 4));
    m_shortMonitoringValue = p[6];
    const unsigned char* cursor = p + 7;
    return d->m_ext.parseExtensions(cursor, p + buffer.size(), flags);
}

// ---------------------------------------------------------------------------------------------
// Processing

class CMonitorProcessingEntry::CPrivate {
public:
    // Slot 0 is the error code, slot 1 the processing time in units of 4 us, and slot 2 the buffer
    // time in units of 128 us.
    SMonitorExtensions<uint16_t> m_ext;
    CSharedPtr<CMonitorPointId> m_pointId;
};

CMonitorProcessingEntry::CMonitorProcessingEntry() = default;
CMonitorProcessingEntry::CMonitorProcessingEntry(const CMonitorProcessingEntry&) = default;
CMonitorProcessingEntry& CMonitorProcessingEntry::operator=(const CMonitorProcessingEntry&) = default;
CMonitorProcessingEntry::~CMonitorProcessingEntry() = default;

// The slot is created for any code, 0 included, so errorCode() can tell "code 0" from "no error
// code".
void CMonitorProcessingEntry::setErrorCode(uint16_t code)
{
    d->m_ext.set(0, code);
}

bool CMonitorProcessingEntry::errorCode(uint16_t& code) const
{
    if (!d->m_ext.has(0))
        return false;
    code = d->m_ext.m_extA;
    return true;
}

// Uses finer units than the other times, 4 us, and so ends at about 262 ms. 1000 us is stored as
// 250, and 1003 us as 251, which reads back as 1004 us.
void CMonitorProcessingEntry::setProcessingTime(const CTime& time)
{
    const uint64_t us = time.toMicroseconds();
    // 262142 is the last value that gives 65535 without overflowing; longer times stay at that
    // maximum instead of dropping to 0 as in s_packTime16bit.
    d->m_ext.set(1, us > 262142u ? uint16_t(0xFFFF) : static_cast<uint16_t>((us + 1) / 4));
}

// Succeeds even without a stored time and reports zero then, unlike bufferTime(). CMonitorPoint
// ignores the result and relies on that zero.
bool CMonitorProcessingEntry::processingTime(CTime& time) const
{
    time = d->m_ext.has(1) ? CTime::fromMicroseconds(uint64_t(d->m_ext.m_extB) * 4u) : CTime();
    return true;
}

// Uses the coarse 128 us units, so a buffer time above about 8.39 s is logged and stored as 0.
void CMonitorProcessingEntry::setBufferTime(const CTime& time)
{
    d->m_ext.set(2, s_packTime16bit(time));
}

bool CMonitorProcessingEntry::bufferTime(CTime& time) const
{
    if (!d->m_ext.has(2))
        return false;
    time = s_unpackTime16bit(d->m_ext.m_extC);
    return true;
}

void CMonitorProcessingEntry::setPointId(const CSharedPtr<CMonitorPointId>& pointId)
{
    d->m_pointId = pointId;
}

CSharedPtr<CMonitorPointId> CMonitorProcessingEntry::pointId() const
{
    return d->m_pointId;
}

const SMonitorExtensions<uint16_t>& CMonitorProcessingEntry::extensions() const
{
    return d->m_ext;
}

unsigned CMonitorProcessingEntry::serializedSize() const
{
    return kBaseSizes[kMonitorProcessingEntry] + d->m_ext.byteSize();
}

void CMonitorProcessingEntry::printMonitorEntry(std::ostream& os) const
{
    headLines(os, *this);
    // Whole milliseconds: a slot value of 156 is 19968 us and prints as 19.
    const uint64_t bufferUs = d->m_ext.has(2) ? uint64_t(d->m_ext.m_extC) * 128u : 0u;
    line(os, "BufferTime ms:   ", bufferUs / 1000u);
    const uint64_t processUs = d->m_ext.has(1) ? uint64_t(d->m_ext.m_extB) * 4u : 0u;
    // The precision stays set on the caller's stream after this method returns.
    os << std::setprecision(5);
    line(os, "ProcessTime ms:  ", static_cast<double>(processUs) / 1000.0);
    if (d->m_ext.has(0))
        line(os, "Error Code: ", d->m_ext.m_extA);
    d->m_ext.printMonitorEntry(os);
}

// The fixed part is four bytes: type and flags, short value, and the packed time. An entry that
// carries only a processing time is therefore 6 bytes long.
bool CMonitorProcessingEntry::serialize(unsigned char*& cursor, const unsigned char* end) const
{
    if (!roomFor(cursor, end, serializedSize()))
        return false;
    *cursor++ = static_cast<unsigned char>((kMonitorProcessingEntry << 4) | (d->m_ext.m_flags & 15));
    *cursor++ = m_shortMonitoringValue;
    writeRaw<uint16_t>(cursor, s_packTime16bit(m_systemTime));
    d->m_ext.writeExtensions(cursor);
    return true;
}

// Restores the short value but attaches no point, so a name can be shown only after setPointId.
bool CMonitorProcessingEntry::parse(const CByteBuffer& buffer)
{
    unsigned flags = 0;
    if (!checkFrame(buffer, kMonitorProcessingEntry, 2, kModule, flags))
        return false;
    const unsigned char* p = buffer.data();
    m_shortMonitoringValue = p[1];
    m_systemTime = s_unpackTime16bit(readRaw<uint16_t>(p + 2));
    const unsigned char* cursor = p + 4;
    return d->m_ext.parseExtensions(cursor, p + buffer.size(), flags);
}

} // namespace mmt::ace
