#pragma once
// Making and taking back moves, move text, and the small move helpers of the search.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/board.h"

// A move's identity with its moving and captured piece: from/to in bits 0..11, the
// promotion piece + 1 in bits 12..14 (0 when not a promotion), the captured piece + 1 in
// bits 15..17 (0 when nothing is captured, and for castling), the moving piece in 18..20.
using FullMove = uint32_t;

constexpr Move full_move_move(FullMove m) { return static_cast<Move>(m & 0x7FFF); }
constexpr bool full_move_is_quiet(FullMove m) { return ((m >> 12) & 0x3F) == 0; }
constexpr Piece full_move_mover(FullMove m) { return static_cast<Piece>((m >> 18) & 7); }

struct UndoInfo {
  // The board's state before the move.
  Bitboard castle_rooks;
  uint16_t reversible_plies;
  bool has_ep;
  Square ep_square;
  bool last_capture;
  Square last_capture_square;
  Piece captured;        // NoPiece when nothing was captured
  Square capture_square;  // where the captured man stood (differs from to for en passant)
  uint8_t castle_wing;   // 0 or 1 when the move castled, 2 otherwise
  bool promoted;
};

// The move must be legal in the position. `key` is the board's position key, when the
// caller has it at hand (it goes into the history).
UndoInfo make_move(Board& board, Move move, uint64_t key);
inline UndoInfo make_move(Board& board, Move move) { return make_move(board, move, board.position_key()); }
void unmake_move(Board& board, Move move, const UndoInfo& undo);
UndoInfo make_null_move(Board& board, uint64_t key);
inline UndoInfo make_null_move(Board& board) { return make_null_move(board, board.position_key()); }
// The position key the board will have after the legal move, without making it: the
// search starts loading the move's table slots while it still decides about the move.
// `key` is the board's position key, when the caller has it at hand.
uint64_t key_after(const Board& board, uint64_t key, Move move);
inline uint64_t key_after(const Board& board, Move move) { return key_after(board, board.position_key(), move); }
// The same after the null move.
uint64_t key_after_null(const Board& board, uint64_t key);
void unmake_null_move(Board& board, const UndoInfo& undo);

std::string square_to_text(Square s);
std::optional<Square> square_from_text(std::string_view text);

// Move text in the position before the move, in the castling notation that the engine's
// standard_castling flag selects.
std::string move_to_text(const Board& board, Move move);
// Reads a move word; it still has to pass the legality tests. Promotion suffixes p and k
// are refused.
std::optional<Move> move_from_text(const Board& board, std::string_view text);

FullMove to_full_move(const Board& board, Move move);
bool gives_check(const Board& board, Move move);

// True when the move castles (a king moving onto an own man).
inline bool is_castling(const Board& board, Move move) {
  return board.squares[move_from(move)].piece == King &&
         board.squares[move_to(move)].side == board.side_to_move;
}
