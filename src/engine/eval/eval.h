#pragma once
// The weights file and the static evaluation.

#include <algorithm>
#include <string>
#include <vector>

#include "engine/eval/terms.h"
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

// Both sides' phase weights: 24 with every piece on the board, 0 with none.
inline int game_phase(const Board& board) { return phase_weight(board, White) + phase_weight(board, Black); }

// The final steps after the sum of the terms, here once for the engine and the tuner.
//
// The sum scaled lane by lane is blended by the phase, with t the weight of the eg lane.
constexpr float eg_share(int phase) {
  return static_cast<float>(phase) / static_cast<float>(-2 * PHASE_WEIGHT_CAP) + 1.0f;
}
inline float phase_blend(Unit scaled, float t) { return scaled.mg + (scaled.eg - scaled.mg) * t; }
// The drawish rules look at the material of the side the blend favours, White on a tie.
inline Side strong_side(float blended) { return blended >= 0.0f ? White : Black; }
// The rule for material that is hard to win with when `strong` is the side ahead.
DrawRule draw_rule(const Board& board, Side strong);
// A rule's factor: its entry of the weights' draw_scale, 1 without a rule.
inline float draw_factor(const float* draw_scale, DrawRule rule) {
  return rule == DrawRule::None ? 1.0f : draw_scale[static_cast<int>(rule)];
}
// The blend times its factor in centipawns, White's view, before rounding and the clamps:
// times 1.5, then times 100, in that order. The product is the slope the tuner's gradient
// uses.
inline constexpr float SCORE_SCALE = 1.5f;
inline constexpr float CENTIPAWNS = 100.0f;
inline constexpr float CENTIPAWNS_PER_UNIT = SCORE_SCALE * CENTIPAWNS;
inline float unrounded_centipawns(float blended, float factor) {
  return ((blended * factor) * SCORE_SCALE) * CENTIPAWNS;
}

// Loads "eval" from the working directory; every failure is fatal with its message.
const Weights* load_weights();
// The same for any file name (developer tools and tests), with messages that name the
// file: "read error in 'PATH': 12 bytes, a weights file holds 651344", also for a file
// too long, where the engine's own message is an assertion.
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
