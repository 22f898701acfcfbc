/*
 * Gathers independent platform helpers: scaled random numbers, sleeping, a bit test, the current
 * user's account data and the closing of a dynamic library.
 */
#include <mmtniti/utils.h>

#include <dlfcn.h>
#include <pwd.h>
#include <random>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace mmt::niti {

uint32_t randomNumber(uint32_t maximum)
{
    // One generator per thread, seeded from the system's entropy source.
    thread_local std::mt19937 s_generator([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937(seq);
    }());
    std::uniform_int_distribution<uint32_t> draw(0, 2147483647u);
    const uint64_t r = draw(s_generator);
    // Scales the draw to 0 up to and including maximum; with maximum 10 only the topmost draw
    // yields 10. The 64-bit product cannot overflow.
    return uint32_t((uint64_t(maximum) * r) / 2147483647u);
}

bool sleepMs(uint32_t ms)
{
    if (ms == 0) {
        sched_yield();
        return true;
    }
    // usleep refuses spans of a second or more on some systems; sleep in parts.
    uint64_t us = uint64_t(ms) * 1000u;
    while (us > 0) {
        // 2500 ms is slept as 999999, 999999 and 500002 microseconds.
        const useconds_t part = useconds_t(us > 999999u ? 999999u : us);
        if (usleep(part) != 0)
            return false;
        us -= part;
    }
    return true;
}

bool isPowerOfTwo(uint32_t value)
{
    // Subtracting 1 flips the lowest set bit and those below it: 8 & 7 is 0, 12 & 11 is 8. Zero
    // would pass, so it is excluded.
    return value != 0 && (value & (value - 1)) == 0;
}

SUserInfo::SUserInfo()
{
    long bufSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufSize <= 0)
        bufSize = 16384;
    std::vector<char> buf(static_cast<size_t>(bufSize));
    struct passwd pw;
    struct passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // strings in pw point into buf and must be copied before it goes away.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result)
        return;
    m_name = pw.pw_name ? pw.pw_name : "";
    m_uid = pw.pw_uid;
    m_gid = pw.pw_gid;
    m_homeDirectory = pw.pw_dir ? pw.pw_dir : "";
    m_shell = pw.pw_shell ? pw.pw_shell : "";
}

CDynamicLibrary::~CDynamicLibrary()
{
    m_lastError.clear();
    if (m_handle && dlclose(m_handle) != 0) {
        const char* e = dlerror();
        m_lastError = e ? e : "";
    }
    m_handle = nullptr;
}

} // namespace mmt::niti
