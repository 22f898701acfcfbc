/*
 * Keeps whole byte buffers in a fixed-size ring, first in, first out. The ring holds bare bytes
 * and m_sizes the length of each stored buffer, so both must change together; push_back drops the
 * oldest buffers to make room for a new one.
 */
#include <ace/ace_ringbytebuffer.h>

#include <string_view>

#include <mmtniti/log.h>

namespace mmt::ace {

using mmt::niti::CByteBuffer;

namespace {
const char* const kTag = "ringbytebuffer";
}

CRingByteBuffer::CRingByteBuffer(uint32_t capacity) : m_ring(capacity) {}

bool CRingByteBuffer::push_back(const CByteBuffer& data)
{
    if (data.size() > m_ring.capacity()) {
        MMT_DLOG(kTag, 1) << "data buffer size > ring buffer size, data buffer ignored!";
        return false;
    }
    // With 10 bytes of capacity holding buffers of 4 and 5, pushing 3 drops the 4 and leaves 5
    // free. The size check above ensures that the loop can make enough room.
    while (m_ring.freeSpace() < data.size() && !m_sizes.empty()) {
        m_scratch.resize(m_sizes.front());
        (void)m_ring.read(m_scratch); // the oldest buffer, held whole: its size came from m_sizes
        m_sizes.pop_front();
        MMT_DLOG(kTag, 2) << "ring buffer overflow, dropped buffer: "
                          << std::string_view(reinterpret_cast<const char*>(m_scratch.constData()),
                                              m_scratch.size());
    }
    if (!m_ring.write(data)) {
        return false;
    }
    m_sizes.push_back(data.size());
    return true;
}

bool CRingByteBuffer::pop_front(CByteBuffer& out)
{
    if (m_sizes.empty()) {
        return false;
    }
    // A destination that cannot take the length (external memory) leaves the entry stored.
    if (!out.resize(m_sizes.front()) || out.size() != m_sizes.front() || !m_ring.read(out)) {
        return false;
    }
    m_sizes.pop_front();
    return true;
}

void CRingByteBuffer::clear()
{
    m_ring.clear();
    m_sizes.clear();
}

} // namespace mmt::ace
