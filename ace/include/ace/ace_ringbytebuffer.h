// CRingByteBuffer: a FIFO of whole byte buffers inside one byte ring of fixed capacity. Each
// buffer comes out as it went in, with its own length; a buffer that does not fit pushes the
// oldest ones out. No lock: the owner serialises every call.
#pragma once

#include <cstdint>
#include <deque>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/ringbuffer.h>

namespace mmt::ace {

class CRingByteBuffer {
public:
    explicit CRingByteBuffer(uint32_t capacity);

    // False (nothing changes) when data is longer than the capacity; otherwise drops the oldest
    // buffers until data fits and stores it. A buffer of length 0 is stored as an entry too.
    bool push_back(const mmt::niti::CByteBuffer& data);
    // The oldest buffer into out (resized to its length), removed from the store; false with out
    // untouched when the store is empty.
    bool pop_front(mmt::niti::CByteBuffer& out);
    void clear();
    bool isEmpty() const { return m_sizes.empty(); }

    uint32_t capacity() const { return m_ring.capacity(); }
    size_t count() const { return m_sizes.size(); }

private:
    mmt::niti::CRingBuffer m_ring;
    std::deque<uint32_t> m_sizes;
    mmt::niti::CByteBuffer m_scratch;
};

} // namespace mmt::ace
