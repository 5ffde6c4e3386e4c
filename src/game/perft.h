#pragma once
// Leaf counts of the legal move tree, walked with the staged generators and the legality
// test of the search: captures then quiet moves, or the evasions in check; a pawn move to
// the last rank counts as its four promotions; the last ply is counted without being made.

#include <cstdint>
#include <utility>
#include <vector>

#include "game/board.h"

uint64_t perft(const Board& board, int depth);
// Every legal root move (promotions one by one) with the leaf count below it.
std::vector<std::pair<Move, uint64_t>> divide(const Board& board, int depth);
