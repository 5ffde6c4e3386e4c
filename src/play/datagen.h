#pragma once
// Self-play training data: games at a fixed node budget, the positions worth learning
// from written as data records with the game's result.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "play/data.h"
#include "play/game.h"

struct DatagenConfig {
  std::string out;
  uint32_t games = 0;
  uint64_t nodes = 5000;
  unsigned threads = 1;
  uint64_t seed = 1;
  const Weights* weights = nullptr;
  std::vector<std::string> openings;  // FEN lines; empty: the start position or Chess960
  int random_plies = 8;               // random legal moves after the opening
  double chess960_share = 0.0;        // share of games from a random Chess960 start
  int max_opening_score = 400;        // centipawns: a start beyond it is drawn again
  bool resume = false;
  // Long won or dead games teach little: both adjudications are on.
  Adjudication adjudication{true, true};
};

// The positions of a game that are written: searched, not in check, a quiet best move,
// no mate score. Every record carries the game's result; the last one is flagged.
std::vector<DataRecord> game_records(const GameRecord& game, uint32_t game_index, const Engine& engine);

// The start of game `index`: an opening line of the file or a start position, then the
// random plies; a start the engine scores beyond the limit is drawn again.
Board game_start(const DatagenConfig& config, uint32_t index, Player& scorer);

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
// to the file. With `resume`, the file's torn tail is cut and the games it already holds
// are not played again; the others are played with the same seeds as in a full run.
// `stop` ends the run between moves: unfinished games are dropped.
DatagenResult run_datagen(const DatagenConfig& config, const std::atomic<bool>& stop,
                          const std::function<void(const DatagenProgress&)>& progress);

// Counts and histograms of a data file, as text.
std::string data_statistics(const std::vector<DataRecord>& records);
