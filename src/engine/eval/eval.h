#pragma once
// The weights file and the static evaluation.

#include <string>
#include <vector>

#include "engine/eval/unit.h"
#include "game/board.h"

struct Searcher;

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
// The score computed from the board alone (no slot, no cache), with the board's weights.
Score compute_score(const Board& board);
