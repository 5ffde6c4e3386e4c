#pragma once
// The late-move reduction table.

#include "game/tables.h"

// Fills tables.reductions: 0.3 * log2(depth) * log2(move number), rounded.
void build_reductions(Tables& tables);

inline int reduction_entry(const Tables& tables, int depth, int searched) {
  return tables.reductions[depth < 63 ? depth : 63][searched < 63 ? searched : 63];
}
