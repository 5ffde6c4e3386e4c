#include "engine/depth.h"

#include <cmath>

// 0.3 * log2(depth) * log2(move number) in single precision, halves rounded away from
// zero. The move number n + 1 counts the move about to be searched; row and column 0
// stay 0.
void build_reductions(Tables& tables) {
  constexpr float LN2 = 0.6931472f;
  for (int d = 0; d < 64; ++d)
    for (int n = 0; n < 64; ++n) {
      if (d == 0 || n == 0) {
        tables.reductions[d][n] = 0;
        continue;
      }
      float r = (std::log(static_cast<float>(n + 1)) / LN2) * (std::log(static_cast<float>(d)) / LN2) * 0.3f;
      tables.reductions[d][n] = static_cast<uint8_t>(std::round(r > 0.0f ? r : 0.0f));
    }
}
