#pragma once
// The transposition table: 16-byte entries shared by all search threads without a lock.
// Each entry is two words, lock then data, with lock = data XOR aux; a reader that finds
// an entry torn by concurrent writes sees a check value that does not match.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "game/types.h"

struct TtProbe {
  enum Kind : uint8_t { HitNoMove = 0, HitWithMove = 1, Miss = 2 };
  Kind kind = Miss;
  Move move = 0;
  bool has_eval = false;
  Score eval = -NONE;
  Score lower = -NONE;  // node-relative, as stored
  Score upper = NONE;
  uint8_t lower_depth = 0;
  uint8_t upper_depth = 0;
  bool hit() const { return kind != Miss; }
};

class Tt {
 public:
  // A cleared table of 2^bits entries; bits below 12 is fatal ("assertion failed:
  // bit >= 12"). Returns nullptr when the memory cannot be obtained.
  static std::unique_ptr<Tt> create(uint8_t bits);

  TtProbe probe(uint64_t key) const;
  // lower = -NONE means no lower bound, upper = NONE no upper bound.
  void store(uint64_t key, std::optional<Move> move, Score lower, Score upper,
             std::optional<Score> eval, uint8_t depth, bool pv);
  void clear();
  void advance_age() { age_ = (age_ + 1) % 16; }

  uint8_t bits() const { return bits_; }
  uint8_t age() const { return age_; }
  uint32_t index_of(uint64_t key) const { return static_cast<uint32_t>(key >> (64 - bits_)) & mask_; }
  uint32_t check_of(uint64_t key) const { return static_cast<uint32_t>(key >> (32 - bits_)); }

  struct Entry {
    std::atomic<uint64_t> lock;
    std::atomic<uint64_t> data;
  };
  // Raw access to one slot's words, for tests of torn entries.
  Entry& slot(uint32_t index) { return entries_[index]; }

 private:
  Tt() = default;
  std::unique_ptr<Entry[]> entries_;
  uint32_t mask_ = 0;
  uint8_t bits_ = 0;
  uint8_t age_ = 0;
};

// Mate scores are kept relative to the storing node and read back relative to the root.
constexpr Score score_to_tt(Score s, int ply) {
  return static_cast<Score>(s > MATE_BOUND ? s + ply : s < -MATE_BOUND ? s - ply : s);
}
constexpr Score score_from_tt(Score s, int ply) {
  if (s == NONE || s == -NONE) return s;
  return static_cast<Score>(s > MATE_BOUND + ply ? s - ply : s < -MATE_BOUND - ply ? s + ply : s);
}
