/*
 * Stores a long run's settings and progress as text beside its data file, and guards both files
 * while the run writes. begin_run takes the lock and decides whether the run may start or resume.
 * On a resume, cut_to_whole_games then drops a torn tail, and RunOutput::open comes last: it takes
 * the data file's size as whole games, and a run file replaced by rename afterwards would leave
 * the open handle on the old one. From there each game ends as records in the data file or as a
 * line in the run file. Failures come back as a false or empty result with the cause in `error`.
 */
#include "play/run_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "util/file.h"
#include "util/hash.h"
#include "util/number.h"
#include "util/replace_file.h"

namespace {

// Shared by the whole-file writer and the append, so both give the form read_unscored takes: game
// 12 with 3 unscored and 40 written becomes "unscored 12 3 40".
std::string unscored_line(const UnscoredGame& g) {
  return "unscored " + std::to_string(g.game) + " " + std::to_string(g.unscored) + " " + std::to_string(g.written) +
         "\n";
}

std::string lines_of(const RunFormat& format, const RunFile& run) {
  std::string text = std::string(format.first_line) + "\n";
  for (const RunSetting& s : run.settings) text += s.key + " " + s.value + "\n";
  if (format.games_line) text += "games " + std::to_string(run.games) + "\n";
  for (uint64_t game : run.empty_games) text += "empty " + std::to_string(game) + "\n";
  for (const UnscoredGame& g : run.unscored) text += unscored_line(g);
  if (run.cut) text += "cut " + std::to_string(*run.cut) + "\n";
  return text;
}

// "N K W": the three numbers of an unscored line.
std::optional<UnscoredGame> read_unscored(std::string_view value) {
  UnscoredGame g;
  // The order of these pointers is the order of the numbers in the line. For "12 3 40" the loop
  // takes 12, leaves "3 40", takes 3, leaves "40", and the last round takes all that remains.
  uint64_t* fields[] = {&g.game, &g.unscored, &g.written};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t space = i < 2 ? value.find(' ') : value.size();
    if (space == std::string_view::npos) return std::nullopt;
    const std::optional<uint64_t> n = parse_decimal<uint64_t>(value.substr(0, space));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    // The last number ends at the end of the text, so space + 1 would lie one past it and substr
    // would throw; the minimum leaves an empty rest instead.
    value = value.substr(std::min(space + 1, value.size()));
  }
  return g;
}

// Reads one line into the run; false when it is a games, empty, unscored or cut line
// without its numbers.
bool read_line(const RunFormat& format, std::string_view line, RunFile& run) {
  const std::size_t space = line.find(' ');
  const std::string_view key = line.substr(0, space);
  const std::string_view value = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  if (format.unscored_lines && key == "unscored") {
    const std::optional<UnscoredGame> g = read_unscored(value);
    if (g) run.unscored.push_back(*g);
    return g.has_value();
  }
  const bool games = format.games_line && key == "games";
  const bool cut = format.unscored_lines && key == "cut";
  // Empty lines are read in both formats, while games and cut lines need their format's flag.
  if (games || cut || key == "empty") {
    const std::optional<uint64_t> n = parse_decimal<uint64_t>(value);
    if (!n) return false;
    if (games)
      run.games = *n;
    else if (cut)
      run.cut = *n;
    else
      run.empty_games.push_back(*n);
    return true;
  }
  // Any other key is kept as a setting in file order, so a new kind of line must be recognised
  // above this point.
  run.settings.push_back({std::string(key), std::string(value)});
  return true;
}

}  // namespace

std::string run_file_path(const std::string& data_path) { return data_path + ".run"; }

bool write_run_file(const std::string& path, const RunFormat& format, const RunFile& run, std::string& error) {
  return replace_file_text(path, lines_of(format, run), error);
}

std::optional<RunFile> read_run_file(const std::string& path, const RunFormat& format, std::string& error) {
  InputFile in(path);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  // The line feed is part of the comparison, so "datagen-run 10" does not pass for "datagen-run
  // 1".
  if (text.rfind(std::string(format.first_line) + "\n", 0) != 0) {
    error = path + ": " + std::string(format.refusal);
    return std::nullopt;
  }
  RunFile run;
  std::size_t at = format.first_line.size() + 1;
  // Counts lines from 1 for the error text; the format line was the first, so the loop starts at
  // 2.
  for (int number = 2;; ++number) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // nothing left, or a torn last line
    if (!read_line(format, std::string_view(text).substr(at, end - at), run)) {
      error = path + ":" + std::to_string(number) + ": not a number";
      return std::nullopt;
    }
    at = end + 1;
  }
  return run;
}

bool append_empty_game(std::FILE* file, uint64_t game) {
  return std::fprintf(file, "empty %" PRIu64 "\n", game) > 0 && std::fflush(file) == 0;
}

std::string content_hash(std::string_view bytes) {
  const uint64_t hash = fnv1a(FNV_OFFSET_BASIS, bytes.data(), bytes.size());
  // Sixteen hex digits and the terminating zero; %016 pads small hashes, so the text has the same
  // length for every hash.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// run_path is built from the member data_path, which works because data_path is declared first and
// so initialised first.
RunOutput::RunOutput(std::string path) : data_path(std::move(path)), run_path(run_file_path(data_path)) {}

bool RunOutput::open(std::string& error) {
  data = open_file(data_path, "ab");
  run = data ? open_file(run_path, "a") : nullptr;
  struct stat info {};
  if (data == nullptr || run == nullptr || ::fstat(fileno(data), &info) != 0) {
    error = (data ? run_path : data_path) + ": " + std::strerror(errno);
    close();
    return false;
  }
  whole_bytes = static_cast<uint64_t>(info.st_size);
  return true;
}

// Clearing both pointers makes a second call harmless, which the destructor relies on after an
// explicit close or a failed open.
void RunOutput::close() {
  if (data) std::fclose(data);
  if (run) std::fclose(run);
  data = run = nullptr;
}

bool RunOutput::append_game(const std::vector<DataRecord>& records, std::string& error) {
  if (append_records(data, records)) {
    // Moves on only after a successful append, so it remains the point a later failure cuts back
    // to.
    whole_bytes += records.size() * sizeof(DataRecord);
    return true;
  }
  // The cause is put into words before ftruncate, which may overwrite errno.
  error = data_path + ": write failed: " + std::strerror(errno);
  if (::ftruncate(fileno(data), static_cast<off_t>(whole_bytes)) != 0)
    error += "; cutting it back to its last whole game failed too (a resume cuts it): " +
             std::string(std::strerror(errno));
  return false;
}

bool RunOutput::append_empty(uint64_t game, std::string& error) {
  if (append_empty_game(run, game)) return true;
  error = run_path + ": write failed: " + std::strerror(errno);
  return false;
}

bool RunOutput::append_unscored(const UnscoredGame& game, std::string& error) {
  if (std::fputs(unscored_line(game).c_str(), run) >= 0 && std::fflush(run) == 0) return true;
  error = run_path + ": write failed: " + std::strerror(errno);
  return false;
}

bool begin_run(RunOutput& out, const RunFormat& format, const RunSettings& settings, bool resume,
               std::optional<RunFile>& recorded, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code failed;
  // Whether the data is there is looked at once the lock is held: another run that made
  // it, wrote and ended before this lock could otherwise pass for no data at all.
  bool created = false;
  switch (lock_file(out.lock, out.data_path, error, &created)) {
    case LockOutcome::Taken: break;
    case LockOutcome::Busy:
      error = out.data_path + ": another run is writing this file (one run at a time may write it)";
      return false;
    case LockOutcome::Failed: return false;
  }
  // When the size cannot be read, file_size returns the largest value, so the file counts as
  // existing data rather than as empty.
  const uint64_t size = fs::file_size(out.data_path, failed);
  out.made = created && size == 0;
  const bool run_exists = fs::exists(out.run_path, failed);
  // An empty data file with no run file beside it holds nothing to lose: a run killed
  // between taking the lock and writing its run file leaves one.
  const bool data_exists = !out.made && (run_exists || size > 0);
  // Takes the message by value because one caller passes `error` itself. Only a data file this run
  // made is removed; one that was there before stays.
  auto refuse = [&](std::string message) {
    error = std::move(message);
    if (out.made) fs::remove(out.data_path, failed);
    return false;
  };
  recorded.reset();
  if (!resume && data_exists) return refuse(out.data_path + ": exists (give --resume to continue it)");
  if (resume && run_exists) {
    recorded = read_run_file(out.run_path, format, error);
    if (!recorded) return refuse(error);
    const std::string difference = settings_difference(recorded->settings, settings);
    if (!difference.empty())
      return refuse(out.data_path + ": not the run recorded in " + out.run_path + ": " + difference);
  } else if (resume && data_exists) {
    return refuse(out.data_path + ": no run file " + out.run_path +
                  " beside it, so a resume cannot check that it continues the same run (start a new file)");
  }
  // A new run also gets here when a run file exists but the lock has just made the data file;
  // `recorded` is then nullopt.
  return true;
}

std::optional<std::vector<DataRecord>> cut_to_whole_games(const std::string& path, std::string& error) {
  std::optional<std::vector<DataRecord>> records = read_data_file(path, error, TornRecord::Allow);
  if (!records) return std::nullopt;
  // Records after the last complete game are dropped from the list first, and its new length then
  // sets the file size. The data has no header, so records times record size is the exact byte
  // length, and a partial record at the end goes too.
  records->resize(complete_prefix(*records));
  std::error_code failed;
  std::filesystem::resize_file(path, records->size() * sizeof(DataRecord), failed);
  if (failed) {
    error = path + ": " + failed.message();
    return std::nullopt;
  }
  return records;
}
