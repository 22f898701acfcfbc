#pragma once
// CRtpPacket: one RTP packet (fixed 12-byte header, optional CSRC list, payload).
//
// A built packet owns its payload (setPayload copies). A parsed packet's payload is a view into
// the received datagram, which the packet keeps alive through its own reference; parsing copies
// no payload byte. Header extensions are skipped on parsing and never written; the padding
// count is written as trailing zero bytes whose last one holds the count.
//
// No lock: a packet and the datagram it refers to are handed between threads only under the
// user's lock (the counts of CSmartPtr are plain).
#include <cstdint>
#include <vector>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/sharedptr.h>

namespace mmt::flui {

class CRtpPacket {
public:
    // Fixed header size and the largest CSRC list the 4-bit count can describe.
    static constexpr uint32_t s_headerSize = 12;
    static constexpr uint32_t s_maxCsrcCount = 15;

    // Version 2, everything else 0 or empty, no datagram.
    CRtpPacket();
    virtual ~CRtpPacket();
    CRtpPacket(const CRtpPacket&) = delete;
    CRtpPacket& operator=(const CRtpPacket&) = delete;

    // Writes the whole packet into out (previous contents replaced). When out cannot hold the
    // packet (allocation failure, or external memory too small) nothing is written and out keeps
    // its error state.
    void serialize(mmt::niti::CByteBuffer& out) const;

    // Reads the packet from the datagram; false when the bytes are not a valid RTP packet
    // (shorter than the header, version not 2, CSRC list, extension or padding beyond the end).
    // Fields read before a failing test keep their new values. No log.
    [[nodiscard]] bool parse(const mmt::niti::CSmartPtr<mmt::niti::CByteBuffer>& datagram);

    uint8_t version() const { return m_version; }
    void setVersion(uint8_t version) { m_version = version; }
    // Number of padding bytes at the end (0: no padding).
    void setPadding(uint8_t count) { m_paddingCount = count; }
    // X bit as parsed; never written.
    uint8_t extension() const { return m_extension; }
    void setExtension(uint8_t extension) { m_extension = extension; }
    // Any non-zero value counts as set.
    uint8_t marker() const { return m_marker; }
    void setMarker(uint8_t marker) { m_marker = marker; }
    // Stored as given; only the low 7 bits are written.
    uint8_t payloadType() const { return m_payloadType; }
    void setPayloadType(uint8_t payloadType) { m_payloadType = payloadType; }
    uint16_t sequenceNumber() const { return m_sequenceNumber; }
    void setSequenceNumber(uint16_t sequenceNumber) { m_sequenceNumber = sequenceNumber; }
    uint32_t timestamp() const { return m_timestamp; }
    void setTimestamp(uint32_t timestamp) { m_timestamp = timestamp; }
    uint32_t ssrc() const { return m_ssrc; }
    void setSsrc(uint32_t ssrc) { m_ssrc = ssrc; }

    mmt::niti::CByteBuffer& payload() { return m_payload; }
    const mmt::niti::CByteBuffer& payload() const { return m_payload; }
    // Deep copy of the bytes.
    void setPayload(const mmt::niti::CByteBuffer& payload) { m_payload = payload; }

private:
    uint8_t m_version = 2;
    uint8_t m_paddingCount = 0;
    uint8_t m_extension = 0;
    uint8_t m_marker = 0;
    uint8_t m_payloadType = 0;
    uint16_t m_sequenceNumber = 0;
    uint32_t m_timestamp = 0;
    uint32_t m_ssrc = 0;
    std::vector<uint32_t> m_csrcs;
    mmt::niti::CByteBuffer m_payload;
    mmt::niti::CSmartPtr<mmt::niti::CByteBuffer> m_datagram;
};

using CSmartRtpPacket = mmt::niti::CSmartPtr<CRtpPacket>;

} // namespace mmt::flui
