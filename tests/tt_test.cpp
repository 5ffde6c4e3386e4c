/*
 * Tests a fixed-size hash table of search results, whose entries are two 64-bit words, along with
 * the helpers that shift mate scores by ply. The tests build keys that pick a chosen slot, store
 * through the table, then read back either a decoded probe or the raw words. Expected raw words
 * come from a separate encoder here, so a layout change in the table must be repeated in it. Each
 * table test creates its own table, because stores, clearing and age persist in the object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/tt.h"

namespace {

constexpr uint8_t BITS = 12;

// A key whose top bits select `index` and whose next 32 bits are `check`.
uint64_t key_at(uint32_t index, uint32_t check) {
  // With 12 index bits the index lands in bits 52-63 and the check in bits 20-51; the low 20 bits
  // stay zero.
  return uint64_t{index} << (64 - BITS) | uint64_t{check} << (32 - BITS);
}

// One entry in decoded form. The tests fill it by position, so reordering fields silently changes
// their meaning. The defaults stand for an entry with no move, bounds or eval: -NONE marks a
// missing lower bound or eval, NONE a missing upper bound.
struct Slot {
  uint32_t check = 0;
  Move move = 0;
  Score lower = -NONE;
  uint8_t lower_depth = 0;
  Score upper = NONE;
  uint8_t upper_depth = 0;
  Score eval = -NONE;
  uint8_t age = 0;
  bool pv = false;
};

// The entry layout written out independently of the table's own encoder.
TtWords words_of(const Slot& s) {
  // The uint16_t casts matter: a negative score widened directly would set all the higher bits and
  // overwrite the neighbouring fields.
  uint64_t data = uint64_t{uint16_t(s.eval)} | uint64_t{uint16_t(s.upper)} << 16 |
                  uint64_t{uint16_t(s.lower)} << 32 | uint64_t{s.age} << 48 | uint64_t{s.pv} << 56;
  uint64_t aux = uint64_t{s.check} | uint64_t{s.move} << 32 | uint64_t{s.upper_depth} << 48 |
                 uint64_t{s.lower_depth} << 56;
  // XOR-ing the two words gives aux back, so the low 32 bits of lock ^ data are the check. Tests
  // below rely on this to see whose entry a slot holds.
  return {data ^ aux, data};
}

std::unique_ptr<Tt> small_table() {
  auto tt = Tt::create(BITS);
  EXPECT_TRUE(tt);
  return tt;
}

// Twelve is the lowest count accepted, so BITS sits right at the limit. Too few bits abort the
// process, while too many, such as 33, return null.
TEST(TtDeathTest, FewerThanTwelveBitsIsFatal) {
  EXPECT_DEATH(Tt::create(11), "assertion failed: bit >= 12");
}

TEST(Tt, SizesAndUnusableBitCounts) {
  auto tt = small_table();
  EXPECT_EQ(tt->size(), 4096u);
  EXPECT_EQ(Tt::create(33), nullptr);
}

TEST(Tt, ClearedEntryReadsAsHitWithoutMoveOrBounds) {
  auto tt = small_table();
  TtWords w = tt->words(7);
  EXPECT_EQ(w.lock, TT_CLEARED_WORD);
  EXPECT_EQ(w.data, TT_CLEARED_WORD);

  // Both cleared words are equal, so their XOR is zero: check 0 matches and the move is 0. A key
  // with check 0 therefore hits an empty slot, and callers must cope with a hit that carries
  // nothing.
  TtProbe p = tt->probe(key_at(7, 0));
  EXPECT_EQ(p.kind, TtProbe::HitNoMove);
  EXPECT_FALSE(p.has_eval);
  EXPECT_EQ(p.lower, -NONE);
  EXPECT_EQ(p.upper, NONE);
  EXPECT_EQ(p.lower_depth, 0);
  EXPECT_EQ(p.upper_depth, 0);
  EXPECT_EQ(tt->probe(key_at(7, 5)).kind, TtProbe::Miss);

  tt->store(key_at(7, 5), Move{123}, 10, 20, Score{3}, 4, true);
  ASSERT_TRUE(tt->probe(key_at(7, 5)).hit());
  tt->clear();
  EXPECT_EQ(tt->probe(key_at(7, 5)).kind, TtProbe::Miss);
  EXPECT_EQ(tt->words(7).data, TT_CLEARED_WORD);
}

TEST(Tt, StoredEntryMatchesTheDocumentedLayout) {
  auto tt = small_table();
  tt->advance_age();
  // Advancing the age first makes that byte nonzero, and the negative scores would expose sign
  // bits spilling into other fields. The single depth 13 is recorded for both bounds, since both
  // are given.
  tt->store(key_at(9, 0xCAFE1234), Move{0x7ABC}, -250, 9995, Score{-17}, 13, true);
  Slot expected{0xCAFE1234, 0x7ABC, -250, 13, 9995, 13, -17, 1, true};
  TtWords w = tt->words(9);
  EXPECT_EQ(w.lock, words_of(expected).lock);
  EXPECT_EQ(w.data, words_of(expected).data);
}

TEST(Tt, ThreeSlotsWrapAtTheEndOfTheArray) {
  auto tt = small_table();
  const uint32_t last = 4095;
  EXPECT_EQ(tt->index_of(~uint64_t{0}), last);
  // All three keys start at slot 4095, so the second and third stores spill over to slots 0 and 1.
  for (uint32_t check = 1; check <= 3; ++check) tt->store(key_at(last, check), static_cast<Move>(check), 0, NONE, {}, 1, false);
  const uint32_t slots[] = {4095, 0, 1};
  for (uint32_t check = 1; check <= 3; ++check) {
    TtWords w = tt->words(slots[check - 1]);
    EXPECT_EQ(static_cast<uint32_t>(w.lock ^ w.data), check);
    EXPECT_EQ(tt->probe(key_at(last, check)).move, check);
  }
  EXPECT_EQ(tt->probe(key_at(2, 0)).kind, TtProbe::HitNoMove);  // slot 2 is untouched

  tt->store(key_at(last, 4), {}, 0, NONE, {}, 1, false);  // equal victims: the first goes
  EXPECT_EQ(tt->probe(key_at(last, 1)).kind, TtProbe::Miss);
  EXPECT_TRUE(tt->probe(key_at(last, 4)).hit());
}

TEST(Tt, MergeKeepsWhatAStoreDoesNotBring) {
  auto tt = small_table();
  uint64_t key = key_at(100, 77);
  tt->store(key, Move{500}, 50, NONE, Score{-123}, 8, true);
  // Only an upper bound is given, so move, eval and the lower bound with its depth 8 survive. The
  // lower bound 50 now exceeds the upper bound 40; the table keeps both as they are.
  tt->store(key, {}, -NONE, 40, {}, 3, false);
  TtProbe p = tt->probe(key);
  EXPECT_EQ(p.kind, TtProbe::HitWithMove);
  EXPECT_EQ(p.move, 500);
  EXPECT_EQ(p.lower, 50);
  EXPECT_EQ(p.lower_depth, 8);
  EXPECT_EQ(p.upper, 40);
  EXPECT_EQ(p.upper_depth, 3);
  EXPECT_TRUE(p.has_eval);
  EXPECT_EQ(p.eval, -123);
  EXPECT_EQ((tt->words(100).data >> 56) & 1, 0u);  // the PV flag is always the new one

  // A new lower bound replaces the old one together with its depth, even a shallower one.
  tt->store(key, Move{600}, 35, NONE, Score{7}, 2, false);
  p = tt->probe(key);
  EXPECT_EQ(p.move, 600);
  EXPECT_EQ(p.eval, 7);
  EXPECT_EQ(p.lower, 35);
  EXPECT_EQ(p.lower_depth, 2);
  EXPECT_EQ(p.upper, 40);
  EXPECT_EQ(p.upper_depth, 3);
}

TEST(Tt, ReplacementPicksTheHighestScoringSlot) {
  // Score: 256 * (old age) + 16 * (no PV flag) + 4 * (no move) + 235 - max bound depth.
  struct Case {
    const char* what;
    uint8_t table_age;
    Slot slots[3];
    int victim;
  };
  // In the first case the scores are 16+235-5=246, 248 and 244, so slot 1 goes. In the second the
  // missing move lifts slot 2 to 16+4+235-6=249, past 248. In the third the old age gives slot 1
  // 256+16+235-20=487, despite its depth.
  const Case cases[] = {
      {"shallowest bound depth", 0,
       {{1, 9, 0, 5, 0, 0}, {2, 9, 0, 3, 0, 3}, {3, 9, 0, 1, 0, 7}}, 1},
      {"no move counts four plies shallower", 0,
       {{1, 9, 0, 5}, {2, 9, 0, 3}, {3, 0, 0, 6}}, 2},
      {"an earlier search's entry goes first", 1,
       {{1, 9, 0, 0, 0, 0, -NONE, 1}, {2, 9, 0, 20, 0, 0, -NONE, 0}, {3, 0, 0, 0, 0, 0, -NONE, 1}}, 1},
      {"PV entries are kept", 0,
       {{1, 9, 0, 2, 0, 0, -NONE, 0, true}, {2, 9, 0, 10}, {3, 9, 0, 1, 0, 0, -NONE, 0, true}}, 1},
      {"equal scores: the earliest", 0,
       {{1, 9, 0, 4}, {2, 9, 0, 0, 0, 4}, {3, 9, 0, 4}}, 0},
  };
  for (const Case& c : cases) {
    auto tt = small_table();
    for (int i = 0; i < c.table_age; ++i) tt->advance_age();
    // Writing raw words bypasses the replacement choice under test. The checks 1 to 3 differ from
    // 99, so the store below has to evict rather than merge.
    for (uint32_t i = 0; i < 3; ++i) tt->set_words(200 + i, words_of(c.slots[i]));
    uint64_t key = key_at(200, 99);
    tt->store(key, {}, -NONE, -30, {}, 9, false);

    TtWords w = tt->words(200 + c.victim);
    EXPECT_EQ(static_cast<uint32_t>(w.lock ^ w.data), 99u) << c.what;
    for (uint32_t i = 0; i < 3; ++i) {
      if (static_cast<int>(i) == c.victim) continue;
      EXPECT_TRUE(tt->probe(key_at(200, i + 1)).hit()) << c.what;
    }
    // A new entry carries only what was given: here an upper bound, at the table's age.
    Slot fresh{99, 0, -NONE, 0, -30, 9, -NONE, c.table_age, false};
    EXPECT_EQ(w.data, words_of(fresh).data) << c.what;
    EXPECT_EQ(w.lock, words_of(fresh).lock) << c.what;
  }
}

TEST(Tt, AgeAdvancesModuloSixteen) {
  auto tt = small_table();
  for (int i = 0; i < 15; ++i) tt->advance_age();
  EXPECT_EQ(tt->age(), 15);
  tt->advance_age();
  EXPECT_EQ(tt->age(), 0);
}

TEST(Tt, TornEntryIsRejected) {
  auto tt = small_table();
  uint64_t a = key_at(300, 1), b = key_at(300, 2);
  tt->store(a, Move{11}, 100, NONE, Score{11}, 4, false);
  TtWords wa = tt->words(300);
  tt->clear();
  tt->store(b, Move{22}, -NONE, 60, Score{22}, 6, true);
  TtWords wb = tt->words(300);

  // Mixing words spoils the recovered check. The evals 11 and 22 differ by XOR 29 in the low bits,
  // so the checks come out ending in 1^29=28 or 2^29=31, matching neither key.
  for (TtWords torn : {TtWords{wa.lock, wb.data}, TtWords{wb.lock, wa.data}}) {
    tt->set_words(300, torn);
    EXPECT_EQ(tt->probe(a).kind, TtProbe::Miss);
    EXPECT_EQ(tt->probe(b).kind, TtProbe::Miss);
  }
}

// Writers that hammer one slot group never let a reader see an entry mixed from two keys.
TEST(Tt, ConcurrentStoresNeverYieldMixedEntries) {
  auto tt = small_table();
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 100000;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      uint64_t key = key_at(4094, 1000 + t);
      for (int i = 0; i < ROUNDS; ++i) {
        // The thousands digit names the writer: thread 2 at round 7 stores 2007 as both bounds and
        // eval. A reader can thus tell from any field which key it came from.
        Score s = static_cast<Score>(t * 1000 + i % 500);
        tt->store(key, Move(t + 1), s, s, s, static_cast<uint8_t>(t + 1), false);
        TtProbe p = tt->probe(key_at(4094, 1000 + (t + 1) % THREADS));
        // A miss is legitimate here: four keys compete for the three slots 4094, 4095 and 0, so
        // entries keep being evicted.
        if (!p.hit()) continue;
        int owner = (t + 1) % THREADS;
        if (p.move != owner + 1 || p.lower != p.upper || p.eval != p.lower || p.lower / 1000 != owner ||
            p.lower_depth != owner + 1)
          bad.fetch_add(1);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(TtScores, MateScoresAreNodeRelativeInTheTable) {
  const struct {
    Score score;
    int ply;
    Score stored;
  } to_tt[] = {
      {9990, 5, 9995}, {-9990, 5, -9995}, {9000, 5, 9000}, {-9000, 7, -9000},
      {123, 9, 123},   {NONE, 4, NONE},   {-NONE, 4, -NONE},
  };
  for (const auto& c : to_tt) EXPECT_EQ(score_to_tt(c.score, c.ply), c.stored) << c.score << " @" << c.ply;

  const struct {
    Score stored;
    int ply;
    Score read;
  } from_tt[] = {
      {9995, 3, 9992}, {-9995, 3, -9992}, {9003, 3, 9003}, {9004, 3, 9001},
      {-9004, 3, -9001}, {NONE, 3, NONE}, {-NONE, 3, -NONE}, {-400, 3, -400},
  };
  for (const auto& c : from_tt) EXPECT_EQ(score_from_tt(c.stored, c.ply), c.read) << c.stored << " @" << c.ply;
}

}  // namespace
