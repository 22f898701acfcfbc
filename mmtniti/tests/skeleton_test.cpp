/*
 * Checks only that the test program builds, links and runs.
 */
#include <gtest/gtest.h>
TEST(Skeleton, Runs) { EXPECT_TRUE(true); }
