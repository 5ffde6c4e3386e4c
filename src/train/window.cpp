/*
 * Decides which data files a generation's tuning reads and checks their bytes against the records
 * in the state. check_window walks the window's generations from the oldest: recorded files are
 * hashed again and compared, then files without a record are hashed and added, and the paths are
 * taken from the records rather than from the folder. The records in TrainState are the shared
 * state, and record_data_files keeps them sorted, which fixes the order of the paths. Nothing here
 * saves the state; that is left to the caller.
 */
#include "train/window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "tune/tuner.h"
#include "util/file.h"
#include "util/hash.h"

namespace {

namespace fs = std::filesystem;

// Compared with path::extension(), which is empty for a file named just ".bin", so such a file
// does not count as data.
constexpr const char* DATA_SUFFIX = ".bin";
// Large reads keep the hash near the speed of the disk: a 1.6 GB file takes a few seconds.
constexpr std::size_t HASH_BLOCK_BYTES = std::size_t{1} << 22;

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Carries the hash from one block into the next, so memory stays at one block whatever the file's
// size. An empty file succeeds with size 0 and the hash at FNV_OFFSET_BASIS.
bool hash_file(const std::string& path, uint64_t& size, uint64_t& hash, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(open_file(path, "rb"));
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<unsigned char> block(HASH_BLOCK_BYTES);
  size = 0;
  hash = FNV_OFFSET_BASIS;
  std::size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
    hash = fnv1a(hash, block.data(), n);
    size += n;
  }
  // fread gives 0 at the end of the file and on an error alike; without this test a half-read file
  // would pass with the hash of its first part.
  if (std::ferror(file.get())) {
    error = path + ": read failed";
    return false;
  }
  return true;
}

bool recorded(const TrainState& state, int generation) {
  return std::any_of(state.data_files.begin(), state.data_files.end(),
                     [&](const DataFileRecord& f) { return f.generation == generation; });
}

const DataFileRecord* find_record(const TrainState& state, int generation, const std::string& name) {
  for (const DataFileRecord& f : state.data_files)
    if (f.generation == generation && f.name == name) return &f;
  return nullptr;
}

// How a recorded file differs from its record; empty when it does not.
std::string record_difference(const std::string& path, const DataFileRecord& f) {
  const std::string recorded = "generation " + std::to_string(f.generation) + "'s data was recorded with";
  std::error_code failed;
  if (!fs::exists(path, failed)) return path + " is missing: " + recorded + " it";
  uint64_t size = 0, hash = 0;
  std::string error;
  if (!hash_file(path, size, hash, error)) return error;
  // The size goes first so that a cut file gets a message with both byte counts; the hash then
  // catches a change that kept the length.
  if (size != f.size)
    return path + " has " + std::to_string(size) + " bytes, where " + recorded + " " + std::to_string(f.size);
  if (hash != f.hash) return path + " has changed since " + recorded + " it";
  return "";
}

// With a teacher the tuning reads only labels: a file put into a data folder after its
// data step labelled the folder has none, and is refused rather than left out unseen.
bool all_labelled(const TrainSettings& s, int generation, std::string& error) {
  const std::string labelled = generation_labelled_dir(s.dir, generation);
  std::error_code failed;
  for (const std::string& name : data_files_in(generation_data_dir(s.dir, generation))) {
    if (fs::exists(labelled + "/" + name, failed)) continue;
    error = generation_data_dir(s.dir, generation) + "/" + name + " came after generation " +
            std::to_string(generation) + "'s data was labelled, and the tuning reads only labels: label it into " +
            labelled + " (orvane-dev label) or move it out of the folder";
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> data_files_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code failed;
  if (!fs::is_directory(folder, failed)) return names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, failed))
    if (e.path().extension() == DATA_SUFFIX && e.is_regular_file(failed)) names.push_back(e.path().filename().string());
  // Directory iteration has no set order; sorting makes the list, and the file an error names
  // first, repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool describe_data_files(const std::string& folder, const std::vector<std::string>& names, int generation,
                         std::vector<DataFileRecord>& records, std::string& error) {
  for (const std::string& name : names) {
    DataFileRecord f;
    f.generation = generation;
    f.name = name;
    if (!hash_file(folder + "/" + name, f.size, f.hash, error)) return false;
    records.push_back(f);
  }
  return true;
}

void record_data_files(TrainState& state, int generation, std::vector<DataFileRecord> records) {
  // The generation's old records go first, so `records` must be its full list and not just the
  // additions.
  std::erase_if(state.data_files, [&](const DataFileRecord& f) { return f.generation == generation; });
  state.data_files.insert(state.data_files.end(), records.begin(), records.end());
  const auto in_order = [](const DataFileRecord& a, const DataFileRecord& b) {
    return a.generation != b.generation ? a.generation < b.generation : a.name < b.name;
  };
  std::stable_sort(state.data_files.begin(), state.data_files.end(), in_order);
}

std::vector<std::string> recorded_data_paths(const TrainSettings& s, const TrainState& state, int generation) {
  std::vector<std::string> paths;
  for (const DataFileRecord& f : state.data_files)
    if (f.generation == generation) paths.push_back(tuned_data_dir(s, generation) + "/" + f.name);
  return paths;
}

bool check_window(const TrainSettings& s, int generation, TrainState& state, WindowData& window, std::string& error) {
  std::error_code failed;
  const bool begun = fs::exists(checkpoint_path(generation_weights_path(s.dir, generation)), failed);
  window = WindowData{};
  // With generation 7 and a window of 3 this covers 5, 6 and 7; with generation 2 and a window of
  // 5 it starts at 1 instead of -2.
  for (int g = std::max(1, generation - s.window + 1); g <= generation; ++g) {
    const std::string folder = tuned_data_dir(s, g);
    // Taken before anything is added for g: a generation without records has its files recorded
    // even when the tuning has begun, while one with records then refuses a new file.
    const bool known = recorded(state, g);
    if (s.teacher && !all_labelled(s, g, error)) return false;
    for (const DataFileRecord& f : state.data_files) {
      if (f.generation != g) continue;
      error = record_difference(folder + "/" + f.name, f);
      if (!error.empty()) return false;
    }
    std::vector<std::string> added;
    for (const std::string& name : data_files_in(folder)) {
      if (find_record(state, g, name) != nullptr) continue;
      if (known && begun) {
        error = folder + "/" + name + " came after the tuning of generation " + std::to_string(generation) +
                " began without it: move it out of the folder to go on";
        return false;
      }
      added.push_back(name);
    }
    if (!added.empty()) {
      std::vector<DataFileRecord> records;
      if (!describe_data_files(folder, added, g, records, error)) return false;
      // record_data_files replaces the whole generation, so the old records must join the new
      // ones: with a and b recorded and c new, the list is c, a, b, and the sort there makes it a,
      // b, c.
      for (const DataFileRecord& f : state.data_files)
        if (f.generation == g) records.push_back(f);
      record_data_files(state, g, std::move(records));
      window.grown.push_back(g);
    }
    const std::vector<std::string> paths = recorded_data_paths(s, state, g);
    window.files.insert(window.files.end(), paths.begin(), paths.end());
  }
  return true;
}
