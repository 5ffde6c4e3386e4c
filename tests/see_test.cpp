/*
 * Checks the static exchange scores, the safety verdicts and the move values against hand-set
 * positions. Each case goes from text to a board and a move code through two small helpers, then
 * to the engine's functions, whose results must match exactly. Scores are from the mover's side,
 * so Black's gains are positive too.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/see.h"
#include "game/rule.h"
#include "test_engine.h"

namespace {

// A bad position is recorded as a failure with its FEN, but the board is still returned and the
// test goes on.
Board board_of(const std::string& fen) {
  Board b = parse_fen(fen, test_engine());
  EXPECT_TRUE(b.valid()) << fen;
  return b;
}

// The text must name two valid squares, as both lookups are dereferenced unchecked. No board is
// consulted, so legality is not tested here.
Move move_of(const char* text, int promotion = 0) {
  std::string t = text;
  return make_move_code(*square_from_text(t.substr(0, 2)), *square_from_text(t.substr(2, 2)), promotion);
}

TEST(See, Exchanges) {
  // The scores imply pawn 100, knight and bishop 400, rook 600 and queen 1200. The pinned bishop's
  // case is 0 - 600 + 400 = -200: it takes the rook on f6, and b2 recaptures through the vacated
  // e5.
  const struct {
    const char* what;
    const char* fen;
    const char* move;
    int promotion;
    int see;
    // Not simply see >= 0: the en passant and king capture rows score below zero yet count as
    // safe.
    bool safe;
  } cases[] = {
      {"pawn takes knight defended by a pawn", "4k3/8/4p3/3n4/4P3/8/8/4K3 w - -", "e4d5", 0, 300, true},
      {"queen takes pawn defended by a pawn", "4k3/8/4p3/3p4/8/8/8/3QK3 w - -", "d1d5", 0, -1100, false},
      {"the only defender is pinned off the line", "4k3/4b3/3r4/8/8/8/8/3RR2K w - -", "d1d6", 0, 600, true},
      {"the same defender unpinned recaptures", "4k3/4b3/3r4/8/8/8/8/3R3K w - -", "d1d6", 0, 0, true},
      {"a pinned bishop takes on its pin line", "7k/8/8/4b3/8/8/1B6/4KR2 w - -", "f1f6", 0, -200, false},
      {"the same bishop may not leave the line", "7k/8/8/4b3/8/8/1B6/3RK3 w - -", "d1d6", 0, 0, true},
      {"the rook behind the rook joins in", "3rk3/8/8/3p4/8/8/3R4/3RK3 w - -", "d2d5", 0, 100, true},
      {"a defender's rook behind it joins in", "3r3k/3r4/8/3p4/8/2N5/8/3R3K w - -", "c3d5", 0, -300, false},
      {"a bishop behind a recapturing pawn joins in", "6bk/8/4p3/3n4/8/2N5/8/3Q3K w - -", "c3d5", 0, 0, true},
      {"a push onto a square a pawn takes for free", "4k3/8/8/3p4/8/4P3/8/4K3 w - -", "e3e4", 0, -100, false},
      {"en passant gains nothing for the pawn it takes", "8/4k3/8/3pP3/8/8/8/4K3 w - d6", "e5d6", 0, -100, true},
      {"a queen promotion the rook takes back", "r6k/4P3/8/8/8/8/8/4K3 w - -", "e7e8", 0, -200, false},
      {"field 5 is the same queen", "r6k/4P3/8/8/8/8/8/4K3 w - -", "e7e8", 5, -200, false},
      {"a knight promotion the rook takes back", "r6k/4P3/8/8/8/8/8/4K3 w - -", "e7e8", 2, -200, false},
      {"an undefended queen promotion", "7k/4P3/8/8/8/8/8/4K3 w - -", "e7e8", 0, 1000, true},
      {"a king capture into a defended square", "4k3/8/8/8/8/3p4/4p3/4K3 w - -", "e1e2", 0, -3500, true},
      {"black's view: knight takes a defended rook", "4k3/8/8/4n3/8/3R4/2P5/4K3 b - -", "e5d3", 0, 200, true},
  };
  for (const auto& c : cases) {
    Board b = board_of(c.fen);
    Move m = move_of(c.move, c.promotion);
    EXPECT_EQ(see(b, m), c.see) << c.what;
    EXPECT_EQ(is_safe(b, m), c.safe) << c.what;
  }
}

TEST(See, MoveValues) {
  // White: Ke1, Rh1 (may castle), Pe7, Nc3, Pe5; Black: Ka8, Nd8, Rb5, Pd5 just pushed.
  Board b = board_of("k2n4/4P3/8/1r1pP3/8/2N5/8/4K2R w H d6");
  // Captures score the victim plus 150, quiet moves 50, and a queen promotion adds 1000: e7d8 is
  // 400 + 150 + 1000 = 1550. Unlike in see, en passant does count its pawn, 100 + 150.
  const struct {
    const char* move;
    int promotion;
    int value;
  } cases[] = {
      {"c3e4", 0, 50},    // quiet
      {"e1h1", 0, 50},    // castling: the king takes its own rook, no capture
      {"c3b5", 0, 750},   // takes a rook
      {"e5d6", 0, 250},   // en passant counts a pawn
      {"e7e8", 0, 1050},  // quiet promotion, field 0 is a queen
      {"e7e8", 2, 250},   // knight promotion
      {"e7d8", 0, 1550},  // promotion taking a knight
  };
  for (const auto& c : cases) EXPECT_EQ(move_value(b, move_of(c.move, c.promotion)), c.value) << c.move;
  // The king's target square holds its own rook, which must not make castling look like a losing
  // exchange.
  EXPECT_TRUE(is_safe(b, move_of("e1h1")));
  EXPECT_TRUE(is_safe(b, move_of("c3b5")));
}

TEST(SeeDeathTest, EmptyFromSquareIsFatal) {
  Board b = board_of("4k3/8/8/8/8/8/8/4K3 w - -");
  // The statement runs in a child process, so the abort does not end the test run.
  EXPECT_DEATH(see(b, move_of("d4d5")), "assertion failed: ");
}

}  // namespace
