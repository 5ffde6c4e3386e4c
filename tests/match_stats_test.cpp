#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "match_text.h"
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
  EXPECT_EQ(game_count(c), 12u);
  EXPECT_EQ(pair_count(c), 6u);
}

TEST(MatchStats, SummaryAgainstHandComputation) {
  // Pair scores k/4 with counts {0, 1, 2, 2, 1}, n = 6:
  //   mean = (0.25*1 + 0.5*2 + 0.75*2 + 1*1) / 6 = 3.75 / 6 = 0.625 (= (5 + 5/2) / 12)
  //   variance = (0.375^2 + 2*0.125^2 + 2*0.125^2 + 0.375^2) / 6 = 0.34375 / 6 = 0.0572917
  //   Elo = -400 log10(1/0.625 - 1) = -400 log10(0.6) = 88.7395
  //   margin = 1.959964 * sqrt(0.0572917 / 6) = 1.959964 * 0.0977170 = 0.191522
  //   Elo(0.625 - 0.191522 = 0.433478) = -46.4997, Elo(0.816522) = 259.3533
  //   error = (259.3533 + 46.4997) / 2 = 152.9265; draw ratio 5 / 12
  //   normalised Elo = 800 / ln 10 * 0.125 / sqrt(2 * 0.0572917) = 128.2991,
  //     error 800 / ln 10 * 1.959964 / sqrt(12) = 196.5766
  //   LOS = Phi(0.125 / 0.0977170) = Phi(1.279204) = 0.899587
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
  EXPECT_NEAR(s.normalized_elo, 128.2991, 1e-4);
  EXPECT_NEAR(s.normalized_elo_error, 196.5766, 1e-4);
  EXPECT_NEAR(s.los, 0.899587, 1e-6);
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
  // Without spread the likelihood of superiority is certain by the side of 1/2.
  struct Case {
    MatchCounts counts;
    double score, elo, los, llr;
  };
  // The ratios of elo0 0, elo1 10, the empty cells counted as 1e-3 pairs: seven pairs
  // alike are no evidence that reaches a bound, one way or the other.
  const Case cases[] = {
      {MatchCounts{}, 0.5, 0.0, 0.5, 0.0},
      {counts_of({{2, 2}}, 7), 1.0, 1599.9826, 1.0, 0.198520},
      {counts_of({{0, 0}}, 7), 0.0, -1599.9826, 0.0, -0.204318},
      {counts_of({{1, 1}}, 7), 0.5, 0.0, 0.5, -0.198450},
  };
  const SprtTest test{0, 10, 0.05, 0.05};
  for (const Case& c : cases) {
    MatchSummary s = summarize(c.counts);
    EXPECT_DOUBLE_EQ(s.score, c.score);
    EXPECT_NEAR(s.elo, c.elo, 1e-4);
    for (double v : {s.variance, s.elo_low, s.elo_high, s.elo_error, s.draw_ratio}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_DOUBLE_EQ(s.elo_error, 0.0);
    EXPECT_DOUBLE_EQ(s.normalized_elo, 0.0);
    EXPECT_DOUBLE_EQ(s.normalized_elo_error, 0.0);
    EXPECT_DOUBLE_EQ(s.los, c.los);
    SprtState state = sprt_state(c.counts, test);
    EXPECT_NEAR(state.llr, c.llr, 1e-5);
    EXPECT_EQ(state.verdict, SprtVerdict::Continue);
  }
}

MatchCounts pentanomial(uint64_t n0, uint64_t n1, uint64_t n2, uint64_t n3, uint64_t n4) {
  MatchCounts c;
  const uint64_t cells[] = {n0, n1, n2, n3, n4};
  for (int k = 0; k < 5; ++k) c.pairs[k] = cells[k];
  return c;
}

TEST(Sprt, TheGeneralisedRatioOfTheGates) {
  // Pairs from 0 to 2 points, H0 Elo 0, H1 Elo 10, logistic, alpha = beta = 0.05: bounds
  // ln(0.05 / 0.95) = -2.944439 and +2.944439. The gates of generations 3, 6 and 7 stopped
  // at these pairs under the normal model's ratio (2.977, 2.951, 2.968); the generalised
  // ratio lies below the bound there and the tests go on. No cell of these is empty.
  struct Case {
    MatchCounts counts;
    double llr;
    SprtVerdict verdict;
  };
  const Case cases[] = {
      {pentanomial(2, 19, 71, 45, 11), 2.923, SprtVerdict::Continue},
      {pentanomial(4, 40, 108, 71, 10), 2.917, SprtVerdict::Continue},
      {pentanomial(13, 74, 244, 122, 12), 2.907, SprtVerdict::Continue},
      {pentanomial(8, 97, 282, 98, 15), 0.064, SprtVerdict::Continue},
      {pentanomial(9, 86, 197, 77, 4), -2.979, SprtVerdict::AcceptH0},
      {pentanomial(6, 62, 157, 95, 12), 2.968, SprtVerdict::AcceptH1},
  };
  const SprtTest test{0, 10, 0.05, 0.05};
  for (const Case& c : cases) {
    SprtState s = sprt_state(c.counts, test);
    EXPECT_NEAR(s.lower, -2.944439, 1e-6);
    EXPECT_NEAR(s.upper, 2.944439, 1e-6);
    EXPECT_NEAR(s.llr, c.llr, 0.002) << c.counts.pairs[0] << " " << c.counts.pairs[1] << " " << c.counts.pairs[2];
    EXPECT_EQ(s.verdict, c.verdict) << sprt_verdict_text(s.verdict);
  }
}

TEST(Sprt, EmptyCellsCountAsAThousandthOfAPair) {
  // Pairs 0, 20, 57, 35, 0: the shares are taken from 1e-3, 20, 57, 35, 1e-3 and the sum
  // is scaled by the 112 pairs played: 1.390262. (Scaled by the 112.002 of the shares it
  // would be 1.390287; without the empty cells' weight, 1.390514.) The weight matters
  // where a cell at the end is empty: a distribution whose mean lies beyond every pair
  // score seen has no root to find without it.
  EXPECT_NEAR(sprt_llr(pentanomial(0, 20, 57, 35, 0), {0, 10, 0.05, 0.05}), 1.390262, 5e-6);
}

TEST(Sprt, AResultAboveElo1DoesNotStopEarly) {
  // The generation-2 match: pairs 1, 20, 57, 35, 5 (mean 0.548729, Elo +34) with elo0 0,
  // elo1 20. The first-order ratio gave 2.953, the normal model's 2.853; the generalised
  // ratio is 2.888, below the bound 2.944, and the test goes on.
  SprtState s = sprt_state(pentanomial(1, 20, 57, 35, 5), {0, 20, 0.05, 0.05});
  EXPECT_NEAR(s.llr, 2.887912, 1e-5);
  EXPECT_EQ(s.verdict, SprtVerdict::Continue);
}

TEST(Sprt, NormalisedBoundsTakeTheScoreFromTheSpread) {
  // Pairs 6, 62, 157, 95, 12 (the shares' variance v = 0.0419617): nElo 5 is the score
  // 1/2 + 5 ln 10 / 800 sqrt(2 v) = 0.504169, nElo 0 the score 1/2.
  const MatchCounts c = pentanomial(6, 62, 157, 95, 12);
  const SprtTest test{0, 5, 0.05, 0.05, SprtModel::Normalized};
  EXPECT_DOUBLE_EQ(sprt_hypothesis_score(c, test, 0), 0.5);
  EXPECT_NEAR(sprt_hypothesis_score(c, test, 5), 0.5041691, 1e-7);
  EXPECT_NEAR(sprt_llr(c, test), 1.018137, 1e-5);
  EXPECT_NEAR(sprt_llr(c, {0, 10, 0.05, 0.05, SprtModel::Normalized}), 1.908434, 1e-5);
  EXPECT_NEAR(sprt_llr(pentanomial(2, 19, 71, 45, 11), {-5, 5, 0.05, 0.05, SprtModel::Normalized}), 1.856687, 1e-5);
  EXPECT_EQ(sprt_test_text(test), "elo0=0,elo1=5,alpha=0.05,beta=0.05,model=normalized");
  EXPECT_EQ(sprt_test_text({-1.5, 2, 0.1, 0.05}), "elo0=-1.5,elo1=2,alpha=0.1,beta=0.05");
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

TEST(TimeUse, CountsHowLateTheMovesStoppedByTheirBudgetWere) {
  // (seconds, hard budget, clock before the move). Only the moves that took their whole
  // budget count as stopped by it.
  const double moves[][3] = {
      {0.050, 0.080, 9.0},      // early: not at its budget
      {0.100035, 0.1, 0.11},    // 0.035 ms past
      {0.1, 0.1, 0.11},         // exactly at it
      {0.105155, 0.1, 0.11},    // 5.155 ms past
      {0.091255, 0.09, 0.0905}, // 1.255 ms past, 0.755 ms past the flag
      {0.3, 0.1, 0.5},          // 200 ms past: the last bin
  };
  TimeUse use;
  for (const auto& m : moves) add_move_time(use, m[0], m[1], m[2]);
  EXPECT_EQ(use.moves, 6u);
  EXPECT_EQ(use.at_budget, 5u);
  EXPECT_NEAR(use.least_left, -0.000755, 1e-9);
  ASSERT_EQ(use.latest.size(), 5u);
  const double latest[] = {0.2, 0.005155, 0.001255, 0.000035, 0.0};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(use.latest[i], latest[i], 1e-9) << i;
  // The latest five moves are known exactly: the 2nd of 5 is 0.035 ms past, the 5th
  // 200 ms, beyond the bins' 100 ms.
  EXPECT_NEAR(past_budget_quantile(use, 0.4), 0.000035, 1e-12);
  EXPECT_NEAR(past_budget_quantile(use, 1.0), 0.2, 1e-12);
  // Below them, quantiles read to the upper edge of their 0.01 ms bin.
  for (int i = 0; i < 5; ++i) add_move_time(use, 0.10001, 0.1, 1.0);     // 0.01 ms past
  for (int i = 0; i < 10; ++i) add_move_time(use, 0.1003005, 0.1, 1.0);  // 0.3005 ms past
  // 20 moves now: 0, 0.01 five times, 0.035, 0.3005 ten times (8th to 17th), 1.255, 5.155,
  // 200. The 14th is a 0.3005 one outside the latest five: the edge of its bin, 0.31 ms.
  EXPECT_NEAR(past_budget_quantile(use, 0.7), 0.00031, 1e-9);
  EXPECT_NEAR(past_budget_quantile(use, 0.8), 0.0003005, 1e-12);  // the 16th: among the latest
  EXPECT_DOUBLE_EQ(past_budget_quantile(TimeUse{}, 0.999), 0.0);
}

// The result line shows an error bar only where the pairs give one: one pair, or pairs
// all of one score, say why there is none instead of "+- 0.0".
TEST(MatchText, TooFewPairsForAnIntervalSaySo) {
  const struct {
    std::vector<std::pair<int, int>> pairs;
    const char* line;
    const char* progress;
  } cases[] = {
      {{}, "Elo +0.0, no interval from 0 pairs (it needs 2 pairs or more)", "Elo +0.0 (no interval yet)"},
      {{{2, 2}}, "Elo +1600.0, no interval from 1 pair (it needs 2 pairs or more)", "Elo +1600.0 (no interval yet)"},
      {{{1, 1}, {2, 0}, {0, 2}}, "Elo +0.0, no interval: all 3 pairs scored alike", "Elo +0.0 (no interval yet)"},
      {{{2, 2}, {1, 1}}, "Elo +190.8 +- 833.9 (95%, pentanomial)  nElo +245.7 +- 340.5",
       "Elo +190.8 +- 833.9  nElo +245.7"},
  };
  for (const auto& c : cases) {
    const MatchSummary s = summarize(counts_of(c.pairs));
    EXPECT_EQ(elo_text(s, false), c.line);
    EXPECT_EQ(elo_text(s, true), c.progress);
  }
}

}  // namespace
