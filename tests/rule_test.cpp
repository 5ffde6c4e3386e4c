/*
 * Tests the rules of the game at board level: reading and writing squares and moves, making and
 * unmaking them, castling in both notations, and the check test. Most tests build a board from a
 * FEN, make a move and compare the result with a copy taken before or with values recomputed
 * independently. Making a move changes the placement, the hash, the key history and the undo
 * record together, so the round trips check them side by side. Castling is coded as the king
 * moving to its own rook's square. How such moves are written depends on a setting of the shared
 * engine, which StandardCastling puts back after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/attack.h"
#include "game/legal.h"
#include "game/rule.h"
#include "test_engine.h"
#include "test_squares.h"

namespace {

// Does not check validity, unlike its namesake in other tests; a test that depends on it asserts
// valid() itself.
Board fen(std::string_view text) { return parse_fen(text, test_engine()); }

// The promotion argument is the piece plus one, and 0 means no field. A pawn that reaches the last
// rank without a field becomes a queen.
Move mv(const char* from, const char* to, int promotion = 0) { return make_move_code(sq(from), sq(to), promotion); }

// Reads a word and checks it as the position command does; nullopt for anything refused.
std::optional<Move> legal_word(const Board& b, std::string_view word) {
  // The text is read first, which tells apart words that are no move at all; a well-formed word
  // can still be refused below.
  std::optional<Move> m = move_from_text(b, word);
  if (!m) return std::nullopt;
  // The targets, blockers and king square used below belong to this position, so they are computed
  // afresh for each word.
  CheckInfo info = check_info(b);
  // The || stops at the first refusal, so is_legal is asked only about moves that already passed
  // the pseudo-legal test.
  if (!is_pseudo_legal(b, *m, info.targets, info.pawn_targets) || !is_legal(b, *m, info.blockers, info.king_square))
    return std::nullopt;
  return m;
}

// Plays words that must all be legal.
void play(Board& b, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    std::optional<Move> m = legal_word(b, w);
    ASSERT_TRUE(m) << w;
    make_move(b, *m);
  }
}

// The position part of a Board, everything but the history.
bool same_position(const Board& a, const Board& b) {
  // The en passant and last capture squares count only while their flags are set: with the flag
  // off, a leftover square does not make two boards differ. The history is left out, so callers
  // compare its size themselves.
  return std::memcmp(a.squares, b.squares, sizeof a.squares) == 0 &&
         std::memcmp(a.pieces, b.pieces, sizeof a.pieces) == 0 &&
         std::memcmp(a.sides, b.sides, sizeof a.sides) == 0 && a.hash == b.hash &&
         a.castle_rooks == b.castle_rooks && a.reversible_plies == b.reversible_plies && a.has_ep == b.has_ep &&
         (!a.has_ep || a.ep_square == b.ep_square) && a.last_capture == b.last_capture &&
         (!a.last_capture || a.last_capture_square == b.last_capture_square) && a.side_to_move == b.side_to_move;
}

// Reruns the placement through the FEN reader to recompute the hash from scratch.
uint64_t fresh_hash(const Board& b) {
  // XORs one key for each occupied square, chosen by side, piece and square. Side to move,
  // castling rights and en passant take no part, so this matches b.hash and not position_key().
  uint64_t h = 0;
  for (int s = 0; s < 64; ++s)
    if (b.squares[s].side != NoSide) h ^= b.tables().piece_keys[b.squares[s].side][b.squares[s].piece][s];
  return h;
}

class StandardCastling : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a test that switched the notation off can't leave it off
  // for the others.
  void TearDown() override { mutable_test_engine().standard_castling = true; }
  void set(bool standard) { mutable_test_engine().standard_castling = standard; }
};

TEST(Rule, SquareText) {
  EXPECT_EQ(square_to_text(0), "a1");
  // Squares are numbered file by file: file times 8 plus rank, both from 0. For e4 that is 4 * 8 +
  // 3 = 35, and a2 is 1, not 8. Tables and shifts that assume rank by rank order would be wrong
  // here.
  EXPECT_EQ(square_to_text(35), "e4");
  EXPECT_EQ(square_to_text(63), "h8");
  EXPECT_EQ(square_from_text("e4"), Square{35});
  EXPECT_EQ(square_from_text("h8"), Square{63});
  for (const char* bad : {"", "e", "e44", "E4", "i1", "a0", "a9"}) EXPECT_EQ(square_from_text(bad), std::nullopt) << bad;
}

TEST(Rule, DoublePushRecordsEnPassantOnlyWhenAPawnCanTake) {
  Board b = fen(START_FEN);
  play(b, {"e2e4"});
  // No black pawn stands on d4 or f4, so the double push leaves no en passant square. The key is
  // therefore that of the same position read with "-", and two positions with equal moves
  // available compare as repetitions.
  EXPECT_FALSE(b.has_ep);
  EXPECT_EQ(b.position_key(), fen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b AHah -").position_key());

  // Now a white pawn is on e5 when f7f5 passes it, so f6 is recorded.
  play(b, {"d7d5", "e4e5", "f7f5"});
  ASSERT_TRUE(b.has_ep);
  EXPECT_EQ(b.ep_square, sq("f6"));
  // Copied before the move, since make_move works in place.
  Board before = b;
  UndoInfo undo = make_move(b, mv("e5", "f6"));
  EXPECT_TRUE(b.square_is_empty(sq("f5")));
  EXPECT_EQ(b.square(sq("f6")), (std::pair{Pawn, White}));
  EXPECT_EQ(undo.captured, Pawn);
  // The two squares differ for en passant: undo keeps f5, where the pawn was taken and must be put
  // back, while the board's last capture square is f6, where the capturing pawn landed.
  EXPECT_EQ(undo.capture_square, sq("f5"));
  EXPECT_TRUE(b.last_capture);
  EXPECT_EQ(b.last_capture_square, sq("f6"));
  // Both a capture and a pawn move end the reversible run, so the count starts again from 0.
  EXPECT_EQ(b.reversible_plies, 0);
  unmake_move(b, mv("e5", "f6"), undo);
  EXPECT_TRUE(same_position(b, before));
  EXPECT_EQ(b.history.size(), before.history.size());
}

TEST(Rule, MakeAppendsThePreviousKeyAndUnmakeRemovesIt) {
  Board b = fen(START_FEN);
  // Read before the move, because this is the key the move must append.
  uint64_t start_key = b.position_key();
  UndoInfo undo = make_move(b, mv("g1", "f3"));
  ASSERT_EQ(b.history.size(), 1u);
  EXPECT_EQ(b.history[0], start_key);
  EXPECT_EQ(b.reversible_plies, 1);
  unmake_move(b, mv("g1", "f3"), undo);
  EXPECT_TRUE(b.history.empty());
  EXPECT_EQ(b.position_key(), start_key);
}

TEST(Rule, NullMove) {
  // Starts with en passant available, so passing the turn has to clear it from the key as well as
  // flip the side.
  Board b = fen("4k3/8/8/3pP3/8/8/8/4K3 w - d6");
  ASSERT_TRUE(b.has_ep);
  Board before = b;
  const uint64_t foreseen = key_after_null(b, b.position_key());
  UndoInfo undo = make_null_move(b);
  EXPECT_EQ(b.position_key(), foreseen);
  EXPECT_EQ(b.side_to_move, Black);
  EXPECT_FALSE(b.has_ep);
  // A null move counts as a reversible ply and appends a key, just as a quiet move does.
  EXPECT_EQ(b.reversible_plies, 1);
  ASSERT_EQ(b.history.size(), 1u);
  EXPECT_EQ(b.history[0], before.position_key());
  EXPECT_EQ(undo.castle_wing, 2);
  EXPECT_EQ(undo.captured, NoPiece);
  unmake_null_move(b, undo);
  EXPECT_TRUE(same_position(b, before));
  EXPECT_TRUE(b.history.empty());
}

// Every legal move of each position (and its promotions) is made and taken back: the
// board, the key and the history must come back, the incremental hash must match one
// recomputed from the placement, and the key foreseen before the move the key after it.
TEST(Rule, MakeUnmakeRoundTrips) {
  // Between them the positions offer castling on both wings, captures that end castling rights,
  // promotions with and without capture, en passant, and Chess960 rights given by file letters. In
  // the last one a2a4 and c2c4 pass the pawn on b4, so the new en passant square enters the key.
  const char* fens[] = {
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq -",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ -",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
      "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf -",
      "2r1kr2/8/8/8/8/8/8/1R2K1R1 w GBfc -",
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6",
      "4k3/8/8/8/1p6/8/P1P4P/4K3 w - -",
  };
  for (const char* text : fens) {
    Board b = fen(text);
    ASSERT_TRUE(b.valid()) << text;
    for (Move base : legal_moves(b)) {
      // Read before the move is made, while the pawn is still on its square.
      bool promotion = b.squares[move_from(base)].piece == Pawn && on_last_rank(move_to(base));
      // NoPiece stands for the move as generated, with no promotion field.
      for (Piece kind : {NoPiece, Knight, Bishop, Rook, Queen}) {
        // A promoting move runs five times, once bare and once for each piece; any other move runs
        // once.
        if (kind != NoPiece && !promotion) continue;
        Move m = kind == NoPiece ? base : with_promotion(base, kind);
        // Besides the comparison, this copy supplies the text and the foreseen key, both of which
        // need the board before the move.
        Board before = b;
        UndoInfo undo = make_move(b, m);
        // The hash is updated step by step in make_move, so a forgotten or doubled piece key shows
        // up here at the move that caused it.
        EXPECT_EQ(b.hash, fresh_hash(b)) << text << " " << move_to_text(before, m);
        EXPECT_EQ(key_after(before, m), b.position_key()) << text << " " << move_to_text(before, m);
        // A square claimed by both sides would mean a captured piece was left in its side's set.
        EXPECT_EQ(b.sides[White] & b.sides[Black], 0u);
        EXPECT_EQ(b.side_to_move, opponent(before.side_to_move));
        unmake_move(b, m, undo);
        EXPECT_TRUE(same_position(b, before)) << text << " " << move_to_text(before, m);
        EXPECT_EQ(b.history.size(), before.history.size());
      }
    }
  }
}

TEST(Rule, PromotionPieceComesFromTheField) {
  Board b = fen("8/4P3/8/8/8/8/8/k1K5 w - -");
  // Two copies, so that each promotion starts from the same untouched pawn; b stays as the
  // reference for the undo.
  Board q = b, n = b;
  make_move(q, mv("e7", "e8"));
  EXPECT_EQ(q.square(sq("e8")), (std::pair{Queen, White}));
  EXPECT_EQ(q.pieces[Pawn], 0u);
  UndoInfo undo = make_move(n, mv("e7", "e8", Knight + 1));
  EXPECT_EQ(n.square(sq("e8")), (std::pair{Knight, White}));
  // After the move a knight stands on e8, so unmake_move needs this flag to put a pawn back on e7.
  EXPECT_TRUE(undo.promoted);
  unmake_move(n, mv("e7", "e8", Knight + 1), undo);
  EXPECT_TRUE(same_position(n, b));
}

// One castling move: where king and rook start, and where they must stand afterwards. The end
// squares depend on the wing alone, g and f or c and d, wherever the two began.
struct CastleCase {
  const char* fen;
  const char* king_from;
  const char* rook_from;
  const char* king_to;
  const char* rook_to;
};

TEST(Rule, CastlingPutsKingAndRookOnTheirTargets) {
  const CastleCase cases[] = {
      {"4k3/8/8/8/8/8/8/4K2R w H -", "e1", "h1", "g1", "f1"},
      {"4k3/8/8/8/8/8/8/R3K3 w A -", "e1", "a1", "c1", "d1"},
      {"r3k3/8/8/8/8/8/8/4K3 b a -", "e8", "a8", "c8", "d8"},
      // Chess960: the king already on its target, and a king beside its rook.
      {"4k3/8/8/8/8/8/8/6KR w H -", "g1", "h1", "g1", "f1"},
      {"4k3/8/8/8/8/8/8/RK6 w A -", "b1", "a1", "c1", "d1"},
      // The rook already on its target.
      {"4k3/8/8/8/8/8/8/3RK3 w D -", "e1", "d1", "c1", "d1"},
      // A rook on a higher file than the king castles on the king side.
      {"4k3/8/8/8/8/8/8/1K1R4 w D -", "b1", "d1", "g1", "f1"},
      {"4k3/8/8/8/8/8/8/4KR2 w F -", "e1", "f1", "g1", "f1"},
  };
  for (const CastleCase& c : cases) {
    Board b = fen(c.fen);
    ASSERT_TRUE(b.valid()) << c.fen;
    // The destination is the rook's square, not the king's. With king g1 and rook h1 the code is
    // g1h1, although the king stays where it is.
    Move m = mv(c.king_from, c.rook_from);
    ASSERT_TRUE(is_castling(b, m)) << c.fen;
    CheckInfo info = check_info(b);
    EXPECT_TRUE(is_pseudo_legal(b, m, info.targets, info.pawn_targets)) << c.fen;
    Board before = b;
    UndoInfo undo = make_move(b, m);
    Side us = before.side_to_move;
    // The whole set is compared, so a king or rook left behind on its old square fails too. This
    // matters when the squares overlap: from b1 and a1 to c1 and d1, or with a rook that is
    // already on d1.
    EXPECT_EQ(b.pieces_of(us, King), bit(sq(c.king_to))) << c.fen;
    EXPECT_EQ(b.pieces_of(us, Rook), bit(sq(c.rook_to))) << c.fen;
    // Castling uses up both rights of the side, whichever rook moved.
    EXPECT_EQ(b.castle_rooks & home_rank(us), 0u);
    // The destination held the side's own rook, which must not be recorded as a capture.
    EXPECT_EQ(undo.captured, NoPiece);
    EXPECT_EQ(b.hash, fresh_hash(b));
    unmake_move(b, m, undo);
    EXPECT_TRUE(same_position(b, before)) << c.fen;
  }
}

TEST(Rule, CastlingRightsFollowKingAndRooks) {
  Board b = fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -");
  Board king = b;
  make_move(king, mv("e1", "e2"));
  // Rights are kept as the set of rooks that may still castle. A king move drops both rooks of its
  // side and leaves the other side's.
  EXPECT_EQ(king.castle_rooks, squares({"a8", "h8"}));
  Board rook = b;
  make_move(rook, mv("h1", "h8"));  // rook takes rook: both rights go
  EXPECT_EQ(rook.castle_rooks, squares({"a1", "a8"}));
  Board other = b;
  make_move(other, mv("a1", "b1"));
  EXPECT_EQ(other.castle_rooks, squares({"h1", "a8", "h8"}));
}

TEST_F(StandardCastling, CastlingWordsInBothNotations) {
  Board b = fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -");
  // The word names the king's end square, but the code names the rook's: g1 turns into h1 and c1
  // into a1 because those corners hold rooks with the right.
  EXPECT_EQ(move_from_text(b, "e1g1"), mv("e1", "h1"));
  EXPECT_EQ(move_from_text(b, "e1c1"), mv("e1", "a1"));
  EXPECT_EQ(move_to_text(b, mv("e1", "h1")), "e1g1");
  EXPECT_EQ(move_to_text(b, mv("e1", "a1")), "e1c1");
  EXPECT_EQ(move_from_text(b, "e1h1"), mv("e1", "h1"));  // the king-takes-rook form reads too

  // A corner without a castling rook: a plain king move, which the legality test refuses.
  Board no_right = fen("r3k2r/8/8/8/8/8/8/R3K2R w Qkq -");
  EXPECT_EQ(move_from_text(no_right, "e1g1"), mv("e1", "g1"));
  // Reading succeeds but the move is refused, since a king can't go two squares without castling.
  EXPECT_EQ(legal_word(no_right, "e1g1"), std::nullopt);

  // Chess960 rook off the corner: written king takes rook even in standard notation.
  Board b960 = fen("4k3/8/8/8/8/8/8/4K1R1 w G -");
  EXPECT_EQ(move_to_text(b960, mv("e1", "g1")), "e1g1");
  Board queen_side = fen("4k3/8/8/8/8/8/8/1R2K3 w B -");
  EXPECT_EQ(move_to_text(queen_side, mv("e1", "b1")), "e1b1");
  // King not on the e-file.
  Board b_king = fen("4k3/8/8/8/8/8/8/RK6 w A -");
  EXPECT_EQ(move_to_text(b_king, mv("b1", "a1")), "b1a1");

  set(false);
  // With the setting off, castling is written as king takes rook, and e1g1 is no longer turned
  // into castling: it reads as a plain king move and is refused.
  EXPECT_EQ(move_to_text(b, mv("e1", "h1")), "e1h1");
  EXPECT_EQ(move_from_text(b, "e1g1"), mv("e1", "g1"));
  EXPECT_EQ(legal_word(b, "e1g1"), std::nullopt);
  EXPECT_EQ(legal_word(b, "e1h1"), mv("e1", "h1"));
}

TEST(Rule, MoveWords) {
  Board b = fen("k7/4P3/8/8/8/8/8/4K3 w - -");
  ASSERT_TRUE(b.valid());
  // A bare word leaves the field empty, which is a different code from e7e8q although both make a
  // queen.
  EXPECT_EQ(move_from_text(b, "e7e8"), mv("e7", "e8"));
  EXPECT_EQ(move_from_text(b, "e7e8q"), mv("e7", "e8", Queen + 1));
  EXPECT_EQ(move_from_text(b, "e7e8N"), mv("e7", "e8", Knight + 1));
  EXPECT_EQ(move_from_text(b, "e7e8b"), mv("e7", "e8", Bishop + 1));
  EXPECT_EQ(move_from_text(b, "e7e8rxyz"), mv("e7", "e8", Rook + 1));  // after the 5th: ignored
  // The fifth character must be one of the four promotion pieces, so p, k and a byte outside ASCII
  // are refused. Upper case is accepted there, as in e7e8N above, but not in the squares.
  for (const char* bad : {"e7e8p", "e7e8k", "e7e8x", "e7", "e7e", "e7e9", "z7e8", "e7e8\xC3\xA9", "E7E8"})
    EXPECT_EQ(move_from_text(b, bad), std::nullopt) << bad;

  EXPECT_EQ(move_to_text(b, mv("e7", "e8")), "e7e8q");
  EXPECT_EQ(move_to_text(b, mv("e7", "e8", Knight + 1)), "e7e8n");
  EXPECT_EQ(move_to_text(b, mv("e7", "e8", Rook + 1)), "e7e8r");
  EXPECT_EQ(move_to_text(b, mv("e1", "d1", Knight + 1)), "e1d1");  // not a pawn: no suffix
  // A promotion field on a move that does not promote has no effect.
  Board start = fen(START_FEN);
  // The word passes both tests with its extra field, and make_move still leaves a pawn on e4.
  std::optional<Move> m = legal_word(start, "e2e4q");
  ASSERT_TRUE(m);
  make_move(start, *m);
  EXPECT_EQ(start.square(sq("e4")), (std::pair{Pawn, White}));
}

TEST(Rule, FullMove) {
  Board b = fen("4k3/8/8/3n4/4P3/8/8/4K2R w K -");
  FullMove capture = to_full_move(b, mv("e4", "d5"));
  // A full move carries the captured piece plus one in bits 15 to 17, next to the mover and the
  // move itself.
  EXPECT_EQ((capture >> 15) & 7, uint32_t{Knight + 1});
  EXPECT_EQ(full_move_mover(capture), Pawn);
  EXPECT_EQ(full_move_move(capture), mv("e4", "d5"));
  EXPECT_FALSE(full_move_is_quiet(capture));
  // The rook on h1 stands on the destination square but is not captured, so castling stays quiet.
  FullMove castle = to_full_move(b, mv("e1", "h1"));
  EXPECT_TRUE(full_move_is_quiet(castle));
  EXPECT_EQ(full_move_mover(castle), King);

  Board promo = fen("3rk3/4P3/8/8/8/8/8/4K3 w - -");
  FullMove queen = to_full_move(promo, mv("e7", "d8"));
  // Bits 12 to 14 hold the promotion piece plus one. The bare e7d8 has no field, so the queen is
  // filled in here; an explicit knight is kept.
  EXPECT_EQ((queen >> 12) & 7, uint32_t{Queen + 1});
  EXPECT_EQ((queen >> 15) & 7, uint32_t{Rook + 1});
  FullMove knight = to_full_move(promo, mv("e7", "d8", Knight + 1));
  EXPECT_EQ((knight >> 12) & 7, uint32_t{Knight + 1});

  Board ep = fen("4k3/8/8/3pP3/8/8/8/4K3 w - d6");
  // The destination d6 is empty, so the captured pawn can't be read from that square and has to be
  // recognised as en passant.
  EXPECT_EQ((to_full_move(ep, mv("e5", "d6")) >> 15) & 7, uint32_t{Pawn + 1});
  EXPECT_TRUE(full_move_is_quiet(to_full_move(ep, mv("e5", "e6"))));
}

// A position, a legal move in it, and the answer expected from gives_check, which is asked before
// the move is made.
struct CheckCase {
  const char* fen;
  const char* move;
  bool check;
};

TEST(Rule, GivesCheck) {
  // The answer covers the moved or promoted piece and a line it uncovers. In the last two rows the
  // king does end up in check, from the castled rook on f1 and along the fourth rank, yet false is
  // expected: a caller must not take false as proof of no check after castling or en passant.
  const CheckCase cases[] = {
      {"4k3/8/8/8/8/8/8/R3K3 w - -", "a1a8", true},         // rook on the back rank
      {"4k3/8/8/8/8/8/8/R3K3 w - -", "a1a7", false},
      {"4k3/8/8/8/8/8/8/4K1N1 w - -", "g1f3", false},
      {"4k3/8/8/8/8/8/8/4K1N1 w - -", "g1e2", false},
      {"4k3/8/8/5N2/8/8/8/4K3 w - -", "f5d6", true},        // knight
      {"4k3/8/8/8/8/8/3P4/4K3 w - -", "d2d4", false},
      {"4k3/8/3P4/8/8/8/8/4K3 w - -", "d6d7", true},        // pawn
      {"4k3/4N3/8/8/8/8/8/4R1K1 w - -", "e7c6", true},      // knight uncovers the rook
      {"4k3/8/4N3/8/8/8/8/4R1K1 w - -", "e6g5", true},
      {"4k3/8/8/4P3/8/8/8/4R1K1 w - -", "e5e6", false},     // stays on the line
      {"4k3/8/8/8/4B3/8/8/4R1K1 w - -", "e4d5", true},      // bishop leaves the line
      {"4k3/8/8/4B3/4B3/8/8/4R1K1 w - -", "e4d5", false},   // a second screen remains
      {"k7/4P3/8/8/8/8/8/4K3 w - -", "e7e8", true},         // promotes to a queen
      {"k7/4P3/8/8/8/8/8/4K3 w - -", "e7e8r", true},
      {"k7/4P3/8/8/8/8/8/4K3 w - -", "e7e8b", false},
      {"k7/4P3/8/8/8/8/8/4K3 w - -", "e7e8n", false},
      {"8/4P3/5k2/8/8/8/8/4K3 w - -", "e7e8n", true},
      {"8/4P3/5k2/8/8/8/8/4K3 w - -", "e7e8q", false},
      {"5k2/8/8/8/8/8/8/4K2R w K -", "e1g1", false},         // the castling rook is not seen
      {"4k3/8/8/8/K2Pp2r/8/8/8 b - d3", "e4d3", false},      // nor the pawn taken en passant
  };
  for (const CheckCase& c : cases) {
    Board b = fen(c.fen);
    ASSERT_TRUE(b.valid()) << c.fen;
    // The row with e1g1 depends on standard notation being in force, because the word would
    // otherwise be a refused king move.
    std::optional<Move> m = legal_word(b, c.move);
    ASSERT_TRUE(m) << c.fen << " " << c.move;
    EXPECT_EQ(gives_check(b, *m), c.check) << c.fen << " " << c.move;
  }
}

}  // namespace
