#pragma once
// A position as the tuner sees it: every weight its evaluation reads, with its
// coefficient from White's view, and what the evaluation's final steps (eval.h) need to
// turn the sum into centipawns. The value is linear in the weights but for the drawish
// factor, which depends on the sign of the blended sum.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/eval/eval.h"
#include "engine/eval/terms.h"
#include "engine/eval/unit.h"
#include "game/board.h"

// Indices of single weights in the file's values (two values per Unit, mg first).
inline constexpr std::size_t IMBALANCE_UNIT = offsetof(Weights, imbalance) / sizeof(Unit);
inline constexpr std::size_t IMBALANCE_ENTRIES = std::extent_v<decltype(Weights::imbalance)>;
inline constexpr std::size_t TEMPO_UNIT = offsetof(Weights, tempo) / sizeof(Unit);
inline constexpr std::size_t SCALE_VALUE = offsetof(Weights, scale) / sizeof(float);
inline constexpr std::size_t DRAW_SCALE_VALUE = offsetof(Weights, draw_scale) / sizeof(float);

struct PositionTerms {
  // The terms of both sides, then the imbalance entry (+1) and tempo (+1 or -1): their
  // sum times the weights is the White-view sum before scale and blend.
  std::vector<Feature> features;
  float t = 0;                   // weight of the eg lane
  uint32_t imbalance_index = 0;
  DrawRule draw_rule[2] = {DrawRule::None, DrawRule::None};  // with White, with Black ahead
};

// The terms of `board`. The sink must be built on the Weights of board.engine, so that
// its indices are file positions; its vector is reused.
void extract_terms(const Board& board, FeatureSink& sink, PositionTerms& out);

// The evaluation of the terms with `values` (the file's values in order), White's view,
// in centipawns before rounding and clamps. `blended` receives the sum after the blend.
float white_value(const PositionTerms& p, const float* values, float& blended);

// The drawish rule the final steps apply to `blended`.
inline DrawRule rule_for(const PositionTerms& p, float blended) { return p.draw_rule[strong_side(blended)]; }

// Calls add(value index, d(value)/d(values[index]) * scale_by) for every value the
// position reads, the draw factor included. `blended` is the one white_value gave for the
// same values. The value is unrounded_centipawns(phase_blend(sum * scale, t), factor),
// that is (mg (1 - t) + eg t) * factor * CENTIPAWNS_PER_UNIT.
template <class Add>
void for_each_gradient(const PositionTerms& p, const float* values, float blended, float scale_by, Add&& add) {
  const DrawRule rule = rule_for(p, blended);
  const float d_blended = scale_by * draw_factor(values + DRAW_SCALE_VALUE, rule) * CENTIPAWNS_PER_UNIT;
  const float d_mg = d_blended * (1.0f - p.t) * values[SCALE_VALUE];
  const float d_eg = d_blended * p.t * values[SCALE_VALUE + 1];
  for (const Feature& f : p.features) {
    add(2 * f.index, f.coefficient * d_mg);
    add(2 * f.index + 1, f.coefficient * d_eg);
  }
  if (rule != DrawRule::None)
    add(DRAW_SCALE_VALUE + static_cast<int>(rule), scale_by * blended * CENTIPAWNS_PER_UNIT);
}

// The same, added into a file-shaped `gradient`.
inline void add_value_gradient(const PositionTerms& p, const float* values, float blended, float scale_by,
                               float* gradient) {
  for_each_gradient(p, values, blended, scale_by, [&](std::size_t i, float d) { gradient[i] += d; });
}
