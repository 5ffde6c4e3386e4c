#pragma once
// The weights file and the static evaluation.

#include <algorithm>
#include <string>
#include <vector>

#include "engine/eval/unit.h"
#include "game/board.h"

struct Searcher;

inline constexpr int PHASE_WEIGHT_CAP = 12;

// How much of one side's army is left, for the game phase: a knight or bishop counts
// one, a rook two, a queen four, and the sum stops at 12.
inline int phase_weight(const Board& board, Side side) {
  const int weight = popcount(board.pieces_of(side, Knight)) + popcount(board.pieces_of(side, Bishop)) +
                     2 * popcount(board.pieces_of(side, Rook)) + 4 * popcount(board.pieces_of(side, Queen));
  return std::min(weight, PHASE_WEIGHT_CAP);
}

// Loads "eval" from the working directory; every failure is fatal with its message.
const Weights* load_weights();
// The same for any file name (developer tools and tests).
const Weights* load_weights_from(const std::string& path);
// The file form of a weights record: big-endian float32 values in file order.
std::vector<uint8_t> weights_to_bytes(const Weights& weights);
// Writes the file form; false when the file cannot be written.
bool write_weights_file(const std::string& path, const Weights& weights);

// The static score of the searcher's board from the side to move's view, through this
// ply's slot and the thread's evaluation cache.
Score evaluate(Searcher& searcher);
// The same when the caller has the board's position key at hand.
Score evaluate(Searcher& searcher, uint64_t key);
// The score computed from the board alone (no slot, no cache), with the board's weights.
Score compute_score(const Board& board);
