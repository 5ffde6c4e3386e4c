/*
 * Pins the text a search reports and the rules that weigh one result against another. The text
 * tests compare whole info and bestmove lines, including which fields vanish when there is nothing
 * to show. The rule tests run small hand-built results through replaces_best, which picks the
 * result to keep, and raised_factor, which grows a factor when the score falls. No search is run,
 * so depths, bounds and scores are free choices.
 */
#include <gtest/gtest.h>

#include "engine/report.h"
#include "engine/score.h"
#include "test_engine.h"
#include "test_squares.h"

namespace {

// Sets the four fields the rules are tested on and leaves the rest, such as the pv, at their
// defaults.
RootResult result(Move move, Score score, Bound bound, uint8_t depth) {
  RootResult r;
  r.best_move = move;
  r.score = score;
  r.bound = bound;
  r.depth = depth;
  return r;
}

// Two different moves that are compared for equality but not played, so the squares carry no
// meaning.
constexpr Move A = make_move_code(12, 13);
constexpr Move B = make_move_code(52, 53);

}  // namespace

TEST(ScoreText, CentipawnsAndMates) {
  EXPECT_EQ(score_text(35), " score cp 35");
  EXPECT_EQ(score_text(-120), " score cp -120");
  EXPECT_EQ(score_text(9000), " score cp 9000");
  // Mate scores count down from 10000 by plies, and plies round up to moves: 9999 is one ply and
  // 9998 two, both mate in 1, while 9996 is four plies and mate in 2. The sign tells who mates,
  // and 9000 is still centipawns.
  EXPECT_EQ(score_text(9999), " score mate +1");
  EXPECT_EQ(score_text(9998), " score mate +1");
  EXPECT_EQ(score_text(9996), " score mate +2");
  EXPECT_EQ(score_text(-9998), " score mate -1");
}

TEST(InfoLine, Pieces) {
  const Board root = parse_fen(START_FEN, test_engine());
  RootResult r = result(make_move_code(sq("e2"), sq("e4")), 35, Bound::Exact, 7);
  r.pv = {make_move_code(sq("e2"), sq("e4")), make_move_code(sq("g7"), sq("g5"))};
  // Time is kept in seconds and printed in milliseconds, so 0.4 becomes 400.
  SearchStats stats{500.0f, 200, 0.4f, 7, 12};
  EXPECT_EQ(info_line(r, stats, root), "info depth 7 seldepth 12 score cp 35 nodes 200 time 400 nps 500 pv e2e4 g7g5");

  r.bound = Bound::Lower;
  r.pv.clear();
  // With no speed, a seldepth of 0 and an empty pv those fields are left out, while nodes and time
  // stay; half a millisecond prints as 0.
  stats = {std::nullopt, 10, 0.0005f, 7, 0};
  EXPECT_EQ(info_line(r, stats, root), "info depth 7 score cp 35 lowerbound nodes 10 time 0");
  r.bound = Bound::Upper;
  EXPECT_EQ(info_line(r, stats, root), "info depth 7 score cp 35 upperbound nodes 10 time 0");
}

TEST(InfoLine, ClosingLineAndBestMove) {
  const Board root = parse_fen(START_FEN, test_engine());
  // No time has passed, so there is no nps field and no division by zero to print.
  EXPECT_EQ(closing_line(0, 0, 0, 0.0f), "info depth 0 nodes 0 time 0");
  // 3000 nodes in 1.5 seconds make 2000 per second.
  EXPECT_EQ(closing_line(9, 14, 3000, 1.5f), "info depth 9 seldepth 14 nodes 3000 time 1500 nps 2000");
  // Without a move the line carries UCI's null move 0000, since a GUI waits for a bestmove in any
  // case.
  EXPECT_EQ(bestmove_line(root, std::nullopt), "bestmove 0000");
  EXPECT_EQ(bestmove_line(root, make_move_code(sq("g1"), sq("f3"))), "bestmove g1f3");
  EXPECT_EQ(float_text(2.5f), "2");  // halves to even
  EXPECT_EQ(float_text(3.5f), "4");
}

TEST(ReplacesBest, AcceptanceRule) {
  RootResult empty;
  struct Case {
    RootResult best, next;
    uint8_t threads;
    bool replaces;
  };
  // In the rows with four threads and a best move at 50, another move gets in with 60 but not with
  // 40, 30 or 10. A lower score replaces it when it is exact and for the same move, since it then
  // corrects what was known about that move.
  const Case cases[] = {
      {empty, result(A, -500, Bound::Upper, 1), 4, true},                          // deeper than nothing
      {result(A, 50, Bound::Exact, 5), result(B, 10, Bound::Upper, 5), 1, true},   // one thread: always
      {result(A, 50, Bound::Exact, 5), result(B, 10, Bound::Upper, 4), 4, false},  // shallower, fails low
      {result(A, 50, Bound::Exact, 5), result(B, 60, Bound::Exact, 5), 4, true},   // better score
      {result(A, 50, Bound::Exact, 5), result(B, 60, Bound::Lower, 5), 4, true},
      {result(A, 50, Bound::Lower, 5), result(B, 40, Bound::Exact, 5), 4, false},  // exact but lower, other move
      {result(A, 50, Bound::Lower, 5), result(A, 40, Bound::Exact, 5), 4, true},   // exact, same move
      {result(A, 50, Bound::Upper, 5), result(A, 30, Bound::Exact, 5), 4, true},   // same move confirms the drop
      {result(A, 50, Bound::Upper, 5), result(B, 30, Bound::Upper, 5), 4, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(replaces_best(c.best, c.next, c.threads), c.replaces)
        << c.next.score << " " << int(c.next.bound) << " vs " << c.best.score << " " << int(c.best.bound);
}

TEST(RaisedFactor, ScoreDrops) {
  RootResult none;
  // The previous score of 20 is what the drops below are measured from: 0 is a drop of 20 and
  // raises the factor, 6 is a drop of 14 and does not.
  RootResult prev = result(A, 20, Bound::Exact, 5);
  // With no previous result an ordinary exact score raises the factor by a fifth; a score near
  // mate or a lower bound leaves it alone.
  EXPECT_FLOAT_EQ(raised_factor(1.0f, result(A, 30, Bound::Exact, 1), none), 1.2f);     // no previous
  EXPECT_FLOAT_EQ(raised_factor(1.0f, result(A, 9987, Bound::Exact, 1), none), 1.0f);
  EXPECT_FLOAT_EQ(raised_factor(1.0f, result(A, 30, Bound::Lower, 1), none), 1.0f);
  EXPECT_FLOAT_EQ(raised_factor(1.0f, result(A, 0, Bound::Upper, 6), prev), 1.2f);      // drop of 20
  EXPECT_FLOAT_EQ(raised_factor(1.0f, result(A, 6, Bound::Exact, 6), prev), 1.0f);      // drop of 14
  // The factor is lifted to 1.0 before it is multiplied by 1.2, so 0.6 gives 1.2 and not 0.72.
  EXPECT_FLOAT_EQ(raised_factor(0.6f, result(A, 0, Bound::Upper, 6), prev), 1.2f);      // from at least 1.0
  // 1.9 times 1.2 would be 2.28, which is cut to 2.0.
  EXPECT_FLOAT_EQ(raised_factor(1.9f, result(A, 0, Bound::Upper, 6), prev), 2.0f);      // at most 2.0
  EXPECT_FLOAT_EQ(raised_factor(2.0f, result(A, 0, Bound::Upper, 6), prev), 2.0f);
}
