#pragma once
// Monitor entries: small binary records that describe a stream and the life of its data units.
// Every entry knows its type id, its record length, its text form, and how to write itself into a
// byte range and read itself back from a buffer that holds exactly one record.
//
// Record frame (all types but Stream Id): byte 0 holds the type id in its high nibble and the
// extension flags (8 ExtA, 4 ExtB, 2 ExtC, 1 ExtD) in its low nibble; the fixed fields follow, then
// the present extension values in the order A, B, C, D. Multi-byte fields are in host byte order
// and unaligned. Times are 16-bit packed (128 us units) relative to the chunk's reference time.
// Not run by the app: it creates no monitor core; tests and diagnostic tools use monitoring.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <ace/ace_copiedprivate.h>
#include <mmtniti/sharedptr.h>
#include <mmtniti/timevalue.h>

namespace mmt::niti {
class CByteBuffer;
}

namespace mmt::ace {

class CMonitorPointId;

// Type ids of the records.
enum EMonitorEntryType : int {
    kMonitorStreamHeaderEntry = 0,
    kMonitorStreamTimeEntry = 1,
    kMonitorStreamIdEntry = 2,
    kMonitorCodecEntry = 3,
    kMonitorRtcpEntry = 4,
    kMonitorSummaryRxEntry = 5,
    kMonitorSummarySxEntry = 6,
    kMonitorSummaryRtEntry = 8,
    kMonitorRTMasterEntry = 9,
    kMonitorRTTransferEntry = 10,
    kMonitorRTModuleEntry = 11,
    kMonitorProcessingEntry = 13,
    kMonitorMetaKeyEntry = 14,
    kMonitorMetaUserEntry = 15,
};

// Print name of a type id; "Unknown Type" for 7, 12 and anything outside 0..15.
std::string entryTypeName(int typeId);
// Base record size of a type id (0 for an invalid id).
unsigned monitorEntryBaseSize(int typeId);
// True for the valid type ids (all but 7 and 12) and for the real-time ids (9, 10, 11).
bool isValidMonitorEntryType(int typeId);
bool isRealTimeMonitorEntryType(int typeId);
// Number of set bits of a flag nibble.
unsigned monitorFlagCount(unsigned flags);
// Standard-rate table (14 entries, index 0 is 0) and the two samples-per-frame series (16 each).
uint32_t monitorStandardRate(unsigned index);
unsigned monitorStandardRateCount();
uint32_t monitorSamplesPerFrameSeriesA(unsigned index);
uint32_t monitorSamplesPerFrameSeriesB(unsigned index);
// Magic text that starts a monitor file.
extern const char* const kMonitorFileMagic; // "#!acemonitor"

// Extension block of an entry: four values of type T and the flag nibble.
template <typename T>
struct SMonitorExtensions {
    enum : uint8_t { kFlagA = 8, kFlagB = 4, kFlagC = 2, kFlagD = 1 };

    virtual ~SMonitorExtensions() = default;
    // Writes one "ExtX         : value" line per present value.
    virtual void printMonitorEntry(std::ostream& os) const;

    // Reads the values whose flag is set in `flags` (low nibble) from [cursor, end) in host order,
    // A to D, setting their flags. False (with the out-of-range message) when a value would extend
    // past `end`; values read before that are kept.
    [[nodiscard]] bool parseExtensions(const unsigned char*& cursor, const unsigned char* end, unsigned flags);
    // Writes the present values at the cursor and advances it; the caller checked the room.
    void writeExtensions(unsigned char*& cursor) const;

    // index: 0 A, 1 B, 2 C, 3 D.
    bool has(int index) const { return (m_flags & flagOf(index)) != 0; }
    T value(int index) const { return *slot(index); }
    void set(int index, T v)
    {
        *slot(index) = v;
        m_flags = static_cast<uint8_t>(m_flags | flagOf(index));
    }
    void clear(int index)
    {
        *slot(index) = 0;
        m_flags = static_cast<uint8_t>(m_flags & ~flagOf(index));
    }
    unsigned count() const { return monitorFlagCount(m_flags); }
    unsigned byteSize() const { return count() * static_cast<unsigned>(sizeof(T)); }
    static uint8_t flagOf(int index) { return static_cast<uint8_t>(8u >> (index & 3)); }

    T m_extA = 0;
    T m_extB = 0;
    T m_extC = 0;
    T m_extD = 0;
    uint8_t m_flags = 0;

private:
    T* slot(int index)
    {
        switch (index & 3) {
        case 0: return &m_extA;
        case 1: return &m_extB;
        case 2: return &m_extC;
        default: return &m_extD;
        }
    }
    const T* slot(int index) const { return const_cast<SMonitorExtensions*>(this)->slot(index); }
};

// Base of all entries. The system time is the wall-clock time at construction; a buffer replaces
// it by the time relative to its chunk when it stores the entry.
class CMonitorEntry {
public:
    CMonitorEntry();
    CMonitorEntry(const CMonitorEntry& other) = default;
    CMonitorEntry& operator=(const CMonitorEntry& other) = default;
    virtual ~CMonitorEntry();

    virtual int entryTypeId() const = 0;
    virtual bool isSummaryEntry() const = 0;
    // Record length in bytes.
    virtual unsigned serializedSize() const = 0;
    virtual void printMonitorEntry(std::ostream& os) const = 0;
    // Writes the record at `cursor` and advances it; false (nothing written) without room.
    [[nodiscard]] virtual bool serialize(unsigned char*& cursor, const unsigned char* end) const = 0;
    // Reads the entry from a buffer that holds exactly one record.
    [[nodiscard]] virtual bool parse(const mmt::niti::CByteBuffer& buffer) = 0;

    const mmt::niti::CTime& systemTime() const { return m_systemTime; }
    void setSystemTime(const mmt::niti::CTime& time) { m_systemTime = time; }

    // Relative time packed to 128 us units (0 with an error for times outside 0..8,388,543 us).
    static uint16_t s_packTime16bit(const mmt::niti::CTime& time);
    static mmt::niti::CTime s_unpackTime16bit(uint16_t packed);
    // Replaces the 32-bit RTP timestamp in `timestamp` (count, scale = clock rate) by its unwrapped
    // value nearest to `reference`. False (unchanged) for a zero clock rate.
    static bool s_updateRtpTimeStampForWraparound(const mmt::niti::CRationalTime& reference,
                                                  mmt::niti::CRationalTime& timestamp);
    // True when `timestamp`, unwrapped against `reference`, is not earlier than it.
    static bool s_unwrapRtpTimeStamp(const mmt::niti::CRationalTime& reference,
                                     const mmt::niti::CRationalTime& timestamp);

    // Length of the record that starts at `data` as its header says (type, flags and, where the
    // type has one, its length or name byte), or 0 when that cannot be told from `available` bytes
    // or the type has no record layout. Lets a reader split records laid end to end.
    static size_t s_recordLength(const unsigned char* data, size_t available);
    // A default entry of the class of a type id; null for types without a class.
    static mmt::niti::CSharedPtr<CMonitorEntry> s_createEntry(int typeId);
    // Reads one record into a new entry of the right class; null when it does not parse.
    static mmt::niti::CSharedPtr<CMonitorEntry> s_parseEntry(const mmt::niti::CByteBuffer& record);

protected:
    mmt::niti::CTime m_systemTime;
};

std::ostream& operator<<(std::ostream& os, const CMonitorEntry& entry);

// ---------------------------------------------------------------------------------------------
// Stream-level entries

// Type 1: anchors a chunk to the wall clock (absolute seconds and microseconds).
class CMonitorStreamTimeEntry : public CMonitorEntry {
public:
    CMonitorStreamTimeEntry();
    CMonitorStreamTimeEntry(const CMonitorStreamTimeEntry& other);
    CMonitorStreamTimeEntry& operator=(const CMonitorStreamTimeEntry& other);
    ~CMonitorStreamTimeEntry() override;

    int entryTypeId() const override { return kMonitorStreamTimeEntry; }
    bool isSummaryEntry() const override { return m_partnerFlag != 0; }
    unsigned serializedSize() const override;
    void printMonitorEntry(std::ostream& os) const override;
    [[nodiscard]] bool serialize(unsigned char*& cursor, const unsigned char* end) const override;
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& buffer) override;

    // Values of 0x8000 or more become 0x7FFF.
    void setSummaryInterval(uint16_t interval);
    uint16_t summaryInterval() const;
    void setOriginFlag(bool origin);
    bool originFlag() const;
    const SMonitorExtensions<uint8_t>& extensions() const;

    uint8_t m_partnerFlag = 1;
    int32_t m_streamNumber = -1;

private:
    class CPrivate;
    CCopiedPrivate<CPrivate> d;
};

// Type 2: names the stream. Its low nibble carries the compressed bit and the payload length.
class CMonitorStreamIdEntry : public CMonitorEntry {
public:
    static constexpr unsigned kMaxTextLength = 255;
    static constexpr unsigned kMaxRecordLength = 1450;
    static constexpr unsigned kCompressThreshold = 101;

    CMonitorStreamIdEntry();
    CMonitorStreamIdEntry(const CMonitorStreamIdEntry& other);
    CMonitorStreamIdEntry& operator=(const CMonitorStreamIdEntry& other);
    ~CMonitorStreamIdEntry() override;

    int entryTypeId() const override { return kMonitorStreamIdEntry; }
    bool isSummaryEntry() const override { return true; }
    // 12 plus the raw payload length (the record written may be shorter when compressed).
    unsigned serializedSize() const override;
    void printMonitorEntry(std::ostream& os) const override;
    [[nodiscard]] bool serialize(unsigned char*& cursor, const unsigned char* end) const override;
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& buffer) override;

    // Texts of 256 characters or more keep their first 255, with a warning.
    void setConferenceSessionId(const std::string& id);
    void setDuplexSessionId(const std::string& id);
    void setCName(const std::string& cname);
    std::string conferenceSessionId() const;
    std::string duplexSessionId() const;
    std::string cName() const;
    uint8_t version() const;
    // Length of the record as serialize writes it (after compression, when that is shorter).
    unsigned writtenSize() const;

    int32_t m_streamNumber = -1;
    uint32_t m_ssrc = 0;

private:
    class CPrivate;
    CCopiedPrivate<CPrivate> d;
};

// Type 3: the codec in use.
class CMonitorCodecEntry : public CMonitorEntry {
public:
    static constexpr unsigned kMaxNameLength = 15;

    CMonitorCodecEntry();
    CMonitorCodecEntry(const CMonitorCodecEntry& other);
    CMonitorCodecEntry& operator=(const CMonitorCodecEntry& other);
    ~CMonitorCodecEntry() override;

    int entryTypeId() const override { return kMonitorCodecEntry; }
    bool isSummaryEntry() const override { return true; }
    unsigned serializedSize() const override;
    void printMonitorEntry(std::ostream& os) const override;
    [[nodiscard]] bool serialize(unsigned char*& cursor, const unsigned char* end) const override;
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& buffer) override;

    // Names of 16 characters or more keep their first 15.
    void setCodecName(const std::string& name);
    const std::string& codecName() const { return m_codecName; }
    void setNumChannels(uint32_t channels) { m_numChannels = channels; }
    uint32_t numChannels() const { return m_numChannels; }
    void setSamplesPerFrame(uint32_t samples) { m_samplesPerFrame = samples; }
    uint32_t samplesPerFrame() const { return m_samplesPerFrame; }
    void setSampleRate(uint32_t rate);
    uint32_t sampleRate() const;
    unsigned rateField() const;
    const SMonitorExtensions<uint8_t>& extensions() const;

    // Samples-per-frame code: the smallest series value not below `samples` (31 when none is).
    static uint8_t s_samplesPerFrameCode(uint32_t samples);
    static uint32_t s_samplesPerFrameFromCode(uint8_t code);

private:
    std::string m_codecName;
    uint32_t m_numChannels = 0;
    uint32_t m_samplesPerFrame = 0;
    class CPrivate;
    CCopiedPrivate<CPrivate> d;
};

// Type 4: a measured round-trip time.
class CMonitorRtcpEntry : public CMonitorEntry {
public:
    CMonitorRtcpEntry();
    CMonitorRtcpEntry(const CMonitorRtcpEntry& other);
    CMonitorRtcpEntry& operator=(const CMonitorRtcpEntry& other);
    ~CMonitorRtcpEntry() override;

    int entryTypeId() const override { return kMonitorRtcpEntry; }
    bool isSummaryEntry() const override { return true; }
    unsigned serializedSize() const override;
    void printMonitorEntry(std::ostream& os) const override;
    [[nodiscard]] bool serialize(unsigned char*& cursor, const unsigned char* end) const override;
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& buffer) override;

    // Milliseconds; values from 256 up carry their bits 15..8 in ExtA.
    void setRoundTripTime(uint32_t milliseconds);
    uint32_t roundTripTime() const;
    const SMonitorExtensions<uint8_t>& extensions() const;

private:
    class CPrivate;
    CCopiedPrivate<CPrivate> d;
};

// Base of the summary entries (receiver, sender, monitor points). Their record layouts are not
// defined: serialize and parse refuse.
class CMonitorSummaryEntry : public CMonitorEntry {
public:
    CMonitorSummaryEntry() = default;
    CMonitorSummaryEntry(const CMonitorSummaryEntry&) = default;
    CMonitorSummaryEntry& operator=(const CMonitorSummaryEntry&) = default;
    ~CMonitorSummaryEntry() override = default;

    bool isSummaryEntry() const override { return true; }
    [[nodiscard]] bool serialize(unsigned char*& cursor, const unsigned char* end) const override;
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& buffer) override;
};

// Receiver and sender summaries share the loss-rate byte (ExtA) and the RTP clock rate
// (rate field, explicit rates in ExtB/ExtC).
class CMonitorSummaryRxSxBase : public CMonitorSummaryEntry {
public:
    CMonitorSummaryRxSxBase();
    CMonitorSummaryRxSxBase(const CMonitorSummaryRxSxBase& other);
    CMonitorSummaryRxSxBase& operator=(const CMonitorSummaryRxSxBase& other);
    ~CMonitorSummaryRxSxBase() override;

    unsigned serializedSize() const override;

    // Percent; 0 clears it, above 100 stores 100, negative values store 0x80 plus the magnitude
    // (capped at 100).
    void setNetLossRate(int32_t percent);
    // The stored byte, or false when none is set.
    bool netLossRateByte(uint8_t& value) const;
    void setRtpClockRate(uint32_t rate);
    uint32_t rtpClockRate() const;
    const SMonitorExtensions<uint8_t>& extensions() const;

protected:
    void printCommon(std::ostream& os) const;

private:
    class CPrivate;
    CCopiedPrivate<CPrivate> d;
};

class CMonitorSummaryRxEntry : public CMonitorSummaryRxSxBase {
public:
    int entryTypeId() const override { return kMonitorSummaryRxEntry; }
    void printMonitorEntry(std::ostream& os) const override;

    uint32_t m_codecChanges = 0;
    uint32_t m_frameDuration = 0;
    int64_t m_lastPlayedRtpTimestamp = 0;
    uint32_t m_latestReceivedRtpTimestamp = 0;
    uint32_t m_bitRate = 0;
    uint32_t m_networkJitterMs = 0;
    uint32_t m_transitSpreadMs = 0;
    uint32_t m_playoutJitterMs = 0;
    uint32_t m_missingRate = 0;    // 1/1000
    uint32_t m_droppedRate = 0;    // 1/1000
    uint32_t m_meanBufferDelayMs = 0;
};

class CMonitorSummarySxEntry : public CMonitorSummaryRxSxBase {
public:
    int entryTypeId() const override { return kMonitorSummarySxEntry; }
    void printMonitorEntry(std::ostream& os) const override;

    uint32_t m_codecEntries = 0;
    uint32_t m_rtpDuration = 0;
    uint32_t m_lastRtpTimestamp = 0;
    uint32_t m_lastRtpTimestampHigh = 0;
    uint32_t m_bitRate = 0;
    uint32_t m_averageDelayMs = 0;
    uint32_t m_pushJitterMs = 0;
};

class CMonitorSummaryRtEntry : public CMonitorSummaryEntry {
public:
    struct SMonitorPointSummaryData {
        uint8_t m_shortMonitoringValue = 0;
        uint8_t m_maxProcessingTime = 0; // 100 us units
        uint8_t m_avgProcessingTime = 0; // 100 us units
        uint8_t m_reserved = 0;
        uint32_t m_callCount = 0;
        mmt::niti::CSharedPtr<CMonitorPointId> m_pointId;
    };

    CMonitorSummaryRtEntry();
    CMonitorSummaryRtEntry(const CMonitorSummaryRtEntry& other);
    CMonitorSummaryRtEntry& operator=(const CMonitorSummaryRtEntry& other);
    ~CMonitorSummaryRtEntry() override;

    int entryTypeId() const override { return kMonitorSummaryRtEntry; }
    unsigned serializedSize() const override;
    void printMonitorEntry(std::ostream& os) const override;

    void appendPointSummary(const SMonitorPointSummaryData& data);
    const std::vector<SMonitorPointSummaryData>& pointSummaries() const;

private:
    std::vector<SMonitorPointSummaryData> m_points;
};

// ---------------------------------------------------------------------------------------------
// Real-time and processing entries

class CMonitorRTEntry : public CMonitorEntry {
public:
    CMonitorRTEntry() = default;
    CMonitorRTEntry(const CMonitorRTEntry&) = default;
    CMonitorRTEntry& operator=(const CMonitorRTEntry&) = default;
    ~CMonitorRTEntry() override = default;

    bool isSummaryEntry() const override { return false; }
};

// Type 9: the master record of one data unit (its id, why it was made, RTP clock, timestamp and
// duration). The record carries no time.
class CMonitorRTMasterEntry : public CMonitorRTEntry {
public:
    enum ECreationReason : uint8_t {
        kInvalid = 0,
        kRtpTsAssigned = 1,
        kRtpTsDiscovered = 2,
        kRtpTsRedundant = 3,
        kSampleRateConversion = 4,
        kNetworkArrival = 5,
        kSoundcdArrival = 6,
        kSplitOccurred = 7,
        kEmptyAwaitingTransfer = 8,
        kConcealmentOccurred = 9,
        kUnavailableAudioData = 10,
        kDuplicated = 11,
    };

    CMonitorRTMasterEntry();
    // A new entry (stamped now) with the source's id, reason, clock rate, timestamp, duration and
    // further fields.
    CMonitorRTMasterEntry(const CMonitorRTMasterEntry& other);
    CMonitorRTMasterEntry& operator=(const CMonitorRTMasterEntry& other);
    ~CMonitorRTMasterEntry() override;

    int entryTypeId() const override { return kMonitorRTMasterEntry; }
    unsigned serializedSize() const override;
    void printMonitorEntry(std::ostream& os) const override;
    [[nodiscard]] bool serialize(unsigned char*& cursor, const unsigned char* end) const override;
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& buffer) override;

    void setMasterId(uint16_t id) { m_masterId = id; }
    uint16_t masterId() const { return m_masterId; }
    // 0..11; the record keeps the low four bits.
    void setCreationReason(uint8_t reason) { m_creationReason = reason; }
    uint8_t creationReason() const { return m_creationReason; }
    static std::string s_creationReasonText(unsigned reason);

    void setRtpClockRate(uint32_t rate);
    uint32_t rtpClockRate() const;
    void setRtpTimestamp(uint32_t timestamp);
    void clearRtpTimestamp();
    // False when no timestamp is set.
    bool rtpTimestamp(uint32_t& timestamp) const;
    // 0 removes the duration.
    void setRtpDuration(uint16_t duration);
    bool rtpDuration(uint16_t& duration) const;
    unsigned rateField() const;
    const SMonitorExtensions<uint16_t>& extensions() const;

    // Further fields: neither printed nor part of the record; copied with the entry.
    int32_t m_auxValue = 0;
    uint8_t m_auxFlag = 0;
    mmt::niti::CRationalTime m_auxTimeA{0, 0};
    mmt::niti::CRationalTime m_auxTimeB{0, 1000};
    mmt::niti::CRationalTime m_auxTimeC{0, 0};
    int32_t m_auxValueB = 0;
    int32_t m_auxValueC = 0;

private:
    uint16_t m_masterId = 0;
    uint8_t m_creationReason = 0;
    class CPrivate;
    CCopiedPrivate<CPrivate> d;
};

// Type 10: samples moved from one data unit to another (or a unit stretched or shrunk).
class CMonitorRTTransferEntry : public CMonitorRTEntry {
public:
    static constexpr int32_t kMaxSamples = 16383;

    CMonitorRTTransferEntry();
    CMonitorRTTransferEntry(const CMonitorRTTransferEntry& other);
    CMonitorRTTransferEntry& operator=(const CMonitorRTTransferEntry& other);
    ~CMonitorRTTransferEntry() override;

    int entryTypeId() const override { return kMonitorRTTransferEntry; }
    unsigned serializedSize() const override;
    void printMonitorEntry(std::ostream& os) const override;
    [[nodiscard]] bool serialize(unsigned char*& cursor, const unsigned char* end) const override;
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& buffer) override;

    // -16383..16383; anything else is refused (false) and the count kept.
    bool setNumberOfSamples(int32_t samples);
    int32_t numberOfSamples() const;
    static std::string s_transferReasonText(unsigned reason);

    void setPointId(const mmt::niti::CSharedPtr<CMonitorPointId>& pointId);
    mmt::niti::CSharedPtr<CMonitorPointId> pointId() const;
    const SMonitorExtensions<uint8_t>& extensions() const;

    uint16_t m_fromMasterId = 0;
    uint16_t m_toMasterId = 0;
    uint8_t m_shortMonitoringValue = 0;
    uint8_t m_destinationAppended = 1; // 1 appended, 0 prepended
    uint8_t m_transferReason = 0;

private:
    class CPrivate;
    CCopiedPrivate<CPrivate> d;
};

// Type 11: what a stage did with a data unit, or how the unit ended there (terminus in ExtA).
class CMonitorRTModuleEntry : public CMonitorRTEntry {
public:
    enum EOutcome : uint8_t { kInvalidOutcome = 0, kPush = 1, kPop = 2, kPreProcessing = 3, kProcessing = 4 };

    CMonitorRTModuleEntry();
    CMonitorRTModuleEntry(const CMonitorRTModuleEntry& other);
    CMonitorRTModuleEntry& operator=(const CMonitorRTModuleEntry& other);
    ~CMonitorRTModuleEntry() override;

    int entryTypeId() const override { return kMonitorRTModuleEntry; }
    unsigned serializedSize() const override;
    void printMonitorEntry(std::ostream& os) const override;
    [[nodiscard]] bool serialize(unsigned char*& cursor, const unsigned char* end) const override;
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& buffer) override;

    void setTerminus(uint16_t terminus);
    bool terminus(uint16_t& terminus) const;
    static std::string s_outcomeText(unsigned outcome);
    static std::string s_terminusText(unsigned terminus);

    void setPointId(const mmt::niti::CSharedPtr<CMonitorPointId>& pointId);
    mmt::niti::CSharedPtr<CMonitorPointId> pointId() const;
    void setFirstInChain(const mmt::niti::CSharedPtr<CMonitorEntry>& first);
    bool isFirstInChain() const;
    const SMonitorExtensions<uint16_t>& extensions() const;

    uint16_t m_masterId = 0;
    uint8_t m_outcome = 0;              // 0..4; the record keeps the low four bits
    uint8_t m_shortMonitoringValue = 0;
    uint8_t m_hasRtpTimestamp = 0;
    mmt::niti::CRationalTime m_rtpTimestamp{0, 0};
    uint32_t m_rtpDuration = 0;
    uint8_t m_lastInChain = 0;

private:
    class CPrivate;
    CCopiedPrivate<CPrivate> d;
};

// Type 13: how long a monitored call took, how much was buffered, and its error code.
class CMonitorProcessingEntry : public CMonitorEntry {
public:
    CMonitorProcessingEntry();
    CMonitorProcessingEntry(const CMonitorProcessingEntry& other);
    CMonitorProcessingEntry& operator=(const CMonitorProcessingEntry& other);
    ~CMonitorProcessingEntry() override;

    int entryTypeId() const override { return kMonitorProcessingEntry; }
    bool isSummaryEntry() const override { return false; }
    unsigned serializedSize() const override;
    void printMonitorEntry(std::ostream& os) const override;
    [[nodiscard]] bool serialize(unsigned char*& cursor, const unsigned char* end) const override;
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& buffer) override;

    void setErrorCode(uint16_t code);
    bool errorCode(uint16_t& code) const;
    // Stored in 4 us units; negative or above 262,142 us saturates at 0xFFFF.
    void setProcessingTime(const mmt::niti::CTime& time);
    // 0 when none was set; always true.
    bool processingTime(mmt::niti::CTime& time) const;
    // Stored as a packed time.
    void setBufferTime(const mmt::niti::CTime& time);
    bool bufferTime(mmt::niti::CTime& time) const;

    void setPointId(const mmt::niti::CSharedPtr<CMonitorPointId>& pointId);
    mmt::niti::CSharedPtr<CMonitorPointId> pointId() const;
    const SMonitorExtensions<uint16_t>& extensions() const;

    uint8_t m_shortMonitoringValue = 0;

private:
    class CPrivate;
    CCopiedPrivate<CPrivate> d;
};

} // namespace mmt::ace
