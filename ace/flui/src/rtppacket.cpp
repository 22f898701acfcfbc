/*
 * Builds RTP packets from their fields and reads them back from received datagrams. serialize
 * sizes the output once and fills it in place. parse does not copy the payload: it becomes a view
 * into the datagram, which the packet holds on to for as long as the view is in use. After a
 * failed parse some fields may already have new values.
 */
#include <flui/rtppacket.h>

#include <cstring>

#include "bytes_p.h"

namespace mmt::flui {

using detail::readU16;
using detail::readU32;
using detail::writeU16;
using detail::writeU32;
using mmt::niti::CByteBuffer;

CRtpPacket::CRtpPacket() = default;

CRtpPacket::~CRtpPacket() = default;

void CRtpPacket::serialize(CByteBuffer& out) const
{
    // The count is ORed unmasked into the first byte, so this cap must keep it within the low four
    // bits.
    const uint64_t csrcCount = m_csrcs.size() > s_maxCsrcCount ? s_maxCsrcCount : m_csrcs.size();
    const uint64_t total = s_headerSize + 4 * csrcCount + uint64_t(m_payload.size()) + m_paddingCount;
    if (total > UINT32_MAX)
        return;
    if (!out.resize(uint32_t(total)))
        return;
    uint8_t* p = out.data();
    // Zeroes the padding too, of which only the last byte is set afterwards: a padding count of 4
    // ends the packet with 0 0 0 4.
    std::memset(p, 0, size_t(total));
    if (m_paddingCount != 0)
        p[total - 1] = m_paddingCount;

    p[0] = uint8_t((m_version & 0x03) << 6) | (m_paddingCount != 0 ? 0x20 : 0x00) | uint8_t(csrcCount);
    p[1] = uint8_t((m_marker != 0 ? 0x80 : 0x00) | (m_payloadType & 0x7F));
    writeU16(p + 2, m_sequenceNumber);
    writeU32(p + 4, m_timestamp);
    writeU32(p + 8, m_ssrc);
    uint8_t* q = p + s_headerSize;
    for (uint64_t i = 0; i < csrcCount; ++i, q += 4)
        writeU32(q, m_csrcs[i]);
    if (m_payload.size() != 0)
        std::memcpy(q, m_payload.constData(), m_payload.size());
}

bool CRtpPacket::parse(const mmt::niti::CSmartPtr<CByteBuffer>& datagram)
{
    if (datagram.isNull())
        return false;
    const uint32_t size = datagram->size();
    if (size < s_headerSize)
        return false;

    // The payload may still view the datagram this packet held before: it must not outlive it.
    if (m_payload.isExternal())
        m_payload = CByteBuffer();
    m_datagram = datagram;
    const uint8_t* p = m_datagram->constData();

    m_version = uint8_t(p[0] >> 6);
    if (m_version != 2)
        return false;
    if (p[0] & 0x20)
        m_paddingCount = p[size - 1];
    m_extension = uint8_t((p[0] >> 4) & 0x01);
    m_marker = uint8_t(p[1] >> 7);
    m_payloadType = uint8_t(p[1] & 0x7F);
    m_sequenceNumber = readU16(p + 2);
    m_timestamp = readU32(p + 4);
    m_ssrc = readU32(p + 8);

    const uint32_t csrcCount = p[0] & 0x0F;
    const uint32_t csrcEnd = s_headerSize + 4 * csrcCount;
    const uint32_t headerSize = csrcEnd + (m_extension ? 4 : 0);
    // Ensures that the CSRC list and the 4-byte extension header lie inside the datagram before
    // either is read. Two CSRCs with an extension give 12 + 8 + 4 = 24.
    if (uint64_t(size) < uint64_t(headerSize) + m_paddingCount)
        return false;

    m_csrcs.clear();
    for (uint32_t i = 0; i < csrcCount; ++i)
        m_csrcs.push_back(readU32(p + s_headerSize + 4 * i));

    uint64_t extensionWords = 0;
    if (m_extension) {
        // The second half of the extension header counts the 32-bit words after that header. The
        // extension's content is skipped, not stored.
        extensionWords = readU16(p + csrcEnd + 2);
        if (uint64_t(size) < uint64_t(headerSize) + 4 * extensionWords + m_paddingCount)
            return false;
    }

    const uint32_t start = uint32_t(headerSize + 4 * extensionWords);
    // Cannot wrap, because the size checks above cover all that is subtracted here.
    const uint32_t payloadSize = uint32_t(size - start - m_paddingCount);
    m_payload.setExternalBuffer(m_datagram->data(start), payloadSize);
    return true;
}

} // namespace mmt::flui
