/*
 * Lists the weights a board's evaluation reads, then evaluates that list against given values, so
 * one extraction serves for both the value and, through `blended`, its gradient.
 */
#include "tune/features.h"

void extract_terms(const Board& board, FeatureSink& sink, PositionTerms& out) {
  sink.features.clear();
  sink.sign = 1.0f;
  add_terms(board, sink);
  // The swap hands the previous vector of `out` to the sink, whose storage the next call clears
  // and refills.
  out.features.swap(sink.features);
  out.t = eg_share(game_phase(board));
  // The entry depends on the material alone, so any accumulator gives it.
  out.imbalance_index = combine(board, Unit{}).imbalance_index;
  out.draw_rule[White] = draw_rule(board, White);
  out.draw_rule[Black] = draw_rule(board, Black);
  out.features.push_back({static_cast<uint32_t>(IMBALANCE_UNIT + out.imbalance_index), 1.0f});
  out.features.push_back({static_cast<uint32_t>(TEMPO_UNIT), board.side_to_move == White ? 1.0f : -1.0f});
}

float white_value(const PositionTerms& p, const float* values, float& blended) {
  Unit sum;
  for (const Feature& f : p.features) {
    sum.mg += f.coefficient * values[2 * f.index];
    sum.eg += f.coefficient * values[2 * f.index + 1];
  }
  blended = phase_blend(sum * Unit{values[SCALE_VALUE], values[SCALE_VALUE + 1]}, p.t);
  // The side the blended sum favours picks the rule, so the blend has to come first.
  return unrounded_centipawns(blended, draw_factor(values + DRAW_SCALE_VALUE, rule_for(p, blended)));
}
