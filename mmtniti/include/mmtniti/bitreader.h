// Reads bit fields most-significant bit first from a byte array (not owned).
// Each read returns the number of bits read; errorState() is 1 after a failed read and 0
// after a successful one. Reads never go beyond the given bytes.
#pragma once

#include <cstdint>

namespace mmt::niti {

class CBitReader {
public:
    // sizeInBits 0: all sizeInBytes * 8 bits; larger than the bytes hold: cut to them.
    CBitReader(const uint8_t* data, uint32_t sizeInBytes, uint32_t sizeInBits = 0);

    int32_t read8(uint8_t& out, int32_t count);
    int32_t read16(uint16_t& out, int32_t count);
    int32_t read32(uint32_t& out, int32_t count);

    int32_t errorState() const { return m_error; }
    int32_t bitsLeft() const;
    int32_t bitOffset() const { return m_bytePos * 8 + m_bitPos; }

private:
    // read16/read32: the leading count % 8 bits, then whole bytes.
    template <typename T>
    int32_t readWide(T& out, int32_t count, int32_t maxCount);

    const uint8_t* m_data;
    int32_t m_bytePos = 0;
    int32_t m_bitPos = 0;
    int32_t m_bitLimit;
    int32_t m_error = 0;
};

} // namespace mmt::niti
