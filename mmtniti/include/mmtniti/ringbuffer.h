// Fixed-size byte ring. No lock: the owner serialises access. write/read are all-or-nothing.
#pragma once

#include <cstdint>

#include <mmtniti/bytebuffer.h>

namespace mmt::niti {

class CRingBuffer {
public:
    // A capacity that cannot be allocated gives a ring of capacity 0.
    explicit CRingBuffer(uint32_t capacity);

    uint32_t capacity() const { return m_storage.size(); }
    uint32_t fill() const { return m_fill; }
    uint32_t freeSpace() const { return capacity() - m_fill; }
    void clear();

    // Appends all of source's bytes; false (nothing written) when they do not fit.
    [[nodiscard]] bool write(const CByteBuffer& source);
    // Removes exactly destination.size() bytes into destination; false (nothing read) when
    // fewer are stored.
    [[nodiscard]] bool read(CByteBuffer& destination);

private:
    CByteBuffer m_storage;
    // Positions as offsets into the storage, so that copies of the ring stay consistent.
    uint32_t m_readPos = 0;
    uint32_t m_writePos = 0;
    uint32_t m_fill = 0;
};

} // namespace mmt::niti
