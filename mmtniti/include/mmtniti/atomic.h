// Full-barrier atomic operations on a 32-bit cell.
//
// The cell is an ordinary int32_t; every operation is one sequentially consistent
// read-modify-write. Loop threads use them as stop flags.
#pragma once

#include <cstdint>

namespace mmt::niti {

// Stores newValue only when *cell == expected; returns the value found before.
inline int32_t atomicCompareAndSwap(int32_t* cell, int32_t expected, int32_t newValue)
{
    __atomic_compare_exchange_n(cell, &expected, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}

// Adds 1; returns the new value.
inline int32_t atomicIncrement(int32_t* cell)
{
    return __atomic_add_fetch(cell, 1, __ATOMIC_SEQ_CST);
}

// Subtracts 1; returns the new value.
inline int32_t atomicDecrement(int32_t* cell)
{
    return __atomic_sub_fetch(cell, 1, __ATOMIC_SEQ_CST);
}

// Full-barrier read (an atomic add of 0).
inline int32_t atomicLoad(int32_t* cell)
{
    return __atomic_add_fetch(cell, 0, __ATOMIC_SEQ_CST);
}

// Unsigned counters (the shared pointers' counts) use the same operations.
inline uint32_t atomicIncrement(uint32_t* cell)
{
    return __atomic_add_fetch(cell, 1u, __ATOMIC_SEQ_CST);
}

inline uint32_t atomicDecrement(uint32_t* cell)
{
    return __atomic_sub_fetch(cell, 1u, __ATOMIC_SEQ_CST);
}

inline uint32_t atomicLoad(uint32_t* cell)
{
    return __atomic_add_fetch(cell, 0u, __ATOMIC_SEQ_CST);
}

} // namespace mmt::niti
