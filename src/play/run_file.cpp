/*
 * Builds, replaces, extends and reads back the text of a run file. A full write goes through a
 * replacement of the file, while a game without a record is appended as a single line, and the
 * reader takes both in one pass. Lines after the first are told apart by their key, not by their
 * place.
 */
#include "play/run_file.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/hash.h"
#include "util/number.h"
#include "util/replace_file.h"

namespace {

std::string lines_of(const RunFormat& format, const RunFile& run) {
  std::string text = std::string(format.first_line) + "\n";
  for (const RunSetting& s : run.settings) text += s.key + " " + s.value + "\n";
  if (format.games_line) text += "games " + std::to_string(run.games) + "\n";
  for (uint64_t game : run.empty_games) text += "empty " + std::to_string(game) + "\n";
  return text;
}

// Reads one line into the run; false when it is a games or empty line without a number.
bool read_line(const RunFormat& format, std::string_view line, RunFile& run) {
  // The split is at the first space, so a value may hold spaces itself; a line without a space
  // becomes a key with an empty value.
  const std::size_t space = line.find(' ');
  const std::string_view key = line.substr(0, space);
  const std::string_view value = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  // Without a games line in the format, "games" is read as an ordinary setting, but "empty" is
  // reserved in both cases.
  const bool games = format.games_line && key == "games";
  if (games || key == "empty") {
    const std::optional<uint64_t> n = parse_decimal<uint64_t>(value);
    if (!n) return false;
    if (games)
      run.games = *n;
    else
      run.empty_games.push_back(*n);
    return true;
  }
  run.settings.push_back({std::string(key), std::string(value)});
  return true;
}

}  // namespace

std::string run_file_path(const std::string& data_path) { return data_path + ".run"; }

bool write_run_file(const std::string& path, const RunFormat& format, const RunFile& run, std::string& error) {
  return replace_file_text(path, lines_of(format, run), error);
}

std::optional<RunFile> read_run_file(const std::string& path, const RunFormat& format, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  // Searching backwards from position 0 makes this a prefix test. The line feed is part of it, so
  // "label-run 10" does not pass as "label-run 1".
  if (text.rfind(std::string(format.first_line) + "\n", 0) != 0) {
    error = path + ": " + std::string(format.refusal);
    return std::nullopt;
  }
  RunFile run;
  std::size_t at = format.first_line.size() + 1;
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
  // The flush hands the line to the system before success is reported, so a later kill of the
  // process does not lose it.
  return std::fprintf(file, "empty %" PRIu64 "\n", game) > 0 && std::fflush(file) == 0;
}

std::string content_hash(std::string_view bytes) {
  const uint64_t hash = fnv1a(FNV_OFFSET_BASIS, bytes.data(), bytes.size());
  char text[17];
  // Zero padding keeps the text at 16 digits, so the buffer needs 17 with the closing null. The
  // cast matches %llx where uint64_t is another type.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}
