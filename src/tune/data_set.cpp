#include "tune/data_set.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/random.h"

namespace {

uint64_t name_hash(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  uint64_t h = 0xCBF29CE484222325;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 0x100000001B3;
  return h;
}

bool hashed_into(uint64_t file_hash, uint32_t game, double share) {
  return Random(file_hash ^ mix64(game)).uniform() < share;
}

}  // namespace

bool in_validation(const std::string& file_name, uint32_t game, double share) {
  return hashed_into(name_hash(file_name), game, share);
}

std::optional<TrainingData> load_training_data(const std::vector<std::string>& paths, double validation_share,
                                               std::string& error) {
  TrainingData data;
  // Reserving from the file sizes keeps the peak near the data's own size.
  uint64_t expected = 0;
  for (const std::string& path : paths) {
    std::error_code failed;
    const auto bytes = std::filesystem::file_size(path, failed);
    if (!failed) expected += bytes / sizeof(DataRecord);
  }
  const auto validation_part = static_cast<uint64_t>(static_cast<double>(expected) * validation_share * 1.1);
  data.training.reserve(expected - std::min(expected, validation_part / 2));
  data.validation.reserve(std::min(expected, validation_part + 1024));
  for (const std::string& path : paths) {
    std::optional<std::vector<DataRecord>> records = read_data_file(path, error);
    if (!records) return std::nullopt;
    records->resize(complete_prefix(*records));
    DataFileSummary summary{path, records->size(), 0};
    const uint64_t file_hash = name_hash(path);
    for (const DataRecord& r : *records) {
      if (hashed_into(file_hash, record_game(r), validation_share)) {
        data.validation.push_back(r);
        ++summary.validation;
      } else {
        data.training.push_back(r);
      }
    }
    data.files.push_back(summary);
  }
  return data;
}
