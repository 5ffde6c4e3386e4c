#pragma once
// Static exchange evaluation and the cheap move tests built on it.

#include "game/board.h"

inline constexpr Score PIECE_VALUES[6] = {100, 400, 400, 600, 1200, 3600};

// Material balance of the move followed by the best capture sequence on its target, for
// the side making it.
Score see(const Board& board, Move move);
// The move does not lose material by exchange.
bool is_safe(const Board& board, Move move);
// An optimistic bound of the material the move can win (futility and delta pruning).
Score move_value(const Board& board, Move move);
