// The files the tools write and read beyond their flags: every output's missing folders
// made before the work begins, an output that cannot be written refused first, naming
// it; the installed weights found from any folder; the FEN lines of eval and perft, a
// result or an error line for each.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "toy_teacher.h"
#include "uci/pipe.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

constexpr const char* OPENINGS =
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n"
    "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -\n";

// A folder holding the weights "eval" and the openings "o.epd".
struct FilesDir : pipe_run::EngineDir {
  FilesDir() { pipe_run::write_file(path / "o.epd", OPENINGS); }

  pipe_run::RunResult run(const Words& words) const {
    Words argv = {ORVANE_DEV_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    return pipe_run::run(argv, path, "", std::chrono::seconds(120));
  }
};

std::string joined(const Words& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Every command that writes files makes the missing folders above each of them.
TEST(ToolOutputs, MissingFoldersOfEveryOutputAreMade) {
  FilesDir dir;
  const std::string teacher = toy::write_engine_launcher(dir.path);
  const std::pair<Words, std::vector<const char*>> cases[] = {
      {{"init-eval", "a/b/hand.eval"}, {"a/b/hand.eval"}},
      {{"openings", "--out", "o/p/set.epd", "--count", "2", "--plies", "4", "--seed", "1"}, {"o/p/set.epd"}},
      {{"datagen", "--out", "g/1/d.bin", "--games", "2", "--nodes", "200", "--openings", "o.epd"},
       {"g/1/d.bin", "g/1/d.bin.run"}},
      {{"label", "--in", "g/1/d.bin", "--out", "l/1/d.bin", "--teacher", teacher, "--teacher-nodes", "100"},
       {"l/1/d.bin", "l/1/d.bin.run"}},
      {{"tune", "--data", "g/1/d.bin", "--out", "t/1/t.eval", "--epochs", "1", "--threads", "1"},
       {"t/1/t.eval", "t/1/t.eval.csv", "t/1/t.eval.ckpt"}},
      {{"match", "--a", "eval", "--b", "eval", "--depth", "1", "--games", "2", "--openings", "o.epd", "--pgn",
        "m/1/m.pgn", "--pair-log", "m/2/m.pairs"},
       {"m/1/m.pgn", "m/2/m.pairs"}},
      {{"train", "--dir", "r/1/loop", "--games", "0", "--openings", "o.epd"}, {"r/1/loop"}},
  };
  for (const auto& [words, made] : cases) {
    const pipe_run::RunResult r = dir.run(words);
    // A loop without games stops at its first generation, having written its state.
    EXPECT_EQ(r.exit_code, words[0] == "train" ? 1 : 0) << joined(words) << "\n" << r.err;
    for (const char* file : made) EXPECT_TRUE(fs::exists(dir.path / file)) << joined(words) << ": " << file;
    EXPECT_EQ(r.err.find(".tmp."), std::string::npos) << r.err;
  }
}

// An output that cannot be written is refused before the work, by one line that names
// the path asked for, never a temporary file.
TEST(ToolOutputs, AnOutputThatCannotBeWrittenIsRefusedFirst) {
  FilesDir dir;
  pipe_run::write_file(dir.path / "plain", "a file, not a folder\n");
  fs::create_directory(dir.path / "folder");
  const bool root = ::geteuid() == 0;  // root writes into a read-only folder
  fs::create_directory(dir.path / "locked");
  fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const std::pair<Words, std::string> cases[] = {
      {{"init-eval", "plain/hand.eval"}, "plain/hand.eval: its folder plain cannot be made: "},
      {{"openings", "--out", "folder", "--count", "2", "--plies", "4", "--seed", "1"}, "folder: is a folder"},
      {{"openings", "--out", "plain/x/set.epd", "--count", "2", "--plies", "4", "--seed", "1"},
       "plain/x/set.epd: its folder plain/x cannot be made: "},
      {{"datagen", "--out", "locked/d.bin", "--games", "2", "--nodes", "200"}, "locked/d.bin: Permission denied"},
      {{"label", "--in", "d.bin", "--out", "locked/l.bin", "--teacher", "t.sh", "--teacher-nodes", "10"},
       "locked/l.bin: Permission denied"},
      {{"tune", "--data", "d.bin", "--out", "locked/t.eval"}, "locked/t.eval: Permission denied"},
      {{"match", "--a", "eval", "--b", "eval", "--depth", "1", "--games", "2", "--openings", "o.epd", "--pgn",
        "plain/m.pgn"},
       "plain/m.pgn: its folder plain cannot be made: "},
      {{"match", "--a", "eval", "--b", "eval", "--depth", "1", "--games", "2", "--openings", "o.epd", "--pair-log",
        "locked/m.pairs"},
       "locked/m.pairs: Permission denied"},
  };
  for (const auto& [words, message] : cases) {
    if (root && message.find("Permission denied") != std::string::npos) continue;
    const pipe_run::RunResult r = dir.run(words);
    EXPECT_EQ(r.exit_code, 1) << joined(words);
    EXPECT_EQ(r.err.rfind(words[0] + ": " + message, 0), 0u) << joined(words) << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  fs::permissions(dir.path / "locked", fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(dir.path / "locked"));
  EXPECT_TRUE(fs::is_empty(dir.path / "folder"));
}

// Runs `program` in `dir` with `input` on its standard input.
pipe_run::RunResult run_in(const fs::path& dir, const Words& argv, const std::string& input = "") {
  return pipe_run::run(argv, dir, input, std::chrono::seconds(120));
}

// Without eval in the working folder, the tool reads the installed weights, found from its
// own place as make install (PREFIX/bin) and the package (/usr/games) lay them out, and
// says so; --weights and an eval in the folder go first. bench takes --weights too.
TEST(ToolWeights, TheInstalledWeightsAreFoundFromAnyFolder) {
  pipe_run::TempDir work;
  const fs::path elsewhere = work.path / "some where";
  fs::create_directory(elsewhere);
  const std::string fen = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -\n";
  pipe_run::EngineDir weights;  // the shipped eval
  const pipe_run::RunResult expected = run_in(weights.path, {ORVANE_DEV_BINARY, "eval"}, fen);
  ASSERT_EQ(expected.exit_code, 0) << expected.err;
  // Zero weights, scoring every position 0: told apart from the shipped ones.
  pipe_run::TempDir zeros;
  pipe_run::write_file(zeros.path / "eval", std::string(pipe_run::WEIGHTS_BYTES, '\0'));
  for (const char* bindir : {"bin", "games"}) {
    const fs::path prefix = work.path / (std::string("pre fix ") + bindir);
    fs::create_directories(prefix / bindir);
    fs::create_directories(prefix / "share/orvane");
    fs::copy_file(ORVANE_DEV_BINARY, prefix / bindir / "orvane-dev");
    fs::copy_file(weights.path / "eval", prefix / "share/orvane/eval");
    const std::string tool = (prefix / bindir / "orvane-dev").string();
    const std::string installed = (prefix / "share/orvane/eval").string();

    pipe_run::RunResult r = run_in(elsewhere, {tool, "eval"}, fen);
    EXPECT_EQ(r.exit_code, 0) << bindir << ": " << r.err;
    EXPECT_EQ(r.out, expected.out) << bindir;
    EXPECT_EQ(r.err, "eval: no eval in the working folder; reading the installed weights " + installed + "\n");
    r = run_in(elsewhere, {tool, "bench", "1"});
    EXPECT_EQ(r.exit_code, 0) << bindir << ": " << r.err;
    EXPECT_EQ(r.err.rfind("bench: no eval in the working folder; reading the installed weights " + installed, 0), 0u)
        << r.err;
    // --weights, or an eval in the working folder, is read in their place, without a word.
    r = run_in(elsewhere, {tool, "eval", "--weights", (zeros.path / "eval").string()}, fen);
    EXPECT_EQ(r.out, "0\n") << bindir << ": " << r.err;
    EXPECT_EQ(r.err, "");
    r = run_in(zeros.path, {tool, "eval"}, fen);
    EXPECT_EQ(r.out, "0\n") << bindir << ": " << r.err;
    EXPECT_EQ(r.err, "");
  }
  // bench --weights FILE DEPTH, where there are none to find.
  pipe_run::RunResult r = run_in(elsewhere, {ORVANE_DEV_BINARY, "bench", "--weights", (weights.path / "eval").string(), "1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\nbench: "), std::string::npos) << r.out;
  r = run_in(elsewhere, {ORVANE_DEV_BINARY, "bench", "1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("bench: no eval in the working folder, and no installed weights at "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(give --weights FILE)\n"), std::string::npos) << r.err;
}

// A line that is not a position gets an error line in the place of its result, in one
// wording for eval and perft, with its number and what is wrong; the other lines are
// answered, the results stay line for line with the positions, and the exit status is 1.
TEST(ToolFenLines, ABadLineGetsAnErrorLineInItsPlace) {
  FilesDir dir;
  const std::string input =
      "4k3/8/8/8/8/8/8/4K2R w K -\n"
      "4k3/8/8/8/8/8/8/4K2 w - -\n"
      "\n"
      "4k3/8/8/8/8/8/8/4K2R x K -\n"
      "8/8/8/8/8/8/8/4K2R w K -\n"
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -\n";
  const std::string errors =
      "error: line 2: not a FEN: rank 1 has 7 squares, not 8\n"
      "error: line 4: not a FEN: side to move 'x' is not w or b\n"
      "error: line 5: not a FEN: no black king\n";
  const std::string summary =
      ": 3 of 5 lines are not a FEN, each answered by an error line; the first: line 2: not a FEN: rank 1 has 7 "
      "squares, not 8\n";
  const pipe_run::RunResult good = run_in(dir.path, {ORVANE_DEV_BINARY, "eval"},
                                          "4k3/8/8/8/8/8/8/4K2R w K -\n8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -\n");
  ASSERT_EQ(good.exit_code, 0) << good.err;
  const std::string first = good.out.substr(0, good.out.find('\n') + 1), last = good.out.substr(first.size());

  pipe_run::RunResult r = run_in(dir.path, {ORVANE_DEV_BINARY, "eval"}, input);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, first + errors + last);
  EXPECT_EQ(r.err, "eval" + summary);
  r = run_in(dir.path, {ORVANE_DEV_BINARY, "perft", "1"}, input);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "15\n" + errors + "14\n");
  EXPECT_EQ(r.err.rfind("perft" + summary, 0), 0u) << r.err;
  r = run_in(dir.path, {ORVANE_DEV_BINARY, "eval", "--trace"}, input);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\n" + errors + "position 8/2p5/"), std::string::npos) << r.out;
}

}  // namespace
