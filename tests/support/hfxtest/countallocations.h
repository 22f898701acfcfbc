#pragma once
// Counts the heap allocations of a test program while enabled. Include it in one source file of
// the program only: it replaces the global operator new and delete. The replacements pair malloc
// with free, which the compiler cannot see through once it inlines them.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace hfx::test {
inline std::atomic<bool> countingAllocations {false};
inline std::atomic<size_t> allocations {0};
} // namespace hfx::test

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (hfx::test::countingAllocations.load(std::memory_order_relaxed))
        hfx::test::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop
