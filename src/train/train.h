#pragma once
// The training loop: generation after generation, self-play data with the best weights
// so far, tuning on the data of the last generations, a gate match of the tuned file
// against the best one, and the promotion of the winner.
//
// Everything lives in one folder, and the state file there says where the loop stands.
// Every step resumes its own files (the data file cut after its last whole game, the
// tuner's checkpoint, the gate's pair log), so a loop killed anywhere and started again
// with the same command loses at most the game, epoch or pair in flight.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "play/datagen.h"
#include "play/label.h"
#include "play/match.h"
#include "train/cluster.h"
#include "train/state.h"
#include "tune/model.h"
#include "tune/plot.h"

struct TrainSettings {
  std::string dir;
  int generations = 1;   // the loop stops once this many generations are done
  unsigned threads = 1;  // games at once, tuning workers; the results do not depend on it
  // The data step and the gate as job arrays on a cluster; none: on this machine. The
  // results do not depend on it either, but a run keeps its place and its split into
  // tasks: they are recorded with the settings below, and a resume takes them. Only the
  // partition, the time limit and the further sbatch options may change.
  std::optional<ClusterOptions> cluster;

  // The settings below decide the results; a resume must give the same ones. Their
  // defaults are the recipe that play settled on (docs/generations.md).
  std::string weights = "eval";  // the first generation's best, copied into the folder
  uint32_t games = 1000;         // the loop's own games a generation (0: only files put there)
  uint64_t nodes = 1000;
  int window = 2;                // generations whose data the tuning reads
  uint64_t seed = 1;
  std::string openings_path;     // empty: starts from the start position and random plies
  std::vector<std::string> openings;
  int random_plies = random_plies_default(false);
  double chess960_share = 0.0;
  Adjudication data_adjudication{true, true};
  // An outside engine that labels each generation's data once its games are made; the
  // tuning then reads the labels, with a K of their own for the teacher's scale. None:
  // the tuning reads the loop's own scores.
  struct Teacher {
    UciEngineSetup setup;  // its timeout does not change a label, and is not recorded
    UciLimit limit;
  };
  std::optional<Teacher> teacher;

  bool tune_from_best = false;   // start the tuning from the best weights, not the hand-set file
  int epochs = 60;
  double lambda = 0.3;
  double rate = 3e-4;
  int batch = 16384;
  double validation = 0.1;
  int patience = 3;
  double bucket_l2 = DEFAULT_BUCKET_L2;  // the pull of the king-bucket corrections toward their base

  MoveLimit gate_limit;                     // Nodes 5000 unless set
  std::optional<SprtTest> gate_sprt;        // none: a fixed number of games, the better score wins
  uint32_t gate_games = 1000;               // with a test, the most games it may take
  std::string gate_openings_path;
  std::vector<std::string> gate_openings;   // empty: balanced openings made once into the folder
  Adjudication gate_adjudication{true, true};

  // The settings that decide the results, and the cluster's, as the state file records
  // them.
  RunSettings recorded() const;
};

struct TrainCallbacks {
  std::function<void(const std::string&)> note;                      // a line of progress
  std::function<void(const DatagenProgress&)> data_progress;         // about once a second
  std::function<void(const LabelProgress&)> label_progress;          // the teacher's labelling
  std::function<void(const EpochRow&)> epoch;                        // after every epoch
  std::function<void(const char*, uint64_t, uint64_t)> tune_progress;
  std::function<void(const MatchProgress&)> gate_progress;           // after every gate pair
  std::function<void(int generation, TrainStep finished)> step_done; // after its state is written
};

struct TrainResult {
  bool ok = false;
  std::string error;
  bool stopped = false;  // by the stop flag, before the generations asked for were done
};

// The files of the folder. Generation N's are in "gen-NNN" (generation 0, the starting
// weights, is "start").
std::string generation_label(int generation);
std::string train_state_path(const std::string& dir);
std::string generation_dir(const std::string& dir, int generation);
std::string generation_data_dir(const std::string& dir, int generation);
std::string local_data_path(const std::string& dir, int generation);  // the loop's own games, in the data folder
// The teacher's labels of the data folder's files, under their names.
std::string generation_labelled_dir(const std::string& dir, int generation);
// The folder whose files the tuning reads and the state records: the labelled one with a
// teacher, else the data folder.
std::string tuned_data_dir(const TrainSettings& s, int generation);
std::string generation_weights_path(const std::string& dir, int generation);  // generation 0: the start
std::string best_weights_path(const std::string& dir);

// Starts the loop in `settings.dir`, or continues the one there. `stop` ends it between
// moves or tuning batches; the step in flight is resumed by the next start.
TrainResult run_training(const TrainSettings& settings, const std::atomic<bool>& stop, const TrainCallbacks& callbacks);

// The settings recorded by the run in `dir`, as a resume compares them (a setting the
// loop learned later filled in with the value it had before); nullopt when the folder
// holds no state file, or with `error` set when the file does not read.
std::optional<RunSettings> recorded_train_settings(const std::string& dir, std::string& error);

// The table of the generations so far and where the loop stands, as text.
std::optional<std::string> training_status(const std::string& dir, std::string& error);
