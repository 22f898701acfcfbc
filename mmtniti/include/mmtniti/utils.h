// Small utilities.
#pragma once

#include <cstdint>
#include <string>

#include <mmtniti/ringbuffer.h>
#include <mmtniti/stringutils.h>

namespace mmt::niti {

// Pseudo-random number in [0, maximum]: a 31-bit draw r scaled as maximum * r / (2^31 - 1).
// The generator is seeded from std::random_device (per thread), so devices do not share
// SSRCs or sequence numbers.
uint32_t randomNumber(uint32_t maximum);

// Sleeps ms milliseconds (0 yields once); true when not interrupted.
bool sleepMs(uint32_t ms);

bool isPowerOfTwo(uint32_t value);

// The account record of the process's real user; empty texts and ids 0 when not found.
struct SUserInfo {
    SUserInfo();
    std::string name() const { return m_name; }

    std::string m_name;
    uint32_t m_uid = 0;
    uint32_t m_gid = 0;
    std::string m_homeDirectory;
    std::string m_shell;
};

// Holder of an opened shared library handle; closes it on destruction.
class CDynamicLibrary {
public:
    CDynamicLibrary() = default;
    explicit CDynamicLibrary(void* handle) : m_handle(handle) {}
    ~CDynamicLibrary();
    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

    void* handle() const { return m_handle; }
    const std::string& lastError() const { return m_lastError; }

private:
    void* m_handle = nullptr;
    std::string m_lastError;
};

} // namespace mmt::niti
