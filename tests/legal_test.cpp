#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "game/attack.h"
#include "game/legal.h"
#include "game/rule.h"
#include "test_engine.h"
#include "test_squares.h"

namespace {

Board fen(std::string_view text) { return parse_fen(text, test_engine()); }

std::string words(const Board& b, std::span<const Move> moves) {
  std::string text;
  for (Move m : moves) {
    if (!text.empty()) text += ' ';
    text += move_to_text(b, m);
  }
  return text;
}

// A move stack per test, on the heap (it is 16 KiB).
struct Generated {
  std::unique_ptr<MoveList> list = std::make_unique<MoveList>();
  std::string text(const Board& b) const { return words(b, list->current()); }
};

TEST(Legal, StartPositionOrder) {
  Board b = fen(START_FEN);
  Generated g;
  gen_captures(*g.list, b);
  EXPECT_EQ(g.list->size, 0);
  gen_quiets(*g.list, b);
  EXPECT_EQ(g.text(b),
            "b1a3 b1c3 g1f3 g1h3 a2a3 b2b3 c2c3 d2d3 e2e3 f2f3 g2g3 h2h3 "
            "a2a4 b2b4 c2c4 d2d4 e2e4 f2f4 g2g4 h2h4");
  EXPECT_EQ(legal_moves(b).size(), 20u);
  EXPECT_EQ(legal_moves(fen("8/8/8/8/8/8/8/K6k w - -")).size(), 3u);
}

TEST(Legal, QueenMovesInTheBishopPassThenTheRookPass) {
  Board b = fen("k7/8/8/8/3Q4/8/8/7K w - -");
  Generated g;
  gen_piece_moves(*g.list, b, ~b.occupied());
  EXPECT_EQ(g.text(b),
            "d4a1 d4a7 d4b2 d4b6 d4c3 d4c5 d4e3 d4e5 d4f2 d4f6 d4g1 d4g7 d4h8 "
            "d4a4 d4b4 d4c4 d4d1 d4d2 d4d3 d4d5 d4d6 d4d7 d4d8 d4e4 d4f4 d4g4 d4h4 "
            "h1g1 h1g2 h1h2");
}

TEST(Legal, CapturesByKindThenPawnsByDirection) {
  // Knight, bishop, rook, queen and king captures, then pawns towards the lower file
  // (all pawns) before pawns towards the higher file; en passant and promotion included.
  Board b = fen("1n2k3/P7/8/3pPp2/2Q1P1p1/1p3B1N/P7/R3K3 w - f6");
  ASSERT_TRUE(b.has_ep);
  Generated g;
  gen_captures(*g.list, b);
  EXPECT_EQ(g.text(b), "f3g4 c4b3 c4d5 e4d5 a2b3 a7b8q e4f5 e5f6");
}

TEST(Legal, PawnPromotionsAreGeneratedOnceWithFieldZero) {
  Board b = fen("1r2k3/P7/8/8/8/8/8/4K3 w - -");
  Generated g;
  gen_captures(*g.list, b);
  ASSERT_EQ(g.list->size, 1);
  EXPECT_EQ(g.list->moves[0], make_move_code(sq("a7"), sq("b8")));
  gen_quiets(*g.list, b);
  EXPECT_EQ(std::count(g.list->moves, g.list->moves + g.list->size, make_move_code(sq("a7"), sq("a8"))), 1);
}

TEST(Legal, CastlingComesFirstInTheQuiets) {
  Board b = fen("4k3/8/8/8/8/8/8/R3K2R w AH -");
  Generated g;
  gen_captures(*g.list, b);
  gen_quiets(*g.list, b);
  ASSERT_GE(g.list->size, 2);
  EXPECT_EQ(words(b, g.list->current().first(2)), "e1c1 e1g1");
}

TEST(Legal, EvasionsInDoubleCheckAreKingMovesOnly) {
  Board b = fen("1k2r3/8/8/8/8/3n4/3P1P2/R3K2R w KQ -");
  CheckInfo info = check_info(b);
  ASSERT_EQ(popcount(info.checkers), 2);
  Generated g;
  gen_evasion_captures(*g.list, b, info.checkers);
  EXPECT_EQ(g.text(b), "");
  gen_evasion_quiets(*g.list, b, info.checkers);
  EXPECT_EQ(g.text(b), "e1d1 e1e2 e1f1");
}

TEST(Legal, EvasionsOfASingleCheck) {
  // Rook check along the e-file: captures of the checker, the king's captures, then the
  // king's steps and the blocks (pieces before pawn pushes).
  Board check = fen("4r2k/8/8/2N5/8/8/2P2PB1/3QK3 w - -");
  CheckInfo info = check_info(check);
  ASSERT_EQ(info.checkers, squares({"e8"}));
  Generated g;
  gen_evasion_captures(*g.list, check, info.checkers);
  EXPECT_EQ(g.text(check), "");
  gen_evasion_quiets(*g.list, check, info.checkers);
  EXPECT_EQ(g.text(check), "e1d2 e1e2 e1f1 c5e4 c5e6 g2e4 d1e2");

  // A pawn check answered by en passant and by the king taking a neighbour.
  Board ep = fen("8/8/8/2k5/3Pp3/8/8/4K3 b - d3");
  CheckInfo p = check_info(ep);
  Generated h;
  gen_evasion_captures(*h.list, ep, p.checkers);
  EXPECT_EQ(h.text(ep), "e4d3 c5d4");
}

TEST(Legal, MovesToAndCapturesOf) {
  Board b = fen("4k3/8/8/2p1p3/3Pp3/2N2N2/8/3QK3 w - -");
  Generated g;
  g.list->cut();
  gen_captures_of(*g.list, b, b.sides[White], sq("e4"));
  EXPECT_EQ(g.text(b), "c3e4");
  g.list->cut();
  gen_captures_of(*g.list, b, b.sides[White], sq("e5"));
  EXPECT_EQ(g.text(b), "d4e5 f3e5");
  g.list->cut();
  gen_moves_to(*g.list, b, b.sides[White], squares({"d2", "e2"}));
  EXPECT_EQ(g.text(b), "c3e2 f3d2 d1d2 d1e2 e1d2 e1e2");
}

TEST(Legal, QuietChecks) {
  // Knight, bishop, rook and queen checks to empty squares that no enemy pawn covers;
  // no pawn, king, discovered or castling checks.
  Board b = fen("4k3/5p2/8/8/8/8/1B6/R2QK1NR w K -");
  Generated g;
  g.list->cut();
  gen_quiet_checks(*g.list, b);
  std::string text = g.text(b);
  EXPECT_EQ(text, "a1a8 h1h8 d1a4 d1d7 d1d8 d1e2");
  for (Move m : g.list->current()) EXPECT_TRUE(gives_check(b, m)) << move_to_text(b, m);
}

TEST(Legal, LegalMovesHonourPinsAndTheEnPassantRankPin) {
  Board pinned = fen("4r2k/8/8/8/8/8/4R3/4K3 w - -");
  EXPECT_EQ(words(pinned, legal_moves(pinned)), "e1d1 e1d2 e1f1 e1f2 e2e3 e2e4 e2e5 e2e6 e2e7 e2e8");

  Board ep = fen("8/8/8/K2pP2r/8/8/8/7k w - d6");
  std::vector<Move> moves = legal_moves(ep);
  EXPECT_EQ(std::count(moves.begin(), moves.end(), make_move_code(sq("e5"), sq("d6"))), 0);
  EXPECT_EQ(std::count(moves.begin(), moves.end(), make_move_code(sq("e5"), sq("e6"))), 1);

  // A pawn pinned on a diagonal may take its pinner, a pawn pinned on the file may push.
  Board diagonal = fen("7k/8/8/8/8/2b5/3P4/4K3 w - -");
  EXPECT_EQ(words(diagonal, legal_moves(diagonal)), "e1d1 e1e2 e1f1 e1f2 d2c3");
  Board file = fen("3r3k/8/8/8/8/8/3P4/3K4 w - -");
  EXPECT_EQ(words(file, legal_moves(file)), "d1c1 d1c2 d1e1 d1e2 d2d3 d2d4");
}

// has_legal_move runs in the middle of a node: the node's moves must survive it.
TEST(Legal, HasLegalMoveKeepsTheNodesMoves) {
  const struct {
    const char* fen;
    bool has_move;
  } cases[] = {
      {"k7/2Q5/1K6/8/8/8/8/8 b - -", false},        // stalemate
      {"k7/1Q6/1K6/8/8/8/8/8 b - -", false},        // mate
      {"k7/1Q6/8/8/8/8/8/K7 b - -", true},          // only the king takes the checker
      {"k7/1b1N4/1K6/8/8/8/8/7Q b - -", true},      // only the pinned bishop moves
      {"7k/8/6Q1/8/8/p7/P7/K7 b - -", false},       // stalemate with a blocked pawn
      {"7k/5Q2/8/8/8/1p6/8/K7 b - -", true},        // only a quiet pawn push
  };
  Generated g;
  g.list->start = 3;
  for (Move m : {Move{7}, Move{8}, Move{9}, Move{10}}) g.list->push(m);
  for (const auto& c : cases) {
    Board b = fen(c.fen);
    ASSERT_TRUE(b.valid()) << c.fen;
    EXPECT_EQ(has_legal_move(*g.list, b, check_info(b)), c.has_move) << c.fen;
    EXPECT_EQ(g.list->start, 3);
    ASSERT_EQ(g.list->size, 4);
    EXPECT_EQ(g.list->moves[3], 10);
  }
}

// The staged generators filtered by is_legal must give exactly legal_moves, in every
// position met on random games from a few rich starting points.
TEST(Legal, StagedGenerationAgreesWithLegalMoves) {
  const char* starts[] = {
      START_FEN.data(),
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq -",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ -",
      "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf -",
      "1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb -",
  };
  std::mt19937 random(2024);
  auto list = std::make_unique<MoveList>();
  int positions = 0;
  for (const char* start : starts) {
    for (int game = 0; game < 30; ++game) {
      Board b = fen(start);
      ASSERT_TRUE(b.valid()) << start;
      for (int ply = 0; ply < 120; ++ply) {
        CheckInfo info = check_info(b);
        list->start = 0;
        gen_all(*list, b, info);
        std::vector<Move> staged;
        for (Move m : list->current()) {
          EXPECT_TRUE(is_pseudo_legal(b, m, info.targets, info.pawn_targets)) << move_to_text(b, m);
          if (is_legal(b, m, info.blockers, info.king_square)) staged.push_back(m);
        }
        std::vector<Move> legal = legal_moves(b);
        std::sort(staged.begin(), staged.end());
        std::sort(legal.begin(), legal.end());
        ASSERT_EQ(words(b, staged), words(b, legal)) << "position " << positions;
        ASSERT_EQ(has_legal_move(*list, b, info), !legal.empty()) << "position " << positions;
        ASSERT_TRUE(std::adjacent_find(legal.begin(), legal.end()) == legal.end());
        ++positions;
        if (legal.empty()) break;
        make_move(b, legal[random() % legal.size()]);
      }
    }
  }
  EXPECT_GT(positions, 10000);
}

}  // namespace
