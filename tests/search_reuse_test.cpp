#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/eval/unit.h"
#include "engine/search_entry.h"
#include "engine/search_thread.h"
#include "engine/setup.h"
#include "util/random.h"
#include "util/thread.h"

namespace {

// Reading a table gives rows that cannot be written: every write goes through a marking
// accessor, so a reset cannot miss it.
static_assert(std::is_same_v<decltype(std::declval<const HistoryTables&>().main_row(White, false)), const uint16_t*>);
static_assert(std::is_same_v<decltype(std::declval<HistoryTables&>().cont1_row(White, 0)), const uint16_t*>);
static_assert(std::is_same_v<decltype(std::declval<HistoryTables&>().cont2_row(White, 0)), const uint16_t*>);

// The first entry of `a` that differs from `b`, as text; empty when the tables are equal.
std::string first_difference(const HistoryTables& a, const HistoryTables& b) {
  for (Side side : {White, Black}) {
    for (bool check : {false, true})
      for (int i = 0; i < 512; ++i)
        if (a.main_row(side, check)[i] != b.main_row(side, check)[i])
          return "main " + std::to_string(side) + " " + std::to_string(check) + " " + std::to_string(i);
    for (uint16_t prev = 0; prev < 512; ++prev)
      for (int i = 0; i < 512; ++i) {
        if (a.cont1_row(side, prev)[i] != b.cont1_row(side, prev)[i])
          return "cont1 " + std::to_string(side) + " " + std::to_string(prev) + " " + std::to_string(i);
        if (a.cont2_row(side, prev)[i] != b.cont2_row(side, prev)[i])
          return "cont2 " + std::to_string(side) + " " + std::to_string(prev) + " " + std::to_string(i);
      }
  }
  return "";
}

TEST(HistoryReset, WrittenRowsComeBackNeutral) {
  const auto neutral = std::make_unique<HistoryTables>();
  auto h = std::make_unique<HistoryTables>();
  EXPECT_EQ(first_difference(*h, *neutral), "");
  Random random(7);
  // Several rounds, so that a reset also clears its marks: a row written in one round
  // only must be neutral after the next reset too.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 300; ++i) {
      const Side side = random.below(2) ? White : Black;
      const bool check = random.below(2) != 0;
      const auto prev1 = static_cast<uint16_t>(random.below(512));
      const auto prev2 = static_cast<uint16_t>(random.below(512));
      const auto index = static_cast<uint16_t>(random.below(512));
      const int weight = history_weight(static_cast<int>(1 + random.below(60)));
      if (random.below(2))
        history_bonus(*h, side, check, prev1, prev2, index, weight);
      else
        history_malus(*h, side, check, prev1, prev2, index, weight);
    }
    // The edges of the tables, through the write accessors.
    h->write_cont1_row(Black, 511)[511] = 1;
    h->write_cont2_row(White, 0)[0] = 2;
    h->write_main_row(Black, true)[511] = 3;
    ASSERT_NE(first_difference(*h, *neutral), "");
    reset_history(*h);
    EXPECT_EQ(first_difference(*h, *neutral), "") << "round " << round;
  }
  // Only the main tables written.
  h->write_main_row(White, false)[0] = 0;
  reset_history(*h);
  EXPECT_EQ(first_difference(*h, *neutral), "");
}

// A key whose cache index is `index` and whose check value is `check`.
uint64_t cache_key(uint32_t index, uint32_t check) { return (uint64_t{index} << 48) | (uint64_t{check} << 16); }

TEST(EvalCacheClear, EveryEntryAsInAFreshCache) {
  ASSERT_EQ(EvalCache::index_of(cache_key(EvalCache::MASK, 5)), EvalCache::MASK);
  ASSERT_EQ(EvalCache::check_of(cache_key(3, 0xFFFFFFFF)), 0xFFFFFFFFu);
  EvalCache cache;
  Random random(11);
  std::vector<uint64_t> stored = {cache_key(0, 1), cache_key(EvalCache::MASK, 2), cache_key(7, 3), cache_key(8, 4)};
  for (int i = 0; i < 2000; ++i)
    stored.push_back(cache_key(static_cast<uint32_t>(random.below(EvalCache::MASK + 1)),
                               static_cast<uint32_t>(1 + random.below(1000))));
  for (int round = 0; round < 2; ++round) {
    for (uint64_t key : stored) cache.store(key, -77);
    EXPECT_EQ(cache.probe(stored[0]), -77);
    cache.clear();
    // A fresh cache holds check value 0 and score 0 in every entry: the probe of check
    // value 0 answers 0 everywhere, and nothing stored is left.
    for (uint32_t index = 0; index <= EvalCache::MASK; ++index)
      ASSERT_EQ(cache.probe(cache_key(index, 0)), Score{0}) << "round " << round << " index " << index;
    for (uint64_t key : stored) ASSERT_EQ(cache.probe(key), std::nullopt);
  }
}

const Engine& weighted_engine() {
  static const Engine* engine = load_engine(std::string(ORVANE_SOURCE_DIR) + "/eval").release();
  return *engine;
}

// The same weights without their piece-square tables: other scores for the same
// positions, as the two players of a match have, so a cache entry left from the other
// engine's search would change a result.
const Engine& other_engine() {
  static const Engine* engine = [] {
    auto* weights = new Weights(*weighted_engine().weights);
    for (auto& table : weights->pst)
      for (Unit& unit : table) unit = Unit{};
    return make_engine(weights).release();
  }();
  return *engine;
}

struct Found {
  std::optional<Move> best_move;
  Score score;
  uint64_t nodes;
  uint8_t depth;
  bool operator==(const Found&) const = default;
};

struct Case {
  const char* fen;
  std::optional<uint64_t> nodes;
  std::optional<uint8_t> depth;
  bool other = false;  // on other_engine's weights
};

// A one-thread search with a table of its own, so that only the thread's state is shared.
Found search(const Case& c) {
  SearchLimits limits;
  limits.node_limit = c.nodes;
  limits.depth = c.depth;
  auto tt = Tt::create(16);
  const Engine& engine = c.other ? other_engine() : weighted_engine();
  SearchOutcome o = run_search(limits, parse_fen(c.fen, engine), *tt, 0.0f, false);
  return {o.best_move, o.score, o.nodes, o.depth};
}

TEST(SearchReuse, SearchesInARowOnOneThreadMatchFreshThreads) {
  const std::vector<Case> cases = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 3000, {}},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5000, {}},
      {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", {}, 9},
      {"r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R w KQ - 0 8", 4000, {}},
      {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", {}, 6},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 3000, {}, true},
      {"r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R w KQ - 0 8", 4000, {}, true},
  };
  // Each case on a thread of the system's stack size: the search gets a thread, and its
  // buffers, of its own.
  std::vector<Found> fresh;
  for (const Case& c : cases) {
    Thread t = spawn_thread([&] {
      EXPECT_EQ(thread_stack_bytes(), 0u);
      fresh.push_back(search(c));
    });
    t.join();
  }
  for (const Found& f : fresh) EXPECT_GT(f.nodes, 1000u);
  EXPECT_NE(fresh[5], fresh[0]);  // the other weights search differently
  EXPECT_NE(fresh[6], fresh[3]);

  // All cases, twice over in two orders (each engine's search of a position also right
  // after the other's), on one thread with a search-sized stack: every
  // search runs there and reuses the buffers the one before it wrote.
  std::vector<std::size_t> order = {0, 5, 1, 2, 3, 6, 4, 4, 2, 0, 5, 3, 6, 1, 1};
  std::vector<Found> reused;
  Thread t = spawn_thread(
      [&] {
        EXPECT_EQ(thread_stack_bytes(), SEARCH_STACK_BYTES);
        for (std::size_t i : order) reused.push_back(search(cases[i]));
      },
      SEARCH_STACK_BYTES);
  t.join();
  ASSERT_EQ(reused.size(), order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Found& want = fresh[order[k]];
    const Found& got = reused[k];
    EXPECT_EQ(got, want) << "search " << k << " (" << cases[order[k]].fen << "): nodes " << got.nodes << " against "
                         << want.nodes << ", score " << got.score << " against " << want.score;
  }
}

}  // namespace
