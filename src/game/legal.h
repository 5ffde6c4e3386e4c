#pragma once
// Staged pseudo-legal move generation and the strictly legal move list.

#include <cstdint>
#include <span>
#include <vector>

#include "game/attack.h"
#include "game/board.h"
#include "util/data/array.h"

inline constexpr std::size_t MOVE_LIST_CAPACITY = 8192;

// One thread's move stack: the current node owns moves[start .. size).
struct MoveList {
  uint16_t start = 0;
  uint16_t size = 0;
  Move moves[MOVE_LIST_CAPACITY];

  void push(Move m) {
    if (size == MOVE_LIST_CAPACITY) assertion_failed("!self.is_full()");
    moves[size++] = m;
  }
  // Cuts the list back to the current node's start (first stage of a node).
  void cut() {
    if (start > size) assertion_failed("size <= self.size");
    size = start;
  }
  std::span<Move> current() { return {moves + start, moves + size}; }
  std::span<const Move> current() const { return {moves + start, moves + size}; }
};

// First stage: cuts the list, then the captures (pawn captures onto the en-passant
// square included; pushes to the last rank are not captures).
void gen_captures(MoveList& list, const Board& board);
// Castling first, then piece moves and pawn pushes to empty squares.
void gen_quiets(MoveList& list, const Board& board);
// The castling moves that pass the full castling test, one per castling rook.
void gen_castles(MoveList& list, const Board& board);
void gen_piece_moves(MoveList& list, const Board& board, Bitboard targets);
void gen_pawn_pushes(MoveList& list, const Board& board, Bitboard targets);
void gen_moves_to(MoveList& list, const Board& board, Bitboard movers, Bitboard targets);
void gen_captures_of(MoveList& list, const Board& board, Bitboard movers, Square target);
// First stage in check: cuts the list.
void gen_evasion_captures(MoveList& list, const Board& board, Bitboard checkers);
void gen_evasion_quiets(MoveList& list, const Board& board, Bitboard checkers);
void gen_quiet_checks(MoveList& list, const Board& board);
// First stage: cuts the list, then every pseudo-legal move (`info` is the board's
// check_info): the evasions in check, otherwise the captures and the quiet moves.
inline void gen_all(MoveList& list, const Board& board, const CheckInfo& info) {
  if (info.in_check()) {
    gen_evasion_captures(list, board, info.checkers);
    gen_evasion_quiets(list, board, info.checkers);
  } else {
    gen_captures(list, board);
    gen_quiets(list, board);
  }
}

// Whether the side to move has a legal move (`info` is the board's check_info). It
// generates above the list's current moves and leaves the list as it found it, so it
// allocates nothing and may run in the middle of a node.
bool has_legal_move(MoveList& list, const Board& board, const CheckInfo& info);

// Every legal move in a new vector (the root and the tools; not for the search).
std::vector<Move> legal_moves(const Board& board);
