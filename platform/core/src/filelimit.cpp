/*
 * Raises the process's soft limit on open files to its hard limit and reports the limit in force
 * as an int, INT_MAX when it is unlimited or unreadable.
 */
#include <platform/filelimit.h>

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace hfx {

namespace {
int clampLimit(rlim_t value)
{
    return value == RLIM_INFINITY ? INT_MAX : int(std::min<rlim_t>(value, INT_MAX));
}
} // namespace

int raiseOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return openFileLimit();
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Read back, since a failed setrlimit leaves the old limit.
    return openFileLimit();
}

int openFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return INT_MAX;
    return clampLimit(limit.rlim_cur);
}

} // namespace hfx
