#pragma once
// Checks, pins, attacks and the legality tests.

#include "game/board.h"

struct CheckInfo {
  Bitboard checkers;
  Bitboard targets;       // where a man other than the king may move
  Bitboard pawn_targets;  // targets plus the en-passant square when it answers a pawn check
  Bitboard blockers;      // men of either side alone between the own king and an aligned slider
  Square king_square;
  bool in_check() const { return checkers != 0; }
};

CheckInfo check_info(const Board& board);

// Squares attacked by the pawns in `pawns`, all of `side`; shifts off the board are lost,
// and the ones that wrap start from a rank no pawn of that side can stand on.
constexpr Bitboard pawn_attack_set(Bitboard pawns, Side side) {
  return side == White ? (pawns << 9) | (pawns >> 7) : (pawns >> 9) | (pawns << 7);
}

// The men among `men` that attack `target`, given the pawns among them that do; with
// `occupancy` deciding what blocks a line. Only sliders of `men` are looked along their
// lines, so a narrow `men` skips the lookups it does not need.
inline Bitboard attackers_among(const Board& b, Square target, Bitboard pawns, Bitboard men, Bitboard occupancy) {
  const Tables& t = b.tables();
  const Bitboard queens = b.pieces[Queen];
  Bitboard attackers = pawns | (b.pieces[Knight] & t.piece_attacks[Knight][target]) |
                       (b.pieces[King] & t.piece_attacks[King][target]);
  Bitboard diagonal = men & (b.pieces[Bishop] | queens) & t.piece_attacks[Bishop][target];
  if (diagonal) attackers |= diagonal & bishop_attacks(t, target, occupancy);
  Bitboard straight = men & (b.pieces[Rook] | queens) & t.piece_attacks[Rook][target];
  if (straight) attackers |= straight & rook_attacks(t, target, occupancy);
  return attackers & men;
}

// Men of `side` that attack `target`, pawns included, with `occupancy` deciding what
// blocks a line. Men missing from `occupancy` still count: the caller masks them out.
inline Bitboard attackers_of(const Board& b, Square target, Side side, Bitboard occupancy) {
  const Bitboard pawns = b.pieces[Pawn] & b.tables().pawn_attacks[opponent(side)][target];
  return attackers_among(b, target, pawns, b.sides[side], occupancy);
}

// Men of both sides that stand on `occupancy` and attack `target` through it.
inline Bitboard attackers_on(const Board& b, Square target, Bitboard occupancy) {
  const Tables& t = b.tables();
  const Bitboard pawns = (b.pieces_of(White, Pawn) & t.pawn_attacks[Black][target]) |
                         (b.pieces_of(Black, Pawn) & t.pawn_attacks[White][target]);
  return attackers_among(b, target, pawns, occupancy, occupancy);
}

// Whether any man of `side` attacks any of `squares`, with `occupancy` deciding what blocks.
bool is_attacked(const Board& board, Bitboard squares, Side side, Bitboard occupancy);
bool can_castle(const Board& board, Square king, Square rook);
bool is_pseudo_legal(const Board& board, Move move, Bitboard targets, Bitboard pawn_targets);
// The full legality test, which king moves, pinned men and en-passant captures need.
bool is_legal_full(const Board& board, Move move, Bitboard blockers, Square king);

// The move must be pseudo-legal. Most moves are none of those three kinds: they are legal
// without further test.
inline bool is_legal(const Board& board, Move move, Bitboard blockers, Square king) {
  Square from = move_from(move);
  if (from != king && !has(blockers, from) && !(board.has_ep && move_to(move) == board.ep_square)) return true;
  return is_legal_full(board, move, blockers, king);
}
Bitboard safe_king_squares(const Board& board, Side side);
// Only when not in check; false only means that no move was shown.
bool quick_has_move(const Board& board, const CheckInfo& info);
