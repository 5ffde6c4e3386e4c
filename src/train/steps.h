#pragma once
// The steps of a generation, one function each over the play and tune libraries. Each
// resumes its own files, so calling it again after an interrupt continues the step.

#include <atomic>
#include <string>
#include <vector>

#include "play/stats.h"
#include "train/train.h"
#include "tune/tuner.h"

enum class StepOutcome : uint8_t { Done, Stopped, Failed };

// The loop's own games with the best weights into the generation's data folder (resumed
// when the file is there), then the folder's counts into the row and its files, with
// their sizes and hashes, into `files`. With a cluster place the games are the tasks' of
// one job array, each of which moves its file into the data folder.
StepOutcome generate_data(const TrainSettings& s, int generation, const std::string& best, GenerationRow& row,
                          std::vector<DataFileRecord>& files, const ClusterPlace* place, const std::atomic<bool>& stop,
                          const TrainCallbacks& cb, std::string& error);

// The whole games and their records in the data files, and the number of files, into the
// row.
bool count_data(const std::vector<std::string>& paths, GenerationRow& row, std::string& error);

// The tuner's settings for `generation`: from `init` on the files `data`, into the
// generation's weights file, resumed from its checkpoint when there is one. The shuffles
// take a seed of the generation's own; the validation split takes the run's seed (in a
// state from before that rule, the generation's seed), so that a game stays on one side
// of the split in every generation, and a file tuned from the best never meets a game it
// was trained on among its validation games.
TuneSettings tuning_settings(const TrainSettings& s, const TrainState& state, int generation, const std::string& init,
                             std::vector<std::string> data);

// Runs the tuning `t` of `generation`; the losses go into the row.
StepOutcome tune_generation(const TuneSettings& t, int generation, GenerationRow& row, const std::atomic<bool>& stop,
                            const TrainCallbacks& cb, std::string& error);

// The gate match of the generation's weights against the best ones, resumed from its
// pair log; its result and whether the new file wins go into the row. With a cluster
// place its pairs are the tasks' of one job array, counted as the local match counts.
StepOutcome gate_generation(const TrainSettings& s, int generation, const std::string& best, int best_generation,
                            GenerationRow& row, const ClusterPlace* place, const std::atomic<bool>& stop,
                            const TrainCallbacks& cb, std::string& error);

// Whether a gate promotes the new file. An SPRT promotes on H1 and keeps the best on H0;
// one that reached no verdict within its games promotes only when the gain lies beyond
// its error bar (the whole 95% interval above zero). A gate without a test promotes
// when the new file scored more than half.
bool gate_promotes(bool has_sprt, const std::string& verdict, const MatchSummary& summary);

// Rewrites a data file (through a temporary file and a rename) with its whole games in
// the order of their numbers, so that its content does not depend on which game of a
// parallel run finished first; a torn game at the end is dropped.
bool sort_games_by_number(const std::string& path, std::string& error);

// Copies a file through a temporary file and a rename.
bool copy_file_atomically(const std::string& from, const std::string& to, std::string& error);
