/*
 * Checks only that the test binary compiles, links and runs.
 */
#include <gtest/gtest.h>
TEST(Smoke, Builds) { EXPECT_TRUE(true); }
