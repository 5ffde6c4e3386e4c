#pragma once
// A search thread's cache of evaluation results by position key: one entry per index,
// always replaced.

#include <cstdint>
#include <memory>
#include <optional>

#include "game/types.h"

struct EvalEntry {
  uint32_t check = 0;
  Score score = 0;
};

struct EvalCache {
  static constexpr uint8_t BITS = 16;
  static constexpr uint32_t MASK = (1u << BITS) - 1;

  std::unique_ptr<EvalEntry[]> entries = std::make_unique<EvalEntry[]>(std::size_t{1} << BITS);

  static uint32_t index_of(uint64_t key) { return static_cast<uint32_t>(key >> (64 - BITS)) & MASK; }
  static uint32_t check_of(uint64_t key) { return static_cast<uint32_t>(key >> (32 - BITS)); }

  std::optional<Score> probe(uint64_t key) const {
    const EvalEntry& e = entries[index_of(key)];
    if (e.check == check_of(key)) return e.score;
    return std::nullopt;
  }
  void store(uint64_t key, Score score) { entries[index_of(key)] = {check_of(key), score}; }
  void prefetch(uint64_t key) const { __builtin_prefetch(&entries[index_of(key)]); }
};
