#pragma once
// The tuning run: fits the weights file to self-play records.
//
// eval = the evaluation in centipawns from White's view; target = lambda * result +
// (1 - lambda) * sigmoid(K * search score); loss = mean of (sigmoid(K * eval) - target)^2.
// K is fitted once to the starting weights and the results, then held, so the tuned
// weights stay on the starting weights' centipawn scale. Adam on shuffled mini-batches;
// early stop on the validation loss, keeping the best weights.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tune/model.h"
#include "tune/plot.h"

struct TuneSettings {
  std::vector<std::string> data;
  std::string out;                   // the weights file; OUT.csv, OUT.svg and OUT.ckpt beside it
  std::string init = "eval";
  int epochs = 60;
  double lambda = 0.3;
  int threads = 4;
  double validation = 0.1;           // share of the games held out
  int batch = 16384;
  AdamSettings adam;
  double rate_decay = 1.0;           // the rate is multiplied by this after every epoch
  uint64_t seed = 1;                 // the validation split and the shuffles
  std::optional<uint64_t> split_seed;  // the validation split alone, in place of `seed`
  bool resume = false;
  int patience = 3;                  // epochs without a better validation loss before stopping
  uint64_t imbalance_min = 500;      // positions an imbalance entry needs to be fitted
  // Positions a value needs to be fitted: a value read by fewer training positions keeps
  // its starting value, so a small data set cannot move what it barely sees. 0 and 1 both
  // fit every value some position reads.
  uint64_t value_min = 1;
  bool fit_draw_scale = false;
  double k = 0;                      // 0: fit K
  // The records' scores get a K of their own, fitted to the results as K is to the
  // starting weights: for scores on another engine's scale (a teacher's labels).
  bool fit_score_k = false;
};

// What the run tells its caller as it goes.
struct TuneCallbacks {
  std::function<void(const std::string&)> note;                          // a line of information
  std::function<void(const EpochRow&, bool improved)> epoch;             // after every epoch
  std::function<void(const char* stage, uint64_t done, uint64_t total)> progress;  // about once a second
};

// The file names of a run's companions.
std::string loss_csv_path(const std::string& out);
std::string loss_svg_path(const std::string& out);
std::string checkpoint_path(const std::string& out);

struct TuneResult {
  bool ok = false;           // false with `error` set when data, files or settings fail
  std::string error;
  bool interrupted = false;  // the stop flag ended the run; the files hold its last whole epoch
  uint32_t epochs_done = 0;  // as the files hold them
  uint32_t best_epoch = 0;
  double best_loss = 0;
};

// Runs the whole tuning. `stop` (when given) is polled before every batch: once it is
// set, the epoch under way is given up, so OUT, its companions and the checkpoint stay as
// the last whole epoch wrote them and a run with `resume` continues from there.
TuneResult run_tuning(const TuneSettings& settings, const TuneCallbacks& callbacks,
                      const std::atomic<bool>* stop = nullptr);

// The mean squared error of sigmoid(k * eval) against the results, over pairs of a
// White-view evaluation in centipawns and a result 0, 0.5 or 1; and the k in
// [1e-4, 1] that minimises it.
double result_error(const std::vector<float>& evals, const std::vector<float>& results, double k);
double fit_k(const std::vector<float>& evals, const std::vector<float>& results);
