/*
 * Measures which thread used the most CPU between two moments. A caller takes one snapshot before
 * the work and one after, then compares them by thread id.
 */
#pragma once
// CPU ticks (utime + stime, in clock ticks) of each thread of this process, read from /proc.
#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace hfx::test {

struct ThreadTicks {
    std::string name;
    long ticks = 0;
};

inline std::map<int, ThreadTicks> threadTicks()
{
    std::map<int, ThreadTicks> result;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return result;
    while (dirent* e = ::readdir(dir)) {
        const int tid = std::atoi(e->d_name);
        // The entries "." and ".." convert to 0 and are skipped here.
        if (tid <= 0)
            continue;
        std::ifstream in("/proc/self/task/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(in, line);
        // The name may itself hold spaces or parentheses, so it ends at the last ')': "7 (a) b) S
        // 1" gives "a) b".
        const size_t open = line.find('('), close = line.rfind(')');
        // A thread that ended since the directory was read leaves an empty line, and is left out.
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        // After the name: state (3), ..., utime (14), stime (15).
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::atol(field.c_str());
            if (i == 15)
                stime = std::atol(field.c_str());
        }
        result[tid] = {line.substr(open + 1, close - open - 1), utime + stime};
    }
    ::closedir(dir);
    return result;
}

// The busiest thread's ticks between two readings: its name in `name`.
inline long busiestThread(const std::map<int, ThreadTicks>& before, const std::map<int, ThreadTicks>& after,
                          std::string* name)
{
    long most = 0;
    for (const auto& [tid, t] : after) {
        const auto b = before.find(tid);
        // A thread absent from `before` counts from 0; one that went from 40 to 55 ticks used 15.
        const long used = t.ticks - (b == before.end() ? 0 : b->second.ticks);
        // On a tie the lower thread id wins. If no thread gained ticks, the result is 0 and `name`
        // is untouched.
        if (used > most) {
            most = used;
            if (name)
                *name = t.name + " (" + std::to_string(tid) + ")";
        }
    }
    return most;
}

} // namespace hfx::test
