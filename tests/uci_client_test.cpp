/*
 * Checks the client side of the UCI chess protocol, first as plain text and then against real
 * child processes. The text tests cover reading a score from an info line, splitting a command
 * into words and wording a go command. The process tests put a launchable file in a temporary
 * directory and follow the order start, new game, search, stop. A failed start or search leaves
 * the client not running, so it must be started again before the next search.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "play/uci_client.h"
#include "toy_teacher.h"

namespace {

using namespace std::chrono_literals;

TEST(InfoScore, ReadsTheScoreOfTheFirstLine) {
  struct Case {
    const char* line;
    bool found;
    // Compared only when `found` is true; the rows without a score leave it as `{}`.
    InfoScore score;
  };
  const Case cases[] = {
      {"info depth 9 seldepth 7 multipv 1 score cp 822 nodes 2001 pv h1h8 e8f7", true, {false, 822, false}},
      {"info depth 3 score cp -35 nodes 100", true, {false, -35, false}},
      {"info depth 12 score mate +3 nodes 5 pv e1e2", true, {true, 3, false}},
      {"info depth 12 score mate -2", true, {true, -2, false}},
      {"info depth 5 score cp 40 lowerbound nodes 9", true, {false, 40, true}},
      {"info depth 5 score cp 40 upperbound", true, {false, 40, true}},
      {"info depth 5 multipv 2 score cp 10", false, {}},  // not the first line
      {"info string score cp 100", false, {}},            // free text
      {"info depth 5 nodes 10 time 3", false, {}},
      {"info depth 5 score cp many", false, {}},
      {"info depth 5 score", false, {}},
      {"bestmove e2e4", false, {}},
      {"info depth 5 pv e2e4 score cp 3", false, {}},  // moves only after pv
  };
  for (const Case& c : cases) {
    const std::optional<InfoScore> s = info_score(c.line);
    // A mismatch ends the test here, before the dereferences below. Once both sides agree that
    // there is no score, the row is done.
    ASSERT_EQ(s.has_value(), c.found) << c.line;
    if (!s) continue;
    EXPECT_EQ(s->mate, c.score.mate) << c.line;
    EXPECT_EQ(s->value, c.score.value) << c.line;
    // One flag stands for both bound words: "cp 40 lowerbound" and "cp 40 upperbound" give the
    // same result, so the direction is not kept.
    EXPECT_EQ(s->bound, c.score.bound) << c.line;
  }
}

TEST(UciClient, CommandWordsAndLimits) {
  // Tabs split words as spaces do, and runs of blanks at either end or between words yield no
  // empty entries.
  EXPECT_EQ(command_words("  /usr/games/stockfish  --x\ty "), (std::vector<std::string>{"/usr/games/stockfish", "--x", "y"}));
  EXPECT_TRUE(command_words(" ").empty());
  EXPECT_EQ(go_command({UciLimitKind::Nodes, 2000}), "go nodes 2000");
  EXPECT_EQ(go_command({UciLimitKind::Depth, 9}), "go depth 9");
}

// The script lives in `dir`, so a test declares the directory before the client and it is
// destroyed after it.
UciEngineSetup toy_spec(const pipe_run::TempDir& dir, std::chrono::milliseconds timeout = 5s) {
  UciEngineSetup setup;
  setup.command = {toy::write_script(dir.path)};
  setup.timeout = timeout;
  return setup;
}

TEST(UciClient, ShakesHandsSetsOptionsAndSearches) {
  pipe_run::TempDir dir;
  UciEngineSetup setup = toy_spec(dir);
  setup.options = {{"hash", "4"}, {"Move Overhead", "0"}};  // names as announced, in any case
  UciClient client(setup);
  std::string error;
  ASSERT_TRUE(client.start(error)) << error;
  EXPECT_EQ(client.name(), "Toy Teacher 1");
  ASSERT_TRUE(client.new_game(error)) << error;
  const std::string fen = "4k3/8/8/8/8/8/8/4K3 b - - 0 1";
  const UciSearch s = client.search("fen " + fen, {UciLimitKind::Nodes, 100});
  ASSERT_TRUE(s.ok) << s.failure;
  EXPECT_EQ(s.best_move, "e8f8");
  // The last exact score, not the earlier bound nor the later line without a score.
  ASSERT_TRUE(s.score);
  // The expected score is the length of the FEN, 29 characters here, so a FEN shortened on its way
  // to the engine would show up as a different number.
  EXPECT_EQ(s.score->value, static_cast<int>(fen.size()));
  EXPECT_FALSE(s.score->bound);
  client.stop();
  EXPECT_FALSE(client.running());
}

TEST(UciClient, RefusesAnOptionTheEngineDoesNotOffer) {
  pipe_run::TempDir dir;
  UciEngineSetup setup = toy_spec(dir);
  // Letter case may differ from the announced name, but a missing letter may not: the start has to
  // fail and quote the name as it was given.
  setup.options = {{"Hsh", "4"}};
  UciClient client(setup);
  std::string error;
  EXPECT_FALSE(client.start(error));
  EXPECT_NE(error.find("no option 'Hsh'"), std::string::npos) << error;
  EXPECT_FALSE(client.running());
}

// One client object serves both cases, which also shows that it can be started again after a
// failure.
TEST(UciClient, AFailedSearchEndsTheProcess) {
  pipe_run::TempDir dir;
  UciClient client(toy_spec(dir, 1s));
  struct Case {
    const char* placement;
    const char* failure;
  };
  // The two failures must be told apart by their text: a silent engine runs into the 1 s timeout,
  // reported as 1000 ms, while a dead one closes its output.
  for (const Case& c : {Case{toy::HANG, "within 1000 ms"}, Case{toy::DIE, "ended its output"}}) {
    std::string error;
    ASSERT_TRUE(client.start(error)) << error;
    const UciSearch s = client.search(std::string("fen ") + c.placement + " w - - 0 1", {UciLimitKind::Nodes, 1});
    EXPECT_FALSE(s.ok) << c.placement;
    EXPECT_NE(s.failure.find(c.failure), std::string::npos) << s.failure;
    EXPECT_FALSE(client.running()) << c.placement;
  }
}

// With a timeout of 60 s and an allowed 10 s, only the stop flag can end this search early enough
// to pass.
TEST(UciClient, AStopGivesUpAHangingSearchAtOnce) {
  pipe_run::TempDir dir;
  UciClient client(toy_spec(dir, 60s));
  std::string error;
  ASSERT_TRUE(client.start(error)) << error;
  // Atomic because the stopper thread writes it while the search reads it.
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  const auto begin = std::chrono::steady_clock::now();
  const UciSearch s = client.search(std::string("fen ") + toy::HANG + " w - - 0 1", {UciLimitKind::Nodes, 1}, &stop);
  // The thread holds references to locals and must be joined before they go; destroying a joinable
  // thread would terminate the program.
  stopper.join();
  EXPECT_FALSE(s.ok);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_FALSE(client.running());
}

TEST(UciClient, TalksToTheProjectsEngine) {
  pipe_run::TempDir dir;
  UciEngineSetup setup;
  setup.command = {toy::write_engine_launcher(dir.path)};
  setup.options = {{"Hash", "1"}};
  UciClient client(setup);
  std::string error;
  ASSERT_TRUE(client.start(error)) << error;
  // `rfind` with start 0 can match only at the very beginning, so this is a prefix test that
  // leaves the rest of the name free.
  EXPECT_EQ(client.name().rfind("Orvane", 0), 0u) << client.name();
  for (UciLimit limit : {UciLimit{UciLimitKind::Nodes, 500}, UciLimit{UciLimitKind::Depth, 3}}) {
    ASSERT_TRUE(client.new_game(error)) << error;
    // White is a queen up: the score is far on White's side, from White's view.
    const UciSearch s = client.search("fen 4k3/8/8/8/8/8/3Q4/4K3 w - - 0 1", limit);
    ASSERT_TRUE(s.ok) << s.failure;
    ASSERT_TRUE(s.score);
    // Checked before the value, since a mate score counts moves and could not be compared with
    // centipawns.
    EXPECT_FALSE(s.score->mate);
    EXPECT_GT(s.score->value, 300);
    // A move is two squares, as in d2d7. A fifth letter would name a promotion, and this board has
    // no pawns.
    EXPECT_EQ(s.best_move.size(), 4u);
  }
  client.stop();
}

}  // namespace
