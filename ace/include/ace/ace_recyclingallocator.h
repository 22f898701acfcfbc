#pragma once
// CRecyclingAllocator: an allocator for a container on the packet road (a queue that takes one
// entry and drops another per packet) that gives freed blocks to its container's CBlockCache and
// takes them back for the next allocation of the same size, so that the container's steady state
// allocates nothing. The cache keeps a few blocks at most and must outlive its container (declare
// it before); a container using it is not copied.
#include <cstddef>
#include <new>

namespace mmt::ace {

class CBlockCache {
public:
    CBlockCache() = default;
    CBlockCache(const CBlockCache&) = delete;
    CBlockCache& operator=(const CBlockCache&) = delete;
    ~CBlockCache()
    {
        for (size_t i = 0; i < m_count; ++i)
            ::operator delete(m_blocks[i].block);
    }

    void* take(size_t bytes)
    {
        for (size_t i = 0; i < m_count; ++i) {
            if (m_blocks[i].bytes == bytes) {
                void* block = m_blocks[i].block;
                m_blocks[i] = m_blocks[--m_count];
                return block;
            }
        }
        return ::operator new(bytes);
    }
    void give(void* block, size_t bytes)
    {
        if (m_count == kBlocks) {
            ::operator delete(block);
            return;
        }
        m_blocks[m_count++] = {block, bytes};
    }

private:
    static constexpr size_t kBlocks = 4;
    struct SBlock {
        void* block;
        size_t bytes;
    };
    SBlock m_blocks[kBlocks] {};
    size_t m_count = 0;
};

template <typename T>
struct CRecyclingAllocator {
    using value_type = T;
    explicit CRecyclingAllocator(CBlockCache* c) : cache(c) {}
    template <typename U>
    CRecyclingAllocator(const CRecyclingAllocator<U>& other) : cache(other.cache) // NOLINT: rebinding
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(cache->take(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { cache->give(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const CRecyclingAllocator<U>& other) const
    {
        return cache == other.cache;
    }

    CBlockCache* cache;
};

} // namespace mmt::ace
