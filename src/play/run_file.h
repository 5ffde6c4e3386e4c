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
//
// The data file keeps no header of its own, so data files still join by concatenation.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/settings.h"

// What sets one kind of run file apart.
struct RunFormat {
  std::string_view first_line;  // the format line
  std::string_view refusal;     // why a file with another first line is refused
  bool games_line;              // a "games N" line follows the settings
};

inline constexpr RunFormat DATAGEN_RUN{"datagen-run 1", "not a datagen run file", true};
inline constexpr RunFormat LABEL_RUN{"label-run 1", "not the run file of a label run", false};

struct RunFile {
  RunSettings settings;
  uint64_t games = 0;  // with a games line
  std::vector<uint64_t> empty_games;
};

std::string run_file_path(const std::string& data_path);

// Writes the whole file to a temporary file and renames it over `path`, so that the run
// file is always either the old one or the new one. False with `error` set on failure.
bool write_run_file(const std::string& path, const RunFormat& format, const RunFile& run, std::string& error);

// Nullopt with `error` set when the file cannot be read, is not a run file of `format`,
// or has a games or empty line without a number. A last line without its line feed (an
// append cut short by a kill) is dropped.
std::optional<RunFile> read_run_file(const std::string& path, const RunFormat& format, std::string& error);

// Appends the line of a game that wrote no record and flushes it; false on a failed write.
bool append_empty_game(std::FILE* file, uint64_t game);

// A 64-bit FNV-1a hash of the bytes as 16 hex digits: how a run file names the weights
// and the openings, by their contents rather than by a path.
std::string content_hash(std::string_view bytes);
