#include <gtest/gtest.h>

#include "game/attack.h"
#include "game/rule.h"
#include "test_engine.h"
#include "test_squares.h"

namespace {

Board fen(std::string_view text) { return parse_fen(text, test_engine()); }

Move mv(const char* from, const char* to) { return make_move_code(sq(from), sq(to)); }

bool pseudo_legal_and_legal(const Board& b, Move m) {
  CheckInfo info = check_info(b);
  return is_pseudo_legal(b, m, info.targets, info.pawn_targets) && is_legal(b, m, info.blockers, info.king_square);
}

TEST(Attack, StartPositionHasNoChecksOrPins) {
  Board b = fen(START_FEN);
  CheckInfo info = check_info(b);
  EXPECT_FALSE(info.in_check());
  EXPECT_EQ(info.targets, ~b.sides[White]);
  EXPECT_EQ(info.pawn_targets, info.targets);
  EXPECT_EQ(info.blockers, 0u);
  EXPECT_EQ(info.king_square, sq("e1"));
}

TEST(Attack, PinnedMenStayOnTheLine) {
  Board bishop = fen("4r2k/8/8/8/8/8/4B3/4K3 w - -");
  CheckInfo info = check_info(bishop);
  EXPECT_EQ(info.blockers, squares({"e2"}));
  for (const char* to : {"d3", "f3", "d1", "f1", "h5"}) EXPECT_FALSE(pseudo_legal_and_legal(bishop, mv("e2", to))) << to;

  Board rook = fen("4r2k/8/8/8/8/8/4R3/4K3 w - -");
  for (const char* to : {"e3", "e5", "e7", "e8"}) EXPECT_TRUE(pseudo_legal_and_legal(rook, mv("e2", to))) << to;
  for (const char* to : {"d2", "a2", "h2"}) EXPECT_FALSE(pseudo_legal_and_legal(rook, mv("e2", to))) << to;

  // An enemy man alone on the line is a blocker too (it would uncover a check).
  Board enemy_screen = fen("k3r3/8/8/8/4n3/8/8/4K3 w - -");
  EXPECT_EQ(check_info(enemy_screen).blockers, squares({"e4"}));
  // Two men on the line pin neither.
  Board two = fen("4r2k/8/8/8/8/4N3/4B3/4K3 w - -");
  EXPECT_EQ(check_info(two).blockers, 0u);
}

TEST(Attack, DoubleCheckLeavesOnlyKingMoves) {
  Board b = fen("k3r3/8/8/8/8/3n4/8/4K2R w K -");
  CheckInfo info = check_info(b);
  EXPECT_EQ(info.checkers, squares({"e8", "d3"}));
  EXPECT_EQ(info.targets, 0u);
  EXPECT_FALSE(pseudo_legal_and_legal(b, mv("h1", "h8")));
  EXPECT_FALSE(pseudo_legal_and_legal(b, mv("e1", "h1")));  // no castling out of check
  EXPECT_TRUE(pseudo_legal_and_legal(b, mv("e1", "f1")));
  EXPECT_FALSE(pseudo_legal_and_legal(b, mv("e1", "e2")));

  // A knight and a pawn at once (only a FEN gives that): taking one leaves the other.
  Board two_men = fen("4kn2/2NP4/8/8/8/8/8/4K3 b - -");
  EXPECT_EQ(check_info(two_men).checkers, squares({"c7", "d7"}));
  EXPECT_EQ(check_info(two_men).targets, 0u);
  EXPECT_FALSE(pseudo_legal_and_legal(two_men, mv("f8", "d7")));
  EXPECT_TRUE(pseudo_legal_and_legal(two_men, mv("e8", "d8")));
}

TEST(Attack, SingleCheckTargets) {
  Board slider = fen("k3r3/8/8/8/8/8/7R/4K3 w - -");
  CheckInfo info = check_info(slider);
  EXPECT_EQ(info.checkers, squares({"e8"}));
  EXPECT_EQ(info.targets, squares({"e2", "e3", "e4", "e5", "e6", "e7", "e8"}));
  EXPECT_EQ(info.pawn_targets, info.targets);
  EXPECT_TRUE(pseudo_legal_and_legal(slider, mv("h2", "e2")));
  EXPECT_FALSE(pseudo_legal_and_legal(slider, mv("h2", "h3")));

  // A pawn that just advanced two squares and gives check may be taken en passant.
  Board pawn = fen("8/8/8/2k5/3Pp3/8/8/4K3 b - d3");
  CheckInfo p = check_info(pawn);
  EXPECT_EQ(p.checkers, squares({"d4"}));
  EXPECT_EQ(p.targets, squares({"d4"}));
  EXPECT_EQ(p.pawn_targets, squares({"d4", "d3"}));
  EXPECT_TRUE(pseudo_legal_and_legal(pawn, mv("e4", "d3")));

  // A FEN may give an en-passant square while another pawn checks: taking en passant
  // leaves that check standing (here it is mate).
  Board other_pawn = fen("7k/5PP1/6K1/8/3pP3/8/8/8 b - e3");
  ASSERT_TRUE(other_pawn.has_ep);
  CheckInfo o = check_info(other_pawn);
  EXPECT_EQ(o.checkers, squares({"g7"}));
  EXPECT_EQ(o.pawn_targets, o.targets);
  EXPECT_FALSE(pseudo_legal_and_legal(other_pawn, mv("d4", "e3")));
}

TEST(Attack, EnPassantRankPin) {
  Board b = fen("8/8/8/K2pP2r/8/8/8/7k w - d6");
  ASSERT_TRUE(b.has_ep);
  EXPECT_FALSE(pseudo_legal_and_legal(b, mv("e5", "d6")));
  // With another man on the rank the capture is fine.
  Board screened = fen("8/8/8/KB1pP2r/8/8/8/7k w - d6");
  EXPECT_TRUE(pseudo_legal_and_legal(screened, mv("e5", "d6")));
}

TEST(Attack, IsAttacked) {
  Board b = fen("4k3/8/8/8/3p4/8/1N6/R3K3 w - -");
  Bitboard occ = b.occupied();
  EXPECT_TRUE(is_attacked(b, squares({"c3"}), Black, occ));   // the d4 pawn
  EXPECT_TRUE(is_attacked(b, squares({"e3"}), Black, occ));
  EXPECT_FALSE(is_attacked(b, squares({"d3"}), Black, occ));
  EXPECT_TRUE(is_attacked(b, squares({"a8"}), White, occ));
  EXPECT_TRUE(is_attacked(b, squares({"d1", "h8"}), White, occ));  // any of the set
  EXPECT_FALSE(is_attacked(b, squares({"c5", "h8"}), White, occ));
  EXPECT_TRUE(is_attacked(b, squares({"d3"}), White, occ));         // knight b2
  // The occupancy alone decides what blocks.
  EXPECT_FALSE(is_attacked(b, squares({"a8"}), White, occ | squares({"a5"})));
  EXPECT_TRUE(is_attacked(b, squares({"h1"}), White, occ & ~squares({"e1"})));
}

struct CastleCase {
  const char* fen;
  const char* king;
  const char* rook;
  bool allowed;
};

TEST(Attack, CanCastle) {
  const CastleCase cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1", "h1", true},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1", "a1", true},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "e8", "a8", true},
      {"r3k2r/8/8/8/8/8/8/RN2K2R w KQkq -", "e1", "a1", false},   // b1 occupied
      {"r3k2r/8/8/8/8/8/8/R3KB1R w KQkq -", "e1", "h1", false},   // f1 occupied
      {"4k3/8/8/8/8/8/5r2/R3K2R w KQ -", "e1", "h1", false},      // f1 attacked
      {"4k3/8/8/8/8/8/1r6/R3K2R w KQ -", "e1", "a1", true},       // only b1 attacked
      {"4k3/8/8/8/8/8/3r4/R3K2R w KQ -", "e1", "a1", false},      // d1 attacked
      {"4k3/8/8/8/8/8/6n1/R3K2R w KQ -", "e1", "h1", false},      // the king is in check
      // Chess960: an enemy rook behind the castling rook attacks the king's path.
      {"4k3/8/8/8/8/8/8/rR2K3 w B -", "e1", "b1", false},
      {"r3k3/8/8/8/8/8/8/1R2K3 w B -", "e1", "b1", true},
      // King b1, rook a1: the king's path is c1, the rook's b1..d1 (free but for the king).
      {"4k3/8/8/8/8/8/8/RK6 w A -", "b1", "a1", true},
      {"4k3/8/8/8/8/8/8/RK1N4 w A -", "b1", "a1", false},
      {"4k3/8/8/8/8/8/2r5/RK6 w A -", "b1", "a1", false},
      {"4k3/8/8/8/8/8/3r4/RK6 w A -", "b1", "a1", true},          // d1 is only the rook's
      // King already on its target, rook beside it.
      {"4k3/8/8/8/8/8/8/6KR w H -", "g1", "h1", true},
      {"4k3/8/8/8/8/8/5r2/6KR w H -", "g1", "h1", true},          // f1 is only the rook's
      {"4k3/8/8/8/8/8/8/5RKR w H -", "g1", "h1", false},          // f1 taken by the other rook
  };
  for (const CastleCase& c : cases) {
    Board b = fen(c.fen);
    ASSERT_TRUE(b.valid()) << c.fen;
    EXPECT_EQ(can_castle(b, sq(c.king), sq(c.rook)), c.allowed) << c.fen;
  }
}

TEST(Attack, PseudoLegality) {
  Board b = fen("r3k2r/1P6/8/3pP3/8/8/8/R3K1NR w KQkq d6");
  CheckInfo info = check_info(b);
  auto pseudo = [&](const char* from, const char* to) {
    return is_pseudo_legal(b, mv(from, to), info.targets, info.pawn_targets);
  };
  EXPECT_TRUE(pseudo("e5", "d6"));   // en passant
  EXPECT_TRUE(pseudo("e5", "e6"));
  EXPECT_FALSE(pseudo("e5", "e7"));
  EXPECT_FALSE(pseudo("e5", "f6"));  // no capture there
  EXPECT_TRUE(pseudo("b7", "a8"));
  EXPECT_TRUE(pseudo("b7", "b8"));
  EXPECT_TRUE(pseudo("a1", "a8"));
  EXPECT_FALSE(pseudo("a1", "e1"));  // own man
  EXPECT_TRUE(pseudo("h1", "h3"));
  EXPECT_FALSE(pseudo("h1", "f1"));  // through the knight
  EXPECT_TRUE(pseudo("g1", "e2"));
  EXPECT_TRUE(pseudo("e1", "a1"));   // castling
  EXPECT_FALSE(pseudo("e1", "h1"));  // g1 occupied
  EXPECT_FALSE(pseudo("a8", "a7"));  // not the side to move
  EXPECT_FALSE(pseudo("c3", "c4"));  // empty square
  EXPECT_FALSE(pseudo("e1", "e3"));  // not a king step
}

TEST(Attack, KingStepsAvoidAttackedSquares) {
  // In check from e8: e1 lies behind the king on the checking line.
  Board b = fen("4r2k/8/8/8/8/8/4K3/8 w - -");
  EXPECT_EQ(safe_king_squares(b, White), squares({"d1", "f1", "d2", "f2", "d3", "f3"}));
  EXPECT_FALSE(pseudo_legal_and_legal(b, mv("e2", "e1")));
  // A defended man cannot be taken by the king.
  Board defended = fen("7k/8/8/8/8/3p4/4p3/4K3 w - -");
  EXPECT_FALSE(has(safe_king_squares(defended, White), sq("e2")));
  EXPECT_FALSE(pseudo_legal_and_legal(defended, mv("e1", "e2")));
  Board loose = fen("7k/8/8/8/8/8/4p3/4K3 w - -");
  EXPECT_TRUE(has(safe_king_squares(loose, White), sq("e2")));
  EXPECT_TRUE(pseudo_legal_and_legal(loose, mv("e1", "e2")));
  // Enemy king and pawns.
  Board kings = fen("8/8/8/8/8/4k3/8/4K3 w - -");
  EXPECT_EQ(safe_king_squares(kings, White), squares({"d1", "f1"}));
}

TEST(Attack, QuickHasMove) {
  // An unpinned knight counts even when all its squares are taken by own men.
  Board knight = fen("k7/8/8/8/8/1PP5/PPPP4/NK6 w - -");
  EXPECT_TRUE(quick_has_move(knight, check_info(knight)));
  // Stalemate: nothing is shown.
  Board stalemate = fen("k7/2Q5/1K6/8/8/8/8/8 b - -");
  EXPECT_FALSE(quick_has_move(stalemate, check_info(stalemate)));
  // A pawn with a free square ahead.
  Board pawn = fen("7k/5Q2/8/8/8/p7/8/K7 b - -");
  EXPECT_TRUE(quick_has_move(pawn, check_info(pawn)));
  // A pinned bishop is not counted, though it could really move along the pin.
  Board pinned = fen("k7/1b1N4/1K6/8/8/8/8/7Q b - -");
  EXPECT_FALSE(quick_has_move(pinned, check_info(pinned)));
}

TEST(AttackDeathTest, QuickHasMoveInCheckIsAFault) {
  Board b = fen("4r2k/8/8/8/8/8/8/4K3 w - -");
  EXPECT_DEATH(quick_has_move(b, check_info(b)), "assertion failed: !self.in_check\\(\\)");
}

}  // namespace
