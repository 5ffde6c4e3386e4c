#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "engine/eval/eval.h"
#include "engine/eval/initial.h"
#include "engine/setup.h"
#include "train/steps.h"
#include "train/train.h"
#include "train/window.h"
#include "tune/data_set.h"
#include "toy_teacher.h"
#include "uci/pipe.h"
#include "util/random.h"

namespace {

namespace fs = std::filesystem;
using pipe_run::TempDir;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two generations at a toy size: a few short games from small even endings at a tiny
// node budget with quick adjudication, a few small tuning epochs, a gate of two pairs.
TrainSettings toy_settings(const fs::path& dir, const fs::path& weights) {
  TrainSettings s;
  s.dir = dir.string();
  s.generations = 2;
  s.threads = 2;  // the games finish in an order of their own: the data must not depend on it
  s.weights = weights.string();
  s.games = 3;
  s.nodes = 300;
  s.openings = {"4k3/ppp2r2/8/8/8/8/PPP2R2/4K3 w - -", "2k5/pp3n2/8/8/8/8/PP3N2/2K5 w - -",
                "6k1/5ppp/4b3/8/8/4B3/5PPP/6K1 w - -"};
  s.random_plies = 2;
  s.data_adjudication = {true, true, 400, 2, 20, 3, 16};
  s.epochs = 3;
  s.batch = 128;
  s.validation = 0.2;
  s.patience = 100;
  s.rate = 0.01;
  s.gate_limit.nodes = 300;
  s.gate_games = 4;
  s.gate_openings = s.openings;
  s.gate_adjudication = s.data_adjudication;
  return s;
}

class TrainLoop : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(write_weights_file((dir_.path / "start.eval").string(), *initial_weights())); }

  TrainResult run(const TrainSettings& s, TrainCallbacks cb = {}) {
    stop_ = false;
    return run_training(s, stop_, cb);
  }

  TempDir dir_;
  std::atomic<bool> stop_{false};
};

// The files a finished loop leaves that must not depend on how often it was stopped.
void expect_same_outcome(const fs::path& whole, const fs::path& pieces) {
  for (int g = 1; g <= 2; ++g) {
    SCOPED_TRACE("generation " + std::to_string(g));
    EXPECT_EQ(bytes_of(fs::path(generation_data_dir(whole.string(), g)) / "local.bin"),
              bytes_of(fs::path(generation_data_dir(pieces.string(), g)) / "local.bin"));
    EXPECT_EQ(bytes_of(generation_weights_path(whole.string(), g)), bytes_of(generation_weights_path(pieces.string(), g)));
    EXPECT_EQ(bytes_of(generation_weights_path(whole.string(), g) + ".csv").size(),
              bytes_of(generation_weights_path(pieces.string(), g) + ".csv").size());
  }
  EXPECT_EQ(bytes_of(best_weights_path(whole.string())), bytes_of(best_weights_path(pieces.string())));
  std::string error;
  auto a = read_train_state(train_state_path(whole.string()), error);
  auto b = read_train_state(train_state_path(pieces.string()), error);
  ASSERT_TRUE(a && b) << error;
  EXPECT_EQ(a->generation, 3);
  EXPECT_EQ(b->generation, 3);
  EXPECT_EQ(a->best, b->best);
  for (int g = 0; g < 2; ++g) {
    const GenerationRow &x = a->rows[g], &y = b->rows[g];
    EXPECT_EQ(x.games, y.games);
    EXPECT_EQ(x.positions, y.positions);
    EXPECT_EQ(x.start_loss, y.start_loss);
    EXPECT_EQ(x.best_loss, y.best_loss);
    EXPECT_EQ(x.best_epoch, y.best_epoch);
    EXPECT_EQ(x.verdict, y.verdict);
    EXPECT_EQ(x.wins, y.wins);
    EXPECT_EQ(x.draws, y.draws);
    EXPECT_EQ(x.losses, y.losses);
    EXPECT_EQ(x.promoted, y.promoted);
  }
}

// A loop stopped in each of its steps (after a step, within the tuning, within the gate)
// and once left as a kill leaves it in the middle of its games (a torn data file, the
// state still at the data step) ends with the same games, weights and gate results as
// one that ran through.
TEST_F(TrainLoop, ARunStoppedAnywhereAndResumedEndsAsAnUninterruptedOne) {
  const fs::path whole = dir_.path / "whole", pieces = dir_.path / "pieces";
  TrainResult r = run(toy_settings(whole, dir_.path / "start.eval"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.stopped);

  const TrainSettings s = toy_settings(pieces, dir_.path / "start.eval");
  TrainCallbacks after_data;
  after_data.step_done = [&](int, TrainStep step) { stop_ = stop_ || step == TrainStep::Data; };
  TrainCallbacks in_tuning;
  in_tuning.epoch = [&](const EpochRow& row) { stop_ = stop_ || row.epoch == 2; };
  TrainCallbacks in_gate;
  in_gate.gate_progress = [&](const MatchProgress&) { stop_ = true; };
  int session = 0;
  for (const TrainCallbacks& cb : {after_data, in_tuning, in_gate, after_data}) {
    SCOPED_TRACE("session " + std::to_string(++session));
    r = run(s, cb);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.stopped);
  }
  std::string error;
  std::optional<TrainState> state = read_train_state(train_state_path(pieces.string()), error);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(state->generation, 2);
  EXPECT_EQ(state->step, TrainStep::Tune);

  // As a kill in the middle of the second generation's games would leave it.
  state->step = TrainStep::Data;
  ASSERT_TRUE(write_train_state(train_state_path(pieces.string()), *state, error)) << error;
  const fs::path data = fs::path(generation_data_dir(pieces.string(), 2)) / "local.bin";
  auto records = read_data_file(data.string(), error);
  ASSERT_TRUE(records) << error;
  std::size_t first_game = 0;
  while (!record_is_last_of_game((*records)[first_game])) ++first_game;
  fs::resize_file(data, (first_game + 1) * sizeof(DataRecord) + 40);

  r = run(s);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.stopped);
  expect_same_outcome(whole, pieces);

  const std::optional<std::string> status = training_status(pieces.string(), error);
  ASSERT_TRUE(status) << error;
  EXPECT_NE(status->find("\n1 "), std::string::npos) << *status;
  EXPECT_NE(status->find("\n2 "), std::string::npos) << *status;
  EXPECT_TRUE(fs::exists(generation_dir(pieces.string(), 2) + "/summary.txt"));
  EXPECT_TRUE(fs::exists(generation_weights_path(pieces.string(), 2) + ".svg"));
}

// A run is continued only by the command that started it: any setting that changes the
// results and differs is refused by name. The threads and the number of generations may
// change; a setting added since the run began is read as the value the run used.
TEST_F(TrainLoop, AResumeWithOtherSettingsIsRefusedNamingTheSetting) {
  TrainSettings s = toy_settings(dir_.path / "run", dir_.path / "start.eval");
  s.bucket_l2 = 1e-4;  // the pull of the runs begun before it was recorded
  stop_ = true;  // the run is set up, then stops before its first step
  TrainResult r = run_training(s, stop_, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.stopped);

  struct Case {
    const char* setting;
    void (*change)(TrainSettings&);
  };
  const Case cases[] = {
      {"'nodes'", [](TrainSettings& t) { t.nodes = 301; }},
      {"'window'", [](TrainSettings& t) { t.window = 3; }},
      {"'gate'", [](TrainSettings& t) { t.gate_sprt = SprtTest{0, 5, 0.05, 0.05}; }},
      {"'tune-from'", [](TrainSettings& t) { t.tune_from_best = true; }},
      {"'openings'", [](TrainSettings& t) { t.openings.pop_back(); }},
      {"'bucket-l2'", [](TrainSettings& t) { t.bucket_l2 = 1e-5; }},
  };
  for (const Case& c : cases) {
    TrainSettings other = s;
    c.change(other);
    stop_ = true;
    r = run_training(other, stop_, {});
    EXPECT_FALSE(r.ok) << c.setting;
    EXPECT_NE(r.error.find(c.setting), std::string::npos) << r.error;
  }
  // A run begun before the pull was a setting was made with the old pull, 1e-4.
  const std::string state_path = train_state_path(s.dir);
  std::string text = bytes_of(state_path);
  const size_t line = text.find("setting bucket-l2 ");
  ASSERT_NE(line, std::string::npos);
  text.erase(line, text.find('\n', line) + 1 - line);
  std::ofstream(state_path, std::ios::binary) << text;
  TrainSettings pulled = s;
  pulled.bucket_l2 = 1e-5;
  stop_ = true;
  r = run_training(pulled, stop_, {});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("'bucket-l2'"), std::string::npos) << r.error;

  s.threads = 1;
  s.generations = 5;
  stop_ = true;
  r = run_training(s, stop_, {});
  EXPECT_TRUE(r.ok) << r.error;
}

// One toy run made once for the cases below, each of which breaks a copy of it one way:
// "finished" is the folder once generation 1 is done (the loop finished for
// `generations = 1`), "tuning" the same run once generation 2's data step is done.
class TrainFolder : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    made_ = new TempDir;
    ASSERT_TRUE(write_weights_file((made_->path / "start.eval").string(), *initial_weights()));
    std::atomic<bool> stop{false};
    TrainCallbacks cb;
    cb.step_done = [&](int generation, TrainStep step) {
      if (generation == 1 && step == TrainStep::Promote)
        fs::copy(made_->path / "tuning", made_->path / "finished", fs::copy_options::recursive);
      stop = stop || (generation == 2 && step == TrainStep::Data);
    };
    const TrainResult r = run_training(settings(made_->path / "tuning"), stop, cb);
    ASSERT_TRUE(r.ok && r.stopped) << r.error;
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }

  static TrainSettings settings(const fs::path& dir) { return toy_settings(dir, made_->path / "start.eval"); }

  // A fresh copy of one of the made folders.
  fs::path copy_of(const char* made) {
    const fs::path to = dir_.path / (std::string(made) + "-" + std::to_string(++copies_));
    fs::copy(made_->path / made, to, fs::copy_options::recursive);
    return to;
  }

  TrainResult run(const TrainSettings& s, TrainCallbacks cb = {}) {
    stop_ = false;
    return run_training(s, stop_, cb);
  }

  static std::optional<TrainState> state_of(const fs::path& dir) {
    std::string error;
    std::optional<TrainState> state = read_train_state(train_state_path(dir.string()), error);
    EXPECT_TRUE(state) << error;
    return state;
  }

  // The state file with every line that `drop` picks left out, and `add` appended.
  static void rewrite_state(const fs::path& dir, bool (*drop)(const std::string&), const std::string& add = "") {
    std::istringstream lines(bytes_of(train_state_path(dir.string())));
    std::string text, line;
    while (std::getline(lines, line))
      if (!drop(line)) text += line + "\n";
    pipe_run::write_file(train_state_path(dir.string()), text + add);
  }

  static inline TempDir* made_ = nullptr;
  TempDir dir_;
  int copies_ = 0;
  std::atomic<bool> stop_{false};
};

// A folder that holds a run's files but no state file is refused, naming the file, and
// nothing in it changes; the files a new run would write are not written. Only data put
// into a generation's data folder before the run began may wait for it there.
TEST_F(TrainFolder, AFolderWithARunsFilesButNoStateIsRefused) {
  const fs::path finished = copy_of("finished");
  fs::remove(train_state_path(finished.string()));
  const std::string best = bytes_of(best_weights_path(finished.string()));
  TrainSettings other = settings(finished);
  other.epochs = 8;
  other.rate = 0.003;
  TrainResult r = run(other);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("no state file"), std::string::npos) << r.error;
  EXPECT_FALSE(fs::exists(train_state_path(finished.string())));
  EXPECT_EQ(bytes_of(best_weights_path(finished.string())), best);

  const std::string weights = bytes_of(made_->path / "start.eval");
  for (const char* trace : {"start.eval", "best.eval", "gate-openings.epd", "gen-001/gen-001.eval", "gen-002/gate.pgn",
                            "gen-001/data/local.bin", "gen-001/data/local.bin.run", "gen-003"}) {
    SCOPED_TRACE(trace);
    const fs::path dir = dir_.path / ("trace-" + std::to_string(++copies_));
    fs::create_directories((dir / trace).parent_path());
    pipe_run::write_file(dir / trace, weights);
    r = run(settings(dir));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find((dir / trace).string() + " but no state file"), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(train_state_path(dir.string())));
  }

  // Data given to a run before it begins, as a scheduler or a copied window gives it.
  const fs::path given = dir_.path / "given";
  fs::create_directories(generation_data_dir(given.string(), 1));
  fs::copy_file(local_data_path((made_->path / "finished").string(), 1),
                generation_data_dir(given.string(), 1) + "/old.bin");
  stop_ = true;
  r = run_training(settings(given), stop_, {});
  EXPECT_TRUE(r.ok && r.stopped) << r.error;
  EXPECT_EQ(bytes_of(best_weights_path(given.string())), weights);
}

// The tuning reads the files its generations' data steps recorded, and refuses one that is
// missing, shorter or changed, naming it; a file that came later is recorded and read, and
// counted into its own generation's row.
TEST_F(TrainFolder, TheTuningRefusesDataThatIsNotWhatItsGenerationsRecorded) {
  struct Case {
    const char* what;
    int generation;
    void (*harm)(const fs::path& file);
    const char* error;
  };
  const Case cases[] = {
      {"deleted", 1, [](const fs::path& f) { fs::remove(f); }, " is missing"},
      {"truncated", 1, [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - sizeof(DataRecord)); },
       " bytes, where generation 1's data was recorded with "},
      {"changed", 2,
       [](const fs::path& f) {
         std::string bytes = bytes_of(f);
         bytes[bytes.size() / 2] ^= 1;
         pipe_run::write_file(f, bytes);
       },
       " has changed since generation 2's data was recorded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = copy_of("tuning");
    const fs::path file = local_data_path(dir.string(), c.generation);
    c.harm(file);
    const TrainResult r = run(settings(dir));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.starts_with(file.string() + " ")) << r.error;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }

  // A scheduler's file of whole games, moved in after the data step: read, recorded, counted.
  const fs::path dir = copy_of("tuning");
  const std::string added = generation_data_dir(dir.string(), 2) + "/scheduled.bin";
  fs::copy_file(local_data_path(dir.string(), 1), added);
  std::vector<std::string> notes;
  TrainCallbacks cb;
  cb.note = [&](const std::string& line) { notes.push_back(line); };
  const TrainResult r = run(settings(dir), cb);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(std::find(notes.begin(), notes.end(), "generation 2: tuning from " + (dir / "hand.eval").string() +
                                                      " on 3 data files"),
            notes.end());
  const std::optional<TrainState> state = state_of(dir);
  ASSERT_TRUE(state);
  std::vector<std::string> names;
  for (const DataFileRecord& f : state->data_files) names.push_back(std::to_string(f.generation) + " " + f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1 local.bin", "2 local.bin", "2 scheduled.bin"}));
  EXPECT_EQ(state->data_files[2].size, fs::file_size(added));
  EXPECT_EQ(state->rows[1].files, 2);
  EXPECT_EQ(state->rows[1].games, state->rows[0].games + 3);
}

// Once the tuning has begun on its files, a file that comes later is refused (the tuning
// would not resume on other data), and taking it out again lets the tuning go on. A state
// from before the records were kept records what its folders hold when first seen.
TEST_F(TrainFolder, AFileThatComesAfterTheTuningBeganIsRefusedAndOldStatesRecordWhatIsThere) {
  const fs::path dir = copy_of("tuning");
  TrainCallbacks in_tuning;
  in_tuning.epoch = [&](const EpochRow& row) { stop_ = stop_ || row.epoch == 1; };
  TrainResult r = run(settings(dir), in_tuning);
  ASSERT_TRUE(r.ok && r.stopped) << r.error;
  const std::string late = generation_data_dir(dir.string(), 2) + "/late.bin";
  fs::copy_file(local_data_path(dir.string(), 1), late);
  r = run(settings(dir));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(late + " came after the tuning of generation 2 began"), std::string::npos) << r.error;
  fs::remove(late);
  r = run(settings(dir));
  EXPECT_TRUE(r.ok && !r.stopped) << r.error;

  // Old states, one stopped within its tuning and one before it (which names no split
  // rule either, and keeps the old one).
  for (const bool begun : {true, false}) {
    SCOPED_TRACE(begun ? "within the tuning" : "before the tuning");
    const fs::path old = copy_of("tuning");
    if (begun) {
      r = run(settings(old), in_tuning);
      ASSERT_TRUE(r.ok && r.stopped) << r.error;
      rewrite_state(old, [](const std::string& line) { return line.starts_with("data "); });
    } else {
      rewrite_state(old, [](const std::string& l) { return l.starts_with("data ") || l.starts_with("split "); });
    }
    r = run(settings(old));
    ASSERT_TRUE(r.ok) << r.error;
    const std::optional<TrainState> state = state_of(old);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->split_by_run, begun);
    ASSERT_EQ(state->data_files.size(), 2u);
    EXPECT_EQ(state->data_files[0].size, fs::file_size(local_data_path(old.string(), 1)));
  }
}

// A gate whose pairs show no spread (one pair, or all of one score) has no error bar:
// the table says so rather than print a bar of width 0 as if the Elo were certain.
TEST_F(TrainFolder, TheTableShowsAGatesErrorBarOnlyWhereItsPairsGiveOne) {
  const struct {
    double elo, elo_error;
    const char* shown;
  } cases[] = {{12.25, 8.5, "+12.2 +- 8.5"}, {1600.0, 0.0, "+1600.0 (no interval)"}};
  for (const auto& c : cases) {
    const fs::path dir = copy_of("finished");
    std::optional<TrainState> state = state_of(dir);
    ASSERT_TRUE(state);
    state->rows[0].elo = c.elo;
    state->rows[0].elo_error = c.elo_error;
    std::string error;
    ASSERT_TRUE(write_train_state(train_state_path(dir.string()), *state, error)) << error;
    const std::optional<std::string> status = training_status(dir.string(), error);
    ASSERT_TRUE(status) << error;
    EXPECT_NE(status->find(c.shown), std::string::npos) << *status;
    EXPECT_EQ(status->find("+- 0.0"), std::string::npos) << *status;
  }
}

// A state whose rows do not match its generation is refused, by the loop and by the table;
// a finished loop shows no row for a generation that will not run, and says that nothing
// runs. A finished state as older loops wrote it (reals in "%.17g", the next generation's
// untouched row, no split rule) reads the same way and still matches its command.
TEST_F(TrainFolder, RowsMustMatchTheGenerationAndAFinishedLoopShowsOnlyItsRows) {
  struct Case {
    const char* made;
    bool (*drop)(const std::string&);
    const char* error;
  };
  const Case cut[] = {
      {"finished", [](const std::string& line) { return line.starts_with("row "); },
       "holds no row lines, but the loop stands at generation 2's data step"},
      {"tuning", [](const std::string& line) { return line.starts_with("row 2 "); },
       "holds row lines up to generation 1, but the loop stands at generation 2's tune step"},
      {"tuning", [](const std::string& line) { return line.starts_with("row 1 "); },
       "is the row of generation 2 where that of generation 1 is due"},
  };
  std::string error;
  for (const Case& c : cut) {
    const fs::path dir = copy_of(c.made);
    rewrite_state(dir, c.drop);
    const TrainResult r = run(settings(dir));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_FALSE(training_status(dir.string(), error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }

  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "as older loops wrote it" : "as written");
    const fs::path dir = copy_of("finished");
    if (old)
      rewrite_state(
          dir,
          [](const std::string& line) {
            return line.starts_with("split ") || line.starts_with("data ") || line.starts_with("setting validation ");
          },
          "setting validation 0.20000000000000001\nrow 2 games=0 positions=0 files=0 start_loss=-1 best_loss=-1 "
          "best_epoch=0 epochs=0 verdict=- wins=0 draws=0 losses=0 elo=0 elo_error=0 promoted=0 seconds=0\n");
    const std::optional<std::string> status = training_status(dir.string(), error);
    ASSERT_TRUE(status) << error;
    EXPECT_NE(status->find("\n1 "), std::string::npos) << *status;
    EXPECT_EQ(status->find("\n2 "), std::string::npos) << *status;
    std::vector<std::string> notes;
    TrainCallbacks cb;
    cb.note = [&](const std::string& line) { notes.push_back(line); };
    TrainSettings s = settings(dir);
    s.generations = 1;
    const TrainResult r = run(s, cb);
    EXPECT_TRUE(r.ok && !r.stopped) << r.error;
    EXPECT_EQ(notes, std::vector<std::string>{
                         "nothing to run: generation 1 is done, and the command asks for no more than 1"});
  }
}

// A stop while the loop makes its gate openings ends the run at once, and writes no file
// of openings that a later start would take as whole.
TEST_F(TrainFolder, AStopWhileTheGateOpeningsAreMadeEndsTheRun) {
  TrainSettings s = settings(dir_.path / "openings");
  s.gate_openings.clear();
  stop_ = true;
  const TrainResult r = run_training(s, stop_, {});
  EXPECT_TRUE(r.ok && r.stopped) << r.error;
  EXPECT_TRUE(fs::exists(train_state_path(s.dir)));
  EXPECT_FALSE(fs::exists(s.dir + "/gate-openings.epd"));
}

// With the tuning started from the best, a validation game of one generation must not
// have trained an earlier one: every generation's tuning splits the games alike, while
// the shuffles take a seed of the generation's own.
TEST(TrainTuning, AGameKeepsItsSideOfTheSplitInEveryGeneration) {
  TrainSettings s;
  s.seed = 7;
  s.validation = 0.3;
  s.tune_from_best = true;
  const TrainState state;
  std::vector<TuneSettings> tunings;
  for (int g = 1; g <= 6; ++g) tunings.push_back(tuning_settings(s, state, g, "best.eval", {}));
  int held_out = 0;
  for (uint64_t game = 1; game <= 2000; ++game) {
    const uint64_t hash = mix64(game);
    const auto side = [&](const TuneSettings& t) {
      return in_validation(hash, t.split_seed.value_or(t.seed), t.validation);
    };
    held_out += side(tunings[0]) ? 1 : 0;
    for (const TuneSettings& t : tunings) ASSERT_EQ(side(t), side(tunings[0])) << "game " << game;
  }
  EXPECT_NEAR(held_out, 600, 80);
  for (std::size_t g = 1; g < tunings.size(); ++g) EXPECT_NE(tunings[g].seed, tunings[g - 1].seed);
}

// Which gates promote: the SPRT's verdict when it has one; at the end of its games
// without one, only a gain beyond its error bar; a plain match, a score above half.
TEST(TrainGate, PromotesOnH1OrAGainBeyondItsErrorBar) {
  struct Case {
    bool sprt;
    const char* verdict;
    MatchCounts counts;  // only the pairs, by A's half points 0..4, decide the score
    bool promotes;
  };
  const MatchCounts clear_gain{{5, 60, 300, 120, 15}};   // 54.0%, the interval above zero
  const MatchCounts within_error{{10, 60, 300, 70, 10}};  // 50.6%, the interval across zero
  const MatchCounts even{{0, 0, 10, 0, 0}};
  const Case cases[] = {
      {true, "H1", within_error, true},  {true, "H0", clear_gain, false},
      {true, "none", clear_gain, true},  {true, "none", within_error, false},
      {true, "none", MatchCounts{}, false}, {false, "games", within_error, true},
      {false, "games", even, false},
  };
  for (const Case& c : cases) {
    const MatchSummary summary = summarize(c.counts);
    EXPECT_EQ(gate_promotes(c.sprt, c.verdict, summary), c.promotes)
        << c.verdict << " at " << summary.score << ", Elo from " << summary.elo_low;
  }
}

// Games come out of a parallel run in the order they finish; sorted, the file holds its
// whole games by number, each game's records together, the torn one at the end gone.
TEST(TrainData, GamesAreSortedByNumberAndATornGameIsDropped) {
  TempDir dir;
  const std::string path = (dir.path / "games.bin").string();
  std::vector<DataRecord> records;
  // Each record is the start position marked by its score; a game's plies rise.
  const std::unique_ptr<Engine> engine = make_engine(nullptr);
  const Board start = parse_fen(START_FEN, *engine);
  const auto add = [&](uint32_t game, int16_t mark, bool last) {
    records.push_back(pack_record(start, {mark, GameResult::Draw, game, mark % 10, 40, last}));
  };
  add(2, 20, false), add(2, 21, true), add(0, 0, true), add(1, 10, false), add(1, 11, false), add(1, 12, true);
  add(3, 30, false);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f && append_records(f, records));
  std::fclose(f);
  std::string error;
  ASSERT_TRUE(sort_games_by_number(path, error)) << error;
  auto sorted = read_data_file(path, error);
  ASSERT_TRUE(sorted) << error;
  std::vector<int> marks;
  for (const DataRecord& r : *sorted) marks.push_back(r.score);
  EXPECT_EQ(marks, (std::vector<int>{0, 10, 11, 12, 20, 21}));
}

// The toy loop's first generation with the project's own engine as the teacher, at a
// budget large enough that a stop always finds its labelling under way.
TrainSettings taught_settings(const fs::path& dir, const fs::path& weights, const fs::path& teacher) {
  TrainSettings s = toy_settings(dir, weights);
  s.generations = 1;
  s.teacher = TrainSettings::Teacher{{{teacher.string()}, {{"Hash", "1"}}, std::chrono::seconds(20)},
                                     {UciLimitKind::Nodes, 20000}};
  return s;
}

std::vector<DataRecord> records_of(const std::string& path) {
  std::string error;
  std::optional<std::vector<DataRecord>> records = read_data_file(path, error);
  EXPECT_TRUE(records) << error;
  return records ? *records : std::vector<DataRecord>{};
}

// A teacher that answers every search without a score it could read: the loop's labels
// of the generation's file fail, and a second start fails again rather than tuning
// without that file.
TEST_F(TrainLoop, AFileTheTeacherCouldNotScoreFailsEveryStart) {
  const fs::path dir = dir_.path / "teacher";
  fs::create_directories(dir);
  const std::string teacher = (dir / "noscore.sh").string();
  std::ofstream(teacher) << "#!/bin/sh\n"
                         << "while read -r line; do case \"$line\" in\n"
                         << "  uci) echo 'id name No Score'; echo uciok ;;\n"
                         << "  isready) echo readyok ;;\n"
                         << "  go*) echo 'info depth 1 score cp many'; echo 'bestmove a1a1' ;;\n"
                         << "  quit) exit 0 ;;\n"
                         << "esac; done\n";
  fs::permissions(teacher, fs::perms::owner_all, fs::perm_options::add);
  TrainSettings s = taught_settings(dir_.path / "loop", dir_.path / "start.eval", teacher);
  s.teacher->setup.options.clear();
  for (int start = 0; start < 2; ++start) {
    const TrainResult r = run(s);
    EXPECT_FALSE(r.ok) << "start " << start;
    EXPECT_NE(r.error.find("the teacher could not score"), std::string::npos) << r.error;
  }
}

// With a teacher, the data step labels the loop's games into gen-NNN/labelled, the state
// records the labels and the row counts them, and the tuning reads them with the scores'
// own K. A stop in the middle of the labelling resumes it to the same labels and weights.
// A file put into the data folder after the labelling is refused, as is a changed label.
TEST_F(TrainLoop, WithATeacherTheTuningReadsTheLabelsAndAStopInTheLabellingResumes) {
  fs::create_directories(dir_.path / "teacher");
  const fs::path teacher = toy::write_engine_launcher(dir_.path / "teacher");
  const fs::path whole = dir_.path / "whole", pieces = dir_.path / "pieces";
  const TrainSettings s = taught_settings(whole, dir_.path / "start.eval", teacher);
  TrainCallbacks after_data;
  after_data.step_done = [&](int, TrainStep step) { stop_ = stop_ || step == TrainStep::Data; };
  TrainResult r = run(s, after_data);
  ASSERT_TRUE(r.ok && r.stopped) << r.error;

  const std::string own = local_data_path(whole.string(), 1);
  const std::string labels = generation_labelled_dir(whole.string(), 1) + "/local.bin";
  const std::vector<DataRecord> own_records = records_of(own), labelled = records_of(labels);
  ASSERT_FALSE(labelled.empty());
  EXPECT_LE(labelled.size(), own_records.size());
  EXPECT_TRUE(fs::exists(labels + ".run"));
  std::string error;
  std::optional<TrainState> state = read_train_state(train_state_path(whole.string()), error);
  ASSERT_TRUE(state) << error;
  ASSERT_EQ(state->data_files.size(), 1u);
  EXPECT_EQ(state->data_files[0].name, "local.bin");
  EXPECT_EQ(state->data_files[0].size, fs::file_size(labels));
  EXPECT_EQ(state->rows[0].positions, labelled.size());
  int rescored = 0;
  for (std::size_t i = 0; i < labelled.size(); ++i) rescored += labelled[i].score != own_records[i].score;
  EXPECT_GT(rescored, 0);

  // The tuning checks the labels it reads, and wants a label of every data file.
  const std::string label_bytes = bytes_of(labels);
  std::string changed = label_bytes;
  changed[changed.size() / 2] ^= 1;
  pipe_run::write_file(labels, changed);
  r = run(s);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with(labels + " has changed since generation 1's data")) << r.error;
  pipe_run::write_file(labels, label_bytes);
  const std::string late = generation_data_dir(whole.string(), 1) + "/late.bin";
  fs::copy_file(own, late);
  r = run(s);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with(late + " came after generation 1's data was labelled")) << r.error;
  fs::remove(late);

  std::vector<std::string> notes;
  TrainCallbacks cb;
  cb.note = [&](const std::string& line) { notes.push_back(line); };
  r = run(s, cb);
  ASSERT_TRUE(r.ok && !r.stopped) << r.error;
  EXPECT_NE(std::find_if(notes.begin(), notes.end(),
                         [](const std::string& n) { return n.starts_with("tune: K of the records' scores = "); }),
            notes.end());

  // Stopped as soon as its labelling begins, and resumed.
  TrainSettings p = s;
  p.dir = pieces.string();
  TrainCallbacks in_labelling;
  in_labelling.note = [&](const std::string& line) { stop_ = stop_ || line.find(": labelling ") != std::string::npos; };
  r = run(p, in_labelling);
  ASSERT_TRUE(r.ok && r.stopped) << r.error;
  state = read_train_state(train_state_path(pieces.string()), error);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(state->step, TrainStep::Data);
  const std::string cut = generation_labelled_dir(pieces.string(), 1) + "/local.bin";
  EXPECT_TRUE(fs::exists(cut + ".run"));
  EXPECT_LT(fs::file_size(cut), label_bytes.size());

  // Another teacher setting is refused by name, and so is the loop without its teacher.
  struct Case {
    const char* setting;
    void (*change)(TrainSettings&);
  };
  const Case cases[] = {
      {"'teacher-limit'", [](TrainSettings& t) { t.teacher->limit = {UciLimitKind::Depth, 3}; }},
      {"'teacher-options'", [](TrainSettings& t) { t.teacher->setup.options.clear(); }},
      {"'teacher'", [](TrainSettings& t) { t.teacher->setup.command.push_back("--quiet"); }},
      {"'teacher'", [](TrainSettings& t) { t.teacher.reset(); }},
  };
  for (const Case& c : cases) {
    TrainSettings other = p;
    c.change(other);
    r = run(other);
    EXPECT_FALSE(r.ok) << c.setting;
    EXPECT_NE(r.error.find(c.setting), std::string::npos) << r.error;
  }
  TrainSettings spread = p;
  spread.cluster = ClusterOptions{};
  r = run(spread);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("--teacher does not go with --slurm"), std::string::npos) << r.error;

  r = run(p);
  ASSERT_TRUE(r.ok && !r.stopped) << r.error;
  EXPECT_EQ(bytes_of(cut), label_bytes);
  EXPECT_EQ(bytes_of(generation_weights_path(pieces.string(), 1)), bytes_of(generation_weights_path(whole.string(), 1)));
  auto a = read_train_state(train_state_path(whole.string()), error);
  auto b = read_train_state(train_state_path(pieces.string()), error);
  ASSERT_TRUE(a && b) << error;
  EXPECT_EQ(a->data_files, b->data_files);
  EXPECT_EQ(a->rows[0].positions, b->rows[0].positions);
  EXPECT_EQ(a->rows[0].best_loss, b->rows[0].best_loss);
  EXPECT_EQ(a->rows[0].wins, b->rows[0].wins);
  EXPECT_EQ(a->rows[0].losses, b->rows[0].losses);
}

// The command on a folder: the loop of TrainLoop's toy size, through the real tool, with
// the teacher at a small node budget, one block of records at a time.
std::vector<std::string> taught_command(const fs::path& dir, const fs::path& openings, const std::string& teacher) {
  return {ORVANE_DEV_BINARY, "train", "--dir", dir.string(), "--weights", (dir.parent_path() / "start.eval").string(),
          "--generations", "1", "--games", "6", "--threads", "1",
          "--nodes", "300", "--openings", openings.string(), "--random-plies", "2", "--epochs", "3", "--batch", "128",
          "--validation", "0.2", "--lr", "0.01", "--gate", "4", "--gate-nodes", "300", "--teacher", teacher,
          "--teacher-nodes", "2000", "--teacher-option", "Hash=1", "--teacher-timeout", "20"};
}

// A teacher that dies now and then, and the loop killed hard at random moments, started
// again each time until it finishes: it ends with the files of a loop that never stopped
// and whose teacher never failed. The teacher dies at every Nth search counted over all
// its processes, one of which searches at a time, N one more than the largest block's
// records: no record fails both its tries, and a fresh process always gets through its
// block's earlier records.
TEST_F(TrainLoop, WithADyingTeacherAndKilledAtRandomItEndsAsAnUninterruptedLoop) {
  const fs::path teacher_dir = dir_.path / "teacher";
  fs::create_directories(teacher_dir);
  const std::string engine = toy::write_engine_launcher(teacher_dir);
  const fs::path openings = dir_.path / "openings.epd";
  pipe_run::write_file(openings, "4k3/ppp2r2/8/8/8/8/PPP2R2/4K3 w - -\n2k5/pp3n2/8/8/8/8/PP3N2/2K5 w - -\n"
                                 "6k1/5ppp/4b3/8/8/4B3/5PPP/6K1 w - -\n");
  const fs::path whole = dir_.path / "whole", pieces = dir_.path / "pieces";
  const pipe_run::RunResult reference =
      pipe_run::run(taught_command(whole, openings, engine), dir_.path, "", std::chrono::seconds(120));
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  // A block closes with the game that brings it to LABEL_BLOCK_RECORDS.
  std::size_t largest = 0, block = 0;
  for (const GameSpan& g : split_games(records_of(local_data_path(whole.string(), 1)))) {
    block += g.size;
    if (block < LABEL_BLOCK_RECORDS) continue;
    largest = std::max(largest, block);
    block = 0;
  }
  largest = std::max(largest, block);
  const int every = static_cast<int>(largest) + 1;
  const std::string dying = toy::write_periodically_dying_proxy(teacher_dir, engine, every);

  const uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("kill moments from seed " + std::to_string(seed));
  Random random(seed);
  int kills = 0;
  for (int session = 0;; ++session) {
    pipe_run::Process loop(taught_command(pieces, openings, dying), dir_.path);
    // At most 12 kills, 10 to 600 ms into a session, then a session that runs through.
    const auto until_kill = session < 12 ? std::chrono::milliseconds(10 + random.below(590))
                                          : std::chrono::milliseconds(120000);
    const pipe_run::RunResult r = loop.finish(until_kill);
    if (r.timed_out) {
      ++kills;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << "session " << session << ": " << r.err;
    break;
  }
  EXPECT_GT(kills, 0);
  EXPECT_GT(std::stoi(bytes_of(teacher_dir / "searches")), every);  // it died at least once
  const std::string labels = generation_labelled_dir(whole.string(), 1) + "/local.bin";
  EXPECT_EQ(bytes_of(generation_labelled_dir(pieces.string(), 1) + "/local.bin"), bytes_of(labels));
  EXPECT_EQ(bytes_of(local_data_path(pieces.string(), 1)), bytes_of(local_data_path(whole.string(), 1)));
  EXPECT_EQ(bytes_of(generation_weights_path(pieces.string(), 1)), bytes_of(generation_weights_path(whole.string(), 1)));
  EXPECT_EQ(bytes_of(best_weights_path(pieces.string())), bytes_of(best_weights_path(whole.string())));
  std::string error;
  auto a = read_train_state(train_state_path(whole.string()), error);
  auto b = read_train_state(train_state_path(pieces.string()), error);
  ASSERT_TRUE(a && b) << error;
  EXPECT_EQ(a->generation, b->generation);
  EXPECT_EQ(a->data_files, b->data_files);
  ASSERT_EQ(a->rows.size(), b->rows.size());
  EXPECT_EQ(a->rows[0].positions, b->rows[0].positions);
  EXPECT_EQ(a->rows[0].best_loss, b->rows[0].best_loss);
  EXPECT_EQ(a->rows[0].wins, b->rows[0].wins);
  EXPECT_EQ(a->rows[0].draws, b->rows[0].draws);
  EXPECT_EQ(a->rows[0].losses, b->rows[0].losses);
  EXPECT_EQ(bytes_of(generation_dir(pieces.string(), 1) + "/gate.pgn").size(),
            bytes_of(generation_dir(whole.string(), 1) + "/gate.pgn").size());
}

// Stand-ins for sbatch, squeue and scancel that run each task of an array at once on
// this machine, in the background, as the scheduler's node would: with the job's id and
// the task's index in its environment and its output into the log that --output names.
// squeue lists the tasks whose process still runs; scancel ends them. While the file
// `lost-answers` holds a number above 0, sbatch counts it down and, its tasks started,
// fails as sbatch does when its exchange with a busy controller times out.
ClusterOptions stand_in_cluster(const fs::path& dir, int jobs) {
  const std::string d = dir.string();
  fs::create_directories(dir / "running");
  const auto script = [&](const char* name, const std::string& text) {
    pipe_run::write_file(dir / name, "#!/bin/sh\nd='" + d + "'\n" + text);
    fs::permissions(dir / name, fs::perms::owner_all);
  };
  script("sbatch", R"sh(n=$(cat "$d/next-id" 2>/dev/null || echo 500); echo $((n + 1)) > "$d/next-id"
while [ $# -gt 0 ]; do
  case "$1" in
    --array=*) array=${1#--array=} ;;
    --output=*) out=${1#--output=} ;;
    --parsable) shift; break ;;
  esac
  shift
done
for part in $(echo "$array" | tr ',' ' '); do
  lo=${part%-*}; hi=${part#*-}; i=$lo
  while [ "$i" -le "$hi" ]; do
    log=$(echo "$out" | sed "s/%A/$n/; s/%a/$i/")
    SLURM_ARRAY_JOB_ID=$n SLURM_ARRAY_TASK_ID=$i "$@" > "$log" 2>&1 < /dev/null &
    echo $! > "$d/running/${n}_$i"
    i=$((i + 1))
  done
done
lost=$(cat "$d/lost-answers" 2>/dev/null || echo 0)
if [ "$lost" -gt 0 ]; then
  echo $((lost - 1)) > "$d/lost-answers"
  echo "sbatch: error: Batch job submission failed: Socket timed out on send/recv operation" >&2
  exit 1
fi
echo "$n"
)sh");
  script("squeue", R"sh(for f in "$d"/running/*; do
  [ -e "$f" ] && kill -0 "$(cat "$f")" 2>/dev/null && echo "$(basename "$f") RUNNING"
done
exit 0
)sh");
  script("scancel", R"sh(for task in "$@"; do [ -e "$d/running/$task" ] && kill "$(cat "$d/running/$task")"; done
exit 0
)sh");
  ClusterOptions o;
  o.slurm.sbatch = d + "/sbatch";
  o.slurm.squeue = d + "/squeue";
  o.slurm.scancel = d + "/scancel";
  o.slurm.cpus_per_task = 2;
  o.jobs = jobs;
  o.program = ORVANE_DEV_BINARY;
  o.status_poll_seconds = 0.05;
  o.queue_poll_seconds = 0.1;
  o.lost_grace_seconds = 5;
  o.submit_settle_seconds = 1;
  return o;
}

std::string joined_files(const std::string& folder, const std::string& prefix) {
  std::string bytes;
  for (const std::string& name : data_files_in(folder)) {
    EXPECT_TRUE(name.starts_with(prefix)) << name;
    bytes += bytes_of(fs::path(folder) / name);
  }
  return bytes;
}

// Through the scheduler, with the data and the gate split into tasks, the loop makes the
// local run's generations: the same games (the tasks' files, joined in the order of their
// names), weights and gate counts. Started again without the cluster in the middle of a
// cluster step, it refuses.
TEST_F(TrainLoop, ThroughTheSchedulerTheLoopMakesTheLocalGenerations) {
  const fs::path local = dir_.path / "local", spread = dir_.path / "spread";
  TrainSettings s = toy_settings(local, dir_.path / "start.eval");
  s.gate_games = 6;  // three pairs over two tasks: ranges of unequal size
  TrainResult r = run(s);
  ASSERT_TRUE(r.ok) << r.error;

  TrainSettings c = s;
  c.dir = spread.string();
  c.cluster = stand_in_cluster(dir_.path / "scheduler", 2);
  TrainCallbacks stop_in_data;
  stop_in_data.note = [&](const std::string& line) { stop_ = stop_ || line.find("gen-001 data: job") != std::string::npos; };
  r = run(c, stop_in_data);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.stopped);
  TrainSettings here = c;
  here.cluster.reset();
  r = run(here);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("setting 'slurm' differs"), std::string::npos) << r.error;
  // The gate's submission loses its answer, the tasks started: the loop finds them by the
  // job's name and submits nothing twice.
  pipe_run::write_file(dir_.path / "scheduler" / "lost-answers", "1");
  std::vector<std::string> notes;
  TrainCallbacks noting;
  noting.note = [&](const std::string& line) { notes.push_back(line); };
  r = run(c, noting);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.stopped);
  const auto notes_with = [&](const std::string& part) {
    return std::count_if(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
  };
  EXPECT_EQ(notes_with("gen-001 gate: submitting orvane-gen-001-gate-"), 1) << testing::PrintToString(notes);
  EXPECT_EQ(notes_with("gen-001 gate task 1: found as job"), 1) << testing::PrintToString(notes);
  EXPECT_EQ(notes_with("gen-001 gate: job"), 0);
  EXPECT_EQ(notes_with(" failed (job"), 0) << testing::PrintToString(notes);
  for (int g = 1; g <= 2; ++g) {
    SCOPED_TRACE("generation " + std::to_string(g));
    EXPECT_EQ(joined_files(generation_data_dir(spread.string(), g), "slurm-"),
              bytes_of(local_data_path(local.string(), g)));
    EXPECT_EQ(bytes_of(generation_weights_path(spread.string(), g)), bytes_of(generation_weights_path(local.string(), g)));
  }
  std::string error;
  auto a = read_train_state(train_state_path(local.string()), error);
  auto b = read_train_state(train_state_path(spread.string()), error);
  ASSERT_TRUE(a && b) << error;
  EXPECT_EQ(b->generation, 3);
  EXPECT_TRUE(b->jobs.name.empty());
  for (const char* log : {"gen-001-gate/task-000.pairs", "gen-002-gate/task-001.pairs"})
    EXPECT_TRUE(fs::exists(spread / "slurm" / log)) << log;
  // Every task's games of the gate are in the generation's gate.pgn, as on one machine.
  for (int g = 0; g < 2; ++g) {
    const std::string pgn = bytes_of(fs::path(generation_dir(spread.string(), g + 1)) / "gate.pgn");
    uint64_t results = 0;
    for (std::size_t at = pgn.find("\n[Result "); at != std::string::npos; at = pgn.find("\n[Result ", at + 1)) ++results;
    EXPECT_EQ(results, b->rows[g].wins + b->rows[g].draws + b->rows[g].losses) << "generation " << g + 1;
    EXPECT_EQ(results, 6u);
  }
  for (int g = 0; g < 2; ++g) {
    EXPECT_EQ(a->rows[g].games, b->rows[g].games);
    EXPECT_EQ(a->rows[g].best_loss, b->rows[g].best_loss);
    EXPECT_EQ(a->rows[g].wins, b->rows[g].wins);
    EXPECT_EQ(a->rows[g].draws, b->rows[g].draws);
    EXPECT_EQ(a->rows[g].losses, b->rows[g].losses);
    EXPECT_EQ(a->rows[g].verdict, b->rows[g].verdict);
  }
  EXPECT_EQ(a->best, b->best);
}

// A scheduler that cannot be reached stops the loop with its reason and leaves the
// folder to be continued: the step's jobs are named in the state, none submitted.
TEST_F(TrainLoop, WithoutTheSchedulerTheLoopStopsAndContinuesLater) {
  const fs::path folder = dir_.path / "run";
  TrainSettings c = toy_settings(folder, dir_.path / "start.eval");
  c.generations = 1;
  c.cluster = stand_in_cluster(dir_.path / "scheduler", 2);
  c.cluster->slurm.sbatch = (dir_.path / "no-sbatch").string();
  TrainResult r = run(c);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("no '" + c.cluster->slurm.sbatch + "' on PATH"), std::string::npos) << r.error;
  std::string error;
  const auto table = training_status(folder.string(), error);
  ASSERT_TRUE(table) << error;
  EXPECT_NE(table->find("on the cluster: orvane-gen-001-data-"), std::string::npos) << *table;
  EXPECT_NE(table->find(", 0 of 2 tasks done\n"), std::string::npos) << *table;
  c.cluster = stand_in_cluster(dir_.path / "scheduler", 2);
  r = run(c);
  ASSERT_TRUE(r.ok) << r.error;
  auto state = read_train_state(train_state_path(folder.string()), error);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(state->generation, 2);
  EXPECT_EQ(state->rows[0].games, 3u);
}

// Each job is kept with the cluster it went to: while a step's jobs are out, a resume
// whose sbatch options send the jobs to other clusters is refused, since squeue and
// scancel would ask another cluster about them; the same cluster otherwise spelt goes on.
TEST_F(TrainLoop, WhileJobsAreOutAResumeKeepsTheirClusters) {
  const fs::path folder = dir_.path / "run";
  TrainSettings c = toy_settings(folder, dir_.path / "start.eval");
  c.generations = 1;
  c.cluster = stand_in_cluster(dir_.path / "scheduler", 2);
  c.cluster->slurm.extra = {"--clusters=a"};
  TrainCallbacks stop_in_data;
  stop_in_data.note = [&](const std::string& line) { stop_ = stop_ || line.find("gen-001 data: job") != std::string::npos; };
  TrainResult r = run(c, stop_in_data);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.stopped);
  std::string error;
  auto state = read_train_state(train_state_path(folder.string()), error);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(state->jobs.tasks[0].job, "500;a");  // sbatch's bare answer, kept with its cluster
  for (const std::vector<std::string>& elsewhere :
       {std::vector<std::string>{}, {"-M", "b"}, {"--clusters=a,b"}}) {
    TrainSettings moved = c;
    moved.cluster->slurm.extra = elsewhere;
    r = run(moved);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("while generation 1's data step has jobs out (500 on cluster a): they are asked for"),
              std::string::npos)
        << r.error;
  }
  c.cluster->slurm.extra = {"-M", "a"};
  r = run(c);
  ASSERT_TRUE(r.ok) << r.error;
  state = read_train_state(train_state_path(folder.string()), error);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(state->generation, 2);
}

// The state file reads back as written; a torn or foreign one is refused.
TEST(TrainState, RoundTripsAndRefusesWhatDoesNotRead) {
  TempDir dir;
  const std::string path = (dir.path / "train.state").string();
  TrainState state;
  state.settings = {{"nodes", "300"}, {"openings", "-"}, {"gate", "elo0=0,elo1=10,alpha=0.05,beta=0.05"}};
  state.generation = 2;
  state.step = TrainStep::Gate;
  state.best = 1;
  state.current().elo = -12.25;
  state.rows[0].games = 12;
  state.rows[0].start_loss = 0.1 / 3;
  state.rows[0].verdict = "H1";
  state.rows[0].promoted = true;
  state.data_files = {{1, "local.bin", 1824, 0x00ab'cdef'0123'4567}, {2, "a job's file.bin", 32, ~uint64_t{0}}};
  state.split_by_run = false;
  state.jobs = {"orvane-gen-002-gate-ab12cd", {{"77", true}, {"", false}, {SUBMITTING, false}}};
  std::string error;
  ASSERT_TRUE(write_train_state(path, state, error)) << error;
  std::optional<TrainState> back = read_train_state(path, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->settings, state.settings);
  EXPECT_EQ(back->generation, 2);
  EXPECT_EQ(back->step, TrainStep::Gate);
  EXPECT_EQ(back->best, 1);
  ASSERT_EQ(back->rows.size(), 2u);
  EXPECT_EQ(back->rows[0].games, 12u);
  EXPECT_EQ(back->rows[0].start_loss, 0.1 / 3);
  EXPECT_EQ(back->rows[0].verdict, "H1");
  EXPECT_TRUE(back->rows[0].promoted);
  EXPECT_EQ(back->rows[1].verdict, "");
  EXPECT_EQ(back->rows[1].elo, -12.25);
  EXPECT_EQ(back->data_files, state.data_files);
  EXPECT_FALSE(back->split_by_run);
  EXPECT_EQ(back->jobs, state.jobs);

  const std::string text = bytes_of(path);
  for (const std::string& bad : {std::string("something else\n"), text.substr(0, text.find("step")),
                                 text + "row 9 games=1\n", text + "unknown line\n", text + "data 1 32 12ab x.bin\n",
                                 text + "data 3 32 0000000000000001 x.bin\n", text + "split sometimes\n",
                                 text + "slurm-task 5 78 wait\n", text + "slurm-task 3 78 maybe\n"}) {
    pipe_run::write_file(path, bad);
    EXPECT_FALSE(read_train_state(path, error)) << bad;
  }
}

}  // namespace
