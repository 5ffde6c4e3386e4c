/*
 * Checks the parts around the search one at a time: how the aspiration window widens, how a
 * Searcher is set up, when a thread stops deepening, and whether the bench command repeats its
 * node count. The thread tests build a ThreadFixture and hand its SearchShared to one or more
 * Searchers; those that read histories or root moves call start_searcher first. The bench test
 * instead runs the engine binary as a subprocess through the shell.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/search_thread.h"
#include "engine/time.h"
#include "test_engine.h"

TEST(Aspiration, DeltasWidenThenOpen) {
  // Previous score 30: the low edge runs 15, 0, -30, -90, -210, then the window opens.
  int delta = 15;
  std::vector<int> lows = {30 - delta};
  for (int i = 0; i < 5; ++i) {
    // The delta doubles from 15 up to 240, and the next step jumps to 20000, so the last low edge
    // is 30 - 20000 = -19970.
    delta = widen_delta(delta, 10);
    lows.push_back(30 - delta);
  }
  EXPECT_EQ(lows, (std::vector<int>{15, 0, -30, -90, -210, -19970}));
  EXPECT_EQ(widen_delta(15, 9001), 20000);  // a mate score opens the window at once
  EXPECT_EQ(widen_delta(15, -9000), 30);
}

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

// Cuts from the last "bench: " up to " nodes", so "bench: 123 nodes" gives "bench: 123". If "
// nodes" is absent, the length comes out huge and substr stops at the end of the output.
std::string signature(const std::string& output) {
  std::size_t at = output.rfind("bench: ");
  if (at == std::string::npos) return "";
  std::size_t end = output.find(" nodes", at);
  return output.substr(at, end - at);
}

}  // namespace

TEST(Bench, SignatureRepeats) {
  std::string command = std::string("cd ") + ORVANE_SOURCE_DIR + " && " + ORVANE_DEV_BINARY + " bench 6 2>/dev/null";
  std::string first = signature(run(command));
  // Two failed runs would both give an empty signature and compare equal, so emptiness is ruled
  // out first.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, signature(run(command)));
}

namespace {

struct ThreadFixture {
  // Declared before shared, so it is destroyed after the SearchShared built on it.
  std::unique_ptr<Tt> tt = Tt::create(12);
  std::unique_ptr<SearchShared> shared;

  ThreadFixture(const std::string& fen, uint8_t threads) {
    SearchLimits limits;
    limits.threads = threads;
    shared = std::make_unique<SearchShared>(parse_fen(fen, test_engine()), *tt, limits);
  }
};

}  // namespace

TEST(SearchThread, HistoriesRandomisedOnlyWithSeveralThreads) {
  ThreadFixture one(std::string(START_FEN), 1);
  auto a = std::make_unique<Searcher>(*one.shared, 0);
  start_searcher(*a);
  for (Side side : {White, Black})
    for (bool check : {false, true})
      for (int i = 0; i < 512; ++i) ASSERT_EQ(a->history.main_row(side, check)[i], HISTORY_NEUTRAL);
  EXPECT_EQ(a->root_moves.size(), 20u);

  ThreadFixture two(std::string(START_FEN), 2);
  auto b = std::make_unique<Searcher>(*two.shared, 0);
  auto c = std::make_unique<Searcher>(*two.shared, 1);
  start_searcher(*b);
  start_searcher(*c);
  // One differing entry is enough, since two random draws may coincide.
  bool differ = false;
  for (Side side : {White, Black})
    for (bool check : {false, true})
      for (int i = 0; i < 512; ++i) {
        uint16_t entry = b->history.main_row(side, check)[i];
        ASSERT_GE(entry, 8092);
        ASSERT_LE(entry, 8292);
        differ |= entry != c->history.main_row(side, check)[i];
      }
  EXPECT_TRUE(differ);
  EXPECT_EQ(b->history.cont1_row(White, 0)[0], HISTORY_NEUTRAL);
}

TEST(SearchThread, RootPromotionsAreFourMoves) {
  ThreadFixture f("7k/1P6/8/8/8/8/8/K7 w - -", 1);
  auto s = std::make_unique<Searcher>(*f.shared, 0);
  start_searcher(*s);
  std::vector<std::string> texts;
  for (Move m : s->root_moves) texts.push_back(move_to_text(s->board, m));
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "b7b8q"), 1);
  auto at = std::find(texts.begin(), texts.end(), "b7b8q");
  ASSERT_LE(at + 4, texts.end());
  EXPECT_EQ(std::vector<std::string>(at, at + 4), (std::vector<std::string>{"b7b8q", "b7b8r", "b7b8n", "b7b8b"}));
}

TEST(IterationTimeCheck, PhaseSetsTheShareOfTheLimit) {
  // Soft 1 s: with full material the thread stops deepening after 0.5 s, with king and
  // pawns only after 0.9 s.
  struct Case {
    const char* fen;
    float elapsed;
    bool stop;
  };
  const Case cases[] = {
      {START_FEN.data(), 0.45f, false}, {START_FEN.data(), 0.55f, true},
      {"4k3/pppp4/8/8/8/8/PPPP4/4K3 w - -", 0.85f, false}, {"4k3/pppp4/8/8/8/8/PPPP4/4K3 w - -", 0.95f, true},
  };
  for (const Case& c : cases) {
    ThreadFixture f(c.fen, 1);
    f.shared->clock_budget = ClockBudget{1.0f, 2.0f};
    // Moving the start back stands in for elapsed time without sleeping. Each case lies 0.05 s
    // from its threshold, which leaves the cases below it room for setup time.
    f.shared->start = std::chrono::steady_clock::now() -
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(c.elapsed));
    auto s = std::make_unique<Searcher>(*f.shared, 0);
    EXPECT_EQ(iteration_time_check(*s), c.stop) << c.fen << " " << c.elapsed;
  }
}
