#pragma once
// The vocabulary of the whole engine: squares, sets of squares, sides, piece kinds,
// moves, scores and depths.
//
// Squares are numbered file-major: square = file * 8 + rank (a1 = 0, a2 = 1, b1 = 8,
// h8 = 63). One rank up is +1, one file to the right is +8; a file is one byte of a
// Bitboard and a rank is the same bit of every byte.

#include <bit>
#include <cstdint>

using Square = uint8_t;
using Bitboard = uint64_t;
using Move = uint16_t;
using Score = int16_t;
using Depth = int8_t;

enum Side : uint8_t { White, Black, NoSide };
enum Piece : uint8_t { Pawn, Knight, Bishop, Rook, Queen, King, NoPiece };

inline constexpr char PIECE_LETTERS[] = "PNBRQK";

constexpr Side opponent(Side s) { return static_cast<Side>(s ^ 1); }

constexpr int file_of(Square s) { return s >> 3; }
constexpr int rank_of(Square s) { return s & 7; }
constexpr Square make_square(int file, int rank) { return static_cast<Square>(file * 8 + rank); }

constexpr Bitboard bit(Square s) { return Bitboard{1} << s; }
constexpr bool has(Bitboard b, Square s) { return (b >> s) & 1; }
constexpr int popcount(Bitboard b) { return std::popcount(b); }
constexpr Square lsb(Bitboard b) { return static_cast<Square>(std::countr_zero(b)); }
// Removes and returns the lowest square of a non-empty set.
inline Square pop_lsb(Bitboard& b) {
  Square s = lsb(b);
  b &= b - 1;
  return s;
}
constexpr bool more_than_one(Bitboard b) { return (b & (b - 1)) != 0; }

// The squares whose file + rank is even, like a1.
inline constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55;
inline constexpr Bitboard FILE_A = 0xFF;
inline constexpr Bitboard RANK_1 = 0x0101010101010101;
constexpr Bitboard file_mask(int file) { return FILE_A << (8 * file); }
constexpr Bitboard rank_mask(int rank) { return RANK_1 << rank; }
// The first rank of a side (White rank 1, Black rank 8).
constexpr Bitboard home_rank(Side s) { return rank_mask(s == White ? 0 : 7); }
// A rank counted from the side's own first rank (0 = its first rank, 7 = its last).
constexpr Bitboard relative_rank(Side s, int rank) { return rank_mask(s == White ? rank : 7 - rank); }

// Moves: to in bits 0..5, from in bits 6..11, promotion field in bits 12..14
// (0 = none given, otherwise piece code + 1). Castling is the king taking its own rook.
constexpr Square move_to(Move m) { return m & 63; }
constexpr Square move_from(Move m) { return (m >> 6) & 63; }
constexpr int move_promotion(Move m) { return (m >> 12) & 7; }
constexpr Move make_move_code(Square from, Square to, int promotion = 0) {
  return static_cast<Move>(to | (from << 6) | (promotion << 12));
}
// The promotion field that asks for `kind`.
constexpr int promotion_field(Piece kind) { return kind + 1; }
// The move `m` with its promotion field asking for `kind`.
constexpr Move with_promotion(Move m, Piece kind) {
  return make_move_code(move_from(m), move_to(m), promotion_field(kind));
}
// The piece a pawn reaching the last rank becomes: field 0 means a queen.
constexpr Piece promotion_piece(Move m) {
  int field = move_promotion(m);
  return field == 0 ? Queen : static_cast<Piece>(field - 1);
}
constexpr bool on_last_rank(Square s) { return rank_of(s) == 0 || rank_of(s) == 7; }

// Scores, from the side to move's view.
inline constexpr Score MATE = 10000;
inline constexpr Score NONE = 10001;
inline constexpr Score MATE_BOUND = 9000;  // |score| > 9000 is a mate score
