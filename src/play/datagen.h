#pragma once
// Self-play training data: games at a fixed node budget, the positions worth learning
// from written as data records with the game's result.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "play/data.h"
#include "play/game.h"
#include "play/uci_client.h"

// The random plies of a start when none are asked for. A line of an opening set is varied
// already, and a few plies part the games that share it; from the start position (or a
// Chess960 start) it takes more for the games to differ.
constexpr int random_plies_default(bool from_openings) { return from_openings ? 3 : 8; }

struct DatagenConfig {
  std::string out;
  uint32_t games = 0;
  // The run plays games first_game .. first_game + games - 1, each with the seeds a run
  // from game 0 would give it: runs of adjoining ranges together make the games of one
  // longer run (the scheduler's tasks of one generation).
  uint32_t first_game = 0;
  // The search checks its node limit every 1,000 nodes, so 1,000 is the cheapest budget a
  // move can have; at equal cost its many games tuned better than fewer deeper ones.
  uint64_t nodes = 1000;
  unsigned threads = 1;
  uint64_t seed = 1;
  const Weights* weights = nullptr;
  std::vector<std::string> openings;  // positions, each must read; empty: the start position or Chess960
  int random_plies = random_plies_default(false);  // random legal moves after the opening
  double chess960_share = 0.0;        // share of games from a random Chess960 start
  int max_opening_score = 400;        // centipawns: a start beyond it is drawn again
  bool resume = false;
  // Long won or dead games teach little: both adjudications are on.
  Adjudication adjudication{true, true};
  // When set, this outside engine plays both sides at `nodes` a move (play/teacher_game.h);
  // the weights still check the starts. Its command, name and options are settings of
  // the run. A move it fails on twice stops the run with the error.
  std::optional<UciEngineSetup> teacher;
};

// The positions of a game that are written: searched, not in check, a quiet best move,
// no mate score. Every record carries the game's result; the last one is flagged.
std::vector<DataRecord> game_records(const GameRecord& game, uint32_t game_index, const Engine& engine);

// The start of game `index`: an opening line of the file or a start position, then the
// random plies; a start the engine scores beyond the limit is drawn again. Nullopt when
// no draw within the tries gives a playable start. The scorer begins a new game first,
// so the start depends only on the run's seed and the game's number.
std::optional<Board> game_start(const DatagenConfig& config, uint32_t index, Player& scorer);

struct DatagenProgress {
  uint32_t games_done = 0;    // this run
  uint32_t games_total = 0;   // this run
  uint64_t positions = 0;     // this run
  double seconds = 0.0;
};

struct DatagenResult {
  bool ok = false;
  std::string error;
  uint32_t games_played = 0;
  uint32_t games_skipped = 0;  // already in the file when resuming
  uint64_t positions = 0;
  bool interrupted = false;
};

// Runs the games (on `config.threads` threads), appending each finished game's records
// to the file, which the run locks: a second run on it is refused. A new run writes its
// settings to the run file beside the data (`run_file.h`) and refuses an existing data
// file. With `resume`, the run file must hold the same settings (the number of games may
// differ); the data file's torn tail is cut, and the games of the range it holds or the
// run file lists as empty are not played again; the others are played with the same
// seeds as in a full run. A data file without a run file is refused. `stop` ends the run
// between moves: unfinished games are dropped. A failed write, or a game without a
// playable start, stops every game at once and comes back as the error, with the data
// file ending in whole games.
DatagenResult run_datagen(const DatagenConfig& config, const std::atomic<bool>& stop,
                          const std::function<void(const DatagenProgress&)>& progress);

// Counts and histograms of a data file, as text.
std::string data_statistics(const std::vector<DataRecord>& records);
