/*
 * Tests how the search recognises repetitions and scores draws, without running a search. A
 * fixture builds a searcher on a chosen root, and the tests then plant keys or play moves on its
 * board and call the helpers directly. The repetition tests cover both a hand-made key history and
 * real knight moves on either side of the root. The draw score lives in the shared engine, so its
 * test saves and restores it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "engine/search.h"
#include "test_engine.h"

namespace {

// Holds what a Searcher needs. Each part is built from the one declared before it, and members are
// destroyed in reverse order, so the searcher goes first and the table last; keep the declarations
// in this order.
struct SearchFixture {
  std::unique_ptr<Tt> tt = Tt::create(12);
  std::unique_ptr<SearchShared> shared;
  std::unique_ptr<Searcher> searcher;

  explicit SearchFixture(const Board& root) {
    shared = std::make_unique<SearchShared>(root, *tt, SearchLimits{});
    searcher = std::make_unique<Searcher>(*shared, 0);
  }
};

Board start_board() {
  Board b = parse_fen(START_FEN, test_engine());
  EXPECT_TRUE(b.valid());
  return b;
}

// Plays move words as the position command does: legal moves only, history trimmed.
void play(Board& b, std::initializer_list<const char*> words, bool trim) {
  for (const char* w : words) {
    std::optional<Move> m = move_from_text(b, w);
    ASSERT_TRUE(m) << w;
    make_move(b, *m);
    // Trimming happens after each move, as in a game line; the tree moves below are played without
    // it.
    if (trim) trim_history(b);
  }
}

TEST(Repetition, WindowOverTheKeyHistory) {
  // The current key is planted `back` plies back in a history of `length` keys.
  const struct {
    uint16_t reversible;
    int back;  // 0: not planted
    int length;
    bool repeated;
  } cases[] = {
      {4, 4, 4, true},     {3, 4, 4, false},  // a window under four plies holds no repetition
      {5, 4, 6, true},     {6, 6, 6, true},   {5, 6, 6, false},  // beyond the window
      {8, 5, 8, false},    {8, 2, 8, false},  {8, 3, 8, false},  // odd or too near
      {100, 8, 8, true},   {100, 0, 7, false},                   // the history is shorter than the window
  };
  for (const auto& c : cases) {
    Board b = start_board();
    uint64_t key = b.position_key();
    // The last key pushed lies one ply back, so the key `back` plies back has index length - back:
    // with length 6 and back 4 it goes in at i = 2. The fillers differ from one another, and a
    // back of 0 matches no index.
    for (int i = 0; i < c.length; ++i) b.push_history(c.length - i == c.back ? key : 0x1234567 + i);
    b.reversible_plies = c.reversible;
    SearchFixture f(b);
    EXPECT_EQ(is_repetition(*f.searcher), c.repeated)
        << "reversible " << c.reversible << " back " << c.back << " length " << c.length;
  }
}

TEST(Repetition, KnightsOutAndBackAcrossTheRoot) {
  // Inside the tree.
  Board root = start_board();
  // After three plies Black's knight still stands on f6. The fourth brings back the root position,
  // whose key then lies four plies back.
  SearchFixture inside(root);
  play(inside.searcher->board, {"g1f3", "g8f6", "f3g1"}, false);
  EXPECT_FALSE(is_repetition(*inside.searcher));
  play(inside.searcher->board, {"f6g8"}, false);
  EXPECT_TRUE(is_repetition(*inside.searcher));

  // Half the round trip played before the root.
  Board game = start_board();
  // The start position is now two plies before the root. It is found after two tree moves only if
  // the searcher's board took over the game's history.
  play(game, {"g1f3", "g8f6"}, true);
  SearchFixture across(game);
  play(across.searcher->board, {"f3g1", "f6g8"}, false);
  EXPECT_TRUE(is_repetition(*across.searcher));
}

TEST(DrawValue, GeneratorStep) {
  uint64_t state = 1;
  // The states fit a xorshift by 12 right, 25 left and 27 right: from 1 the left shift sets bit
  // 25, giving 0x2000001, and the other two add nothing. The returned number is not the state
  // itself, so both are pinned.
  EXPECT_EQ(next_random(state), 0x47e4ce4b896cdd1dULL);
  EXPECT_EQ(state, 0x2000001u);
  EXPECT_EQ(next_random(state), 0xabcfa6a8e079651dULL);
  EXPECT_EQ(state, 0x4004000802801ULL);
}

TEST(DrawValue, RangesFromTheRootSidesView) {
  Engine& engine = mutable_test_engine();
  const int16_t saved = engine.draw_score;
  const struct {
    int16_t draw_score;
    bool root_side_to_move;
    int low, high;
  } cases[] = {{0, true, -3, 3}, {0, false, -3, 3}, {50, true, 47, 53}, {50, false, -53, -47}};
  // The draw score is spread by -3 to 3 and its sign follows the side to move: 50 gives 47 to 53
  // for the root side and -53 to -47 for the other.
  for (const auto& c : cases) {
    engine.draw_score = c.draw_score;
    SearchFixture f(start_board());
    Searcher& s = *f.searcher;
    // A fixed seed makes the 2000 draws the same on each run, so seeing all seven values is not
    // left to luck.
    s.random_state = 0x9E3779B97F4A7C15ULL;
    // Turns the searcher's own board after the fixture was built with White at the root, so the
    // node now belongs to the opponent.
    if (!c.root_side_to_move) s.board.side_to_move = Black;
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) seen.insert(draw_value(s));
    EXPECT_EQ(*seen.begin(), c.low) << c.draw_score << " " << c.root_side_to_move;
    EXPECT_EQ(*seen.rbegin(), c.high) << c.draw_score << " " << c.root_side_to_move;
    EXPECT_EQ(seen.size(), 7u);
  }
  engine.draw_score = saved;
}

}  // namespace
