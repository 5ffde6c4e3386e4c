/*
 * Checks the 64 by 64 reduction table at chosen entries, along its zero edges and through the
 * lookup that limits its indices. Both tests read one table, built on first use and kept on the
 * heap until the program ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/depth.h"

namespace {

const Tables& reduction_tables() {
  static const std::unique_ptr<Tables> tables = [] {
    auto t = std::make_unique<Tables>();
    build_reductions(*t);
    return t;
  }();
  return *tables;
}

TEST(Reductions, TellingEntries) {
  // Column i of every row below belongs to columns[i]: in the row for depth 8, the seventh value,
  // 4, is the entry at n = 15.
  const int columns[] = {2, 3, 4, 5, 7, 10, 15, 20, 31, 40, 63};
  const struct {
    int depth;
    int values[11];
  } rows[] = {
      {4, {1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4}},  {5, {1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4}},
      {6, {1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5}},  {8, {1, 2, 2, 2, 3, 3, 4, 4, 5, 5, 5}},
      {12, {2, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}}, {16, {2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7}},
      {32, {2, 3, 3, 4, 5, 5, 6, 7, 8, 8, 9}}, {63, {3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 11}},
  };
  const Tables& t = reduction_tables();
  for (const auto& row : rows)
    for (int i = 0; i < 11; ++i)
      EXPECT_EQ(t.reductions[row.depth][columns[i]], row.values[i]) << "d=" << row.depth << " n=" << columns[i];
}

TEST(Reductions, EmptyEdgesAndClampedLookup) {
  const Tables& t = reduction_tables();
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(t.reductions[0][i], 0);
    EXPECT_EQ(t.reductions[1][i], 0);  // log2(1) = 0
    EXPECT_EQ(t.reductions[i][0], 0);
  }
  EXPECT_EQ(t.reductions[8][31], 5);  // exactly 4.5, rounded away from zero
  // Depth 70 and n = 100 both lie past the last index, 63, so the lookup must fall back to entry
  // [63][63], which is 11.
  EXPECT_EQ(reduction_entry(t, 70, 100), 11);
  EXPECT_EQ(reduction_entry(t, 63, 63), 11);
  EXPECT_EQ(reduction_entry(t, 4, 2), 1);
}

}  // namespace
