/*
 * Lowers the soft limit on open files, checks that it is raised to the hard limit again, and
 * restores what was there.
 */
#include <platform/filelimit.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>

namespace {

// The same clamp is expected of the tested functions: an unlimited or larger value becomes
// INT_MAX.
int asInt(rlim_t v)
{
    return v == RLIM_INFINITY || v > rlim_t(INT_MAX) ? INT_MAX : int(v);
}

TEST(FileLimit, TheSoftLimitIsRaisedToTheHardOne)
{
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 256)
        GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
    // The hard limit is kept, since an unprivileged process cannot raise it again.
    rlimit low = saved;
    low.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(hfx::openFileLimit(), 128);
    EXPECT_EQ(hfx::raiseOpenFileLimit(), asInt(saved.rlim_max));
    rlimit now {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    EXPECT_EQ(hfx::openFileLimit(), asInt(saved.rlim_max));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

} // namespace
