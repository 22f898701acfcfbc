/*
 * Byte queue of fixed capacity that moves whole buffers: a write that does not fit, or a read
 * asking for more than is stored, fails and changes nothing. Equal positions occur both when empty
 * and when full, so m_fill decides.
 */
#include <mmtniti/ringbuffer.h>

#include <cstring>

namespace mmt::niti {

namespace {

// Copies n bytes into the ring at pos, or out of it, wrapping at the storage's end; pos
// advances likewise.
void copyWrapped(CByteBuffer& ring, uint32_t& pos, uint8_t* flat, uint32_t n, bool intoRing)
{
    const uint32_t toEnd = ring.size() - pos;
    // With size 10, pos 8 and n 5, two bytes go at 8, three at 0, and pos becomes 3.
    const uint32_t first = n < toEnd ? n : toEnd;
    if (intoRing) {
        std::memcpy(ring.data(pos), flat, first);
        std::memcpy(ring.data(), flat + first, n - first);
    } else {
        std::memcpy(flat, ring.data(pos), first);
        std::memcpy(flat + first, ring.data(), n - first);
    }
    pos = n >= toEnd ? n - toEnd : pos + n;
}

} // namespace

CRingBuffer::CRingBuffer(uint32_t capacity) : m_storage(capacity) {}

void CRingBuffer::clear()
{
    m_readPos = m_writePos = 0;
    m_fill = 0;
}

bool CRingBuffer::write(const CByteBuffer& source)
{
    const uint32_t n = source.size();
    if (n == 0)
        return true;
    if (n > freeSpace())
        return false;
    // The cast is harmless: copying into the ring only reads from flat.
    copyWrapped(m_storage, m_writePos, const_cast<uint8_t*>(source.data()), n, true);
    m_fill += n;
    return true;
}

bool CRingBuffer::read(CByteBuffer& destination)
{
    const uint32_t n = destination.size();
    if (n == 0)
        return true;
    if (m_fill < n)
        return false;
    copyWrapped(m_storage, m_readPos, destination.data(), n, false);
    m_fill -= n;
    return true;
}

} // namespace mmt::niti
