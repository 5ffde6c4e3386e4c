#pragma once
// The run file beside a data file that a long run writes (DATA.run): the settings the run
// was started with, so that a resume can check that it continues the same run, and the
// games that wrote no record, so that a resume knows they were done. Datagen and label
// keep one each, in the same shape. Text, one "key value" a line:
//
//   FORMAT            the kind of run file and its version ("datagen-run 1", "label-run 1")
//   KEY VALUE         each setting that decides the run, in a fixed order
//   games N           datagen's only: the games asked for (a resume may raise it)
//   empty N           game N ended without a record (appended as it ends)
//   unscored N K W    label's only: the teacher could not score K records of input game N,
//                     which were left out; W of its records were written
//   cut N             label's only: the data file is being cut back to its first N
//                     records, to label again the games after them; written before the
//                     cut and gone once it is done, so that a resume after a kill in
//                     between finishes the cut first
//
// The data file keeps no header of its own, so data files still join by concatenation.
// This file also holds what the two runs share in writing their output: the lock on the
// data file, the checks of a start or a resume, and the appending of whole games.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "play/data.h"
#include "util/file_lock.h"
#include "util/settings.h"

// What sets one kind of run file apart.
struct RunFormat {
  std::string_view first_line;  // the format line
  std::string_view refusal;     // why a file with another first line is refused
  bool games_line;              // a "games N" line follows the settings
  bool unscored_lines;          // "unscored N K W" lines may follow
};

inline constexpr RunFormat DATAGEN_RUN{"datagen-run 1", "not a datagen run file", true, false};
inline constexpr RunFormat LABEL_RUN{"label-run 1", "not the run file of a label run", false, true};

struct UnscoredGame {
  uint64_t game = 0;
  uint64_t unscored = 0;  // records left out because the teacher failed on them
  uint64_t written = 0;   // records of the game in the data file

  bool operator==(const UnscoredGame&) const = default;
};

struct RunFile {
  RunSettings settings;
  uint64_t games = 0;  // with a games line
  std::vector<uint64_t> empty_games;
  std::vector<UnscoredGame> unscored;  // with unscored lines
  std::optional<uint64_t> cut;         // with unscored lines: a cut under way, in records
};

std::string run_file_path(const std::string& data_path);

// Writes the whole file to a temporary file and renames it over `path`, so that the run
// file is always either the old one or the new one. False with `error` set on failure.
bool write_run_file(const std::string& path, const RunFormat& format, const RunFile& run, std::string& error);

// Nullopt with `error` set when the file cannot be read, is not a run file of `format`,
// or has a games, empty, unscored or cut line without its numbers. A last line without its
// line feed (an append cut short by a kill) is dropped.
std::optional<RunFile> read_run_file(const std::string& path, const RunFormat& format, std::string& error);

// Appends the line of a game that wrote no record and flushes it; false on a failed write.
bool append_empty_game(std::FILE* file, uint64_t game);

// A 64-bit FNV-1a hash of the bytes as 16 hex digits: how a run file names the weights
// and the openings, by their contents rather than by a path.
std::string content_hash(std::string_view bytes);

// The output of a run: the data file, locked while the run holds this, and its run file,
// open for appending once the run has begun.
struct RunOutput {
  explicit RunOutput(std::string data_path);
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;
  ~RunOutput() { close(); }

  // Opens both files for appending and takes the data file's size as its whole games'.
  bool open(std::string& error);
  void close();

  // Appends a game's records in one write. A failed write cuts the data file back to its
  // last whole game, so that no game follows a torn one; false with `error` naming the
  // file and the cause.
  bool append_game(const std::vector<DataRecord>& records, std::string& error);
  // Appends a line to the run file and flushes it; false with `error` set.
  bool append_empty(uint64_t game, std::string& error);
  bool append_unscored(const UnscoredGame& game, std::string& error);

  std::string data_path, run_path;
  FileLock lock;
  bool made = false;  // the lock created the data file, empty under the lock: there was none before the run
  std::FILE* data = nullptr;
  std::FILE* run = nullptr;
  uint64_t whole_bytes = 0;  // the data file's size after its last whole game
};

// Begins a run on `out`: locks the data file (another run that holds it is refused, by
// the file's name) and checks the files against the run. A new run refuses an existing
// data file. A resume reads the run file, which must hold `settings` (otherwise it is
// refused, naming the first setting that differs), and comes back with it in `recorded`;
// with no run file, a data file is refused, since nothing tells which run it belongs to,
// and with neither the resume starts afresh (`recorded` nullopt). A refused run changes
// nothing on disk: a data file that the lock made is removed again.
bool begin_run(RunOutput& out, const RunFormat& format, const RunSettings& settings, bool resume,
               std::optional<RunFile>& recorded, std::string& error);

// On a resume: the records of the data file, which is cut after its last whole game (a
// kill may leave a torn one behind).
std::optional<std::vector<DataRecord>> cut_to_whole_games(const std::string& path, std::string& error);
