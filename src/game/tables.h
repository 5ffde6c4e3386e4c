#pragma once
// The precomputed chess tables, built once at start-up and read-only afterwards.

#include <cstddef>

#include "game/types.h"

#ifdef __BMI2__
#include <immintrin.h>
#endif

// Entries of the sliding-attack lookup: 2^(bishop mask size) summed over the squares,
// then the same for the rook masks.
inline constexpr std::size_t BISHOP_SLIDER_ENTRIES = 5248;
inline constexpr std::size_t SLIDER_ENTRIES = BISHOP_SLIDER_ENTRIES + 102400;

struct Tables {
  Square castle_targets[2][2][2];  // [side][wing][0 king target, 1 rook target]
  Bitboard between[64][64];        // squares strictly between a and b
  Bitboard beyond[64][64];         // squares past b on the ray from a through b
  Bitboard forward_ranks[2][64];
  Bitboard pawn_pushes[2][64];
  Bitboard pawn_attacks[2][64];
  Bitboard piece_attacks[6][64];   // empty-board targets; the pawn row is empty
  Bitboard blocker_masks[6][64];   // slider rays without the last square of each ray
  Bitboard king_area_reach[64][6];
  Bitboard file_masks[64];
  Bitboard rank_masks[64];
  Bitboard adjacent_files[64];
  uint64_t piece_keys[2][6][64];
  uint64_t castle_keys[64];
  uint64_t en_passant_keys[64];
  uint64_t side_keys[2];
  Bitboard zone[64];               // the nine squares around a king
  float square_roots[32];
  uint8_t reductions[64][64];      // late-move reductions [depth][moves searched]
  // Sliding attacks of bishops (row 0) and rooks (row 1) looked up by the pattern of
  // blockers on the mask: slider_table[slider_offsets[row][from] + pext(occupancy, mask)].
  // Filled from the ray cut, so the sets are identical to it.
  uint32_t slider_offsets[2][64];
  Bitboard slider_table[SLIDER_ENTRIES];
};

// Fills every chess member (everything but the reduction table, which build_reductions
// fills).
void build_tables(Tables& tables);

// Attacks of a bishop, rook or queen on `from` with `occupancy` blocking, by the ray
// cut: the empty-board attacks minus what lies beyond each occupied square of the
// blocker mask.
inline Bitboard ray_cut_attacks(const Tables& t, Piece kind, Square from, Bitboard occupancy) {
  Bitboard attacks = t.piece_attacks[kind][from];
  Bitboard blockers = occupancy & t.blocker_masks[kind][from];
  while (blockers) attacks &= ~t.beyond[from][pop_lsb(blockers)];
  return attacks;
}

// The same sets as the ray cut, by one lookup where the processor has PEXT.
template <Piece Kind>
inline Bitboard line_attacks(const Tables& t, Square from, Bitboard occupancy) {
#ifdef __BMI2__
  constexpr int table = Kind == Bishop ? 0 : 1;
  return t.slider_table[t.slider_offsets[table][from] + _pext_u64(occupancy, t.blocker_masks[Kind][from])];
#else
  return ray_cut_attacks(t, Kind, from, occupancy);
#endif
}
inline Bitboard bishop_attacks(const Tables& t, Square from, Bitboard occupancy) {
  return line_attacks<Bishop>(t, from, occupancy);
}
inline Bitboard rook_attacks(const Tables& t, Square from, Bitboard occupancy) {
  return line_attacks<Rook>(t, from, occupancy);
}

inline Bitboard slider_attacks(const Tables& t, Piece kind, Square from, Bitboard occupancy) {
  if (kind == Bishop) return bishop_attacks(t, from, occupancy);
  if (kind == Rook) return rook_attacks(t, from, occupancy);
  return bishop_attacks(t, from, occupancy) | rook_attacks(t, from, occupancy);
}

// Attacks of any non-pawn kind on `from`.
inline Bitboard piece_attacks_from(const Tables& t, Piece kind, Square from, Bitboard occupancy) {
  return kind == Knight || kind == King ? t.piece_attacks[kind][from]
                                        : slider_attacks(t, kind, from, occupancy);
}
