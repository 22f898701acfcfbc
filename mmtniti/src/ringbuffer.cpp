#include <mmtniti/ringbuffer.h>

#include <cstring>

namespace mmt::niti {

CRingBuffer::CRingBuffer(uint32_t capacity) : m_storage(capacity)
{
    if (m_storage.errorState() != 0)
        m_storage = CByteBuffer();
    m_readPos = m_writePos = m_storage.data();
}

void CRingBuffer::clear()
{
    m_readPos = m_writePos = m_storage.data();
    m_fill = 0;
}

bool CRingBuffer::write(const CByteBuffer& source)
{
    const uint32_t n = source.size();
    if (n == 0)
        return true;
    if (n > freeSpace())
        return false;
    uint8_t* begin = m_storage.data();
    uint8_t* end = begin + m_storage.size();
    const uint32_t toEnd = uint32_t(end - m_writePos);
    if (n >= toEnd) {
        std::memcpy(m_writePos, source.data(), toEnd);
        std::memcpy(begin, source.data(toEnd), n - toEnd);
        m_writePos = begin + (n - toEnd);
    } else {
        std::memcpy(m_writePos, source.data(), n);
        m_writePos += n;
    }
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
    uint8_t* begin = m_storage.data();
    uint8_t* end = begin + m_storage.size();
    const uint32_t toEnd = uint32_t(end - m_readPos);
    if (n >= toEnd) {
        std::memcpy(destination.data(), m_readPos, toEnd);
        std::memcpy(destination.data(toEnd), begin, n - toEnd);
        m_readPos = begin + (n - toEnd);
    } else {
        std::memcpy(destination.data(), m_readPos, n);
        m_readPos += n;
    }
    m_fill -= n;
    return true;
}

} // namespace mmt::niti
