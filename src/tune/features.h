#pragma once
// A position as the tuner sees it: every weight its evaluation reads, with its
// coefficient from White's view, and what the final steps need to turn the sum into
// centipawns. The value is linear in the weights but for the drawish factor, which
// depends on the sign of the blended sum.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/eval/terms.h"
#include "engine/eval/unit.h"
#include "game/board.h"

// Indices of single weights in the file's values (two values per Unit, mg first).
inline constexpr std::size_t IMBALANCE_UNIT = offsetof(Weights, imbalance) / sizeof(Unit);
inline constexpr std::size_t TEMPO_UNIT = offsetof(Weights, tempo) / sizeof(Unit);
inline constexpr std::size_t SCALE_VALUE = offsetof(Weights, scale) / sizeof(float);
inline constexpr std::size_t DRAW_SCALE_VALUE = offsetof(Weights, draw_scale) / sizeof(float);

// The engine multiplies the blended sum by this to get centipawns.
inline constexpr float CENTIPAWNS_PER_UNIT = 150.0f;

struct PositionTerms {
  // The terms of both sides, then the imbalance entry (+1) and tempo (+1 or -1): their
  // sum times the weights is the White-view sum before scale and blend.
  std::vector<Feature> features;
  float t = 0;                   // weight of the eg lane
  uint32_t imbalance_index = 0;
  uint8_t draw_rule[2] = {};     // the DrawRule with White, with Black as the strong side
};

// The terms of `board`. The sink must be built on the Weights of board.engine, so that
// its indices are file positions; its vector is reused.
void extract_terms(const Board& board, FeatureSink& sink, PositionTerms& out);

// The evaluation of the terms with `values` (the file's values in order), White's view,
// in centipawns before rounding and clamps. `blended` receives the sum after the blend.
float white_value(const PositionTerms& p, const float* values, float& blended);

// Adds d(value)/d(values) * `scale_by` into `gradient` (file-shaped). `blended` is the
// one white_value gave for the same values.
void add_value_gradient(const PositionTerms& p, const float* values, float blended, float scale_by,
                        float* gradient);
