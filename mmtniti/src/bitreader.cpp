/*
 * Extracts bit fields of up to 32 bits from a byte array, most significant bit first, moving a
 * cursor made of m_bytePos and m_bitPos. Wider reads are assembled from read8 calls, which check
 * the bit limit and set or clear m_error. The array is not copied, so it must outlive the reader.
 */
#include <mmtniti/bitreader.h>

namespace mmt::niti {

CBitReader::CBitReader(const uint8_t* data, uint32_t sizeInBytes, uint32_t sizeInBits) : m_data(data)
{
    // Never read beyond the given bytes, whatever bit count is claimed.
    uint64_t maxBits = data ? uint64_t(sizeInBytes) * 8u : 0u;
    // The largest multiple of 8 that fits int32_t, as the limit is stored signed.
    if (maxBits > 0x7FFFFFF8u)
        maxBits = 0x7FFFFFF8u;
    uint64_t limit = sizeInBits != 0 ? sizeInBits : maxBits;
    if (limit > maxBits)
        limit = maxBits;
    m_bitLimit = int32_t(limit);
}

int32_t CBitReader::bitsLeft() const
{
    const int32_t left = m_bitLimit - bitOffset();
    return left > 0 ? left : 0;
}

int32_t CBitReader::read8(uint8_t& out, int32_t count)
{
    out = 0;
    if (count < 1 || count > 8 || bitOffset() >= m_bitLimit) {
        m_error = 1;
        return 0;
    }
    if (m_bitPos == 8) {
        // Same place as bit 0 of the next byte.
        ++m_bytePos;
        m_bitPos = 0;
    }
    const int32_t remaining = m_bitLimit - bitOffset();
    if (remaining < count) {
        out = uint8_t(m_data[m_bytePos] & ((1u << (8 - m_bitPos)) - 1u));
        // A short read parks the cursor at the limit, so the next read fails.
        m_bytePos = m_bitLimit / 8;
        m_bitPos = m_bitLimit % 8;
        m_error = 1;
        return remaining;
    }
    // With m_bitPos 6 and count 4 the field spans two bytes: the mask 0x3FF drops the 6 used bits
    // and the shift by 6 drops the unread ones.
    if (m_bitPos + count > 8) {
        const uint32_t both = (uint32_t(m_data[m_bytePos]) << 8) | m_data[m_bytePos + 1];
        const uint32_t masked = both & (0xFFFFu >> m_bitPos);
        out = uint8_t(masked >> (16 - count - m_bitPos));
    } else {
        const uint32_t masked = m_data[m_bytePos] & (0xFFu >> m_bitPos);
        out = uint8_t(masked >> (8 - count - m_bitPos));
    }
    m_bitPos += count;
    if (m_bitPos > 8) {
        m_bitPos -= 8;
        ++m_bytePos;
    }
    m_error = 0;
    return count;
}

template <typename T>
int32_t CBitReader::readWide(T& out, int32_t count, int32_t maxCount)
{
    out = 0;
    if (count < 0 || count > maxCount) {
        m_error = 1;
        return 0;
    }
    uint8_t byte = 0;
    // The odd bits come first: 12 bits are read as 4, then 8. A multiple of 8 passes 0 here, which
    // sets m_error until the next full byte clears it.
    int32_t total = read8(byte, count % 8);
    out = T(byte);
    for (int32_t pending = count - count % 8; pending >= 8; pending -= 8) {
        const int32_t got = read8(byte, 8);
        total += got;
        if (got < 8)
            break;
        out = T((uint64_t(out) << 8) + byte);
    }
    return total;
}

int32_t CBitReader::read16(uint16_t& out, int32_t count)
{
    return readWide(out, count, 16);
}

int32_t CBitReader::read32(uint32_t& out, int32_t count)
{
    return readWide(out, count, 32);
}

} // namespace mmt::niti
