#include <gtest/gtest.h>

#include "engine/eval/cache.h"

namespace {

// Bits 48..63 pick the entry, bits 16..47 are its check value, bits 0..15 are unused.
TEST(EvalCache, IndexAndCheckValueComeFromDisjointKeyBits) {
  EvalCache cache;
  const uint64_t key = 0xABCD'1234'5678'9999;
  cache.store(key, 321);
  EXPECT_EQ(cache.probe(key ^ 0xFFFF), 321);         // low bits are ignored
  EXPECT_EQ(cache.probe(key ^ (uint64_t{1} << 16)), std::nullopt);
  EXPECT_EQ(cache.probe(key ^ (uint64_t{1} << 47)), std::nullopt);
  EXPECT_EQ(cache.probe(key ^ (uint64_t{1} << 48)), std::nullopt);  // another entry

  // Same entry, other check value: the later store wins.
  const uint64_t rival = key ^ 0x0000'0F00'0000'0000;
  cache.store(rival, -45);
  EXPECT_EQ(cache.probe(rival), -45);
  EXPECT_EQ(cache.probe(key), std::nullopt);
}

TEST(EvalCache, FreshCacheAnswersZeroForAZeroCheckValue) {
  EvalCache cache;
  EXPECT_EQ(cache.probe(0xFFFF'0000'0000'FFFF), 0);
  EXPECT_EQ(cache.probe(0), 0);
  EXPECT_EQ(cache.probe(0x0000'0000'0001'0000), std::nullopt);
  EXPECT_EQ(cache.probe(0x1234'8000'0000'0000), std::nullopt);
}

}  // namespace
