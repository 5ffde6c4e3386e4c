#include "tune/features.h"

#include "engine/eval/eval.h"

namespace {

// An accumulator far beyond any real sum, so that combine picks the strong side we ask for.
constexpr float FORCE_SIDE = 1.0e9f;

}  // namespace

void extract_terms(const Board& board, FeatureSink& sink, PositionTerms& out) {
  sink.features.clear();
  sink.sign = 1.0f;
  add_terms(board, sink);
  out.features.swap(sink.features);
  // acc is Black minus White: a large negative one makes White the strong side.
  const FinalSteps white_strong = combine(board, Unit{-FORCE_SIDE, -FORCE_SIDE});
  const FinalSteps black_strong = combine(board, Unit{FORCE_SIDE, FORCE_SIDE});
  out.t = white_strong.t;
  out.imbalance_index = white_strong.imbalance_index;
  out.draw_rule[White] = static_cast<uint8_t>(white_strong.draw_rule);
  out.draw_rule[Black] = static_cast<uint8_t>(black_strong.draw_rule);
  out.features.push_back({static_cast<uint32_t>(IMBALANCE_UNIT + out.imbalance_index), 1.0f});
  out.features.push_back({static_cast<uint32_t>(TEMPO_UNIT), board.side_to_move == White ? 1.0f : -1.0f});
}

float white_value(const PositionTerms& p, const float* values, float& blended) {
  float mg = 0.0f;
  float eg = 0.0f;
  for (const Feature& f : p.features) {
    mg += f.coefficient * values[2 * f.index];
    eg += f.coefficient * values[2 * f.index + 1];
  }
  mg *= values[SCALE_VALUE];
  eg *= values[SCALE_VALUE + 1];
  blended = mg + (eg - mg) * p.t;
  return blended * draw_factor(p, values, blended) * CENTIPAWNS_PER_UNIT;
}
