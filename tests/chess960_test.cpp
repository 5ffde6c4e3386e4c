/*
 * Checks that the numbers 0 to 959 each give a readable start position with four castling rooks,
 * and no two the same.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/board.h"
#include "game/chess960.h"
#include "test_engine.h"

namespace {

TEST(Chess960, StartsReadAndNumber518IsTheStandardOne) {
  // The first 43 characters are the piece placement alone.
  EXPECT_EQ(chess960_fen(518).substr(0, 43), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR");
  std::vector<std::string> seen;
  for (int n = 0; n < 960; ++n) {
    std::string fen = chess960_fen(n);
    Board b = parse_fen(fen, test_engine());
    ASSERT_TRUE(b.valid()) << fen;
    EXPECT_EQ(popcount(b.castle_rooks), 4) << fen;
    seen.push_back(fen);
  }
  // Sorted first, since std::unique finds only adjacent duplicates.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

}  // namespace
