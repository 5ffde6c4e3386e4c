#include <gtest/gtest.h>

#include "util/data/array.h"

namespace {

TEST(FixedArray, PushAndTruncate) {
  FixedArray<int, 3> a;
  a.push(1);
  a.push(2);
  EXPECT_EQ(a.size(), 2u);
  a.truncate(1);
  EXPECT_EQ(a.back(), 1);
}

// Overfilling or growing by truncate is a broken invariant, never a silent overrun.
TEST(FixedArray, OverflowAndGrowingTruncateAreFatal) {
  FixedArray<int, 2> a;
  a.push(1);
  a.push(2);
  EXPECT_TRUE(a.is_full());
  EXPECT_DEATH(a.push(3), "assertion failed: !self.is_full\\(\\)");
  EXPECT_DEATH(a.truncate(3), "assertion failed: size <= self.size");
}

}  // namespace
