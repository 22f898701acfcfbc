// Byte container: owned heap storage or a view of external memory (which never grows).
//
// Never throws. Failures leave a sticky error state (errorState()):
//   0 none, 1 allocation failed (buffer emptied), 2 would have to grow external memory
//   (buffer unchanged), 3 bad range.
// Growth is always to the exact size needed; call reserve() before building byte by byte.
#pragma once

#include <cstdint>
#include <string>

namespace mmt::niti {

class CByteBuffer {
public:
    enum EError : int32_t { NoError = 0, AllocationFailed = 1, ExternalGrowth = 2, BadRange = 3 };

    CByteBuffer() = default;
    // Owned storage of exactly size bytes (contents undefined); 0 allocates nothing.
    explicit CByteBuffer(uint32_t size);
    // View of external memory: size = capacity = size; nothing copied or owned.
    CByteBuffer(uint8_t* external, uint32_t size);
    // Owned copy of [begin, end); begin not before end: empty with error 3.
    CByteBuffer(const uint8_t* begin, const uint8_t* end);
    // Owned copy of the string's bytes.
    explicit CByteBuffer(const std::string& text);
    // Owned copy of up to length bytes from start (inside other's valid bytes), cut at
    // other's end; start outside or length <= 0: empty, error 0.
    CByteBuffer(const CByteBuffer& other, const uint8_t* start, int64_t length);
    // Owned storage of other's capacity, all of it copied; always owned, even when other is
    // external.
    CByteBuffer(const CByteBuffer& other);
    CByteBuffer(CByteBuffer&& other) noexcept;
    virtual ~CByteBuffer();

    CByteBuffer& operator=(const CByteBuffer& other);
    CByteBuffer& operator=(CByteBuffer&& other) noexcept;

    // Frees owned storage and wraps the given memory; resets the error state.
    void setExternalBuffer(uint8_t* external, uint32_t size);

    bool operator!=(const CByteBuffer& other) const;
    bool operator==(const CByteBuffer& other) const { return !(*this != other); }

    uint8_t& operator[](uint32_t pos) { return m_buffer[pos]; }
    const uint8_t& operator[](uint32_t pos) const { return m_buffer[pos]; }
    uint8_t* data(uint32_t pos = 0) { return m_buffer ? m_buffer + pos : nullptr; }
    const uint8_t* data(uint32_t pos = 0) const { return m_buffer ? m_buffer + pos : nullptr; }
    const uint8_t* constData(uint32_t pos = 0) const { return data(pos); }

    uint32_t size() const { return m_size; }
    uint32_t capacity() const { return m_capacity; }
    bool isEmpty() const { return m_size == 0; }
    bool isExternal() const { return m_useExtBuffer; }
    int32_t errorState() const { return m_error; }

    std::string toString() const;

    // Grows the capacity to exactly size (never shrinks); true when capacity >= size after.
    bool reserve(uint32_t size);
    // Sets the size, growing first when needed; true on success.
    bool resize(uint32_t size);
    void clear() { m_size = 0; }

    bool append(const CByteBuffer& other);
    bool append(const uint8_t* bytes, uint32_t count);
    bool prepend(const CByteBuffer& other);
    bool appendByte(uint8_t value);
    bool push_back(const uint8_t& value) { return appendByte(value); }

    // Removes [first, min(last, size)); first beyond that end: error 3.
    void erase(uint32_t first, uint32_t last);

private:
    bool grow(uint32_t newCapacity, uint32_t keepOffset = 0);
    void freeStorage();

    bool m_useExtBuffer = false;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint8_t* m_buffer = nullptr;
    int32_t m_error = 0;
};

} // namespace mmt::niti
