#include <mmtniti/utils.h>

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <set>
#include <array>
#include <thread>
#include <unistd.h>
#include <algorithm>

using namespace mmt::niti;

TEST(UtilsTest, RandomNumberStaysInRange)
{
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(randomNumber(0), 0u);
    std::set<uint32_t> small;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t r = randomNumber(9);
        EXPECT_LE(r, 9u);
        small.insert(r);
    }
    EXPECT_GE(small.size(), 9u); // 0..8 all appear; 9 only for the largest draw
    uint32_t highest = 0;
    for (int i = 0; i < 1000; ++i)
        highest = std::max(highest, randomNumber(0xFFFFFFFFu));
    EXPECT_GT(highest, 0x80000000u); // spread over the whole 32-bit range
}

TEST(UtilsTest, FreshGeneratorsAreSeededIndependently)
{
    // Each thread's generator is seeded from the entropy source when first used; with a fixed
    // (or no) seed two of them, like two devices, would produce the same SSRCs.
    auto firstDraws = [] {
        std::array<uint32_t, 4> v{};
        std::thread t([&] {
            for (uint32_t& x : v)
                x = randomNumber(0xFFFFFFFFu);
        });
        t.join();
        return v;
    };
    EXPECT_NE(firstDraws(), firstDraws());
}

TEST(UtilsTest, SleepAndYield)
{
    EXPECT_TRUE(sleepMs(0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleepMs(15));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

TEST(UtilsTest, PowerOfTwo)
{
    struct Case {
        uint32_t value;
        bool expected;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {4096, true}, {4095, false}, {0x80000000u, true}, {0xFFFFFFFFu, false}};
    for (const Case& c : cases)
        EXPECT_EQ(isPowerOfTwo(c.value), c.expected) << c.value;
}

TEST(UtilsTest, UserInfoDescribesTheRealUser)
{
    SUserInfo info;
    EXPECT_EQ(info.m_uid, uint32_t(getuid()));
    EXPECT_FALSE(info.name().empty());
    EXPECT_FALSE(info.m_homeDirectory.empty());
}

TEST(UtilsTest, DynamicLibraryHolderClosesItsHandle)
{
    {
        CDynamicLibrary none;
        EXPECT_EQ(none.handle(), nullptr);
        EXPECT_EQ(none.lastError(), "");
    }
    // A library this program does not load otherwise, so that closing the holder's handle
    // unloads it.
    const char* library = nullptr;
    for (const char* candidate : {"libbz2.so.1.0", "liblzma.so.5", "libexpat.so.1", "libzstd.so.1", "libltdl.so.7"}) {
        if (dlopen(candidate, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) == nullptr) {
            void* probe = dlopen(candidate, RTLD_NOW | RTLD_LOCAL);
            if (probe) {
                dlclose(probe);
                if (dlopen(candidate, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) == nullptr) {
                    library = candidate;
                    break;
                }
            }
        }
    }
    if (!library)
        GTEST_SKIP() << "no unloadable library found";
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    {
        CDynamicLibrary holder(handle);
        EXPECT_EQ(holder.handle(), handle);
        EXPECT_NE(dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), nullptr);
        dlclose(handle); // the NOLOAD lookup took a reference of its own
    }
    EXPECT_EQ(dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), nullptr) << library << " is still loaded";
}
