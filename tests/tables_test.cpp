/*
 * Checks the precomputed board tables of the shared test engine against squares worked out by
 * hand, and the slider attacks against an independent walk over the board. The hand-written cases
 * favour edges and corners, where a shift or a wrong file would show. The slider test compares
 * three routes to the same set, the raw table entry, ray_cut_attacks and slider_attacks, with
 * walked_attacks as the reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "game/tables.h"
#include "test_engine.h"
#include "test_squares.h"

namespace {

const Tables& tables() { return test_engine().tables; }

TEST(Tables, LinesBetweenAndBeyond) {
  const Tables& t = tables();
  // Both ends are left out, so neighbours such as a1 and b2 give an empty set, as do equal squares
  // and squares that share no line.
  EXPECT_EQ(t.between[sq("e1")][sq("e8")], squares({"e2", "e3", "e4", "e5", "e6", "e7"}));
  EXPECT_EQ(t.between[sq("e1")][sq("f3")], 0u);
  EXPECT_EQ(t.between[sq("a1")][sq("h8")], squares({"b2", "c3", "d4", "e5", "f6", "g7"}));
  EXPECT_EQ(t.between[sq("a1")][sq("b2")], 0u);
  EXPECT_EQ(t.between[sq("d4")][sq("d4")], 0u);
  // The order of the indices matters: the set starts after the second square and runs away from
  // the first up to the board's edge.
  EXPECT_EQ(t.beyond[sq("a1")][sq("b2")], squares({"c3", "d4", "e5", "f6", "g7", "h8"}));
  EXPECT_EQ(t.beyond[sq("a1")][sq("h8")], 0u);
  EXPECT_EQ(t.beyond[sq("h1")][sq("g1")], squares({"f1", "e1", "d1", "c1", "b1", "a1"}));
  EXPECT_EQ(t.beyond[sq("e1")][sq("f3")], 0u);
}

TEST(Tables, PawnRows) {
  const Tables& t = tables();
  EXPECT_EQ(t.pawn_attacks[White][sq("h2")], squares({"g3"}));
  EXPECT_EQ(t.pawn_attacks[Black][sq("a7")], squares({"b6"}));
  EXPECT_EQ(t.pawn_attacks[White][sq("e8")], 0u);
  EXPECT_EQ(t.pawn_attacks[Black][sq("e1")], 0u);
  EXPECT_EQ(t.pawn_pushes[White][sq("a2")], squares({"a3", "a4"}));
  // A double push belongs to the pawn's home rank only. No white pawn can stand on a1, but the row
  // is filled with a single push all the same.
  EXPECT_EQ(t.pawn_pushes[White][sq("a1")], squares({"a2"}));
  EXPECT_EQ(t.pawn_pushes[White][sq("a8")], 0u);
  EXPECT_EQ(t.pawn_pushes[Black][sq("c7")], squares({"c6", "c5"}));
  EXPECT_EQ(t.pawn_pushes[Black][sq("c1")], 0u);
  // From e4, White has ranks 5 to 8 ahead, 4 * 8 = 32 squares, and Black ranks 3 to 1, 3 * 8 = 24.
  EXPECT_EQ(popcount(t.forward_ranks[White][sq("e4")]), 32);
  EXPECT_EQ(popcount(t.forward_ranks[Black][sq("e4")]), 24);
  EXPECT_EQ(t.forward_ranks[White][sq("e8")], 0u);
}

TEST(Tables, PieceRowsAndMasks) {
  const Tables& t = tables();
  EXPECT_EQ(t.piece_attacks[Knight][sq("a1")], squares({"b3", "c2"}));
  EXPECT_EQ(popcount(t.piece_attacks[King][sq("e4")]), 8);
  EXPECT_EQ(popcount(t.piece_attacks[Rook][sq("d4")]), 14);
  EXPECT_EQ(popcount(t.piece_attacks[Bishop][sq("d4")]), 13);
  EXPECT_EQ(t.piece_attacks[Queen][sq("d4")], t.piece_attacks[Rook][sq("d4")] | t.piece_attacks[Bishop][sq("d4")]);
  // Pawn attacks depend on the colour, which this table has no index for; they are in
  // pawn_attacks.
  EXPECT_EQ(t.piece_attacks[Pawn][sq("d4")], 0u);
  // The last square of each ray is left out, because a man there can't change the attack set. For
  // a1 that leaves 6 + 6 = 12 squares, which keeps the lookup index short.
  EXPECT_EQ(t.blocker_masks[Rook][sq("a1")], squares({"a2", "a3", "a4", "a5", "a6", "a7", "b1", "c1", "d1", "e1", "f1", "g1"}));
  EXPECT_EQ(t.blocker_masks[Bishop][sq("d4")], squares({"b2", "c3", "e5", "f6", "g7", "b6", "c5", "e3", "f2"}));
  EXPECT_EQ(t.blocker_masks[Knight][sq("d4")], 0u);
  // 22 is the number of squares from which a knight attacks at least one of the king's neighbours
  // d1, f1, d2, e2 and f2. Counting e1 itself would add c2 and g2.
  EXPECT_EQ(popcount(t.king_area_reach[sq("e1")][Knight]), 22);
  EXPECT_EQ(t.king_area_reach[sq("e1")][Pawn], 0u);
}

TEST(Tables, FilesRanksAndZones) {
  const Tables& t = tables();
  EXPECT_EQ(t.file_masks[sq("c5")], file_mask(2));
  EXPECT_EQ(t.rank_masks[sq("c5")], rank_mask(4));
  EXPECT_EQ(t.adjacent_files[sq("a5")], file_mask(1));
  EXPECT_EQ(t.adjacent_files[sq("h5")], file_mask(6));
  EXPECT_EQ(t.adjacent_files[sq("d5")], file_mask(2) | file_mask(4));
  EXPECT_EQ(t.zone[sq("e4")], squares({"d3", "e3", "f3", "d4", "e4", "f4", "d5", "e5", "f5"}));
  // At the edge the 3 by 3 block moves inward instead of being cut: e1 gets the block around e2,
  // a1 the one around b2. That is why each square has exactly nine.
  EXPECT_EQ(t.zone[sq("e1")], squares({"d1", "e1", "f1", "d2", "e2", "f2", "d3", "e3", "f3"}));
  EXPECT_EQ(t.zone[sq("a1")], squares({"a1", "b1", "c1", "a2", "b2", "c2", "a3", "b3", "c3"}));
  EXPECT_EQ(t.zone[sq("h8")], squares({"f6", "g6", "h6", "f7", "g7", "h7", "f8", "g8", "h8"}));
  for (int s = 0; s < 64; ++s) EXPECT_EQ(popcount(t.zone[s]), 9);
}

TEST(Tables, CastleTargetsAndRoots) {
  const Tables& t = tables();
  // Read as file * 8 + rank, these are c1, d1, g1, f1 and then c8, d8, g8, f8: the king's and the
  // rook's target for each wing, White first. The memcmp also fixes this order in memory.
  const Square expected[8] = {16, 24, 48, 40, 23, 31, 55, 47};
  EXPECT_EQ(0, std::memcmp(t.castle_targets, expected, sizeof expected));
  EXPECT_EQ(t.square_roots[0], 0.0f);
  EXPECT_EQ(t.square_roots[16], 4.0f);
  EXPECT_EQ(t.square_roots[2], std::sqrt(2.0f));
}

TEST(Tables, HashKeysFollowTheirNumbering) {
  const Tables& t = tables();
  // Key number n is n times this constant, modulo 2^64. Piece keys take 1 to 2 * 6 * 64 = 768, the
  // side keys are 769 and 770, and the last en passant key is 772 + 2 * 63 = 898.
  EXPECT_EQ(t.piece_keys[White][Pawn][0], 0x9E3779B97F4A7C15u);
  EXPECT_EQ(t.side_keys[White], 0x44A4A6375EBEBB15u);
  EXPECT_EQ(t.side_keys[Black], 0xE2DC1FF0DE09372Au);
  EXPECT_EQ(t.piece_keys[Black][King][63], 768u * 0x9E3779B97F4A7C15u);
  EXPECT_EQ(t.castle_keys[0], 771u * 0x9E3779B97F4A7C15u);
  EXPECT_EQ(t.en_passant_keys[63], (772u + 126u) * 0x9E3779B97F4A7C15u);
}

// The lookup must give exactly the ray cut's sets for any occupancy.
// The bits of `occupancy` under `mask`, packed from the lowest: what PEXT computes.
uint64_t packed_bits(Bitboard occupancy, Bitboard mask) {
  // Bit k of the result stands for the k-th lowest square of the mask: mask 1010 with occupancy
  // 1000 gives 10 in binary.
  uint64_t packed = 0;
  for (int k = 0; mask; ++k)
    if (has(occupancy, pop_lsb(mask))) packed |= uint64_t{1} << k;
  return packed;
}

// Slider attacks by walking each direction square by square until a man stops it.
Bitboard walked_attacks(Piece kind, Square from, Bitboard occupancy) {
  static constexpr int DIRECTIONS[8][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  Bitboard attacks = 0;
  // Rows 0 to 3 are the diagonals and 4 to 7 the straight lines, so a bishop takes the first half,
  // a rook the second and a queen all eight.
  for (int d = kind == Rook ? 4 : 0; d < (kind == Bishop ? 4 : 8); ++d) {
    for (int f = file_of(from) + DIRECTIONS[d][0], r = rank_of(from) + DIRECTIONS[d][1];
         f >= 0 && f < 8 && r >= 0 && r < 8; f += DIRECTIONS[d][0], r += DIRECTIONS[d][1]) {
      // The square is added before the test for a man, so the first blocker of either colour
      // counts as attacked.
      attacks |= bit(make_square(f, r));
      if (has(occupancy, make_square(f, r))) break;
    }
  }
  return attacks;
}

// The lookup table's own entries, reached by a portable PEXT, so that the test reads
// the table on every build, whichever way bishop_attacks and rook_attacks are made.
TEST(Tables, SliderTableEntriesMatchAWalk) {
  const Tables& t = tables();
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; ++i) {
    // Joining two random words with "and" leaves each square occupied with chance 1/4, about 16
    // men, so that many rays run past their first square. The fixed seed repeats the same boards.
    Bitboard occupancy = random() & random();
    Square s = static_cast<Square>(i % 64);
    for (int row = 0; row < 2; ++row) {
      const Piece kind = row == 0 ? Bishop : Rook;
      // Each square has its own stretch of the table, starting at its offset; row 0 holds the
      // bishop's offsets and row 1 the rook's.
      const Bitboard entry =
          t.slider_table[t.slider_offsets[row][s] + packed_bits(occupancy, t.blocker_masks[kind][s])];
      const Bitboard walked = walked_attacks(kind, s, occupancy);
      ASSERT_EQ(entry, walked) << int{s} << " " << occupancy;
      ASSERT_EQ(ray_cut_attacks(t, kind, s, occupancy), walked);
      ASSERT_EQ(slider_attacks(t, kind, s, occupancy), walked);
    }
    ASSERT_EQ(slider_attacks(t, Queen, s, occupancy), walked_attacks(Queen, s, occupancy));
  }
}

}  // namespace
