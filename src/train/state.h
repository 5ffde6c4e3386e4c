#pragma once
// The training loop's state file: the settings the run was started with, where the loop
// stands (generation and step), which generation holds the best weights, a row of
// results for every generation begun, and the data files the tunings may read, by name,
// size and a hash of their bytes. It is text, rewritten whole through a temporary file
// and a rename after every step, so a kill leaves either the old or the new file.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/settings.h"

// The steps of a generation, in order; a state names the next one to do.
enum class TrainStep : uint8_t { Data, Tune, Gate, Promote };

const char* train_step_name(TrainStep step);
std::optional<TrainStep> train_step_from_name(const std::string& name);

// What one generation gave; the fields fill in as its steps finish.
struct GenerationRow {
  int generation = 0;
  uint64_t games = 0;      // whole games in the generation's data folder
  uint64_t positions = 0;  // their records
  int files = 0;
  double start_loss = -1;  // the tuning's validation loss (training loss without a share) before the first epoch
  double best_loss = -1;   // at its best epoch
  int best_epoch = 0;
  int epochs = 0;
  std::string verdict;     // the gate: "H1", "H0", "none" (no verdict in the games allowed) or "games"
  uint64_t wins = 0, draws = 0, losses = 0;  // the new weights' view
  double elo = 0, elo_error = 0;
  bool promoted = false;
  double seconds = 0;      // time spent on the generation, over every session

  bool operator==(const GenerationRow&) const = default;
};

// A data file of a generation as the loop saw it: its name in the generation's data
// folder, its size in bytes and the FNV-1a hash of its bytes.
struct DataFileRecord {
  int generation = 0;
  std::string name;
  uint64_t size = 0;
  uint64_t hash = 0;

  bool operator==(const DataFileRecord&) const = default;
};

// The latest attempt of each task of a step that runs on a cluster (train/cluster.h).
struct TaskJob {
  std::string job;  // "": not submitted; "submitting": sbatch was running, or its outcome is unknown; else the job
                    // id, with the cluster that took it after a semicolon when sbatch named one
  bool done = false;

  bool operator==(const TaskJob&) const = default;
};

inline constexpr const char* SUBMITTING = "submitting";

struct StepJobs {
  std::string name;  // the job name: the step and the folder's token; empty: the step runs here
  std::vector<TaskJob> tasks;

  bool operator==(const StepJobs&) const = default;
};

struct TrainState {
  // Each setting that decides the run's results, as its name and text; a resume must
  // give the same ones.
  RunSettings settings;
  int generation = 1;
  TrainStep step = TrainStep::Data;
  int best = 0;  // 0: the starting weights
  // Generations 1 .. generation, the last one unfinished; the row of the generation in
  // hand is missing while its data step has not begun.
  std::vector<GenerationRow> rows;
  // Every data file of a generation, by generation and then name: recorded when its data
  // step ends, and a file that came later when a tuning first reads it.
  std::vector<DataFileRecord> data_files;
  // Whether the tunings split their validation games by the run's seed alone (a game
  // keeps its side for the whole run). Runs begun before kept the tuning seed, which
  // changed with the generation, and they keep it to their end.
  bool split_by_run = true;
  // The jobs of the step in hand when it runs on a cluster, recorded as they are
  // submitted, so that a loop started again waits for them instead of submitting them
  // twice; none once the step is done.
  StepJobs jobs;

  GenerationRow& current();  // the row of `generation`, made when missing
};

// Nullopt with `error` set when the file is missing or does not read.
std::optional<TrainState> read_train_state(const std::string& path, std::string& error);
bool write_train_state(const std::string& path, const TrainState& state, std::string& error);

