#pragma once
// The tuner's positions: the records of every data file, split into a training and a
// validation share by whole games.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "play/data.h"

struct DataFileSummary {
  std::string path;
  uint64_t records = 0;   // whole games only
  uint64_t validation = 0;
};

struct TrainingData {
  std::vector<DataRecord> training;
  std::vector<DataRecord> validation;
  std::vector<DataFileSummary> files;
};

// True when the game `game` of the file named `file_name` (its last path component
// counts, so moving a folder keeps the split) belongs to the validation share.
bool in_validation(const std::string& file_name, uint32_t game, double share);

// Reads every file; a torn game at the end of a file (a run still writing) is left out.
// Nullopt with `error` set when a file cannot be read.
std::optional<TrainingData> load_training_data(const std::vector<std::string>& paths, double validation_share,
                                               std::string& error);
