/*
 * Checks how compute_budget turns search limits into soft and hard times, a depth limit and a node
 * limit. Clock cases are built by clock_limits, and results must stay between zero and what the
 * clock allows.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/time.h"

namespace {

SearchLimits clock_limits(float time_s, float inc_s, std::optional<uint16_t> moves_to_go) {
  SearchLimits limits;
  // A value of 0 still counts as given, so it selects ClockWithMovesToGo.
  limits.clock_kind = moves_to_go ? ClockKind::ClockWithMovesToGo : ClockKind::Clock;
  limits.moves_to_go = moves_to_go.value_or(0);
  // The increment is taken out here, so `time_s` is the total including it.
  limits.time_left = time_s - inc_s;
  limits.increment = inc_s;
  return limits;
}

}  // namespace

TEST(ComputeBudget, ClockExamples) {
  struct Case {
    float time, inc;
    std::optional<uint16_t> moves_to_go;
    float overhead, soft, hard;
  };
  // Without a cap, soft fits 1.3 * (time / moves - overhead): 60 / 30 - 0.1 = 1.9 gives 2.47, and
  // hard is twice that. In the second row both meet the cap, 1 - 0.1 = 0.9.
  const Case cases[] = {
      {10.0f, 0.0f, std::nullopt, 0.1f, 0.30333f, 0.60667f},  // 30 moves assumed
      {1.0f, 2.0f, 1, 0.1f, 0.9f, 0.9f},                       // capped by time + increment - overhead
      {60.0f, 0.0f, 200, 0.1f, 2.47f, 4.94f},                  // moves to go capped at 30
      {0.05f, 0.0f, std::nullopt, 0.1f, 0.0f, 0.0f},           // less time than overhead
  };
  for (const Case& c : cases) {
    Budget b = compute_budget(clock_limits(c.time, c.inc, c.moves_to_go), White, c.overhead);
    ASSERT_TRUE(b.clock_budget);
    EXPECT_NEAR(b.clock_budget->soft, c.soft, 1e-3) << c.time << " " << c.inc;
    EXPECT_NEAR(b.clock_budget->hard, c.hard, 1e-3) << c.time << " " << c.inc;
  }
}

TEST(ComputeBudget, MovesToGoZeroTakesTheCap) {
  Budget b = compute_budget(clock_limits(5.0f, 0.0f, 0), White, 0.1f);
  EXPECT_FLOAT_EQ(b.clock_budget->soft, 4.9f);
  EXPECT_FLOAT_EQ(b.clock_budget->hard, 4.9f);
  Budget zero = compute_budget(clock_limits(0.0f, 0.0f, 0), White, 0.0f);  // 0/0: not a number
  EXPECT_FALSE(std::isnan(zero.clock_budget->soft));
  EXPECT_EQ(zero.clock_budget->soft, 0.0f);
}

TEST(ComputeBudget, MoveTimeDepthAndNodes) {
  SearchLimits limits;
  limits.move_time = 1.0f;
  limits.depth = 200;
  limits.node_limit = 5000;
  Budget b = compute_budget(limits, Black, 0.1f);
  EXPECT_FLOAT_EQ(*b.move_time_budget, 0.9f);
  // Depth 200 is lowered to 99.
  EXPECT_EQ(b.depth_limit, 99);
  EXPECT_EQ(*b.node_limit, 5000u);
  EXPECT_FALSE(b.clock_budget);
  // Less than the overhead gives 0, not a negative time.
  limits.move_time = 0.05f;
  EXPECT_EQ(*compute_budget(limits, Black, 0.1f).move_time_budget, 0.0f);
}
