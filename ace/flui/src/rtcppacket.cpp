/*
 * Translates RTCP packets between wire bytes and objects, singly or as a compound datagram. Each
 * derived parse runs the base parse first, which proves that the buffer is exactly one packet, and
 * then reads its own body. Each derived serialize lets the base clear the output and write a
 * provisional header, appends the body, and ends with finishHeader, which corrects the length from
 * the bytes really written. The compound class cuts a datagram at the header lengths and hands
 * each slice to the class chosen by its type byte. A serialize that returns false may leave
 * partial output behind.
 */
#include <flui/rtcppacket.h>

#include "bytes_p.h"

namespace mmt::flui {

using detail::readU16;
using detail::readU32;
using detail::writeU16;
using detail::writeU32;
using mmt::niti::CByteBuffer;
using mmt::niti::CSmartPtr;

namespace {

bool appendU32(CByteBuffer& out, uint32_t value)
{
    uint8_t bytes[4];
    writeU32(bytes, value);
    return out.append(bytes, 4);
}

// Reads the report blocks from offset `from` to the end into the map (first block per SSRC).
bool readReportBlocks(const CByteBuffer& packet, uint32_t from, CRtcpReportBlockMap& blocks)
{
    blocks.clear();
    // Stops at the last whole block; the SR and RR parsers have already refused a body that is not
    // a multiple of the block size, so no bytes are left over.
    for (uint32_t pos = from; pos + CRtcpReportBlock::s_size <= packet.size(); pos += CRtcpReportBlock::s_size) {
        CSmartRtcpReportBlock block(new CRtcpReportBlock);
        if (!block->parse(packet.constData(pos), CRtcpReportBlock::s_size))
            return false;
        blocks.emplace(block->ssrc(), block);
    }
    return true;
}

// A null entry fails the whole packet, because leaving it out would make the written count differ
// from the size of the map.
bool writeReportBlocks(const CRtcpReportBlockMap& blocks, CByteBuffer& out)
{
    for (const auto& entry : blocks) {
        if (entry.second.isNull() || !entry.second->serialize(out))
            return false;
    }
    return true;
}

// Wire size of one SDES chunk: SSRC, items, at least one null byte, up to a 32-bit boundary.
uint64_t chunkSize(const CRtcpPacketSDES::_sChunk& chunk)
{
    uint64_t items = 0;
    for (const auto& item : chunk.items)
        items += 2 + (item.isNull() ? 0 : item->text.size());
    // The +1 is the terminating null and the +3 rounds up: 7 item bytes give 4 + 8 = 12, while 8
    // item bytes need a further word and give 4 + 12 = 16.
    return 4 + ((items + 1 + 3) / 4) * 4;
}

// Makes the common header of a serialized packet describe the body that was written: a parsed
// packet may have held fewer blocks than its count announced (duplicates are dropped), and the
// length must match the bytes or the next packet of a compound would be misread.
bool finishHeader(CByteBuffer& out, int32_t count)
{
    // The length field is 16 bits and counts 32-bit words less one, so a packet must be whole
    // words and at most 65536 of them.
    if (out.size() < 4 || out.size() % 4 != 0 || out.size() / 4 - 1 > 0xFFFFu)
        return false;
    // An SR with one report block is 28 + 24 = 52 bytes, so the field gets 52 / 4 - 1 = 12.
    writeU16(out.data(2), uint16_t(out.size() / 4 - 1));
    // A negative count leaves the low five bits as the base wrote them; otherwise only those bits
    // change, and the version and padding bits stay.
    if (count >= 0)
        out[0] = uint8_t((out[0] & 0xE0) | (count & 0x1F));
    return true;
}

} // namespace

// ---- common header

CRtcpPacket::CRtcpPacket(EPacketType type) : m_packetType(type) {}

CRtcpPacket::~CRtcpPacket() = default;

// The range test relies on the enumerators from SR to APP being consecutive. Anything outside maps
// to kTypeNone, for which unpack creates no packet and so rejects the datagram.
CRtcpPacket::EPacketType CRtcpPacket::s_typeFromValue(uint8_t value)
{
    if (value >= kTypeSR && value <= kTypeAPP)
        return EPacketType(value);
    return kTypeNone;
}

bool CRtcpPacket::parse(const CByteBuffer& packet)
{
    const uint32_t n = packet.size();
    if (n < s_headerSize)
        return false;
    const uint8_t* p = packet.constData();
    if ((p[0] >> 6) != 2)
        return false;
    const uint16_t length = readU16(p + 2);
    // The buffer must be exactly the announced packet: length 6 means 28 bytes. This also
    // guarantees the derived parsers at least 4 bytes and a size that is a multiple of 4. The sum
    // is 64-bit so that it cannot wrap.
    if (uint64_t(n) != 4 * uint64_t(length) + 4)
        return false;
    m_version = 2;
    if (p[0] & 0x20)
        m_paddingCount = p[n - 1];
    m_count = uint8_t(p[0] & 0x1F);
    m_length = length;
    return true;
}

// Must run before any body is appended, since it empties the output. The count and length written
// here come from the members and are provisional until finishHeader runs.
bool CRtcpPacket::serialize(CByteBuffer& out) const
{
    out.clear();
    uint8_t header[4];
    header[0] = uint8_t(((m_version & 0x03) << 6) | (m_paddingCount != 0 ? 0x20 : 0x00) | (m_count & 0x1F));
    header[1] = uint8_t(m_packetType);
    writeU16(header + 2, m_length);
    return out.append(header, 4);
}

// ---- report block

void CRtcpReportBlock::setCumulativeLost(int32_t lost)
{
    // Clamps instead of letting the value wrap, because serialize keeps only the low 24 bits.
    if (lost < s_minCumulativeLost)
        lost = s_minCumulativeLost;
    else if (lost > s_maxCumulativeLost)
        lost = s_maxCumulativeLost;
    m_cumulativeLost = lost;
}

bool CRtcpReportBlock::parse(const uint8_t* data, uint32_t size)
{
    if (data == nullptr || size != s_size)
        return false;
    m_ssrc = readU32(data);
    m_fractionLost = data[4];
    uint32_t lost = (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
    // The loss count is a signed 24-bit number, as duplicates can make it negative. Copying bit 23
    // into the top byte keeps the sign: 0xFFFFFF becomes 0xFFFFFFFF, which is -1.
    if (lost & 0x800000u)
        lost |= 0xFF000000u;
    m_cumulativeLost = int32_t(lost);
    m_extendedHighestSeqNo = readU32(data + 8);
    m_jitter = readU32(data + 12);
    m_lastSr = readU32(data + 16);
    m_delaySinceLastSr = readU32(data + 20);
    return true;
}

bool CRtcpReportBlock::serialize(CByteBuffer& out) const
{
    uint8_t b[s_size];
    writeU32(b, m_ssrc);
    b[4] = m_fractionLost;
    // The reverse of the sign extension in parse: -1 is masked to 0xFFFFFF.
    const uint32_t lost = uint32_t(m_cumulativeLost) & 0xFFFFFFu;
    b[5] = uint8_t(lost >> 16);
    b[6] = uint8_t(lost >> 8);
    b[7] = uint8_t(lost);
    writeU32(b + 8, m_extendedHighestSeqNo);
    writeU32(b + 12, m_jitter);
    writeU32(b + 16, m_lastSr);
    writeU32(b + 20, m_delaySinceLastSr);
    return out.append(b, s_size);
}

// ---- SR

CRtcpPacketSR::CRtcpPacketSR() : CRtcpPacket(kTypeSR)
{
    // Length of an SR without report blocks: 28 bytes are 7 words, less one.
    m_length = 6;
}

CRtcpPacketSR::~CRtcpPacketSR() = default;

bool CRtcpPacketSR::parse(const CByteBuffer& packet)
{
    if (!CRtcpPacket::parse(packet))
        return false;
    const uint32_t n = packet.size();
    // 28 bytes are the header, the SSRC and the sender information; what follows must be whole
    // report blocks. Testing n < 28 first keeps the unsigned subtraction from wrapping.
    if (n < 28 || (n - 28) % CRtcpReportBlock::s_size != 0)
        return false;
    const uint8_t* p = packet.constData();
    m_ssrc = readU32(p + 4);
    m_ntpTimestamp = CNtpTime(readU32(p + 8), readU32(p + 12));
    m_rtpTimestamp = readU32(p + 16);
    m_senderPacketCount = readU32(p + 20);
    m_senderOctetCount = readU32(p + 24);
    return readReportBlocks(packet, 28, m_reportBlocks);
}

bool CRtcpPacketSR::serialize(CByteBuffer& out) const
{
    // The header has five bits for the count, so too many blocks are refused before the output is
    // touched.
    if (m_reportBlocks.size() > s_maxCount)
        return false;
    if (!CRtcpPacket::serialize(out))
        return false;
    uint8_t b[24];
    writeU32(b, m_ssrc);
    writeU32(b + 4, m_ntpTimestamp.seconds());
    writeU32(b + 8, m_ntpTimestamp.fraction());
    writeU32(b + 12, m_rtpTimestamp);
    writeU32(b + 16, m_senderPacketCount);
    writeU32(b + 20, m_senderOctetCount);
    return out.append(b, sizeof b) && writeReportBlocks(m_reportBlocks, out) &&
           finishHeader(out, int32_t(m_reportBlocks.size()));
}

// ---- RR

CRtcpPacketRR::CRtcpPacketRR() : CRtcpPacket(kTypeRR)
{
    // Length of an RR without report blocks: header and SSRC are 2 words, less one.
    m_length = 1;
}

CRtcpPacketRR::~CRtcpPacketRR() = default;

void CRtcpPacketRR::setReportBlocks(const CRtcpReportBlockMap& blocks)
{
    m_reportBlocks = blocks;
    m_count = uint8_t(blocks.size() > 0xFF ? 0xFF : blocks.size());
    // Each report block is 6 words and the SSRC is one, so two blocks give 13. serialize
    // recomputes this value from the bytes it wrote.
    m_length = uint16_t(6 * blocks.size() + 1);
}

bool CRtcpPacketRR::parse(const CByteBuffer& packet)
{
    if (!CRtcpPacket::parse(packet))
        return false;
    const uint32_t n = packet.size();
    // The fixed part is only header and SSRC, 8 bytes, because an RR carries no sender
    // information.
    if (n < 8 || (n - 8) % CRtcpReportBlock::s_size != 0)
        return false;
    m_ssrc = readU32(packet.constData(4));
    return readReportBlocks(packet, 8, m_reportBlocks);
}

bool CRtcpPacketRR::serialize(CByteBuffer& out) const
{
    if (m_reportBlocks.size() > s_maxCount)
        return false;
    return CRtcpPacket::serialize(out) && appendU32(out, m_ssrc) && writeReportBlocks(m_reportBlocks, out) &&
           finishHeader(out, int32_t(m_reportBlocks.size()));
}

// ---- SDES

CRtcpPacketSDES::CRtcpPacketSDES() : CRtcpPacket(kTypeSDES) {}

CRtcpPacketSDES::~CRtcpPacketSDES() = default;

// Works out count and length ahead of serialization. One chunk with a single 5-byte text has 7
// item bytes, so it takes 12 bytes; with the header that is 16, and the length becomes 3. A null
// chunk is counted but adds no bytes, and serialize refuses it.
void CRtcpPacketSDES::setChunks(const CChunkList& chunks)
{
    m_chunks = chunks;
    uint64_t size = 4;
    for (const auto& chunk : chunks)
        size += chunk.isNull() ? 0 : chunkSize(*chunk);
    m_count = uint8_t(chunks.size() > 0xFF ? 0xFF : chunks.size());
    m_length = uint16_t(size / 4 - 1);
}

bool CRtcpPacketSDES::parse(const CByteBuffer& packet)
{
    if (!CRtcpPacket::parse(packet))
        return false;
    const uint32_t end = packet.size();
    if (end % 4 != 0)
        return false;
    const uint8_t* p = packet.constData();
    m_chunks.clear();

    uint32_t pos = 4;
    while (pos < end) {
        // An SSRC must be followed by at least something of an item list, so a chunk that ends
        // with its SSRC is malformed.
        if (pos + 4 >= end)
            return false;
        CSmartPtr<_sChunk> chunk(new _sChunk);
        chunk->ssrc = readU32(p + pos);
        uint32_t at = pos + 4;
        uint32_t total = 0;
        while (at < end) {
            const uint8_t type = p[at];
            // Type 0 ends the item list and has no length byte, so it adds just one byte to the
            // total.
            if (type == 0) {
                total += 1;
                break;
            }
            if (at + 1 >= end)
                return false;
            const uint32_t textSize = p[at + 1];
            // Checked before the text is touched, so that a length byte cannot carry the read
            // beyond the packet.
            if (at + 2 + textSize > end)
                return false;
            CSmartPtr<_sItem> item(new _sItem);
            item->type = type;
            if (textSize != 0)
                item->text = CByteBuffer(p + at + 2, p + at + 2 + textSize);
            chunk->items.push_back(item);
            total += textSize + 2;
            at += textSize + 2;
        }
        // Skips the nulls up to the next 32-bit boundary, where the next chunk starts. A 4-byte
        // text gives total 6 + 1 = 7 and fill 1; a 5-byte text gives total 8 and fill 0.
        const uint32_t fill = (4 - total % 4) % 4;
        const uint64_t chunkEnd = uint64_t(pos) + 4 + total + fill;
        if (chunkEnd > end)
            return false;
        m_chunks.push_back(chunk);
        pos = uint32_t(chunkEnd);
    }
    return pos == end;
}

bool CRtcpPacketSDES::serialize(CByteBuffer& out) const
{
    if (m_chunks.size() > s_maxCount)
        return false;
    if (!CRtcpPacket::serialize(out))
        return false;
    for (const auto& chunk : m_chunks) {
        if (chunk.isNull())
            return false;
        if (!appendU32(out, chunk->ssrc))
            return false;
        uint32_t written = 0;
        for (const auto& item : chunk->items) {
            // Type 0 would be read back as the end of the list, and the text size has to fit the
            // single length byte.
            if (item.isNull() || item->type == 0 || item->text.size() > s_maxTextSize)
                return false;
            if (!out.appendByte(item->type) || !out.appendByte(uint8_t(item->text.size())) || !out.append(item->text))
                return false;
            written += 2 + item->text.size();
        }
        // Yields 1 to 4, never 0, because the list needs a terminating null even when it already
        // ends on a boundary: 7 bytes written give 1 null, 8 give 4. chunkSize must follow the
        // same rule.
        const uint32_t nulls = 4 - written % 4;
        for (uint32_t i = 0; i < nulls; ++i) {
            if (!out.appendByte(0))
                return false;
        }
    }
    return finishHeader(out, int32_t(m_chunks.size()));
}

// ---- BYE

CRtcpPacketBYE::CRtcpPacketBYE() : CRtcpPacket(kTypeBYE) {}

CRtcpPacketBYE::~CRtcpPacketBYE() = default;

bool CRtcpPacketBYE::parse(const CByteBuffer& packet)
{
    if (!CRtcpPacket::parse(packet))
        return false;
    const uint32_t n = packet.size();
    // The announced SSRCs must fit behind the header: a count of 2 needs 8 more bytes. Whatever
    // follows them, such as a reason text, is not kept.
    if (4u * m_count > n - 4)
        return false;
    m_ssrcs.clear();
    for (uint32_t i = 0; i < m_count; ++i)
        m_ssrcs.push_back(readU32(packet.constData(4 + 4 * i)));
    return true;
}

bool CRtcpPacketBYE::serialize(CByteBuffer& out) const
{
    if (!CRtcpPacket::serialize(out))
        return false;
    if (m_ssrcs.size() > s_maxCount)
        return false;
    for (uint32_t ssrc : m_ssrcs) {
        if (!appendU32(out, ssrc))
            return false;
    }
    return finishHeader(out, int32_t(m_ssrcs.size()));
}

// ---- APP

CRtcpPacketAPP::CRtcpPacketAPP() : CRtcpPacket(kTypeAPP)
{
    // Covers the SSRC only; setName adds the word for the name, and serialize fails until a 4-byte
    // name is set.
    m_length = 1;
}

CRtcpPacketAPP::~CRtcpPacketAPP() = default;

void CRtcpPacketAPP::updateLength()
{
    // Header and SSRC, then the name and data words: a repeated setter does not count twice.
    m_length = uint16_t(1 + m_name.size() / 4 + m_data.size() / 4);
}

bool CRtcpPacketAPP::setName(const CByteBuffer& name)
{
    if (name.size() != 4)
        return false;
    m_name = name;
    updateLength();
    return true;
}

bool CRtcpPacketAPP::setData(const CByteBuffer& data)
{
    // SSRC and name already use two of the 65535 words that the length field can express, which
    // leaves 65533 for the data.
    if (data.size() % 4 != 0 || data.size() / 4 > 0xFFFFu - 2)
        return false;
    m_data = data;
    updateLength();
    return true;
}

bool CRtcpPacketAPP::parse(const CByteBuffer& packet)
{
    if (!CRtcpPacket::parse(packet))
        return false;
    const uint32_t n = packet.size();
    if (n < 12)
        return false;
    const uint8_t* p = packet.constData();
    m_ssrc = readU32(p + 4);
    m_name = CByteBuffer(p + 8, p + 12);
    m_data = n > 12 ? CByteBuffer(p + 12, p + n) : CByteBuffer();
    return true;
}

bool CRtcpPacketAPP::serialize(CByteBuffer& out) const
{
    if (!CRtcpPacket::serialize(out) || !appendU32(out, m_ssrc))
        return false;
    if (m_name.size() != 4)
        return false;
    // The -1 preserves the low five header bits, which in an APP packet hold a subtype and not a
    // number of entries.
    return out.append(m_name) && out.append(m_data) && finishHeader(out, -1);
}

// ---- compound

CRtcpCompoundPacket::CRtcpCompoundPacket() = default;

CRtcpCompoundPacket::~CRtcpCompoundPacket() = default;

// A compound packet has to open with a sender or receiver report. On refusal the previous list
// stays in place. Later entries are not examined here; a null one makes pack fail.
bool CRtcpCompoundPacket::setPacketList(const CRtcpPacketList& packets)
{
    if (packets.empty() || packets.front().isNull())
        return false;
    const CRtcpPacket::EPacketType first = packets.front()->packetType();
    if (first != CRtcpPacket::kTypeSR && first != CRtcpPacket::kTypeRR)
        return false;
    m_packets = packets;
    return true;
}

bool CRtcpCompoundPacket::pack(CByteBuffer& out) const
{
    out.clear();
    for (const CSmartRtcpPacket& packet : m_packets) {
        // Each packet gets its own buffer because serialize clears its output; writing straight
        // into the datagram would wipe the packets before it.
        CByteBuffer bytes;
        if (packet.isNull() || !packet->serialize(bytes))
            return false;
        if (!out.append(bytes))
            return false;
    }
    return true;
}

// All or nothing: any malformed or unknown packet empties the list and fails the whole datagram.
bool CRtcpCompoundPacket::unpack(const CByteBuffer& datagram)
{
    m_packets.clear();
    const uint32_t n = datagram.size();
    if (n < 8)
        return false;
    const uint8_t* p = datagram.constData();
    uint32_t r = 0;
    // r never passes n, because each end is checked first, so the subtraction cannot wrap. One to
    // three trailing bytes cannot hold a header and are ignored.
    while (n - r >= 4) {
        if ((p[r] >> 6) != 2) {
            m_packets.clear();
            return false;
        }
        // With r at 28 and a length field of 1, the packet ends at 28 + 4 + 4 = 36, where the next
        // header is expected. The 64-bit sum cannot wrap before it is compared with n.
        const uint64_t end = uint64_t(r) + 4 * uint64_t(readU16(p + r + 2)) + 4;
        if (end > n) {
            m_packets.clear();
            return false;
        }
        CSmartRtcpPacket packet;
        switch (CRtcpPacket::s_typeFromValue(p[r + 1])) {
        case CRtcpPacket::kTypeSR: packet.reset(new CRtcpPacketSR); break;
        case CRtcpPacket::kTypeRR: packet.reset(new CRtcpPacketRR); break;
        case CRtcpPacket::kTypeSDES: packet.reset(new CRtcpPacketSDES); break;
        case CRtcpPacket::kTypeBYE: packet.reset(new CRtcpPacketBYE); break;
        case CRtcpPacket::kTypeAPP: packet.reset(new CRtcpPacketAPP); break;
        case CRtcpPacket::kTypeNone: break;
        }
        // The slice runs exactly from this header to the computed end, which is what the base
        // parse demands of its input.
        if (packet.isNull() || !packet->parse(CByteBuffer(p + r, p + end))) {
            m_packets.clear();
            return false;
        }
        m_packets.push_back(packet);
        r = uint32_t(end);
    }
    return true;
}

} // namespace mmt::flui
