/*
 * Computes the lookup tables for move geometry, castling targets, hash keys and sliding attacks.
 * Squares are numbered file by file, so adding 1 goes up one rank and adding 8 goes to the next
 * file. build_tables clears the struct first, because many builders only OR bits in or skip
 * entries that must stay zero. The order of the calls matters: the zones read the king attacks,
 * and the sliding table reads the lines, attacks and blocker masks.
 */
#include "game/tables.h"

#include <cmath>
#include <cstring>

#include "util/fatal.h"

namespace {

struct Step {
  int file, rank;
};

constexpr Step KNIGHT_STEPS[8] = {{-1, -2}, {1, -2}, {-2, -1}, {2, -1}, {-2, 1}, {2, 1}, {-1, 2}, {1, 2}};
// The king's steps, which are also the eight line directions.
constexpr Step KING_STEPS[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
constexpr Step BISHOP_DIRECTIONS[4] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
constexpr Step ROOK_DIRECTIONS[4] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};

constexpr bool on_board(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

// Key number k of the fixed sequence of hash keys.
constexpr uint64_t key_number(uint64_t k) { return k * 0x9E3779B97F4A7C15ULL; }

Bitboard single_steps(Square s, const Step (&steps)[8]) {
  Bitboard b = 0;
  for (Step d : steps) {
    int f = file_of(s) + d.file, r = rank_of(s) + d.rank;
    if (on_board(f, r)) b |= bit(make_square(f, r));
  }
  return b;
}

// The walk of one direction to the edge; with `masks` set, the last square of the ray is
// left out.
Bitboard ray(Square s, Step d, bool masks) {
  Bitboard b = 0;
  int f = file_of(s) + d.file, r = rank_of(s) + d.rank;
  while (on_board(f, r)) {
    // A man on the last square of a ray has nothing behind it to cut off, so masks omit it: from
    // a1 up the file the mask holds a2 to a7.
    if (!masks || on_board(f + d.file, r + d.rank)) b |= bit(make_square(f, r));
    f += d.file;
    r += d.rank;
  }
  return b;
}

Bitboard rays(Square s, const Step (&directions)[4], bool masks) {
  Bitboard b = 0;
  for (Step d : directions) b |= ray(s, d, masks);
  return b;
}

void build_lines(Tables& t) {
  for (int a = 0; a < 64; ++a) {
    for (Step d : KING_STEPS) {
      Bitboard passed = 0;
      int f = file_of(a) + d.file, r = rank_of(a) + d.rank;
      while (on_board(f, r)) {
        Square b = make_square(f, r);
        // Stored before b joins the passed squares, so b itself is excluded: a1 to a4 gives a2 and
        // a3 between, a5 to a8 beyond. Pairs that share no line keep their zeros.
        t.between[a][b] = passed;
        t.beyond[a][b] = ray(b, d, false);
        passed |= bit(b);
        f += d.file;
        r += d.rank;
      }
    }
  }
}

void build_pawns(Tables& t) {
  for (int s = 0; s < 64; ++s) {
    int f = file_of(s), r = rank_of(s);
    for (int rr = 0; rr < 8; ++rr) {
      if (rr > r) t.forward_ranks[White][s] |= rank_mask(rr);
      if (rr < r) t.forward_ranks[Black][s] |= rank_mask(rr);
    }
    if (r < 7) {
      // Pure geometry: the double step from the second rank is listed whatever stands in front of
      // the pawn.
      t.pawn_pushes[White][s] = bit(s + 1) | (r == 1 ? bit(s + 2) : 0);
      for (int df : {-1, 1})
        if (on_board(f + df, r + 1)) t.pawn_attacks[White][s] |= bit(make_square(f + df, r + 1));
    }
    if (r > 0) {
      t.pawn_pushes[Black][s] = bit(s - 1) | (r == 6 ? bit(s - 2) : 0);
      for (int df : {-1, 1})
        if (on_board(f + df, r - 1)) t.pawn_attacks[Black][s] |= bit(make_square(f + df, r - 1));
    }
  }
}

void build_pieces(Tables& t) {
  for (int s = 0; s < 64; ++s) {
    t.piece_attacks[Knight][s] = single_steps(s, KNIGHT_STEPS);
    t.piece_attacks[King][s] = single_steps(s, KING_STEPS);
    t.piece_attacks[Bishop][s] = rays(s, BISHOP_DIRECTIONS, false);
    t.piece_attacks[Rook][s] = rays(s, ROOK_DIRECTIONS, false);
    t.piece_attacks[Queen][s] = t.piece_attacks[Bishop][s] | t.piece_attacks[Rook][s];
    t.blocker_masks[Bishop][s] = rays(s, BISHOP_DIRECTIONS, true);
    t.blocker_masks[Rook][s] = rays(s, ROOK_DIRECTIONS, true);
    t.blocker_masks[Queen][s] = t.blocker_masks[Bishop][s] | t.blocker_masks[Rook][s];
  }
  // A separate pass, since it reads the attack sets of neighbouring squares, which the loop above
  // may not have filled yet. The result joins the empty-board attacks of a kind from the squares
  // around s, without s itself as a source.
  for (int s = 0; s < 64; ++s)
    for (int kind = Knight; kind <= King; ++kind)
      for (Bitboard n = t.piece_attacks[King][s]; n;)
        t.king_area_reach[s][kind] |= t.piece_attacks[kind][pop_lsb(n)];
}

void build_files_and_zones(Tables& t) {
  for (int s = 0; s < 64; ++s) {
    int f = file_of(s);
    t.file_masks[s] = file_mask(f);
    t.rank_masks[s] = rank_mask(rank_of(s));
    t.adjacent_files[s] = (f > 0 ? file_mask(f - 1) : 0) | (f < 7 ? file_mask(f + 1) : 0);
    // Pulling the centre in from the edge keeps the zone at nine squares: a king on a1 gets the
    // block a1 to c3 around b2.
    auto clamp = [](int v) { return v < 1 ? 1 : v > 6 ? 6 : v; };
    Square centre = make_square(clamp(f), clamp(rank_of(s)));
    t.zone[s] = t.piece_attacks[King][centre] | bit(centre);
    if (popcount(t.zone[s]) != 9) assertion_failed("zone[king.index()].count() == 9");
  }
}

void build_castling(Tables& t) {
  // [side][wing] = {king target, rook target}: c/d and g/f of the side's first rank.
  for (int side = 0; side < 2; ++side) {
    int rank = side == White ? 0 : 7;
    t.castle_targets[side][0][0] = make_square(2, rank);
    t.castle_targets[side][0][1] = make_square(3, rank);
    t.castle_targets[side][1][0] = make_square(6, rank);
    t.castle_targets[side][1][1] = make_square(5, rank);
  }
}

void build_keys(Tables& t) {
  // Key numbers must not overlap: men take 1 to 768, the sides 769 and 770, then castling takes
  // the odd numbers from 771 to 897 and en passant the even ones from 772 to 898.
  for (int side = 0; side < 2; ++side)
    for (int kind = 0; kind < 6; ++kind)
      for (int s = 0; s < 64; ++s) t.piece_keys[side][kind][s] = key_number(1 + 384 * side + 64 * kind + s);
  t.side_keys[White] = key_number(769);
  t.side_keys[Black] = key_number(770);
  for (int s = 0; s < 64; ++s) {
    t.castle_keys[s] = key_number(771 + 2 * s);
    t.en_passant_keys[s] = key_number(772 + 2 * s);
  }
}

// Every blocker pattern of every mask, in PEXT order: the n-th subset of the mask
// enumerated by carry-rippler is exactly the pattern whose PEXT is n.
void build_slider_table(Tables& t) {
  uint32_t offset = 0;
  const Piece kinds[2] = {Bishop, Rook};
  for (int row = 0; row < 2; ++row) {
    for (int s = 0; s < 64; ++s) {
      Bitboard mask = t.blocker_masks[kinds[row]][s];
      t.slider_offsets[row][s] = offset;
      Bitboard subset = 0;
      do {
        // Uses the ray cut directly because line_attacks may read the very table being filled
        // here.
        t.slider_table[offset++] = ray_cut_attacks(t, kinds[row], s, subset);
        // Steps to the next larger subset and wraps to 0 after the full mask, which ends the loop:
        // mask 1010 gives 0000, 0010, 1000, 1010. Starting at 0 with a do loop includes the empty
        // pattern.
        subset = (subset - mask) & mask;
      } while (subset);
    }
  }
  if (offset != SLIDER_ENTRIES) assertion_failed("slider_table.len() == SLIDER_ENTRIES");
}

}  // namespace

void build_tables(Tables& t) {
  uint8_t reductions[64][64];
  // The reductions are filled elsewhere, so they are carried across the memset, and building the
  // chess tables later does not wipe them.
  std::memcpy(reductions, t.reductions, sizeof reductions);
  std::memset(&t, 0, sizeof t);
  std::memcpy(t.reductions, reductions, sizeof reductions);

  build_castling(t);
  build_lines(t);
  build_pawns(t);
  build_pieces(t);
  build_files_and_zones(t);
  build_keys(t);
  for (int i = 0; i < 32; ++i) t.square_roots[i] = std::sqrt(static_cast<float>(i));
  build_slider_table(t);
}
