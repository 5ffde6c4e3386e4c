/*
 * Tests how the arguments of a go command become SearchLimits, and which complaints go to stderr.
 * Each test passes a line through one helper that splits it, parses it for a given side and
 * captures the error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uci/go.h"
#include "util/io.h"

namespace {

SearchLimits parse(const std::string& line, Side side, std::string* errors = nullptr) {
  // The words are views into line, which therefore has to stay alive until parse_go returns.
  std::vector<std::string_view> words = split_words(line);
  testing::internal::CaptureStderr();
  SearchLimits limits = parse_go(words, side);
  std::string err = testing::internal::GetCapturedStderr();
  if (errors) *errors = err;
  return limits;
}

}  // namespace

TEST(ParseGo, ClockOfTheSideToMove) {
  SearchLimits white = parse("wtime 60000 btime 30000 winc 1000 binc 500", White);
  EXPECT_EQ(white.clock_kind, ClockKind::Clock);
  // Milliseconds become seconds, less one increment: 60 - 1 = 59 for White, and 30 - 0.5 = 29.5
  // for Black below.
  EXPECT_FLOAT_EQ(white.time_left, 59.0f);
  EXPECT_FLOAT_EQ(white.increment, 1.0f);
  SearchLimits black = parse("wtime 60000 btime 30000 winc 1000 binc 500 movestogo 12", Black);
  EXPECT_EQ(black.clock_kind, ClockKind::ClockWithMovesToGo);
  EXPECT_EQ(black.moves_to_go, 12);
  EXPECT_FLOAT_EQ(black.time_left, 29.5f);
  // Only White's time given, Black to move: no clock at all.
  EXPECT_EQ(parse("wtime 60000 winc 100", Black).clock_kind, ClockKind::NoClock);
}

TEST(ParseGo, LimitsAndRepeatedKeywords) {
  SearchLimits limits = parse("depth 3 nodes +5000 movetime 1500 depth 7 infinite", White);
  // The later depth replaces the earlier 3.
  EXPECT_EQ(limits.depth, 7);
  EXPECT_EQ(limits.node_limit, 5000u);
  EXPECT_FLOAT_EQ(*limits.move_time, 1.5f);
  EXPECT_TRUE(limits.infinite);
}

TEST(ParseGo, Complaints) {
  std::string errors;
  SearchLimits limits = parse("foo depth 300 ponder nodes -1 movetime", White, &errors);
  // A rejected value is reported itself, not its keyword; a keyword with no value after it is
  // reported by name.
  EXPECT_EQ(errors,
            "UCI: unknown argument: foo\nUCI: unknown argument: 300\nUCI: unknown argument: ponder\n"
            "UCI: unknown argument: -1\nUCI: unknown argument: movetime\n");
  EXPECT_FALSE(limits.depth);
  EXPECT_FALSE(limits.node_limit);
  EXPECT_FALSE(limits.move_time);
}
