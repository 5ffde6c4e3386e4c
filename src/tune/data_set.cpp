#include "tune/data_set.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "util/random.h"

namespace {

// Where a game lies in the files, and where it goes.
struct GameEntry {
  uint64_t hash;
  uint32_t file;
  uint32_t records;
  uint64_t first;        // its first record in the file
  bool copy = false;
  bool validation = false;
  uint64_t destination = 0;  // its first record in its share
};

// Appends an entry for every whole game of `records`, file number `file`; returns the
// records the games hold.
uint64_t list_games(const std::vector<DataRecord>& records, uint32_t file, std::vector<GameEntry>& games) {
  const std::vector<GameSpan> spans = split_games(records);
  for (const GameSpan& g : spans)
    games.push_back({game_hash(std::span(records.data() + g.first, g.size)), file, static_cast<uint32_t>(g.size),
                     g.first});
  return records_in(spans);
}

// Marks every game whose hash an earlier one (in file order) has, decides each kept
// game's share, and places the kept games of each share in the order of their hashes.
void place_games(std::vector<GameEntry>& games, uint64_t seed, double share, TrainingData& data) {
  std::vector<std::size_t> by_hash(games.size());
  std::iota(by_hash.begin(), by_hash.end(), std::size_t{0});
  std::stable_sort(by_hash.begin(), by_hash.end(),
                   [&](std::size_t a, std::size_t b) { return games[a].hash < games[b].hash; });
  uint64_t next[2] = {0, 0};  // training, validation
  uint64_t contents = 0;
  for (std::size_t k = 0; k < by_hash.size(); ++k) {
    GameEntry& g = games[by_hash[k]];
    if (k > 0 && games[by_hash[k - 1]].hash == g.hash) {
      g.copy = true;
      ++data.copied_games;
      data.files[g.file].copies += g.records;
      continue;
    }
    g.validation = in_validation(g.hash, seed, share);
    g.destination = next[g.validation];
    next[g.validation] += g.records;
    if (g.validation) data.files[g.file].validation += g.records;
    ++data.games;
    contents = mix64(contents ^ g.hash);
  }
  data.contents = mix64(contents ^ data.games);
  data.training.resize(next[0]);
  data.validation.resize(next[1]);
}

// Reads the files again and copies each kept game to its place. A game that no longer
// hashes as it did means the file changed between the two reads.
bool copy_games(const std::vector<std::string>& paths, const std::vector<GameEntry>& games, TrainingData& data,
                const std::atomic<bool>* stop, std::string& error) {
  std::size_t g = 0;
  for (uint32_t file = 0; file < paths.size(); ++file) {
    std::optional<std::vector<DataRecord>> records = read_data_file(paths[file], error, TornRecord::Refuse, stop);
    if (!records) return false;
    for (; g < games.size() && games[g].file == file; ++g) {
      const GameEntry& e = games[g];
      if (e.first + e.records > records->size() ||
          game_hash(std::span(records->data() + e.first, e.records)) != e.hash) {
        error = paths[file] + ": changed while it was read";
        return false;
      }
      if (e.copy) continue;
      DataRecord* to = (e.validation ? data.validation : data.training).data() + e.destination;
      std::copy_n(records->data() + e.first, e.records, to);
    }
  }
  return true;
}

}  // namespace

uint64_t game_hash(std::span<const DataRecord> game) {
  uint64_t h = mix64(game.size());
  for (DataRecord r : game) {
    std::memset(r.game, 0, sizeof r.game);  // the same game may carry other numbers
    uint64_t words[sizeof(DataRecord) / 8];
    std::memcpy(words, &r, sizeof r);
    for (uint64_t w : words) h = mix64(h ^ w);
  }
  return h;
}

bool in_validation(uint64_t game, uint64_t seed, double share) {
  return Random(game ^ mix64(seed)).uniform() < share;
}

// Two reads of the files keep the memory near the data's own size: the first lists the
// games, the second copies each kept game straight to its place.
std::optional<TrainingData> load_training_data(const std::vector<std::string>& paths, double validation_share,
                                               uint64_t seed, std::string& error, const std::atomic<bool>* stop) {
  TrainingData data;
  std::vector<GameEntry> games;
  for (uint32_t file = 0; file < paths.size(); ++file) {
    std::optional<std::vector<DataRecord>> records = read_data_file(paths[file], error, TornRecord::Refuse, stop);
    if (!records) return std::nullopt;
    const uint64_t whole = list_games(*records, file, games);
    data.files.push_back({paths[file], whole, 0, 0, records->size() - whole, bad_records(*records).count});
  }
  place_games(games, seed, validation_share, data);
  if (!copy_games(paths, games, data, stop, error)) return std::nullopt;
  return data;
}
