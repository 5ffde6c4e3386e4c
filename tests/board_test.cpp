/*
 * Checks how a chess position is read from FEN text, written back, hashed and given its history of
 * keys. The tests parse a text with the shared test engine, then compare the board's fields, its
 * position key or the written text with values worked out by hand. The acceptance and refusal
 * tables fix which texts parse and how a refusal is worded, while the castling and en-passant
 * tests also show fields that are dropped without refusing the board.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/board.h"
#include "game/rule.h"
#include "test_engine.h"
#include "test_squares.h"

namespace {

// A refused text comes back as a board whose valid() is false, not as a failure here, so a test
// that relies on the fields should assert valid() first.
Board fen(std::string_view text) { return parse_fen(text, test_engine()); }

Move mv(const char* from, const char* to) { return make_move_code(sq(from), sq(to), 0); }

// Every field of the placement, side and state, compared one by one.
void expect_same_position(const Board& a, const Board& b) {
  // A failed ASSERT leaves only this helper, and the calling test goes on. History, last_capture
  // and reversible_plies are not compared.
  for (int s = 0; s < 64; ++s) {
    ASSERT_EQ(a.squares[s].side, b.squares[s].side) << s;
    // What an empty square holds as its piece is left out, so boards differing only there still
    // match.
    if (a.squares[s].side != NoSide) {
      ASSERT_EQ(a.squares[s].piece, b.squares[s].piece) << s;
    }
  }
  for (int k = 0; k < 6; ++k) EXPECT_EQ(a.pieces[k], b.pieces[k]);
  EXPECT_EQ(a.sides[White], b.sides[White]);
  EXPECT_EQ(a.sides[Black], b.sides[Black]);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.castle_rooks, b.castle_rooks);
  EXPECT_EQ(a.has_ep, b.has_ep);
  if (a.has_ep) {
    EXPECT_EQ(a.ep_square, b.ep_square);
  }
  EXPECT_EQ(a.side_to_move, b.side_to_move);
  EXPECT_EQ(a.position_key(), b.position_key());
}

TEST(Board, StartPosition) {
  Board b = fen(START_FEN);
  ASSERT_TRUE(b.valid());
  EXPECT_EQ(b.side_to_move, White);
  EXPECT_EQ(b.castle_rooks, squares({"a1", "h1", "a8", "h8"}));
  EXPECT_FALSE(b.has_ep);
  EXPECT_FALSE(b.last_capture);
  EXPECT_EQ(b.reversible_plies, 0);
  EXPECT_TRUE(b.history.empty());
  // rank_mask counts from zero: masks 0 and 1 are White's two ranks, 6 and 7 Black's. The pieces
  // sets hold both colours, which is why the pawns below fill masks 1 and 6 together.
  EXPECT_EQ(b.occupied(), rank_mask(0) | rank_mask(1) | rank_mask(6) | rank_mask(7));
  EXPECT_EQ(b.pieces_of(White, King), squares({"e1"}));
  EXPECT_EQ(b.pieces_of(Black, Queen), squares({"d8"}));
  EXPECT_EQ(b.pieces[Pawn], rank_mask(1) | rank_mask(6));
  EXPECT_TRUE(b.square_is_empty(sq("e4")));
  EXPECT_EQ(b.square(sq("e4")), std::nullopt);
  EXPECT_EQ(b.square(sq("g8")), (std::pair{Knight, Black}));
  // Compares addresses: the board points to the engine it was parsed with and does not hold a
  // copy.
  EXPECT_EQ(b.engine, &test_engine());
}

TEST(Board, KeyIsTheXorOfItsParts) {
  const Tables& t = test_engine().tables;
  Board b = fen("4k3/8/8/3pP3/8/8/8/R3K3 w Q d6");
  ASSERT_TRUE(b.valid());
  ASSERT_TRUE(b.has_ep);
  // hash covers the five men alone. position_key adds the side to move, one key for each castling
  // rook (here a1) and the en-passant square d6. With Black to move and neither right, only the
  // side key is added to the same hash.
  uint64_t pieces = t.piece_keys[White][King][sq("e1")] ^ t.piece_keys[White][Rook][sq("a1")] ^
                    t.piece_keys[White][Pawn][sq("e5")] ^ t.piece_keys[Black][Pawn][sq("d5")] ^
                    t.piece_keys[Black][King][sq("e8")];
  EXPECT_EQ(b.hash, pieces);
  EXPECT_EQ(b.position_key(), pieces ^ t.side_keys[White] ^ t.castle_keys[sq("a1")] ^ t.en_passant_keys[sq("d6")]);
  Board black = fen("4k3/8/8/3pP3/8/8/8/R3K3 b - -");
  EXPECT_EQ(black.position_key(), pieces ^ t.side_keys[Black]);
}

// Upper case is White and lower case Black in both notations, so "Ha" means the rooks on h1 and
// a8, just as "Kq" does. The two notations may be mixed in one field, and the order of the letters
// does not matter.
TEST(Board, CastlingLettersOfBothNotationsGiveTheSameBoard) {
  Board rook_files = fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w AHah -");
  expect_same_position(fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"), rook_files);
  expect_same_position(fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAkq -"), rook_files);
  Board mixed = fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w Kq -");
  EXPECT_EQ(mixed.castle_rooks, squares({"h1", "a8"}));
  Board files = fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w Ha -");
  EXPECT_EQ(files.castle_rooks, squares({"h1", "a8"}));
}

struct CastlingCase {
  const char* fen;
  Bitboard rooks;
};

TEST(Board, CastlingFieldOfChess960Positions) {
  const CastlingCase cases[] = {
      // Rook files name the rooks directly.
      {"nrkbbqrn/pppppppp/8/8/8/8/PPPPPPPP/NRKBBQRN w BGbg -", squares({"b1", "g1", "b8", "g8"})},
      // K and Q find the single rook on that side of the king.
      {"nrkbbqrn/pppppppp/8/8/8/8/PPPPPPPP/NRKBBQRN w KQkq -", squares({"b1", "g1", "b8", "g8"})},
      // Two rooks on the king side: K is read but names no rook.
      {"4k3/8/8/8/8/8/8/4KR1R w K -", 0},
      {"4k3/8/8/8/8/8/8/4KR1R w H -", squares({"h1"})},
      {"4k3/8/8/8/8/8/8/R3K2R w Q -", squares({"a1"})},
  };
  // An ambiguous K leaves the board valid with an empty rook set, as with rooks on f1 and h1
  // beside a king on e1. That differs from a letter with no rook to match, which FenRefusal
  // expects to be refused.
  for (const CastlingCase& c : cases) {
    Board b = fen(c.fen);
    ASSERT_TRUE(b.valid()) << c.fen;
    EXPECT_EQ(b.castle_rooks, c.rooks) << c.fen;
  }
}

TEST(Board, FenAcceptance) {
  // Digits and letters of a rank are added up: "2K14" is 2 + 1 + 1 + 4 = 8 and "044" is 0 + 4 + 4
  // = 8. Anything after the fourth field is ignored, be it counters, words or broken bytes.
  const char* accepted[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 99 200 extra words",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR \t w  KQkq\n-",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR\xC2\xA0w\xE3\x80\x80KQkq -",  // Unicode spaces
      "  rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - -  ",
      "4k3/8/8/7/8/8/8/4K3 w - -",    // a middle rank of 7 squares
      "4k3/8/8/8/8/8/8/2K14 w - -",   // neighbouring digits add up one by one
      "4k3/8/8/044/8/8/8/4K3 b - -",  // the digit 0 adds nothing
      "4k3/8/8/8/8/8/8/4K3 w - a1",   // no pawn could take there: ignored
      "4k3/8/8/8/8/8/8/4K3 w - - \xFF\xC0",  // ill-formed bytes in an ignored field
  };
  for (const char* text : accepted) EXPECT_TRUE(fen(text).valid()) << text;
}

// Each refusal says what is wrong, as the tools show it; the engine asks for no text.
TEST(Board, FenRefusal) {
  // The second text of each pair need only be the start of the message. The bytes C0 A0 would give
  // 0x20 if decoded loosely; since they separate nothing, placement and side stay glued together
  // and only 3 fields are counted.
  const std::pair<const char*, const char*> refused[] = {
      {"", "no fields"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq",
       "3 fields, not the 4 of placement, side to move, castling and en passant"},
      // An overlong space separates nothing.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR\xC0\xA0w KQkq -", "3 fields, not the 4"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR W KQkq -", "side to move 'W' is not w or b"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR white KQkq -", "side to move 'white' is not w or b"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e9", "en passant 'e9' is not a square or '-'"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e", "en passant 'e' is not a square or '-'"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq E3", "en passant 'E3' is not a square or '-'"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkqx -",
       "castling right 'x' is not K, Q, k, q or a file letter"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w K- -", "castling right '-' is not K, Q, k, q or a file letter"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w C -", "castling right 'C': no white rook for it"},
      {"rnbqkbn1/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", "castling right 'k': no black rook for it"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQ1BNR w KQ -", "no white king"},
      {"P3k3/8/8/8/8/8/8/4K3 w - -", "a pawn on rank 8"},
      {"4k3/8/8/8/8/8/8/p3K3 w - -", "a pawn on rank 1"},
      {"4k3/8/8/8/8/8/8/4K2 w - -", "rank 1 has 7 squares, not 8"},
      {"4k3/8/8/8/8/8/8/4K4 w - -", "rank 1 has 9 squares, not 8"},
      {"4k3/8/8/8/8/8/8/4K3/8 w - -", "the placement has more than 8 ranks"},
      {"4k3/8/8/8/8/8/4K3 w - -", "the placement has 7 ranks, not 8"},
      {"4k3/8/8/9P/8/8/8/4K3 w - -", "rank 5 has more than 8 squares"},
      {"4k3/8/8/8/8/8/8/4X3 w - -", "'X' is not a piece letter"},
      {"4k3/8/8/8/8/8/8/4K3\xC3\xA9 w - -", "the byte 0xC3 in the placement is not a piece letter, a digit or '/'"},
      {"4k3/8/8/8/8/8/8/4K3 w \xC3\xA9 -", "castling right the byte 0xC3 is not K, Q, k, q or a file letter"},
      {"4k3/8/8/8/8/8/8/3QK3 b \xC3\xA9 -", "castling right the byte 0xC3 is not"},
      {"4k3/8/8/8/8/8/8/3KK3 w - -", "2 white kings"},
      {"4kk2/8/8/8/8/8/8/4K3 w - -", "2 black kings"},
      {"4k3/8/8/8/8/8/4r3/4K3 b - -", "the side not to move is in check (the white king)"},
      {"4k3/4Q3/8/8/8/8/8/4K3 w - -", "the side not to move is in check (the black king)"},
      {"4k3/8/8/8/8/8/4K3/7R w K -", "castling right 'K': the white king is not on its first rank"},
  };
  for (const auto& [text, why] : refused) {
    Board b = fen(text);
    EXPECT_FALSE(b.valid()) << text;
    EXPECT_EQ(b.side_to_move, NoSide) << text;
    std::string fault;
    EXPECT_FALSE(parse_fen(text, test_engine(), &fault).valid()) << text;
    // rfind with position 0 can match only at the start, so this is a prefix test. The fault is
    // printed on failure to show the real wording.
    EXPECT_EQ(fault.rfind(why, 0), 0u) << text << ": " << fault;
  }
  std::string fault = "untouched";
  EXPECT_TRUE(parse_fen("4k3/8/8/8/8/8/8/4K3 w - -", test_engine(), &fault).valid());
  // Success must leave the caller's string as it was, so the result, not the string, tells whether
  // parsing failed.
  EXPECT_EQ(fault, "untouched");
}

TEST(Board, EnPassantIsRecordedOnlyWhenAPawnCouldTake) {
  // After 1.e4 e5 no White pawn stands beside e5: the field is ignored.
  Board ignored = fen("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6");
  ASSERT_TRUE(ignored.valid());
  EXPECT_FALSE(ignored.has_ep);
  // A dropped field must not reach the key either, or one position would have two keys and its
  // repetitions would be missed.
  EXPECT_EQ(ignored.position_key(), fen("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -").position_key());

  Board recorded = fen("rnbqkbnr/pppp1ppp/8/3Pp3/8/8/PPP2PPP/RNBQKBNR w KQkq e6");
  ASSERT_TRUE(recorded.valid());
  EXPECT_TRUE(recorded.has_ep);
  EXPECT_EQ(recorded.ep_square, sq("e6"));

  // A Black pawn beside the White one, Black to move.
  Board black = fen("4k3/8/8/8/3pP3/8/8/4K3 b - e3");
  EXPECT_TRUE(black.has_ep);
  EXPECT_EQ(black.ep_square, sq("e3"));
  // The pawn must belong to the side to move.
  EXPECT_FALSE(fen("4k3/8/8/8/3pP3/8/8/4K3 w - e3").has_ep);
}

TEST(Board, EnPassantSquareMustBeOneADoublePushPassed) {
  // Each has a pawn of the side to move beside the square, but no enemy pawn can just
  // have passed over it: taking there would remove a man that is not there.
  for (const char* text : {
           "4k3/8/8/8/8/4p3/3P4/4K3 w - e3",       // wrong rank for White to move
           "4k3/8/4n3/3Pp3/8/8/8/4K3 w - e6",     // the square is occupied
           "4k3/8/8/3P4/8/8/8/4K3 w - e6",        // no Black pawn on e5
           "4k3/8/8/8/3p4/8/8/4K3 b - e3",        // no White pawn on e4
       }) {
    // An impossible square costs only the en-passant right; the board itself stays valid.
    Board b = fen(text);
    ASSERT_TRUE(b.valid()) << text;
    EXPECT_FALSE(b.has_ep) << text;
  }
  // The control case: it is the second text above without the knight on e6, so the occupied square
  // alone makes the difference there.
  Board legal = fen("4k3/8/8/3Pp3/8/8/8/4K3 w - e6");
  EXPECT_TRUE(legal.has_ep);
}

TEST(Fen, WriterReadsBack) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The writer prefers K and Q and falls back to a file letter when the side has more than one
  // rook. With rooks on a1, c1 and h1 and the king on e1, h1 is written K but a1 needs A, since Q
  // would read back as no rook.
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w AHah -", START_FEN.data()},
      {"r3k2r/8/8/8/8/8/8/R3K2R b Kq -", "r3k2r/8/8/8/8/8/8/R3K2R b Kq - 0 1"},
      // Two rooks on the king side: the castling one is named by its file.
      {"4k3/8/8/8/8/8/8/4KR1R w F -", "4k3/8/8/8/8/8/8/4KR1R w F - 0 1"},
      {"4k3/8/8/8/8/8/8/R1R1K2R w AH -", "4k3/8/8/8/8/8/8/R1R1K2R w KA - 0 1"},
      {"rk5r/8/8/8/8/8/8/RK5R w AHah -", "rk5r/8/8/8/8/8/8/RK5R w KQkq - 0 1"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1"},
  };
  for (const Case& c : cases) {
    Board b = fen(c.in);
    ASSERT_TRUE(b.valid()) << c.in;
    std::string text = board_to_fen(b);
    EXPECT_EQ(text, c.out);
    // The EPD text is the FEN without its two counters, which are 0 and 1 for a freshly parsed
    // board.
    EXPECT_EQ(board_to_epd(b) + " 0 1", c.out);
    Board again = fen(text);
    EXPECT_EQ(again.castle_rooks, b.castle_rooks) << text;
    EXPECT_EQ(again.position_key(), b.position_key()) << text;
  }
}

TEST(Fen, CountersAfterMoves) {
  Board b = fen("4k3/8/8/8/3p4/8/4P3/4K1N1 w - -");
  ASSERT_TRUE(b.valid());
  make_move(b, mv("e2", "e4"));
  // The move number is the caller's argument. The pawn move leaves the first counter at 0, and e3
  // is written because the Black pawn on d4 could take there. The king and knight moves that
  // follow bring the counter to 2 and end the en-passant right.
  EXPECT_EQ(board_to_fen(b, 7), "4k3/8/8/8/3pP3/8/8/4K1N1 b - e3 0 7");
  make_move(b, mv("e8", "d7"));
  make_move(b, mv("g1", "f3"));
  EXPECT_EQ(board_to_fen(b, 8), "8/3k4/8/8/3pP3/5N2/8/4K3 b - - 2 8");
  EXPECT_EQ(board_to_epd(b), "8/3k4/8/8/3pP3/5N2/8/4K3 b - -");
}

TEST(Board, InsufficientMaterial) {
  // A lone minor piece, or bishops all on one square colour, cannot mate. Two knights, or bishop
  // and knight, count as sufficient because a mating position exists, even where it cannot be
  // forced.
  const struct {
    const char* fen;
    bool insufficient;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - -", true},
      {"4k3/8/8/8/8/8/8/3NK3 w - -", true},
      {"4kb2/8/8/8/8/8/8/4K3 w - -", true},
      {"2b1k3/8/8/8/8/8/8/3BKB2 w - -", true},  // every bishop on a light square
      {"3bk3/8/8/8/8/8/8/3BK3 w - -", false},   // bishops of both colours
      {"4k3/8/8/8/8/8/8/2N1K1N1 w - -", false},
      {"4k3/8/8/8/8/8/8/2B1K1N1 w - -", false},
      {"4k3/8/8/8/8/8/4P3/4K3 w - -", false},
      {"4k3/8/8/8/8/8/8/R3K3 w - -", false},
      {"4k3/8/8/8/8/8/8/3QK3 w - -", false},
  };
  for (const auto& c : cases) {
    const Board b = fen(c.fen);
    ASSERT_TRUE(b.valid()) << c.fen;
    EXPECT_EQ(insufficient_material(b), c.insufficient) << c.fen;
  }
}

TEST(Board, HistoryDropsItsOldestKeyWhenFull) {
  Board b = fen(START_FEN);
  // Keys 0 to HISTORY_CAPACITY + 4 go in, five more than fit, so 0 to 4 fall out and 5 becomes the
  // oldest, at index 0.
  for (uint64_t k = 0; k < HISTORY_CAPACITY + 5; ++k) b.push_history(k);
  ASSERT_EQ(b.history.size(), HISTORY_CAPACITY);
  EXPECT_EQ(b.history[0], 5u);
  EXPECT_EQ(b.history.back(), HISTORY_CAPACITY + 4);
}

TEST(Board, TrimKeepsTheNewestReversibleKeys) {
  Board b = fen(START_FEN);
  for (uint64_t k = 1; k <= 10; ++k) b.push_history(k);
  // Set by hand in place of playing moves. Of the keys 1 to 10 the last three, 8, 9 and 10,
  // remain; positions from before an irreversible move cannot come up again, so their keys are not
  // needed.
  b.reversible_plies = 3;
  trim_history(b);
  ASSERT_EQ(b.history.size(), 3u);
  EXPECT_EQ(b.history[0], 8u);
  EXPECT_EQ(b.history[2], 10u);
  // More reversible plies than kept keys keeps them all.
  b.reversible_plies = 250;
  trim_history(b);
  EXPECT_EQ(b.history.size(), 3u);
}

}  // namespace
