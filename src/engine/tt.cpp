/*
 * Keeps search results in a table of two-word entries that threads read and write without a lock.
 * A key leads to three neighbouring slots; a store decodes them, merges into the one with its
 * check value or evicts the one with the highest replacement score, and writes the result back.
 * Each word is atomic but the pair is not, so two threads storing to one slot can overwrite each
 * other, and a mixed pair is recognised by its check value.
 */
#include "engine/tt.h"

#include <atomic>
#include <cstring>
#include <new>

#include "util/fatal.h"
#include "util/large_block.h"

namespace {

// data: evaluation (0-15), upper bound (16-31), lower bound (32-47), age (48-55), PV flag (56).
// aux = lock XOR data: check (0-31), move (32-46), upper depth (48-55), lower depth (56-63).
struct Fields {
  // -NONE stands for no evaluation.
  Score eval;
  Score upper;
  Score lower;
  uint8_t age;
  bool pv;
  uint32_t check;
  Move move;
  uint8_t upper_depth;
  uint8_t lower_depth;
};

// Going through uint16_t stops sign extension: -1 becomes 0xFFFF instead of filling the fields
// above it with ones.
constexpr uint64_t word16(Score s) { return static_cast<uint16_t>(s); }
constexpr Score score16(uint64_t w, int shift) { return static_cast<Score>(static_cast<uint16_t>(w >> shift)); }

Fields decode(uint64_t lock, uint64_t data) {
  uint64_t aux = lock ^ data;
  return {score16(data, 0),
          score16(data, 16),
          score16(data, 32),
          static_cast<uint8_t>(data >> 48),
          ((data >> 56) & 1) != 0,
          static_cast<uint32_t>(aux),
          static_cast<Move>((aux >> 32) & 0x7FFF),
          static_cast<uint8_t>(aux >> 48),
          static_cast<uint8_t>(aux >> 56)};
}

// The exact inverse of decode; a change to the layout must be made in both, and in Tt::probe,
// which decodes by itself.
TtWords encode(const Fields& f) {
  uint64_t data = word16(f.eval) | word16(f.upper) << 16 | word16(f.lower) << 32 |
                  uint64_t{f.age} << 48 | uint64_t{f.pv} << 56;
  uint64_t aux = uint64_t{f.check} | uint64_t{f.move & 0x7FFFu} << 32 |
                 uint64_t{f.upper_depth} << 48 | uint64_t{f.lower_depth} << 56;
  return {data ^ aux, data};
}

// Zeroed memory reads as the same word in both halves, so aux is 0: no move and both depths zero.
uint64_t load(uint64_t& word) {
  return std::atomic_ref<uint64_t>(word).load(std::memory_order_relaxed) ^ TT_CLEARED_WORD;
}
void save(uint64_t& word, uint64_t value) {
  std::atomic_ref<uint64_t>(word).store(value ^ TT_CLEARED_WORD, std::memory_order_relaxed);
}

// Victims with the highest score are replaced: entries of earlier searches first, then
// non-PV entries, entries without a move, and shallow entries.
int replacement_score(const Fields& f, uint8_t current_age) {
  // The terms trade off: among current entries with a move, a non-PV one of depth 30 scores 221
  // and outlives a PV one of depth 10, which scores 225.
  int depth = f.lower_depth > f.upper_depth ? f.lower_depth : f.upper_depth;
  return 256 * (f.age != current_age) + 16 * !f.pv + 4 * (f.move == 0) + 235 - depth;
}

}  // namespace

std::unique_ptr<Tt> Tt::create(uint8_t bits) {
  if (bits < TT_MIN_BITS) assertion_failed("bit >= 12");
  if (bits > TT_MAX_BITS) return nullptr;
  std::unique_ptr<Tt> table(new (std::nothrow) Tt);
  if (!table) return nullptr;

  // Zero is the cleared state of an entry.
  LargeBlock block = allocate_large_block(sizeof(Entry) << bits);
  if (!block.data) return nullptr;
  table->entries_ = static_cast<Entry*>(block.data);
  table->block_ = block;
  // The shift is done in 64 bits because with 32 bits the entry count does not fit in 32; the mask
  // then becomes 0xFFFFFFFF.
  table->mask_ = static_cast<uint32_t>((uint64_t{1} << bits) - 1);
  table->bits_ = bits;
  return table;
}

Tt::~Tt() { release_large_block(block_); }

void Tt::clear() { std::memset(static_cast<void*>(entries_), 0, sizeof(Entry) * size()); }

TtWords Tt::words(uint32_t index) const {
  Entry& e = entries_[index & mask_];
  uint64_t data = load(e.data);
  return {load(e.lock), data};
}

void Tt::set_words(uint32_t index, TtWords words) {
  Entry& e = entries_[index & mask_];
  save(e.lock, words.lock);
  save(e.data, words.data);
}

void Tt::store(uint64_t key, std::optional<Move> move, Score lower, Score upper,
               std::optional<Score> eval, uint8_t depth, bool pv) {
  // The index is the top bits of the key and the check the 32 bits below them: with 12 bits, key
  // bits 52-63 and 20-51.
  uint32_t index = index_of(key);
  uint32_t check = check_of(key);
  Fields slots[3];
  for (uint32_t i = 0; i < 3; ++i) {
    // The mask wraps the group at the table's end: the last index is followed by slots 0 and 1.
    TtWords w = words((index + i) & mask_);
    slots[i] = decode(w.lock, w.data);
  }

  int chosen = -1;
  for (int i = 0; i < 3 && chosen < 0; ++i)
    if (slots[i].check == check) chosen = i;

  Fields f;
  if (chosen >= 0) {
    // Merge: what this store does not bring is kept from the entry.
    f = slots[chosen];
    if (move) f.move = *move;
    // A bound and its depth change together, without comparing depths, so the two bounds of an
    // entry may come from different depths.
    if (lower != -NONE) f.lower = lower, f.lower_depth = depth;
    if (upper != NONE) f.upper = upper, f.upper_depth = depth;
    if (eval) f.eval = *eval;
  } else {
    chosen = 0;
    int best = replacement_score(slots[0], age_);
    for (int i = 1; i < 3; ++i) {
      int score = replacement_score(slots[i], age_);
      // Only a strictly higher score wins, so a tie leaves the earlier slot chosen.
      if (score > best) best = score, chosen = i;
    }
    f.check = check;
    f.move = move ? *move : 0;
    f.lower = lower;
    f.lower_depth = lower != -NONE ? depth : 0;
    f.upper = upper;
    f.upper_depth = upper != NONE ? depth : 0;
    f.eval = eval ? *eval : -NONE;
  }
  // A merge refreshes the age too, which protects an entry this search still uses from being
  // evicted as old.
  f.age = age_;
  f.pv = pv;
  set_words((index + chosen) & mask_, encode(f));
}
