/*
 * Checks the two ways of getting an engine block: make_engine, given no weights, and load_engine,
 * given a weights file. Each result is compared with the same data obtained directly, through
 * build_tables and build_reductions or through load_weights_from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/depth.h"
#include "engine/eval/eval.h"
#include "engine/setup.h"

namespace {

// Every table a search reads, built as the builders build them: a block that skipped one
// would search differently.
TEST(EngineSetup, ReadyBlockHasEveryTableAndTheDefaults) {
  auto expected = std::make_unique<Tables>();
  build_tables(*expected);
  build_reductions(*expected);
  const std::unique_ptr<Engine> engine = make_engine(nullptr);
  // A byte comparison covers every member of Tables, so a table added later is checked without a
  // change here.
  EXPECT_EQ(std::memcmp(&engine->tables, expected.get(), sizeof(Tables)), 0);
  EXPECT_EQ(engine->weights, nullptr);
  const Engine defaults{};
  EXPECT_EQ(engine->move_overhead, defaults.move_overhead);
  EXPECT_EQ(engine->draw_score, defaults.draw_score);
  EXPECT_EQ(engine->tt_bits, defaults.tt_bits);
  EXPECT_EQ(engine->standard_castling, defaults.standard_castling);
}

TEST(EngineSetup, LoadedBlockKeepsTheWeightsOfItsFile) {
  const std::string path = std::string(ORVANE_SOURCE_DIR) + "/eval";
  const std::unique_ptr<const Weights> direct(load_weights_from(path));
  const std::unique_ptr<Engine> engine = load_engine(path);
  ASSERT_NE(engine->weights, nullptr);
  // The pointer the engine reads through and the one that owns the memory must be the same object.
  EXPECT_EQ(engine->owned_weights.get(), engine->weights);
  EXPECT_EQ(weights_to_bytes(*engine->weights), weights_to_bytes(*direct));
}

}  // namespace
