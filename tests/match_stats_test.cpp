#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "play/stats.h"

namespace {

// Half points of A in the two games of each pair.
MatchCounts counts_of(const std::vector<std::pair<int, int>>& pairs, int repeat = 1) {
  MatchCounts c;
  for (int r = 0; r < repeat; ++r)
    for (auto [first, second] : pairs) add_pair(c, first, second);
  return c;
}

// Six pairs (2,1) (1,1) (2,0) (2,2) (1,2) (0,1): pair sums 3 2 2 4 3 1, so the pair
// counts are {0, 1, 2, 2, 1}; games W 5, D 5, L 2.
const std::vector<std::pair<int, int>> SIX_PAIRS = {{2, 1}, {1, 1}, {2, 0}, {2, 2}, {1, 2}, {0, 1}};

TEST(MatchStats, CountsGamesAndPairs) {
  MatchCounts c = counts_of(SIX_PAIRS);
  EXPECT_EQ(c.pairs[0], 0u);
  EXPECT_EQ(c.pairs[1], 1u);
  EXPECT_EQ(c.pairs[2], 2u);
  EXPECT_EQ(c.pairs[3], 2u);
  EXPECT_EQ(c.pairs[4], 1u);
  EXPECT_EQ(c.wins, 5u);
  EXPECT_EQ(c.draws, 5u);
  EXPECT_EQ(c.losses, 2u);

  // A game whose partner is still running counts in W/D/L only.
  add_game(c, 2);
  EXPECT_EQ(game_count(c), 13u);
  EXPECT_EQ(pair_count(c), 6u);
  add_game(c, 1);
  add_pair_outcome(c, 2, 1);
  EXPECT_EQ(game_count(c), 14u);
  EXPECT_EQ(c.pairs[3], 3u);
}

TEST(MatchStats, SummaryAgainstHandComputation) {
  // Pair scores k/4 with counts {0, 1, 2, 2, 1}, n = 6:
  //   mean = (0.25*1 + 0.5*2 + 0.75*2 + 1*1) / 6 = 3.75 / 6 = 0.625 (= (5 + 5/2) / 12)
  //   variance = (0.375^2 + 2*0.125^2 + 2*0.125^2 + 0.375^2) / 6 = 0.34375 / 6 = 0.0572917
  //   Elo = -400 log10(1/0.625 - 1) = -400 log10(0.6) = 88.7395
  //   margin = 1.959964 * sqrt(0.0572917 / 6) = 1.959964 * 0.0977170 = 0.191522
  //   Elo(0.625 - 0.191522 = 0.433478) = -46.4997, Elo(0.816522) = 259.3533
  //   error = (259.3533 + 46.4997) / 2 = 152.9265; draw ratio 5 / 12
  MatchSummary s = summarize(counts_of(SIX_PAIRS));
  EXPECT_EQ(s.pairs, 6u);
  EXPECT_EQ(s.games, 12u);
  EXPECT_DOUBLE_EQ(s.score, 0.625);
  EXPECT_NEAR(s.variance, 0.0572917, 1e-7);
  EXPECT_NEAR(s.elo, 88.7395, 1e-4);
  EXPECT_NEAR(s.elo_low, -46.4997, 1e-4);
  EXPECT_NEAR(s.elo_high, 259.3533, 1e-4);
  EXPECT_NEAR(s.elo_error, 152.9265, 1e-4);
  EXPECT_DOUBLE_EQ(s.draw_ratio, 5.0 / 12.0);
}

TEST(MatchStats, PairingRemovesTheOpeningBias) {
  // Every opening won by whoever has White: 50 pairs (2,0). The trinomial variance of the
  // games would be 0.25, the pentanomial one is 0: the pairs all score exactly 1/2.
  MatchSummary s = summarize(counts_of({{2, 0}}, 50));
  EXPECT_DOUBLE_EQ(s.score, 0.5);
  EXPECT_DOUBLE_EQ(s.variance, 0.0);
  EXPECT_DOUBLE_EQ(s.elo, 0.0);
  EXPECT_DOUBLE_EQ(s.elo_error, 0.0);
  EXPECT_DOUBLE_EQ(s.draw_ratio, 0.0);
}

TEST(MatchStats, EloConversions) {
  EXPECT_DOUBLE_EQ(elo_from_score(0.5), 0.0);
  // 0.75: -400 log10(1/3) = 190.8485
  EXPECT_NEAR(elo_from_score(0.75), 190.8485, 1e-4);
  EXPECT_NEAR(elo_from_score(0.25), -190.8485, 1e-4);
  for (double elo : {-300.0, -5.0, 0.0, 10.0, 400.0}) EXPECT_NEAR(elo_from_score(score_from_elo(elo)), elo, 1e-9);
  // 400 Elo is ten to one: 10 / 11.
  EXPECT_DOUBLE_EQ(score_from_elo(400), 10.0 / 11.0);
}

TEST(MatchStats, DegenerateCountsStayFinite) {
  // No pairs, only wins, only losses, only drawn pairs: -400 log10(1/0.9999 - 1) = 1599.9826.
  struct Case {
    MatchCounts counts;
    double score, elo;
  };
  const Case cases[] = {
      {MatchCounts{}, 0.5, 0.0},
      {counts_of({{2, 2}}, 7), 1.0, 1599.9826},
      {counts_of({{0, 0}}, 7), 0.0, -1599.9826},
      {counts_of({{1, 1}}, 7), 0.5, 0.0},
  };
  const SprtTest test{0, 5, 0.05, 0.05};
  for (const Case& c : cases) {
    MatchSummary s = summarize(c.counts);
    EXPECT_DOUBLE_EQ(s.score, c.score);
    EXPECT_NEAR(s.elo, c.elo, 1e-4);
    for (double v : {s.variance, s.elo_low, s.elo_high, s.elo_error, s.draw_ratio}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_DOUBLE_EQ(s.elo_error, 0.0);
    // Without spread the test learns nothing and goes on.
    SprtState state = sprt_state(c.counts, test);
    EXPECT_DOUBLE_EQ(state.llr, 0.0);
    EXPECT_EQ(state.verdict, SprtVerdict::Continue);
  }
}

TEST(Sprt, BoundsAndRatioAgainstHandComputation) {
  // elo0 0, elo1 10, alpha = beta = 0.05: bounds ln(0.05 / 0.95) = -2.944439 and +2.944439.
  // s0 = 0.5, s1 = 1 / (1 + 10^(-10/400)) = 0.5143872.
  // Six pairs above: LLR = n (s1 - s0)(2 mean - s0 - s1) / (2 variance)
  //   = 6 * 0.0143872 * (1.25 - 1.0143872) / (2 * 0.0572917) = 0.177503.
  // The same pairs 100 times: 17.7503. Mirrored (pairs 4 - k, mean 0.375), 100 times:
  //   600 * 0.0143872 * (0.75 - 1.0143872) / 0.1145833 = -19.9180.
  const SprtTest test{0, 10, 0.05, 0.05};
  struct Case {
    MatchCounts counts;
    double llr;
    SprtVerdict verdict;
  };
  const std::vector<std::pair<int, int>> mirrored = {{0, 1}, {1, 1}, {0, 2}, {0, 0}, {1, 0}, {2, 1}};
  const Case cases[] = {
      {counts_of(SIX_PAIRS), 0.177503, SprtVerdict::Continue},
      {counts_of(SIX_PAIRS, 100), 17.7503, SprtVerdict::AcceptH1},
      {counts_of(mirrored, 100), -19.9180, SprtVerdict::AcceptH0},
  };
  for (const Case& c : cases) {
    SprtState s = sprt_state(c.counts, test);
    EXPECT_NEAR(s.lower, -2.944439, 1e-6);
    EXPECT_NEAR(s.upper, 2.944439, 1e-6);
    EXPECT_NEAR(s.llr, c.llr, 1e-4);
    EXPECT_EQ(s.verdict, c.verdict) << sprt_verdict_text(s.verdict);
  }
}

TEST(Sprt, UnequalErrorsGiveUnequalBounds) {
  // alpha 0.05, beta 0.1: lower ln(0.1 / 0.95) = -2.251292, upper ln(0.9 / 0.05) = 2.890372.
  SprtState s = sprt_state(MatchCounts{}, {-3, 1, 0.05, 0.1});
  EXPECT_NEAR(s.lower, -2.251292, 1e-6);
  EXPECT_NEAR(s.upper, 2.890372, 1e-6);
}

TEST(Sprt, TestValidity) {
  EXPECT_TRUE(sprt_test_valid({0, 5, 0.05, 0.05}));
  EXPECT_FALSE(sprt_test_valid({5, 5, 0.05, 0.05}));
  EXPECT_FALSE(sprt_test_valid({0, 5, 0, 0.05}));
  EXPECT_FALSE(sprt_test_valid({0, 5, 0.5, 0.5}));
}

}  // namespace
