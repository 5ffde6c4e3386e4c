#pragma once
// A search thread's cache of evaluation results by position key: one entry per index,
// always replaced.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "game/types.h"

struct EvalEntry {
  uint32_t check = 0;
  Score score = 0;
};

// The entries are reached only through probe and store. A store marks its block of
// entries (one cache line), so that clear brings back the fresh cache by refilling only
// the blocks stored into since the last clear: the cache is reused from one search to the
// next on the same thread, and a short search writes a small part of it.
class EvalCache {
 public:
  static constexpr uint8_t BITS = 16;
  static constexpr uint32_t MASK = (1u << BITS) - 1;

  static uint32_t index_of(uint64_t key) { return static_cast<uint32_t>(key >> (64 - BITS)) & MASK; }
  static uint32_t check_of(uint64_t key) { return static_cast<uint32_t>(key >> (32 - BITS)); }

  std::optional<Score> probe(uint64_t key) const {
    const EvalEntry& e = entries_[index_of(key)];
    if (e.check == check_of(key)) return e.score;
    return std::nullopt;
  }
  void store(uint64_t key, Score score) {
    uint32_t index = index_of(key);
    uint32_t block = index >> BLOCK_BITS;
    stored_[block / 64] |= uint64_t{1} << (block % 64);
    entries_[index] = {check_of(key), score};
  }
  void prefetch(uint64_t key) const { __builtin_prefetch(&entries_[index_of(key)]); }

  // Every entry as in a fresh cache again.
  void clear() {
    for (std::size_t w = 0; w < MARK_WORDS; ++w) {
      for (uint64_t bits = stored_[w]; bits != 0; bits &= bits - 1) {
        std::size_t first = (w * 64 + static_cast<std::size_t>(std::countr_zero(bits))) << BLOCK_BITS;
        for (std::size_t i = 0; i < BLOCK_ENTRIES; ++i) entries_[first + i] = EvalEntry{};
      }
      stored_[w] = 0;
    }
  }

 private:
  static constexpr uint8_t BLOCK_BITS = 3;  // 8 entries of 8 bytes: one cache line
  static constexpr std::size_t BLOCK_ENTRIES = std::size_t{1} << BLOCK_BITS;
  static constexpr std::size_t MARK_WORDS = (std::size_t{1} << (BITS - BLOCK_BITS)) / 64;

  std::unique_ptr<EvalEntry[]> entries_ = std::make_unique<EvalEntry[]>(std::size_t{1} << BITS);
  uint64_t stored_[MARK_WORDS] = {};
};
