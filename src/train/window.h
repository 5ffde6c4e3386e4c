#pragma once
// The data a generation's tuning reads. Every data file of a generation's folder is
// recorded in the state (its name, size and a hash of its bytes) when the generation's
// data step ends; the tuning step reads the recorded files of the generations in its
// window, and refuses one that is missing, shorter or changed, so that a generation is
// never tuned on data other than what its row counts. A file put into a data folder after
// its data step (by a scheduler, say) is welcome: it is recorded when a tuning first
// reads it, unless that tuning has already begun on the files without it. With a teacher
// the files the tuning reads, and the state records, are the labels of the generation's
// labelled folder, and a data file that has no label there is refused.

#include <cstdint>
#include <string>
#include <vector>

#include "train/train.h"

// The data files ("*.bin") in a folder, by name; none when there is no such folder.
std::vector<std::string> data_files_in(const std::string& folder);

// The size and FNV-1a hash of the bytes of the files, as records of `generation`.
bool describe_data_files(const std::string& folder, const std::vector<std::string>& names, int generation,
                         std::vector<DataFileRecord>& records, std::string& error);

// Puts `records` into the state in place of the ones of their generation.
void record_data_files(TrainState& state, int generation, std::vector<DataFileRecord> records);

// The paths of the files recorded for `generation`, by name, in its tuned folder.
std::vector<std::string> recorded_data_paths(const TrainSettings& s, const TrainState& state, int generation);

struct WindowData {
  std::vector<std::string> files;  // the paths the tuning reads: by generation, then by name
  std::vector<int> grown;          // generations whose records this check added to
};

// Checks the recorded files of the window of `generation` against the folders and records
// the files that came since. False with `error` naming the file when one is missing,
// shorter or changed, or came after the tuning of `generation` began (its checkpoint is
// there). A generation with no records at all (a state from before they were kept) has
// whatever its folder holds recorded.
bool check_window(const TrainSettings& s, int generation, TrainState& state, WindowData& window, std::string& error);
