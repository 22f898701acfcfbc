#pragma once
// RTCP packets (RFC 3550 section 6): sender and receiver reports with their report blocks,
// source descriptions, BYE and APP packets, and the compound packet that carries several of
// them in one datagram.
//
// Each packet class parses the bytes of exactly one packet and serializes itself into a byte
// buffer; all fields are big-endian. Parsing bounds every read by the bytes it is given. No log:
// callers report failures. No locks: packets, chunks, items and report blocks are shared through
// CSmartPtr (plain counts) and handed between threads only under the user's lock.
// Not run by the app: it creates no RTCP manager, sends no RTCP and drops the RTCP that arrives.
#include <cstdint>
#include <list>
#include <map>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/sharedptr.h>

#include <flui/ntptime.h>

namespace mmt::flui {

class CRtcpPacket {
public:
    enum EPacketType : uint8_t {
        kTypeNone = 0,
        kTypeSR = 200,
        kTypeRR = 201,
        kTypeSDES = 202,
        kTypeBYE = 203,
        kTypeAPP = 204,
    };

    // Common header size; largest report block or chunk count of the 5-bit count field.
    static constexpr uint32_t s_headerSize = 4;
    static constexpr uint32_t s_maxCount = 31;

    explicit CRtcpPacket(EPacketType type);
    virtual ~CRtcpPacket();
    CRtcpPacket(const CRtcpPacket&) = delete;
    CRtcpPacket& operator=(const CRtcpPacket&) = delete;

    // Reads the common header of the packet held in `packet` (exactly one packet: its length
    // field must match the size). Subclasses read their body after it.
    [[nodiscard]] virtual bool parse(const mmt::niti::CByteBuffer& packet);
    // Replaces out with the 4-byte common header; subclasses append their body and then make
    // the header's length (and count, except for APP) describe the bytes they wrote.
    [[nodiscard]] virtual bool serialize(mmt::niti::CByteBuffer& out) const;

    EPacketType packetType() const { return m_packetType; }
    // 200..204 give that type, everything else kTypeNone.
    static EPacketType s_typeFromValue(uint8_t value);

    uint8_t version() const { return m_version; }
    uint8_t paddingCount() const { return m_paddingCount; }
    // Report count (SR, RR), source count (SDES, BYE) or subtype (APP).
    uint8_t count() const { return m_count; }
    // Size in 32-bit words minus one.
    uint16_t length() const { return m_length; }

protected:
    uint8_t m_version = 2;
    uint8_t m_paddingCount = 0;
    uint8_t m_count = 0;
    EPacketType m_packetType;
    uint16_t m_length = 0;
};

using CSmartRtcpPacket = mmt::niti::CSmartPtr<CRtcpPacket>;
using CRtcpPacketList = std::list<CSmartRtcpPacket>;

// One reception report block (24 bytes on the wire).
class CRtcpReportBlock {
public:
    static constexpr uint32_t s_size = 24;
    static constexpr int32_t s_minCumulativeLost = -8388608;
    static constexpr int32_t s_maxCumulativeLost = 8388607;

    CRtcpReportBlock() = default;
    virtual ~CRtcpReportBlock() = default;

    // Reads exactly s_size bytes; any other size fails.
    [[nodiscard]] bool parse(const uint8_t* data, uint32_t size);
    // Appends the 24 bytes to out; false when out cannot grow.
    [[nodiscard]] bool serialize(mmt::niti::CByteBuffer& out) const;

    uint32_t ssrc() const { return m_ssrc; }
    uint8_t fractionLost() const { return m_fractionLost; }
    int32_t cumulativeLost() const { return m_cumulativeLost; }
    uint32_t extendedHighestSeqNo() const { return m_extendedHighestSeqNo; }
    uint32_t jitter() const { return m_jitter; }
    uint32_t lastSr() const { return m_lastSr; }
    uint32_t delaySinceLastSr() const { return m_delaySinceLastSr; }

    void setSsrc(uint32_t ssrc) { m_ssrc = ssrc; }
    void setFractionLost(uint8_t fraction) { m_fractionLost = fraction; }
    // Clamped to the signed 24-bit range.
    void setCumulativeLost(int32_t lost);
    void setExtendedHighestSeqNo(uint32_t seqNo) { m_extendedHighestSeqNo = seqNo; }
    void setJitter(uint32_t jitter) { m_jitter = jitter; }
    void setLastSr(uint32_t lastSr) { m_lastSr = lastSr; }
    void setDelaySinceLastSr(uint32_t delay) { m_delaySinceLastSr = delay; }

private:
    uint32_t m_ssrc = 0;
    uint8_t m_fractionLost = 0;
    int32_t m_cumulativeLost = 0;
    uint32_t m_extendedHighestSeqNo = 0;
    uint32_t m_jitter = 0;
    uint32_t m_lastSr = 0;
    uint32_t m_delaySinceLastSr = 0;
};

using CSmartRtcpReportBlock = mmt::niti::CSmartPtr<CRtcpReportBlock>;
// By the described source's SSRC (ascending; one block per SSRC).
using CRtcpReportBlockMap = std::map<uint32_t, CSmartRtcpReportBlock>;

// Sender report (200). Only parsing fills its report blocks.
class CRtcpPacketSR : public CRtcpPacket {
public:
    CRtcpPacketSR();
    ~CRtcpPacketSR() override;

    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& packet) override;
    // False with more than s_maxCount report blocks.
    [[nodiscard]] bool serialize(mmt::niti::CByteBuffer& out) const override;

    uint32_t ssrc() const { return m_ssrc; }
    const CNtpTime& ntpTimestamp() const { return m_ntpTimestamp; }
    uint32_t rtpTimestamp() const { return m_rtpTimestamp; }
    uint32_t senderPacketCount() const { return m_senderPacketCount; }
    uint32_t senderOctetCount() const { return m_senderOctetCount; }
    const CRtcpReportBlockMap& reportBlocks() const { return m_reportBlocks; }

    void setSsrc(uint32_t ssrc) { m_ssrc = ssrc; }
    void setNtpTimestamp(const CNtpTime& time) { m_ntpTimestamp = time; }
    void setRtpTimestamp(uint32_t timestamp) { m_rtpTimestamp = timestamp; }
    void setSenderPacketCount(uint32_t count) { m_senderPacketCount = count; }
    void setSenderOctetCount(uint32_t count) { m_senderOctetCount = count; }

private:
    uint32_t m_ssrc = 0;
    CNtpTime m_ntpTimestamp;
    uint32_t m_rtpTimestamp = 0;
    uint32_t m_senderPacketCount = 0;
    uint32_t m_senderOctetCount = 0;
    CRtcpReportBlockMap m_reportBlocks;
};

// Receiver report (201).
class CRtcpPacketRR : public CRtcpPacket {
public:
    CRtcpPacketRR();
    ~CRtcpPacketRR() override;

    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& packet) override;
    // False with more than s_maxCount report blocks.
    [[nodiscard]] bool serialize(mmt::niti::CByteBuffer& out) const override;

    uint32_t ssrc() const { return m_ssrc; }
    const CRtcpReportBlockMap& reportBlocks() const { return m_reportBlocks; }

    void setSsrc(uint32_t ssrc) { m_ssrc = ssrc; }
    // Copies the references; count = number of blocks, length = 6 * count + 1.
    void setReportBlocks(const CRtcpReportBlockMap& blocks);

private:
    uint32_t m_ssrc = 0;
    CRtcpReportBlockMap m_reportBlocks;
};

// Source description (202).
class CRtcpPacketSDES : public CRtcpPacket {
public:
    // One item: its RFC 3550 type (never 0) and text (at most 255 bytes).
    struct _sItem {
        uint8_t type = 0;
        mmt::niti::CByteBuffer text;
    };
    using CItemList = std::list<mmt::niti::CSmartPtr<_sItem>>;

    struct _sChunk {
        uint32_t ssrc = 0;
        CItemList items;
    };
    using CChunkList = std::list<mmt::niti::CSmartPtr<_sChunk>>;

    static constexpr uint32_t s_maxTextSize = 255;

    CRtcpPacketSDES();
    ~CRtcpPacketSDES() override;

    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& packet) override;
    // False with more than s_maxCount chunks, an item of type 0 or a text over 255 bytes.
    [[nodiscard]] bool serialize(mmt::niti::CByteBuffer& out) const override;

    const CChunkList& chunks() const { return m_chunks; }
    // Copies the references; count = number of chunks, length from the chunks' wire size.
    void setChunks(const CChunkList& chunks);

private:
    CChunkList m_chunks;
};

// Goodbye (203): only read.
class CRtcpPacketBYE : public CRtcpPacket {
public:
    CRtcpPacketBYE();
    ~CRtcpPacketBYE() override;

    // Reads exactly `count` SSRCs; a reason after them is ignored.
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& packet) override;
    [[nodiscard]] bool serialize(mmt::niti::CByteBuffer& out) const override;

    const std::list<uint32_t>& ssrcs() const { return m_ssrcs; }

private:
    std::list<uint32_t> m_ssrcs;
};

// Application-defined (204).
class CRtcpPacketAPP : public CRtcpPacket {
public:
    CRtcpPacketAPP();
    ~CRtcpPacketAPP() override;

    // The data runs from byte 12 to the end of the packet (padding included).
    [[nodiscard]] bool parse(const mmt::niti::CByteBuffer& packet) override;
    // False (out holding header and SSRC) when the name is not exactly 4 bytes.
    [[nodiscard]] bool serialize(mmt::niti::CByteBuffer& out) const override;

    uint32_t ssrc() const { return m_ssrc; }
    const mmt::niti::CByteBuffer& name() const { return m_name; }
    const mmt::niti::CByteBuffer& data() const { return m_data; }

    void setSsrc(uint32_t ssrc) { m_ssrc = ssrc; }
    // Exactly 4 bytes, else false and nothing changes.
    bool setName(const mmt::niti::CByteBuffer& name);
    // A multiple of 4 bytes, else false and nothing changes.
    bool setData(const mmt::niti::CByteBuffer& data);

private:
    void updateLength();

    uint32_t m_ssrc = 0;
    mmt::niti::CByteBuffer m_name;
    mmt::niti::CByteBuffer m_data;
};

// The packets of one RTCP datagram, in order.
class CRtcpCompoundPacket {
public:
    CRtcpCompoundPacket();
    ~CRtcpCompoundPacket();
    CRtcpCompoundPacket(const CRtcpCompoundPacket&) = delete;
    CRtcpCompoundPacket& operator=(const CRtcpCompoundPacket&) = delete;

    const CRtcpPacketList& packetList() const { return m_packets; }
    // Refused (false, list unchanged) when empty or not starting with an SR or RR.
    bool setPacketList(const CRtcpPacketList& packets);

    // Replaces out with the packets back to back; false at the first packet that fails to
    // serialize (out then holds the packets before it).
    [[nodiscard]] bool pack(mmt::niti::CByteBuffer& out) const;
    // Splits a datagram into packets; any invalid packet empties the list and gives false.
    // Up to 3 trailing bytes are ignored.
    [[nodiscard]] bool unpack(const mmt::niti::CByteBuffer& datagram);

private:
    CRtcpPacketList m_packets;
};

} // namespace mmt::flui
