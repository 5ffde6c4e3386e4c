/*
 * Saves a tuning run to one binary file and loads it back. The file is the magic, the settings as
 * length-prefixed text, the run's counters, the history and then the weight arrays, written as raw
 * memory. write_checkpoint and read_checkpoint must name the same fields in the same order, since
 * nothing in the file labels them. The model's `fixed` flags are not stored, so a load leaves them
 * as they were.
 */
#include "tune/checkpoint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/eval/unit.h"
#include "util/file.h"
#include "util/replace_file.h"

namespace {

// The last byte is the format's version: 2 held a hash of a few settings, 3 holds them
// all as text.
constexpr char CHECKPOINT_MAGIC[8] = {'O', 'R', 'V', 'T', 'U', 'N', 'E', '3'};
constexpr std::size_t VERSION_BYTE = 7;
// Both limits are tested before a buffer is resized, so a damaged count cannot ask for a huge
// allocation. 999999 rows still load; 1000000 are refused.
constexpr uint32_t MAX_ROWS = 1000000;
constexpr uint32_t MAX_SETTINGS_BYTES = 1 << 20;

// The settings as "key value" lines; keys hold no space and values no line feed.
std::string settings_text(const RunSettings& settings) {
  std::string text;
  for (const RunSetting& s : settings) text += s.key + " " + s.value + "\n";
  return text;
}

// Splits each line at its first space, so a value may hold spaces. For "rate 3e-4\n" the space is
// at 4 and the line feed at 9: the key is 4 characters from 0, the value 4 characters from 5.
// Empty text gives empty settings; a last line without its line feed gives nullopt.
std::optional<RunSettings> settings_from_text(const std::string& text) {
  RunSettings settings;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at), space = text.find(' ', at);
    if (end == std::string::npos || space == std::string::npos || space > end) return std::nullopt;
    settings.push_back({text.substr(at, space - at), text.substr(space + 1, end - space - 1)});
    at = end + 1;
  }
  return settings;
}

// Counts are in elements, and zero elements succeed, which an empty history needs. The bytes are
// the machine's own layout, so a change to a stored type such as EpochRow changes the format.
template <class T>
bool put(std::FILE* f, const T* data, std::size_t n) { return std::fwrite(data, sizeof(T), n, f) == n; }
template <class T>
bool get(std::FILE* f, T* data, std::size_t n) { return std::fread(data, sizeof(T), n, f) == n; }

}  // namespace

bool write_checkpoint(const std::string& path, const TunerModel& m, const RunState& r) {
  return replace_file(path, [&](std::FILE* f) {
    const uint32_t rows = static_cast<uint32_t>(r.history.size());
    const std::string settings = settings_text(r.settings);
    const uint32_t settings_bytes = static_cast<uint32_t>(settings.size());
    // The chain stops at the first failed write and hands false to replace_file.
    return put(f, CHECKPOINT_MAGIC, 8) && put(f, &settings_bytes, 1) && put(f, settings.data(), settings.size()) &&
           put(f, &r.epochs_done, 1) &&
           put(f, &r.best_epoch, 1) && put(f, &r.epochs_without_gain, 1) && put(f, &r.stopped_early, 1) &&
           put(f, &r.k, 1) && put(f, &r.best_loss, 1) && put(f, &m.steps, 1) && put(f, &rows, 1) &&
           put(f, r.history.data(), rows) && put(f, m.start.data(), WEIGHT_VALUES) &&
           put(f, m.parameters.data(), PARAMETERS) && put(f, m.moment1.data(), PARAMETERS) &&
           put(f, m.moment2.data(), PARAMETERS) && put(f, r.best.data(), WEIGHT_VALUES);
  });
}

bool read_checkpoint(const std::string& path, TunerModel& m, RunState& r, std::string& error) {
  std::FILE* f = open_file(path, "rb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  char magic[8];
  uint32_t rows = 0, settings_bytes = 0;
  const bool read_magic = get(f, magic, 8);
  // Tested before the full match, so that an older file gets its own message instead of being
  // called no checkpoint at all.
  if (read_magic && std::memcmp(magic, CHECKPOINT_MAGIC, VERSION_BYTE) == 0 && magic[VERSION_BYTE] < '3') {
    std::fclose(f);
    error = path + ": a checkpoint of an older tuner, which did not record the run's settings, so a resume cannot "
                   "check them (remove it to tune afresh)";
    return false;
  }
  std::string settings;
  bool ok = read_magic && std::memcmp(magic, CHECKPOINT_MAGIC, 8) == 0 && get(f, &settings_bytes, 1) &&
            settings_bytes < MAX_SETTINGS_BYTES;
  if (ok) {
    settings.resize(settings_bytes);
    ok = get(f, settings.data(), settings_bytes);
  }
  std::optional<RunSettings> parsed = ok ? settings_from_text(settings) : std::nullopt;
  // The caller's `r` and `m` are filled as the reading goes on, so after a false return they may
  // hold part of the file and must not be used.
  if (parsed) r.settings = std::move(*parsed);
  ok = parsed && get(f, &r.epochs_done, 1) && get(f, &r.best_epoch, 1) && get(f, &r.epochs_without_gain, 1) &&
            get(f, &r.stopped_early, 1) && get(f, &r.k, 1) && get(f, &r.best_loss, 1) && get(f, &m.steps, 1) &&
            get(f, &rows, 1) && rows < MAX_ROWS;
  // The array lengths come from the build's constants; the file itself gives only the number of
  // rows.
  if (ok) {
    r.history.resize(rows);
    m.start.resize(WEIGHT_VALUES);
    m.parameters.resize(PARAMETERS);
    m.moment1.resize(PARAMETERS);
    m.moment2.resize(PARAMETERS);
    r.best.resize(WEIGHT_VALUES);
    ok = get(f, r.history.data(), rows) && get(f, m.start.data(), WEIGHT_VALUES) &&
         get(f, m.parameters.data(), PARAMETERS) && get(f, m.moment1.data(), PARAMETERS) &&
         get(f, m.moment2.data(), PARAMETERS) && get(f, r.best.data(), WEIGHT_VALUES);
  }
  std::fclose(f);
  if (!ok) error = path + ": not a checkpoint of this tuner";
  return ok;
}

