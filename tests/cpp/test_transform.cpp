#include <gtest/gtest.h>
#include "transform/velkor.hpp"
TEST(Smoke, Builds) { float f[3] = {1, 2, 3}; velkor::Velkor v(1, f); EXPECT_EQ(v.dim(), 1); }
