#pragma once
// The steps of a generation, one function each over the play and tune libraries. Each
// resumes its own files, so calling it again after an interrupt continues the step.

#include <atomic>
#include <string>
#include <vector>

#include "play/stats.h"
#include "train/train.h"

enum class StepOutcome : uint8_t { Done, Stopped, Failed };

// The loop's own games with the best weights into the generation's data folder (resumed
// when the file is there), then the folder's counts into the row.
StepOutcome generate_data(const TrainSettings& s, int generation, const std::string& best, GenerationRow& row,
                          const std::atomic<bool>& stop, const TrainCallbacks& cb, std::string& error);

// Tunes from `init` on the data of the window into the generation's weights file, from
// the tuner's checkpoint when there is one; the losses go into the row.
StepOutcome tune_generation(const TrainSettings& s, int generation, const std::string& init, GenerationRow& row,
                            const std::atomic<bool>& stop, const TrainCallbacks& cb, std::string& error);

// The gate match of the generation's weights against the best ones, resumed from its
// pair log; its result and whether the new file wins go into the row.
StepOutcome gate_generation(const TrainSettings& s, int generation, const std::string& best, int best_generation,
                            GenerationRow& row, const std::atomic<bool>& stop, const TrainCallbacks& cb,
                            std::string& error);

// Whether a gate promotes the new file. An SPRT promotes on H1 and keeps the best on H0;
// one that reached no verdict within its games promotes only when the gain lies beyond
// its error bar (the whole 95% interval above zero). A gate without a test promotes
// when the new file scored more than half.
bool gate_promotes(bool has_sprt, const std::string& verdict, const MatchSummary& summary);

// The data files the tuning of `generation` reads: every "*.bin" file in the data
// folders of the window's generations, in the order of their paths.
std::vector<std::string> window_data_files(const TrainSettings& s, int generation);

// Rewrites a data file (through a temporary file and a rename) with its whole games in
// the order of their numbers, so that its content does not depend on which game of a
// parallel run finished first; a torn game at the end is dropped.
bool sort_games_by_number(const std::string& path, std::string& error);

// Copies a file through a temporary file and a rename.
bool copy_file_atomically(const std::string& from, const std::string& to, std::string& error);
