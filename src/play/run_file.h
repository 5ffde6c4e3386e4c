#pragma once
// The run file beside a data file (DATA.run): the settings a datagen run was started
// with, so that a resume can check that it continues the same run, and the games that
// wrote no record, so that a resume knows they were played. Text, one "key value" a line:
//
//   datagen-run 1     the format of this file
//   KEY VALUE         each setting that decides the games, in a fixed order
//   games N           the games asked for (a resume may raise it)
//   empty N           game N ended without a position worth writing (appended as it ends)
//
// The data file keeps no header of its own, so data files still join by concatenation.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/settings.h"

struct RunFile {
  std::vector<RunSetting> settings;
  uint32_t games = 0;
  std::vector<uint32_t> empty_games;
};

std::string run_file_path(const std::string& data_path);

// Writes the whole file to a temporary file and renames it over `path`, so that the run
// file is always either the old one or the new one. False with `error` set on failure.
bool write_run_file(const std::string& path, const RunFile& run, std::string& error);

// Nullopt with `error` set when the file cannot be read or is not a run file. A last
// line without its line feed (an append cut short by a kill) is dropped.
std::optional<RunFile> read_run_file(const std::string& path, std::string& error);

// Appends the line of a game that wrote no record and flushes it; false on a failed write.
bool append_empty_game(std::FILE* file, uint32_t game);

// A 64-bit FNV-1a hash of the bytes as 16 hex digits: how a run file names the weights
// and the openings, by their contents rather than by a path.
std::string content_hash(std::string_view bytes);
