/*
 * Checks that truncating a FixedArray keeps the elements pushed first.
 */
#include <gtest/gtest.h>
#include "util/data/array.h"
TEST(FixedArray, PushAndTruncate) {
  FixedArray<int, 3> a;
  a.push(1); a.push(2);
  EXPECT_EQ(a.size(), 2u);
  a.truncate(1);
  EXPECT_EQ(a.back(), 1);
}
