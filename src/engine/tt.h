#pragma once
// The transposition table: 16-byte entries shared by all search threads without a lock.
// Each entry is two words, lock then data, with lock = data XOR aux; a reader that finds
// an entry torn by concurrent writes sees a check value that does not match.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "game/types.h"
#include "util/large_block.h"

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

// The two words of one entry as the entry format defines them (a cleared entry has both
// equal to TT_CLEARED_WORD).
struct TtWords {
  uint64_t lock;
  uint64_t data;
};
inline constexpr uint64_t TT_CLEARED_WORD = 0x0000D8EF2711D8EF;
inline constexpr uint8_t TT_MIN_BITS = 12;
inline constexpr uint8_t TT_MAX_BITS = 32;  // entries are counted in 32 bits

class Tt {
 public:
  // A cleared table of 2^bits entries; bits below 12 is fatal ("assertion failed:
  // bit >= 12"). Returns nullptr when the memory cannot be obtained or bits exceeds 32.
  static std::unique_ptr<Tt> create(uint8_t bits);
  ~Tt();
  Tt(const Tt&) = delete;
  Tt& operator=(const Tt&) = delete;

  // Inline: the caller reads the fields where they are decoded, instead of through a
  // returned record put together in memory.
  TtProbe probe(uint64_t key) const;
  // lower = -NONE means no lower bound, upper = NONE no upper bound.
  void store(uint64_t key, std::optional<Move> move, Score lower, Score upper,
             std::optional<Score> eval, uint8_t depth, bool pv);
  // Only while no search runs.
  // Sets every entry to the cleared state. This also touches every page: a new table
  // is cleared once before its first search, since a page first touched during a search
  // stalls it while the kernel provides and zeroes it (for huge pages, a long stall).
  void clear();
  void advance_age() { age_ = (age_ + 1) % 16; }

  uint8_t bits() const { return bits_; }
  uint8_t age() const { return age_; }
  uint64_t size() const { return uint64_t{mask_} + 1; }
  // Starts loading the slots of a key into the cache, so that the probe that follows a
  // move finds them there.
  void prefetch(uint64_t key) const {
    const Entry* first = entries_ + index_of(key);
    __builtin_prefetch(first);
    __builtin_prefetch(first + 2);
  }
  uint32_t index_of(uint64_t key) const { return static_cast<uint32_t>(key >> (64 - bits_)) & mask_; }
  uint32_t check_of(uint64_t key) const { return static_cast<uint32_t>(key >> (32 - bits_)); }

  // Raw access to one slot's words, for tests of torn entries.
  TtWords words(uint32_t index) const;
  void set_words(uint32_t index, TtWords words);

 private:
  // Both words are kept XORed with TT_CLEARED_WORD, so that zeroed memory is the cleared
  // state. Every access during a search goes through std::atomic_ref with relaxed order.
  struct Entry {
    uint64_t lock;
    uint64_t data;
  };

  Tt() = default;
  static uint64_t load_word(uint64_t& word) {
    return std::atomic_ref<uint64_t>(word).load(std::memory_order_relaxed) ^ TT_CLEARED_WORD;
  }
  Entry* entries_ = nullptr;
  LargeBlock block_;
  uint32_t mask_ = 0;
  uint8_t bits_ = 0;
  uint8_t age_ = 0;
};

// The entry format: data holds the evaluation (bits 0-15), the upper bound (16-31), the
// lower bound (32-47), the age (48-55) and the PV flag (56); aux = lock XOR data holds the
// check (0-31), the move (32-46), the upper depth (48-55) and the lower depth (56-63).
inline TtProbe Tt::probe(uint64_t key) const {
  const uint32_t index = index_of(key);
  const uint32_t check = check_of(key);
  for (uint32_t i = 0; i < 3; ++i) {
    Entry& e = entries_[(index + i) & mask_];
    const uint64_t data = load_word(e.data);
    const uint64_t aux = load_word(e.lock) ^ data;
    if (static_cast<uint32_t>(aux) != check) continue;
    TtProbe probe;
    probe.move = static_cast<Move>((aux >> 32) & 0x7FFF);
    probe.kind = probe.move != 0 ? TtProbe::HitWithMove : TtProbe::HitNoMove;
    probe.eval = static_cast<Score>(static_cast<uint16_t>(data));
    probe.has_eval = probe.eval != -NONE;
    probe.lower = static_cast<Score>(static_cast<uint16_t>(data >> 32));
    probe.upper = static_cast<Score>(static_cast<uint16_t>(data >> 16));
    probe.lower_depth = static_cast<uint8_t>(aux >> 56);
    probe.upper_depth = static_cast<uint8_t>(aux >> 48);
    return probe;
  }
  return {};
}

// Mate scores are kept relative to the storing node and read back relative to the root;
// the absent-bound values pass unchanged.
constexpr Score score_to_tt(Score s, int ply) {
  if (s == NONE || s == -NONE) return s;
  return static_cast<Score>(s > MATE_BOUND ? s + ply : s < -MATE_BOUND ? s - ply : s);
}
constexpr Score score_from_tt(Score s, int ply) {
  if (s == NONE || s == -NONE) return s;
  return static_cast<Score>(s > MATE_BOUND + ply ? s - ply : s < -MATE_BOUND - ply ? s + ply : s);
}
