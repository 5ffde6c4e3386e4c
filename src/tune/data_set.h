#pragma once
// The tuner's positions: the whole games of every data file, each game once, split into
// a training and a validation share by whole games.
//
// A game is known by a hash of its records (every byte but the game's number), so the
// same game read twice, from two files or twice from one, is the same game: it is kept
// once and always lands in the same share. The games of each share are kept in the order
// of their hashes, so the same set of games gives the same tuning whatever files, names
// and order it came in.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "play/data.h"

struct DataFileSummary {
  std::string path;
  uint64_t records = 0;     // whole games only
  uint64_t validation = 0;  // of them in the validation share
  uint64_t copies = 0;      // of them in games read before, left out
  uint64_t torn = 0;        // records in no whole game (split_games), left out
  uint64_t bad = 0;         // records that describe no position (a few at most), in whole games or not
};

struct TrainingData {
  std::vector<DataRecord> training;
  std::vector<DataRecord> validation;
  std::vector<DataFileSummary> files;
  uint64_t games = 0;         // kept
  uint64_t copied_games = 0;  // left out as copies of a kept one
  uint64_t contents = 0;      // a hash of the kept games' hashes in order: the data's identity
};

// The hash of one game's records.
uint64_t game_hash(std::span<const DataRecord> game);

// True when the game with hash `game` belongs to the validation share of a run seeded
// with `seed`.
bool in_validation(uint64_t game, uint64_t seed, double share);

// Reads the whole games of every file (split_games): a torn game, at the end of a file
// (a run still writing) or before another file joined to it, is left out. Nullopt with
// `error` set when a file cannot be read, is refused by read_data_file or changes while
// it is read, and when `stop` is seen set (the error is then "stopped").
std::optional<TrainingData> load_training_data(const std::vector<std::string>& paths, double validation_share,
                                               uint64_t seed, std::string& error,
                                               const std::atomic<bool>* stop = nullptr);
