// The tools' command lines, through the real binary: bad ones refused naming the flag,
// good ones read into the settings they say, every flag in its command's help, the
// defaults a resumed training folder takes from its state, and the exit status and the
// final progress lines of a stopped or logged run.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "play/data.h"
#include "train/train.h"
#include "uci/pipe.h"
#include "util/number.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// A few opening positions: the loop and datagen then need no openings of their own.
constexpr const char* OPENINGS =
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n"
    "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -\n"
    "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq -\n"
    "rnbqkb1r/pppppppp/5n2/8/3P4/8/PPP1PPPP/RNBQKBNR w KQkq -\n"
    "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -\n"
    "rnbqkbnr/pppp1ppp/4p3/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -\n";

// A folder holding the weights file "eval" and the openings "o.epd".
struct ToolDir : pipe_run::EngineDir {
  ToolDir() { pipe_run::write_file(path / "o.epd", OPENINGS); }

  pipe_run::RunResult run(const Words& words, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    Words argv = {ORVANE_DEV_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    return pipe_run::run(argv, path, "", timeout);
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.insert(entry.path().filename().string());
    return names;
  }
  std::string text(const std::string& name) const {
    std::ifstream in(path / name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

std::string joined(const Words& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Each is refused with status 2 before anything is read or written, by one line that
// names the flag (and the value) and points to the command's help.
TEST(ToolCommandLine, BadCommandLinesAreRefusedNamingTheFlag) {
  const Words match = {"match", "--a", "eval", "--b", "eval", "--openings", "o.epd"};
  auto with = [](Words words, const Words& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const std::pair<Words, std::string> cases[] = {
      // A flag where a value is due.
      {{"datagen", "--games", "2", "--nodes", "100", "--out", "--resume"},
       "--out: needs a value, but the next word is the flag '--resume'"},
      {{"train", "--dir", "--tune-from-best"},
       "--dir: needs a value, but the next word is the flag '--tune-from-best'"},
      {{"tune", "--data", "--out", "o.eval"}, "--data: the flag '--out' is not a value"},
      {with(match, {"--games", "2", "--nodes", "-x"}), "--nodes: needs a value, but the next word is the flag '-x'"},
      // A value missing.
      {{"datagen", "--out", "x.bin", "--games"}, "--games needs a value"},
      {{"eval", "--weights"}, "--weights needs a value"},
      // Not a number, or not one of its kind.
      {{"train", "--dir", "d", "--lr", "nan"}, "--lr: 'nan' is not a finite number"},
      {{"tune", "--data", "x.bin", "--out", "o.eval", "--lambda", "inf"}, "--lambda: 'inf' is not a finite number"},
      {{"datagen", "--out", "x.bin", "--games", "-1"}, "--games: '-1' is not a whole number from 1 to 16777215"},
      {{"datagen", "--out", "x.bin", "--games", "0x10"}, "--games: '0x10' is not a whole number"},
      {{"datagen", "--out", "x.bin", "--games", "2", "--nodes", "2.5"}, "--nodes: '2.5' is not a whole number"},
      {{"datagen", "--out", "x.bin", "--games", "2", "--seed", "-3"}, "--seed: '-3' is not a whole number"},
      {{"perft", "x"}, "DEPTH: 'x' is not a whole number from 0 to 20"},
      // Out of range, one range for a flag in every command.
      {with(match, {"--games", "4294967295", "--nodes", "100"}),
       "--games: '4294967295' is not a whole number from 1 to 16777215"},
      {{"train", "--dir", "d", "--gate", "4294967295"},
       "--gate: '4294967295' is not a number of games from 1 to 16777215"},
      {{"train", "--dir", "d", "--gate", "0"}, "--gate: '0' is not a number of games"},
      {{"train", "--dir", "d", "--epochs", "200000"}, "--epochs: '200000' is not a whole number from 1 to 100000"},
      {{"tune", "--data", "x.bin", "--out", "o.eval", "--epochs", "200000"},
       "--epochs: '200000' is not a whole number from 1 to 100000"},
      {{"datagen", "--out", "x.bin", "--games", "2", "--threads", "0"},
       "--threads: '0' is not a whole number from 1 to 256"},
      {{"tune", "--data", "x.bin", "--out", "o.eval", "--threads", "257"},
       "--threads: '257' is not a whole number from 1 to 256"},
      {{"train", "--dir", "d", "--window", "0"}, "--window: '0'"},
      {{"datagen", "--out", "x.bin", "--games", "2", "--chess960-share", "1.5"}, "--chess960-share: '1.5'"},
      {{"openings", "--out", "x.epd", "--count", "2", "--plies", "300", "--seed", "1"},
       "--plies: '300' is not a whole number from 0 to 200"},
      {{"bench", "100"}, "DEPTH: '100' is not a whole number from 1 to 99"},
      // Forms of their own.
      {{"train", "--dir", "d", "--gate", "elo0=0,elo1=10"},
       "--gate: 'elo0=0,elo1=10' is not elo0=E0,elo1=E1,alpha=A,beta=B"},
      {with(match, {"--games", "2", "--tc", "0+1"}), "--tc: '0+1' is not BASE+INC"},
      {with(match, {"--games", "2", "--nodes", "100", "--sprt", "elo0=10,elo1=0,alpha=0.05,beta=0.05"}),
       "--sprt: 'elo0=10,elo1=0"},
      {{"match", "--a", "eval,Hash=0", "--b", "eval", "--openings", "o.epd", "--games", "2", "--nodes", "100"},
       "--a: 'eval,Hash=0' is not a player: 'Hash=0'"},
      {{"match", "--a", "eval", "--b", ",name=x", "--openings", "o.epd", "--games", "2", "--nodes", "100"},
       "--b: ',name=x'"},
      // Unknown or stray words.
      {{"tune", "--data", "x.bin", "--out", "o.eval", "--speed", "3"}, "unknown flag '--speed'"},
      // An unknown flag is named first, also before a required flag it may be a typo of.
      {with(match, {"--nodes", "100", "--game", "10"}), "unknown flag '--game'"},
      {{"datagen", "--out", "x.bin", "--game", "10"}, "unknown flag '--game'"},
      {{"label", "--in", "x.bin", "--teacher-node=10"}, "unknown flag '--teacher-node'"},
      {{"train", "--dir", "d", "--gate", "100", "--gate-games", "200", "--windows", "2"}, "unknown flag '--windows'"},
      {{"perft", "-x"}, "unknown flag '-x'"},
      {{"datagen", "--out", "x.bin", "--games", "2", "stray"}, "unexpected word 'stray'"},
      {{"bench", "3", "4"}, "unexpected word '4'"},
      // Missing, repeated or conflicting flags.
      {{"train"}, "--dir is required"},
      {{"tune", "--data", "x.bin"}, "--out is required"},
      {{"datagen", "--out", "x.bin"}, "--games is required"},
      {{"divide", "2"}, "FEN is required"},
      {with(match, {"--games", "2"}), "one of --tc, --nodes and --depth is required"},
      {with(match, {"--games", "2", "--nodes", "100", "--depth", "3"}), "--tc, --nodes and --depth exclude each other"},
      {with(match, {"--games", "2", "--nodes", "100", "--resume"}), "--resume needs a pair log"},
      {{"datagen", "--out", "a.bin", "--games", "2", "--out=b.bin"}, "--out is given twice"},
      {{"datagen", "--out", "a.bin", "--games", "2", "--resume=false"}, "--resume takes no value"},
      {{"train", "--dir", "d", "--gate", "100", "--gate-games", "200"},
       "--gate GAMES and --gate-games exclude each other"},
      {{"train", "--dir", "d", "--gate-nodes", "100", "--gate-tc", "10+0.1"},
       "--gate-nodes and --gate-tc exclude each other"},
      {{"train", "--dir", "d", "--status", "--games", "3"}, "--status takes no flag but --dir"},
      {{"train", "--dir", "d", "--jobs", "3"}, "--jobs is an option of --slurm"},
      {{"train", "--dir", "d", "--teacher-nodes", "100"}, "--teacher-nodes is an option of --teacher"},
      {{"train", "--dir", "d", "--teacher", "t.sh"}, "with --teacher, give exactly one of --teacher-nodes and"},
      {{"train", "--dir", "d", "--teacher", "t.sh", "--teacher-nodes", "100", "--slurm"},
       "--teacher does not go with --slurm yet"},
      {{"train", "--dir", "d", "--slurm", "--jobs", "0"}, "--jobs: '0' is not a whole number from 1 to 999"},
      {{"train-task", "--task-file", "t", "--marker", "m"}, "--token is required"},
      {{"datagen", "--stats", "x.bin", "--games", "3"}, "--stats takes no other flag"},
  };
  for (const auto& [words, message] : cases) {
    ToolDir dir;
    const std::set<std::string> before = dir.files();
    const pipe_run::RunResult r = dir.run(words);
    EXPECT_EQ(r.exit_code, 2) << joined(words);
    EXPECT_EQ(r.err.rfind(words[0] + ": ", 0), 0u) << joined(words) << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << joined(words) << "\n" << r.err;
    EXPECT_NE(r.err.find("(try 'orvane-dev " + words[0] + " --help')\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(dir.files(), before) << joined(words);
  }
}

// The flags of every command as its usage line names them, and as its help lists them.
std::set<std::string> usage_flags(const std::string& usage_line) {
  std::set<std::string> flags;
  const std::regex flag("--[a-z0-9-]+");
  for (std::sregex_iterator it(usage_line.begin(), usage_line.end(), flag), end; it != end; ++it)
    flags.insert(it->str());
  return flags;
}

std::set<std::string> listed_flags(const std::string& help) {
  std::set<std::string> flags;
  const std::regex listed(R"(\n  (?:-h,)?(--[a-z0-9-]+))");
  for (std::sregex_iterator it(help.begin(), help.end(), listed), end; it != end; ++it) flags.insert((*it)[1]);
  flags.erase("--help");
  return flags;
}

// "--help" or "-h" anywhere prints the usage line and every flag with its description,
// exits 0 and does nothing else: no file named after the flag, no run.
TEST(ToolCommandLine, HelpListsEveryFlagAndDoesNothingElse) {
  const std::pair<Words, bool> commands[] = {
      {{"init-eval", "--help"}, false},
      {{"perft", "-h"}, false},
      {{"divide", "--help"}, false},
      {{"eval", "--help"}, true},
      {{"eval-bench", "--help"}, true},
      {{"bench", "--help"}, true},
      {{"datagen", "--out", "x.bin", "--games", "2", "-h"}, true},
      {{"label", "--help"}, true},
      {{"match", "--help"}, true},
      {{"openings", "--help"}, true},
      {{"tune", "--help"}, true},
      {{"train", "--help"}, true},
      {{"train-task", "--help"}, true},
  };
  for (const auto& [words, has_flags] : commands) {
    ToolDir dir;
    const std::set<std::string> before = dir.files();
    const pipe_run::RunResult r = dir.run(words);
    EXPECT_EQ(r.exit_code, 0) << words[0];
    ASSERT_EQ(r.out.rfind("usage: orvane-dev " + words[0], 0), 0u) << r.out;
    const std::string usage_line = r.out.substr(0, r.out.find('\n'));
    const std::string list = r.out.substr(usage_line.size());
    EXPECT_EQ(usage_flags(usage_line), listed_flags(list)) << r.out;
    EXPECT_EQ(listed_flags(list).empty(), !has_flags) << r.out;
    EXPECT_EQ(dir.files(), before) << words[0];
  }
  ToolDir dir;
  const std::string train_help = dir.run({"train", "--help"}).out;
  EXPECT_NE(train_help.find("--lambda R"), std::string::npos) << train_help;
  EXPECT_NE(train_help.find("(from 0 to 1; default 0.3)"), std::string::npos) << train_help;
  EXPECT_NE(train_help.find("default 3 with --openings, else 8"), std::string::npos) << train_help;
  // "help COMMAND" prints the command's help, as "COMMAND --help" does.
  const std::string list = dir.run({"help"}).out;
  for (const char* name : {"init-eval", "perft", "divide", "eval", "eval-bench", "bench", "datagen", "label", "match",
                           "openings", "tune", "train", "train-task"}) {
    EXPECT_NE(list.find(std::string("\n  ") + name + " "), std::string::npos) << name;
    const pipe_run::RunResult r = dir.run({"help", name});
    EXPECT_EQ(r.exit_code, 0) << name;
    EXPECT_EQ(r.out, dir.run({name, "--help"}).out) << name;
  }
  EXPECT_EQ(dir.run({"help", "help"}).out, list);
  for (const Words& words : {Words{"help", "nosuch"}, Words{"help", "tune", "label"}}) {
    const pipe_run::RunResult r = dir.run(words);
    EXPECT_EQ(r.exit_code, 2) << joined(words);
    EXPECT_TRUE(r.out.empty()) << joined(words);
  }
}

// The value of a setting the run file or state records, as a number.
double recorded_number(const RunSettings& settings, const std::string& key) {
  const RunSetting* s = find_setting(settings, key);
  return s ? parse_real(s->value).value_or(-1) : -1;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Good command lines run with what they say, and the defaults are the settled recipe.
TEST(ToolCommandLine, GoodCommandLinesReadToTheirSettings) {
  ToolDir dir;
  // datagen at the default node budget, and the random plies' default with and without
  // openings.
  pipe_run::RunResult r = dir.run({"datagen", "--out", "a.bin", "--games", "1", "--openings", "o.epd"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(dir.text("a.bin.run"), "nodes 1000")) << dir.text("a.bin.run");
  EXPECT_TRUE(has_line(dir.text("a.bin.run"), "random-plies 3")) << dir.text("a.bin.run");
  r = dir.run({"datagen", "--games=1", "--out", "b.bin", "--nodes", "200", "--seed", "7", "--threads", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(dir.text("b.bin.run"), "random-plies 8")) << dir.text("b.bin.run");
  EXPECT_TRUE(has_line(dir.text("b.bin.run"), "seed 7")) << dir.text("b.bin.run");
  EXPECT_TRUE(has_line(dir.text("b.bin.run"), "nodes 200")) << dir.text("b.bin.run");

  // A list flag given twice, and a real in exponent form.
  r = dir.run({"tune", "--data", "a.bin", "--out", "t.eval", "--data", "b.bin", "--epochs", "1", "--threads", "1",
               "--lr", "1e-4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("2 files"), std::string::npos) << r.out;

  // A player with its options, and a depth limit.
  r = dir.run({"match", "--a", "eval,name=new,Hash=1,Move Overhead=20", "--b", "t.eval,name=old", "--depth", "2",
               "--games", "2", "--openings", "o.epd"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("new vs old: 2 games\n", 0), 0u) << r.out;

  // The loop's defaults, as its state records them (it then stops: no games, no data).
  r = dir.run({"train", "--dir", "loop", "--games", "0", "--openings", "o.epd"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  std::string error;
  std::optional<RunSettings> recorded = recorded_train_settings((dir.path / "loop").string(), error);
  ASSERT_TRUE(recorded) << error;
  const std::pair<const char*, double> recipe[] = {{"epochs", 60},   {"lambda", 0.3},     {"lr", 3e-4},
                                                   {"bucket-l2", 0}, {"nodes", 1000},     {"random-plies", 3},
                                                   {"games", 0},     {"gate-games", 1000}};
  for (const auto& [key, value] : recipe) EXPECT_EQ(recorded_number(*recorded, key), value) << key;
  EXPECT_EQ(find_setting(*recorded, "gate-limit")->value, "nodes 5000");
}

// A folder started under other settings (here the defaults before the recipe settled,
// and a run from before the bucket pull was recorded) resumes with the short command:
// every setting left out takes its recorded value; one given that differs is refused.
TEST(ToolCommandLine, AResumedLoopTakesTheSettingsItRecorded) {
  ToolDir dir;
  Words started = {"train", "--dir", "loop", "--games", "0", "--openings", "o.epd", "--seed", "9", "--window", "3"};
  for (const char* flag : {"--random-plies 2", "--lambda 0.5", "--lr 1e-3", "--epochs 30", "--bucket-l2 1e-4",
                           "--nodes 5000", "--tune-from-best", "--gate 50", "--gate-tc 5+0.05"}) {
    std::istringstream words(flag);
    for (std::string word; words >> word;) started.push_back(word);
  }
  pipe_run::RunResult r = dir.run(started);
  ASSERT_EQ(r.exit_code, 1) << r.err;
  ASSERT_NE(r.err.find("no data"), std::string::npos) << r.err;
  // The state of a run made before the loop recorded the pull, which was 1e-4 then.
  const fs::path state = dir.path / "loop" / "train.state";
  std::string kept;
  for (const std::string& line : lines_of(dir.text("loop/train.state")))
    if (!line.starts_with("setting bucket-l2 ")) kept += line + "\n";
  pipe_run::write_file(state, kept);

  for (const Words& resume : {Words{"train", "--dir", "loop"}, Words{"train", "--dir", "loop", "--lambda", "0.5"},
                              Words{"train", "--dir", "loop", "--gate", "50", "--threads", "2"}}) {
    r = dir.run(resume);
    EXPECT_EQ(r.exit_code, 1) << joined(resume);
    EXPECT_EQ(r.err.find("differs"), std::string::npos) << joined(resume) << "\n" << r.err;
    EXPECT_NE(r.err.find("no data"), std::string::npos) << joined(resume) << "\n" << r.err;
  }
  const std::pair<Words, std::string> refused[] = {
      {{"--lambda", "0.3"}, "'lambda'"},
      {{"--bucket-l2", "0"}, "'bucket-l2'"},
      {{"--gate-nodes", "5000"}, "'gate-limit'"},
      {{"--gate", "elo0=0,elo1=10,alpha=0.05,beta=0.05"}, "'gate'"},
  };
  for (const auto& [flags, setting] : refused) {
    Words words = {"train", "--dir", "loop"};
    words.insert(words.end(), flags.begin(), flags.end());
    r = dir.run(words);
    EXPECT_EQ(r.exit_code, 1) << joined(words);
    EXPECT_NE(r.err.find("setting " + setting + " differs"), std::string::npos) << joined(words) << "\n" << r.err;
  }
}

// A loop with a teacher resumes with the short command too: the teacher, its options in
// their order and its limit come from the state; another limit is refused by name.
TEST(ToolCommandLine, AResumedLoopTakesItsRecordedTeacher) {
  ToolDir dir;
  pipe_run::RunResult r = dir.run({"train", "--dir", "loop", "--games", "0", "--openings", "o.epd", "--teacher",
                                   "t.sh --fast", "--teacher-option", "Hash=1", "--teacher-option",
                                   "Move Overhead=10", "--teacher-depth", "3"});
  ASSERT_EQ(r.exit_code, 1) << r.err;
  ASSERT_NE(r.err.find("no data"), std::string::npos) << r.err;
  std::string error;
  std::optional<RunSettings> recorded = recorded_train_settings((dir.path / "loop").string(), error);
  ASSERT_TRUE(recorded) << error;
  EXPECT_EQ(find_setting(*recorded, "teacher")->value, "t.sh --fast");
  EXPECT_EQ(find_setting(*recorded, "teacher-options")->value, "Hash=1; Move Overhead=10");
  EXPECT_EQ(find_setting(*recorded, "teacher-limit")->value, "depth 3");
  for (const Words& resume : {Words{"train", "--dir", "loop"}, Words{"train", "--dir", "loop", "--teacher-depth", "3"},
                              Words{"train", "--dir", "loop", "--teacher-timeout", "5"}}) {
    r = dir.run(resume);
    EXPECT_EQ(r.exit_code, 1) << joined(resume);
    EXPECT_EQ(r.err.find("differs"), std::string::npos) << joined(resume) << "\n" << r.err;
    EXPECT_NE(r.err.find("no data"), std::string::npos) << joined(resume) << "\n" << r.err;
  }
  r = dir.run({"train", "--dir", "loop", "--teacher-nodes", "1000"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("setting 'teacher-limit' differs"), std::string::npos) << r.err;
}

// A loop on the cluster resumes there with the short command: --slurm and its options
// come from the state. The partition, the time limit and the sbatch options may change,
// and the state then records the new ones; the split into tasks, the CPUs of a task and
// the place itself may not. A loop begun here is not moved onto the cluster.
TEST(ToolCommandLine, AResumedLoopTakesItsRecordedCluster) {
  ToolDir dir;
  pipe_run::RunResult r = dir.run({"train", "--dir", "loop", "--games", "0", "--openings", "o.epd", "--slurm", "--jobs",
                                   "3", "--cpus-per-task", "2", "--partition", "p", "--sbatch-option=--qos=low",
                                   "--sbatch-option=--comment=two words"});
  ASSERT_EQ(r.exit_code, 1) << r.err;
  ASSERT_NE(r.err.find("no data"), std::string::npos) << r.err;
  const auto recorded = [&](const char* key) {
    std::string error;
    const std::optional<RunSettings> settings = recorded_train_settings((dir.path / "loop").string(), error);
    const RunSetting* setting = settings ? find_setting(*settings, key) : nullptr;
    return setting ? setting->value : "(none)";
  };
  EXPECT_EQ(recorded("slurm"), "yes");
  EXPECT_EQ(recorded("slurm-jobs"), "3");
  EXPECT_EQ(recorded("sbatch-option-2"), "--comment=two words");
  for (const Words& resume : {Words{"train", "--dir", "loop"}, Words{"train", "--dir", "loop", "--threads", "4"},
                              Words{"train", "--dir", "loop", "--partition", "q", "--time", "1:00:00",
                                    "--sbatch-option=--qos=high"}}) {
    r = dir.run(resume);
    EXPECT_EQ(r.exit_code, 1) << joined(resume);
    EXPECT_EQ(r.err.find("differs"), std::string::npos) << joined(resume) << "\n" << r.err;
    EXPECT_NE(r.err.find("no data"), std::string::npos) << joined(resume) << "\n" << r.err;
  }
  EXPECT_EQ(recorded("slurm-partition"), "q");
  EXPECT_EQ(recorded("slurm-time"), "1:00:00");
  EXPECT_EQ(recorded("sbatch-option-1"), "--qos=high");
  EXPECT_EQ(recorded("sbatch-option-2"), "(none)");
  EXPECT_EQ(recorded("slurm-cpus-per-task"), "2");
  for (const auto& [flag, setting] : {std::pair<Words, std::string>{{"--jobs", "2"}, "'slurm-jobs'"},
                                      {{"--cpus-per-task", "4"}, "'slurm-cpus-per-task'"}}) {
    Words words = {"train", "--dir", "loop"};
    words.insert(words.end(), flag.begin(), flag.end());
    r = dir.run(words);
    EXPECT_EQ(r.exit_code, 1) << joined(words);
    EXPECT_NE(r.err.find("setting " + setting + " differs"), std::string::npos) << joined(words) << "\n" << r.err;
  }

  r = dir.run({"train", "--dir", "here", "--games", "0", "--openings", "o.epd"});
  ASSERT_NE(r.err.find("no data"), std::string::npos) << r.err;
  r = dir.run({"train", "--dir", "here", "--slurm"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("setting 'slurm' differs: the run was started with 'no'"), std::string::npos) << r.err;
  r = dir.run({"train", "--dir", "here", "--partition", "p"});
  EXPECT_NE(r.err.find("--partition is an option of --slurm"), std::string::npos) << r.err;
}

// Into a log (standard error is not a terminal), the final count of the data and of the
// gate is written, however soon after the last line the step ends.
TEST(ToolProgress, IntoALogTheFinalCountsAreWritten) {
  ToolDir dir;
  const pipe_run::RunResult r = dir.run({"train", "--dir", "loop", "--games", "4", "--nodes", "200", "--openings",
                                         "o.epd", "--epochs", "1", "--gate", "6", "--gate-nodes", "200"},
                                        std::chrono::minutes(5));  // room for the sanitizer builds
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\ndata: games 4/4 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\ngate: games 6/6 "), std::string::npos) << r.err;
}

// The whole games of a data file and its run file's empty ones.
std::size_t games_in(const ToolDir& dir, const std::string& name) {
  std::string error;
  std::optional<std::vector<DataRecord>> records = read_data_file((dir.path / name).string(), error);
  if (!records) return 0;
  std::size_t games = 0;
  for (const DataRecord& r : *records) games += record_is_last_of_game(r) ? 1 : 0;
  for (const std::string& line : lines_of(dir.text(name + ".run"))) games += line.starts_with("empty ") ? 1 : 0;
  return games;
}

// A run stopped by SIGINT saves, says how to continue and exits with 128 + 2; the
// resume then completes the run.
TEST(ToolSignals, AStoppedRunExits130AndResumes) {
  ToolDir dir;
  const Words run = {"datagen", "--out", "d.bin", "--games", "100000", "--nodes", "300", "--openings", "o.epd"};
  Words argv = {ORVANE_DEV_BINARY};
  argv.insert(argv.end(), run.begin(), run.end());
  pipe_run::Process tool(argv, dir.path);
  // The handlers are in place once games are played; wait for a whole game in the file,
  // so that the resume has games to skip however slow the build.
  for (int i = 0; i < 30000 && games_in(dir, "d.bin") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(games_in(dir, "d.bin"), 0u);
  kill(tool.pid(), SIGINT);
  const pipe_run::RunResult stopped = tool.finish(std::chrono::seconds(60));
  EXPECT_EQ(stopped.exit_code, 128 + SIGINT) << stopped.err;
  EXPECT_NE(stopped.err.find("datagen: stopped by SIGINT; the file ends with whole games, and the same command with "
                             "--resume continues the run\n"),
            std::string::npos)
      << stopped.err;
  const std::size_t played = games_in(dir, "d.bin");

  Words resume = run;
  resume[4] = std::to_string(played + 2);
  resume.push_back("--resume");
  const pipe_run::RunResult resumed = dir.run(resume);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("(resumed)"), std::string::npos) << resumed.out;
  EXPECT_EQ(games_in(dir, "d.bin"), played + 2);
}

}  // namespace
