#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/eval/initial.h"
#include "play/datagen.h"
#include "play/run_file.h"
#include "play/teacher_game.h"
#include "test_engine.h"
#include "toy_teacher.h"

namespace {

using namespace std::chrono_literals;

// Small, even endings that quick adjudication ends within a few dozen plies.
const std::vector<std::string> SHORT_GAME_OPENINGS = {
    "4k3/ppp2r2/8/8/8/8/PPP2R2/4K3 w - -",
    "2k5/pp3n2/8/8/8/8/PP3N2/2K5 w - -",
};

DatagenConfig teacher_run(const Weights& weights, const pipe_run::TempDir& dir, const std::string& out) {
  DatagenConfig config;
  config.games = 4;
  config.nodes = 300;
  config.weights = &weights;
  config.out = (dir.path / out).string();
  config.openings = SHORT_GAME_OPENINGS;
  config.random_plies = 2;
  config.adjudication = {true, true, 400, 2, 20, 3, 16};
  config.teacher.emplace();
  config.teacher->command = {toy::write_engine_launcher(dir.path)};
  config.teacher->options = {{"Hash", "1"}};
  return config;
}

std::vector<DataRecord> sorted_records(const std::string& path) {
  std::string error;
  std::vector<DataRecord> records = *read_data_file(path, error);
  std::stable_sort(records.begin(), records.end(),
                   [](const DataRecord& a, const DataRecord& b) { return record_game(a) < record_game(b); });
  return records;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The project's engine as the teacher: whole games with results and the teacher in the
// run file; the same seed plays the same games again. (Over several threads the games
// are the same only with a teacher whose search depends on nothing but the commands
// since "ucinewgame": the project's engine carries its table's age from game to game.)
TEST(TeacherGames, DatagenWritesTheTeachersGamesReproducibly) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  std::atomic<bool> stop{false};
  std::string reference;
  for (const char* name : {"a.bin", "b.bin"}) {
    DatagenConfig config = teacher_run(*weights, dir, name);
    const DatagenResult r = run_datagen(config, stop, [](const DatagenProgress&) {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.games_played, 4u);
    const std::vector<DataRecord> records = sorted_records(config.out);
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(record_is_last_of_game(records.back()));
    for (const DataRecord& rec : records) EXPECT_LE(std::abs(rec.score), MATE_BOUND);
    if (reference.empty()) {
      reference = file_text(config.out);
      const std::string run = file_text(run_file_path(config.out));
      EXPECT_NE(run.find("\nteacher-name Orvane"), std::string::npos) << run;
      EXPECT_NE(run.find("\nteacher-options Hash=1\n"), std::string::npos) << run;
    } else {
      EXPECT_EQ(file_text(config.out), reference);
    }
  }
  // A resume with another teacher option is another run.
  DatagenConfig changed = teacher_run(*weights, dir, "a.bin");
  changed.teacher->options = {{"Hash", "2"}};
  changed.resume = true;
  const DatagenResult refused = run_datagen(changed, stop, [](const DatagenProgress&) {});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("setting 'teacher-options' differs"), std::string::npos) << refused.error;
}

// Chess960 starts put the teacher in its Chess960 mode, whose castling words the game
// reads as its own.
TEST(TeacherGames, PlaysChess960Starts) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  DatagenConfig config = teacher_run(*weights, dir, "c.bin");
  config.openings.clear();
  config.chess960_share = 1.0;
  config.games = 2;
  config.random_plies = 4;
  std::atomic<bool> stop{false};
  const DatagenResult r = run_datagen(config, stop, [](const DatagenProgress&) {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.games_played, 2u);
  EXPECT_NE(file_text(run_file_path(config.out)).find("UCI_Chess960=true"), std::string::npos);
}

// A teacher whose moves are not legal fails each move twice: the run stops with the
// error, naming the game and the move.
TEST(TeacherGames, ATeacherThatCannotPlayStopsTheRun) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  DatagenConfig config = teacher_run(*weights, dir, "bad.bin");
  config.teacher->command = {toy::write_script(dir.path)};
  config.teacher->options.clear();
  config.openings = {"4k3/pppp4/8/8/8/8/PPPP4/3K4 w - -"};  // the toy's e1f1 is no move here
  config.random_plies = 0;
  config.games = 1;
  std::atomic<bool> stop{false};
  const DatagenResult r = run_datagen(config, stop, [](const DatagenProgress&) {});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("game 0: move 1: the best move 'e1f1' is not legal"), std::string::npos) << r.error;
  EXPECT_EQ(toy::starts(dir.path), 3);  // the settings' handshake, the first try, the retry
}

// A teacher that dies once in the middle of a game: the retry on a fresh process mends
// the move, so the game and the run go on.
TEST(TeacherGames, AFailureItsRetryMendsDoesNotStopTheRun) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  DatagenConfig config = teacher_run(*weights, dir, "mended.bin");
  config.games = 2;
  config.teacher->command = {toy::write_dying_proxy(dir.path, toy::write_engine_launcher(dir.path), 3)};
  std::atomic<bool> stop{false};
  const DatagenResult r = run_datagen(config, stop, [](const DatagenProgress&) {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.games_played, 2u);
  EXPECT_TRUE(std::filesystem::exists(dir.path / "died"));
  EXPECT_GT(r.positions, 0u);
}

}  // namespace
