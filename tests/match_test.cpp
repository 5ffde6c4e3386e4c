#include <gtest/gtest.h>

#include <memory>

#include "engine/eval/initial.h"
#include "play/match.h"

namespace {

MatchConfig small_match(const Weights& w) {
  MatchConfig config;
  config.a.weights = &w;
  config.b.weights = &w;
  config.limit.kind = LimitKind::Nodes;
  config.limit.nodes = 400;
  // Quick verdicts keep the games short, also under the sanitizers.
  config.adjudication = {true, true, 400, 2, 20, 3, 16};
  config.games = 8;
  config.concurrency = 2;
  // Small tables, so that replacement decisions (which read the table's age) matter.
  config.a.tt_bits = 12;
  config.b.tt_bits = 12;
  config.openings = {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -",
                     "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -",
                     "rnbqkb1r/pppppppp/5n2/8/3P4/8/PPP1PPPP/RNBQKBNR w KQkq -"};
  return config;
}

TEST(Match, FixedNodesGiveTheSameMatchWhateverTheThreadsDo) {
  auto weights = initial_weights();
  std::atomic<bool> stop{false};
  MatchCounts first;
  // With two workers each plays two pairs, in an order the scheduler picks.
  for (unsigned concurrency : {2u, 1u}) {
    MatchConfig config = small_match(*weights);
    config.concurrency = concurrency;
    MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(game_count(r.final.counts), 8u);
    if (concurrency == 2) {
      first = r.final.counts;
      continue;
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.final.counts.pairs[i], first.pairs[i]) << i;
    EXPECT_EQ(r.final.counts.wins, first.wins);
    EXPECT_EQ(r.final.counts.draws, first.draws);
  }
}

TEST(Match, ASequentialTestStopsAtItsBound) {
  auto weights = initial_weights();
  // B values its men at half their worth: it loses more games than it wins, though not
  // every game, so the pairs spread.
  auto weaker = initial_weights();
  for (Unit& m : weaker->material) m = m * 0.5f;
  std::atomic<bool> stop{false};
  MatchConfig config = small_match(*weights);
  config.b.weights = weaker.get();
  config.games = 400;
  config.concurrency = 1;
  // Bounds of about ±0.1, reached after a few pairs that differ.
  config.sprt = SprtTest{-400, 400, 0.45, 0.45};
  MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.final.sprt);
  EXPECT_NE(r.final.sprt->verdict, SprtVerdict::Continue);
  EXPECT_LT(pair_count(r.final.counts), 200u);
}

TEST(Match, OpeningOrderIsAShuffleFixedByTheSeed) {
  std::vector<std::size_t> a = opening_order(50, 7), b = opening_order(50, 7), c = opening_order(50, 8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  std::sort(a.begin(), a.end());
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(a[i], i);
}

}  // namespace
