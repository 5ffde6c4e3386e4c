#pragma once
// The tuner's checkpoint: the model with its optimiser state and what the run has done,
// written whole after every epoch so that a resumed run continues exactly.

#include <cstdint>
#include <string>
#include <vector>

#include "tune/model.h"
#include "tune/plot.h"
#include "util/settings.h"

// What a checkpoint holds besides the model.
struct RunState {
  RunSettings settings;        // every setting that shapes the run, the data and the starting weights among them
  uint32_t epochs_done = 0;
  uint32_t best_epoch = 0;
  uint32_t epochs_without_gain = 0;
  uint32_t stopped_early = 0;  // the patience ran out: the run is over
  double k = 0;
  double best_loss = 1e300;
  std::vector<EpochRow> history;
  std::vector<float> best;     // the best file values so far
};

// Through a temporary file and a rename; false when it cannot be written.
bool write_checkpoint(const std::string& path, const TunerModel& model, const RunState& state);
// False with `error` set when the file cannot be read or is not a checkpoint of this tuner
// (one of an older tuner, which recorded no settings, is named as such).
bool read_checkpoint(const std::string& path, TunerModel& model, RunState& state, std::string& error);
