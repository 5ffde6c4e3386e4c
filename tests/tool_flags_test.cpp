// The tools' one flag reader, and "--help" on every command.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flags.h"
#include "uci/pipe.h"

namespace {

std::optional<Flags> read(std::vector<std::string> words) {
  return read_flags(words, {.with_value = {"--n", "--x"}, .plain = {"--on"}, .lists = {"--files"}});
}

TEST(ToolFlags, WholeNumbersReadExactlyAndNothingElse) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"9007199254740993", true, 9007199254740993ull},  // beyond a double's exact range
      {"18446744073709551615", true, 18446744073709551615ull},
      {"2.5", false, 0},
      {"1e3", false, 0},
      {"-1", false, 0},
      {"18446744073709551616", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    auto flags = read({"--n", c.text});
    ASSERT_TRUE(flags);
    bool bad = false;
    auto v = flags->number<uint64_t>("--n", bad);
    EXPECT_EQ(bad, !c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v.value_or(0), c.value) << c.text;
    }
  }
  bool bad = false;
  EXPECT_EQ(read({"--n", "-3"})->number<int>("--n", bad, -5, 5), -3);
  EXPECT_FALSE(bad);
  read({"--n", "6"})->number<int>("--n", bad, -5, 5);
  EXPECT_TRUE(bad);
}

TEST(ToolFlags, RealNumbersMustBeFiniteAndInRange) {
  const char* refused[] = {"nan", "NAN", "inf", "-inf", "infinity", "0x10", " 1", "1 ", "", "1.5.2", "2"};
  for (const char* text : refused) {
    bool bad = false;
    read({"--x", text})->real("--x", bad, 0.0, 1.0);
    EXPECT_TRUE(bad) << text;
  }
  const std::pair<const char*, double> read_back[] = {{"0.25", 0.25}, {"1e-4", 1e-4}, {"+1", 1.0}, {"0", 0.0}};
  for (auto [text, value] : read_back) {
    bool bad = false;
    EXPECT_EQ(read({"--x", text})->real("--x", bad, 0.0, 1.0), value) << text;
    EXPECT_FALSE(bad) << text;
  }
}

TEST(ToolFlags, ListsSwitchesAndUnknownWords) {
  auto flags = read({"--files", "a", "b", "--on", "--n", "3", "--files", "c"});
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->texts("--files"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(flags->has("--on"));
  EXPECT_FALSE(read({"--files"}));      // a list needs a value
  EXPECT_FALSE(read({"--n"}));          // so does a value flag
  EXPECT_FALSE(read({"--speed", "3"}));  // unknown
  EXPECT_FALSE(read({"stray"}));
}

// "--help" or "-h" prints the command's usage on standard output, exits 0 and does
// nothing else: no file named after the flag, no run.
TEST(ToolFlags, HelpPrintsTheUsageAndWritesNothing) {
  const std::vector<std::vector<std::string>> commands = {
      {"init-eval", "--help"}, {"init-eval", "-h"},  {"datagen", "--out", "x.bin", "--games", "2", "-h"},
      {"tune", "--help"},      {"match", "--help"}, {"openings", "--help"},
      {"bench", "--help"},     {"perft", "-h"},     {"eval", "--help"},
  };
  for (const auto& words : commands) {
    pipe_run::TempDir dir;
    std::vector<std::string> argv = {ORVANE_DEV_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    const pipe_run::RunResult r = pipe_run::run(argv, dir.path, "");
    EXPECT_EQ(r.exit_code, 0) << words[0];
    EXPECT_EQ(r.out.rfind("usage: orvane-dev " + words[0], 0), 0u) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << words[0];
  }
}

}  // namespace
