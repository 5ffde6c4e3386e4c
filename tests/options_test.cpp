/*
 * Follows a UCI option from the words of a setoption line to the setting the engine uses.
 * parse_setoption splits the words into name and value, and the variable store keeps the value as
 * plain text. That text is parsed when apply_isready_options or apply_go_options runs; a bad value
 * is then reported on stderr and the setting in force stays. Hash takes one more step: applying it
 * sets engine->tt_bits, and resize_table afterwards brings the table to that size.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "uci/loop.h"
#include "uci/options.h"
#include "util/io.h"
#include "util/var.h"

namespace {

struct SetOptionCase {
  const char* line;  // the words after "setoption"
  const char* name;
  const char* value;
  // Words found before the first "name" or "value", in their order; they do not stop the parsing
  // of what follows.
  std::vector<std::string_view> unknown;
};

// Each keyword switches where the following words go, and words are joined with one space. For
// "name A value 1 name B", A goes to the name, 1 to the value and B to the name again, giving "A
// B" and "1".
const SetOptionCase SETOPTION_CASES[] = {
    {"name Move Overhead value 250", "Move Overhead", "250", {}},
    {"name   Foo \t Bar value x   y", "Foo Bar", "x y", {}},
    {"name Hash", "Hash", "", {}},
    {"name Hash value", "Hash", "", {}},
    {"value 5", "", "5", {}},
    {"", "", "", {}},
    {"foo bar name Hash value 1", "Hash", "1", {"foo", "bar"}},
    {"name A value 1 name B", "A B", "1", {}},        // "name" again keeps appending
    {"value 1 name X value 2", "X", "1 2", {}},
    {"name Name value Value", "Name", "Value", {}},   // only the exact words switch
    {"name hash value 128", "hash", "128", {}},
};

TEST(SetOption, Parsing) {
  for (const SetOptionCase& c : SETOPTION_CASES) {
    SCOPED_TRACE(c.line);
    std::vector<std::string_view> words = split_words(c.line);
    SetOption parsed = parse_setoption(words);
    EXPECT_EQ(parsed.name, c.name);
    EXPECT_EQ(parsed.value, c.value);
    EXPECT_EQ(parsed.unknown_words, c.unknown);
  }
}

// Compares the exact text and order, so a new option or a changed default or bound has to be
// entered here too.
TEST(Options, AnnouncedLines) {
  std::vector<std::string> lines;
  for (const OptionInfo& option : OPTIONS) lines.push_back(option_line(option));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "option name Hash type spin default 64 min 16 max 32768",
                       "option name Threads type spin default 1 min 1 max 64",
                       "option name Move Overhead type spin default 100 min 0 max 10000",
                       "option name Draw Score type spin default 0 min -100 max 100",
                       "option name UCI_Chess960 type check default false",
                   }));
}

// The result is 16 plus the base-2 logarithm of the megabytes, rounded down: 100 gives 16 + 6 =
// 22, the same as 64. Zero counts as 1, and 31 is the ceiling.
TEST(Options, HashBits) {
  const std::pair<uint32_t, int> cases[] = {
      {0, 16}, {1, 16}, {15, 19}, {16, 20}, {64, 22}, {100, 22}, {127, 22},
      {128, 23}, {32768, 31}, {32769, 31}, {4294967295u, 31}};
  for (auto [megabytes, bits] : cases) EXPECT_EQ(hash_bits(megabytes), bits) << megabytes;
}

// Two kinds of bad input are kept apart: a number outside the option's range is clamped, while
// text that is malformed or too large for the parsed type gives nullopt.
TEST(Options, ParsingStoredValues) {
  using U8 = std::optional<uint8_t>;
  EXPECT_EQ(parse_hash_bits("+128"), U8(23));
  EXPECT_EQ(parse_hash_bits("4294967295"), U8(31));
  for (const char* bad : {"", "+", "-1", "abc", "12a", " 1", "1.5", "4294967296", "++1"})
    EXPECT_EQ(parse_hash_bits(bad), std::nullopt) << bad;

  EXPECT_EQ(parse_move_overhead("0"), 0.0f);
  // Milliseconds go in and seconds come out; 20000 below is clamped to the announced maximum of
  // 10000 ms, hence 10.0f.
  EXPECT_EQ(parse_move_overhead("250"), 0.25f);
  EXPECT_EQ(parse_move_overhead("100"), 0.1f);
  EXPECT_EQ(parse_move_overhead("20000"), 10.0f);
  EXPECT_EQ(parse_move_overhead("-5"), std::nullopt);

  using I16 = std::optional<int16_t>;
  EXPECT_EQ(parse_draw_score("-50"), I16(-50));
  EXPECT_EQ(parse_draw_score("+7"), I16(7));
  EXPECT_EQ(parse_draw_score("-0"), I16(0));
  // Both ends of int16_t still parse and are clamped to 100 either way; one step further, 32768 or
  // -32769, is refused.
  EXPECT_EQ(parse_draw_score("-32768"), I16(-100));
  EXPECT_EQ(parse_draw_score("32767"), I16(100));
  for (const char* bad : {"32768", "-32769", "-", "+-1", "--1", "1e2"})
    EXPECT_EQ(parse_draw_score(bad), std::nullopt) << bad;

  // Zero comes back as it is, not raised to the announced minimum of 1.
  EXPECT_EQ(parse_threads("0"), U8(0));
  EXPECT_EQ(parse_threads("4"), U8(4));
  EXPECT_EQ(parse_threads("255"), U8(64));
  EXPECT_EQ(parse_threads("256"), std::nullopt);
  // Leading zeros do not count as overflow, however many there are.
  EXPECT_EQ(parse_threads("00000000000000000000000000003"), U8(3));

  // The option says whether Chess960 is on, the result whether castling is standard, so the two
  // are opposites.
  EXPECT_EQ(parse_standard_castling("false"), std::optional(true));
  EXPECT_EQ(parse_standard_castling("true"), std::optional(false));
  for (const char* bad : {"", "True", "1", "false "})
    EXPECT_EQ(parse_standard_castling(bad), std::nullopt) << bad;
}

TEST(Options, IsreadyAppliesAndKeepsSettingsOnBadValues) {
  auto engine = std::make_unique<Engine>();
  VarStore vars;
  // Fills in the defaults, which the first apply turns into 22 bits for 64 MiB, 0.1 s and a draw
  // score of 0.
  init_options(vars);
  apply_isready_options(vars, *engine);
  EXPECT_EQ(engine->tt_bits, 22);
  EXPECT_EQ(engine->move_overhead, 0.1f);
  EXPECT_EQ(engine->draw_score, 0);

  vars.set("Hash", "128");
  vars.set("Move Overhead", "0");
  vars.set("Draw Score", "-50");
  vars.set("hash", "1");  // another variable: no effect
  apply_isready_options(vars, *engine);
  EXPECT_EQ(engine->tt_bits, 23);
  EXPECT_EQ(engine->move_overhead, 0.0f);
  EXPECT_EQ(engine->draw_score, -50);

  // All three fail at once to show that one bad value does not keep the later options from being
  // looked at. 40000 does not fit int16_t, so it is refused instead of clamped to 100.
  vars.set("Hash", "abc");
  vars.set("Move Overhead", "");
  vars.set("Draw Score", "40000");
  testing::internal::CaptureStderr();
  apply_isready_options(vars, *engine);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UCI: invalid value for option 'Hash': 'abc'\n"
            "UCI: invalid value for option 'Move Overhead': ''\n"
            "UCI: invalid value for option 'Draw Score': '40000'\n");
  EXPECT_EQ(engine->tt_bits, 23);
  EXPECT_EQ(engine->move_overhead, 0.0f);
  EXPECT_EQ(engine->draw_score, -50);
}

TEST(Options, TableFollowsHashAtIsready) {
  auto engine = std::make_unique<Engine>();
  build_tables(engine->tables);
  UciState state(*engine);
  ASSERT_EQ(state.tt->bits(), 22);
  const uint64_t key = 0x123456789ABCDEFull;
  // This entry serves as a marker: a later hit proves the contents survived, a miss that the table
  // was replaced or emptied.
  state.tt->store(key, std::nullopt, 10, 10, std::nullopt, 5, false);

  // 100 MiB rounds down to the 64 MiB in use: the same table with its contents.
  const Tt* before = state.tt.get();
  state.vars.set("Hash", "100");
  apply_isready_options(state.vars, *engine);
  resize_table(state);
  EXPECT_EQ(state.tt.get(), before);
  EXPECT_TRUE(state.tt->probe(key).hit());

  state.vars.set("Hash", "128");
  apply_isready_options(state.vars, *engine);
  resize_table(state);
  EXPECT_EQ(state.tt->bits(), 23);
  EXPECT_FALSE(state.tt->probe(key).hit());

  state.vars.set("Hash", "1");
  apply_isready_options(state.vars, *engine);
  resize_table(state);
  EXPECT_EQ(state.tt->bits(), 16);
}

// The two options land in different places, the thread count in the UciState and the castling
// notation in the Engine, and both must outlive a bad value.
TEST(Options, GoKeepsTheLastGoodThreadsAndNotation) {
  auto engine = std::make_unique<Engine>();
  build_tables(engine->tables);
  UciState state(*engine);
  state.vars.set("Threads", "4");
  state.vars.set("UCI_Chess960", "true");
  apply_go_options(state);
  EXPECT_EQ(state.threads, 4);
  EXPECT_FALSE(engine->standard_castling);

  state.vars.set("Threads", "-1");
  // The words true and false are matched in lower case only, so this is an error and not a second
  // "true".
  state.vars.set("UCI_Chess960", "TRUE");
  testing::internal::CaptureStderr();
  apply_go_options(state);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UCI: invalid value for option 'Threads': '-1'\n"
            "UCI: invalid value for option 'UCI_Chess960': 'TRUE'\n");
  EXPECT_EQ(state.threads, 4);
  EXPECT_FALSE(engine->standard_castling);
}

}  // namespace
