/*
 * Keeps a contiguous byte array with a size and a capacity, either in its own malloc storage or in
 * memory supplied from outside. Calls that need more room go through grow(), except copy
 * assignment, which reallocates by itself; neither can enlarge external memory. Failures are
 * recorded in m_error and, where there is one, in a false return value, so callers have to check.
 * The size stays at or below the capacity, and bytes between the two are spare room.
 */
#include <mmtniti/bytebuffer.h>

#include <cstdlib>
#include <cstring>

namespace mmt::niti {

namespace {

uint8_t* allocBytes(uint32_t n)
{
    // malloc(0) may return null, which callers would take for a failed allocation, so at least one
    // byte is requested.
    return static_cast<uint8_t*>(std::malloc(n ? n : 1));
}

void freeBytes(void* p)
{
    if (p)
        std::free(p);
}

} // namespace

CByteBuffer::CByteBuffer(uint32_t size)
{
    if (size == 0)
        return;
    m_buffer = allocBytes(size);
    if (!m_buffer) {
        m_error = AllocationFailed;
        return;
    }
    m_size = m_capacity = size;
}

// Borrows the memory: it is not freed here and must outlive its use. Capacity equals size, so
// there is no spare room to grow into.
CByteBuffer::CByteBuffer(uint8_t* external, uint32_t size)
    : m_useExtBuffer(true), m_size(size), m_capacity(size), m_buffer(external)
{
}

CByteBuffer::CByteBuffer(const uint8_t* begin, const uint8_t* end)
{
    // An empty range counts as BadRange too, not as an empty buffer.
    if (!begin || !end || !(begin < end) || uint64_t(end - begin) > 0xFFFFFFFFu) {
        m_error = BadRange;
        return;
    }
    const uint32_t n = uint32_t(end - begin);
    m_buffer = allocBytes(n);
    if (!m_buffer) {
        m_error = AllocationFailed;
        return;
    }
    std::memcpy(m_buffer, begin, n);
    m_size = m_capacity = n;
}

CByteBuffer::CByteBuffer(const std::string& text)
{
    const uint32_t n = uint32_t(text.size());
    // The string's spare capacity is carried over: 3 characters in a string of capacity 15 give
    // size 3 and capacity 15, so 12 more bytes fit without reallocation.
    const uint32_t cap = text.capacity() > n ? uint32_t(text.capacity()) : n;
    if (cap == 0)
        return;
    m_buffer = allocBytes(cap);
    if (!m_buffer) {
        m_error = AllocationFailed;
        return;
    }
    std::memcpy(m_buffer, text.data(), n);
    m_size = n;
    m_capacity = cap;
}

CByteBuffer::CByteBuffer(const CByteBuffer& other, const uint8_t* start, int64_t length)
{
    const uint8_t* begin = other.m_buffer;
    const uint8_t* end = begin ? begin + other.m_size : nullptr;
    // A start outside the other buffer, or a length of zero or less, gives an empty buffer without
    // an error.
    if (length <= 0 || !begin || !start || start < begin || start >= end)
        return;
    const uint64_t available = uint64_t(end - start);
    // The length is clipped to what follows start: asking for 100 bytes when 4 are left copies 4.
    const uint32_t n = uint32_t(uint64_t(length) < available ? uint64_t(length) : available);
    m_buffer = allocBytes(n);
    if (!m_buffer) {
        m_error = AllocationFailed;
        return;
    }
    std::memcpy(m_buffer, start, n);
    m_size = m_capacity = n;
}

CByteBuffer::CByteBuffer(const CByteBuffer& other)
{
    // The copy owns its storage even when the other buffer is external, and the other's error
    // state is not taken over.
    if (other.m_capacity == 0 || !other.m_buffer)
        return;
    m_buffer = allocBytes(other.m_capacity);
    if (!m_buffer) {
        m_error = AllocationFailed;
        return;
    }
    // The whole storage: bytes kept beyond the size by a shrinking resize come along.
    std::memcpy(m_buffer, other.m_buffer, other.m_capacity);
    m_size = other.m_size;
    m_capacity = other.m_capacity;
}

CByteBuffer::CByteBuffer(CByteBuffer&& other) noexcept
    : m_useExtBuffer(other.m_useExtBuffer)
    , m_size(other.m_size)
    , m_capacity(other.m_capacity)
    , m_buffer(other.m_buffer)
    , m_error(other.m_error)
{
    // The source becomes an empty owning buffer, so its destructor has nothing to free and the
    // storage keeps a single owner.
    other.m_useExtBuffer = false;
    other.m_size = other.m_capacity = 0;
    other.m_buffer = nullptr;
    other.m_error = 0;
}

CByteBuffer::~CByteBuffer()
{
    freeStorage();
}

void CByteBuffer::freeStorage()
{
    // External memory is only let go of. Size and capacity are left as they were, so callers that
    // go on using the object must set them.
    if (!m_useExtBuffer)
        freeBytes(m_buffer);
    m_buffer = nullptr;
}

void CByteBuffer::setExternalBuffer(uint8_t* external, uint32_t size)
{
    freeStorage();
    m_useExtBuffer = true;
    m_buffer = external;
    m_size = m_capacity = size;
    m_error = NoError;
}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other)
{
    if (this == &other)
        return *this;
    // Storage that is large enough is reused, so assigning to an external buffer writes through to
    // the outside memory. If that memory is too small, it keeps its old bytes and size.
    if (m_capacity < other.m_size) {
        if (m_useExtBuffer) {
            m_error = ExternalGrowth;
            return *this;
        }
        uint8_t* fresh = allocBytes(other.m_size);
        if (!fresh) {
            freeStorage();
            m_size = m_capacity = 0;
            m_error = AllocationFailed;
            return *this;
        }
        freeBytes(m_buffer);
        m_buffer = fresh;
        m_capacity = other.m_size;
    }
    // The bytes are copied even when an earlier failure left an error state: the buffer
    // must never present its old bytes as the new content.
    // memmove: other may be a view into this buffer's own storage.
    if (other.m_size)
        std::memmove(m_buffer, other.m_buffer, other.m_size);
    m_size = other.m_size;
    return *this;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept
{
    if (this == &other)
        return *this;
    if (m_useExtBuffer || other.m_useExtBuffer) {
        // An external buffer keeps its memory; copy semantics apply.
        return *this = static_cast<const CByteBuffer&>(other);
    }
    // Both sides own their storage here, so the pointer can change hands without copying.
    freeStorage();
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    m_buffer = other.m_buffer;
    m_error = other.m_error;
    other.m_size = other.m_capacity = 0;
    other.m_buffer = nullptr;
    other.m_error = 0;
    return *this;
}

bool CByteBuffer::operator!=(const CByteBuffer& other) const
{
    if (m_size != other.m_size)
        return true;
    // memcmp is skipped for size 0, where either pointer may be null.
    return m_size != 0 && std::memcmp(m_buffer, other.m_buffer, m_size) != 0;
}

std::string CByteBuffer::toString() const
{
    return m_size ? std::string(reinterpret_cast<const char*>(m_buffer), m_size) : std::string();
}

// Moves the contents to new storage of exactly newCapacity bytes, placed keepOffset bytes from the
// front; newCapacity must be at least keepOffset + m_size. If allocation fails, the old contents
// are dropped and the buffer is empty. Growth is exact, so a run of small appends reallocates each
// time unless reserve() was called first.
bool CByteBuffer::grow(uint32_t newCapacity, uint32_t keepOffset)
{
    if (m_useExtBuffer) {
        m_error = ExternalGrowth;
        return false;
    }
    uint8_t* fresh = allocBytes(newCapacity);
    if (!fresh) {
        freeStorage();
        m_size = m_capacity = 0;
        m_error = AllocationFailed;
        return false;
    }
    if (m_size)
        std::memcpy(fresh + keepOffset, m_buffer, m_size);
    freeBytes(m_buffer);
    m_buffer = fresh;
    m_capacity = newCapacity;
    return true;
}

bool CByteBuffer::reserve(uint32_t size)
{
    if (size <= m_capacity)
        return true;
    return grow(size);
}

bool CByteBuffer::resize(uint32_t size)
{
    // Bytes gained by growing are not initialised. Shrinking only lowers m_size and keeps the
    // storage.
    if (size > m_capacity && !grow(size))
        return false;
    m_size = size;
    return true;
}

bool CByteBuffer::append(const uint8_t* bytes, uint32_t count)
{
    if (count == 0)
        return true;
    // The sum is taken in 64 bits because a 32-bit one would wrap: 0xFFFFFFF0 + 0x20 would look
    // like 0x10 and pass.
    if (!bytes || uint64_t(m_size) + count > 0xFFFFFFFFu) {
        m_error = BadRange;
        return false;
    }
    const uint32_t newSize = m_size + count;
    // The source may lie inside this buffer; keep it alive across a reallocation.
    if (newSize > m_capacity) {
        if (bytes >= m_buffer && m_buffer && bytes < m_buffer + m_capacity) {
            CByteBuffer copy(bytes, bytes + count);
            if (copy.m_error)
                return false;
            // This recurses once at most, since the copy lies outside this buffer's storage.
            return append(copy.m_buffer, count);
        }
        if (!grow(newSize))
            return false;
    }
    // The source may still lie in this buffer when no reallocation was needed, hence memmove.
    std::memmove(m_buffer + m_size, bytes, count);
    m_size = newSize;
    return true;
}

bool CByteBuffer::append(const CByteBuffer& other)
{
    return append(other.m_buffer, other.m_size);
}

bool CByteBuffer::prepend(const CByteBuffer& other)
{
    const uint32_t count = other.m_size;
    if (count == 0)
        return true;
    if (uint64_t(m_size) + count > 0xFFFFFFFFu) {
        m_error = BadRange;
        return false;
    }
    // The source may be this buffer or a view of its bytes: growing frees them and moving the
    // contents overwrites them, so such a source is copied first.
    const uint8_t* bytes = other.m_buffer;
    if (m_buffer && bytes && bytes < m_buffer + m_capacity && bytes + count > m_buffer) {
        CByteBuffer copy(bytes, bytes + count);
        if (copy.m_error)
            return false;
        return prepend(copy);
    }
    const uint32_t newSize = m_size + count;
    if (newSize > m_capacity) {
        // Prepending 2 bytes to 3 calls grow(5, 2): the old bytes land at offset 2 and offsets 0
        // and 1 stay free for the new ones.
        if (!grow(newSize, count))
            return false;
    } else if (m_size) {
        // Shifting in place overlaps itself whenever count is less than m_size, so memcpy would
        // not do.
        std::memmove(m_buffer + count, m_buffer, m_size);
    }
    std::memcpy(m_buffer, other.m_buffer, count);
    m_size = newSize;
    return true;
}

bool CByteBuffer::appendByte(uint8_t value)
{
    if (m_size == m_capacity) {
        if (m_size == 0xFFFFFFFFu) {
            m_error = BadRange;
            return false;
        }
        if (!grow(m_size + 1))
            return false;
    }
    m_buffer[m_size++] = value;
    return true;
}

void CByteBuffer::erase(uint32_t first, uint32_t last)
{
    // The range is half-open and its end is clipped: with 10 bytes, erase(4, 100) leaves the first
    // 4. A first beyond the clipped end is a BadRange and changes nothing.
    const uint32_t end = last < m_size ? last : m_size;
    if (first == end)
        return;
    if (first > end) {
        m_error = BadRange;
        return;
    }
    std::memmove(m_buffer + first, m_buffer + end, m_size - end);
    m_size -= end - first;
}

} // namespace mmt::niti
