#pragma once
// A log that a run appends to a line at a time and a resume reads back: a first line
// naming its format, the run's settings, one "KEY VALUE" a line, then its records, each
// line starting with a digit. A kill in a write leaves at most a torn last line, which
// a reader leaves out and the resume, once it has accepted the log, cuts off.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/settings.h"

struct LineLog {
  std::string text;
  std::vector<std::string_view> lines;  // the whole lines of `text`, without their line ends
  std::size_t kept = 0;                 // the bytes of the whole lines
  std::size_t first_record = 0;         // the index of the first line that starts with a digit
};

// False with `error` naming the file when it cannot be read.
bool read_line_log(const std::string& path, LineLog& log, std::string& error);

// The settings of lines 1 to first_record - 1; false with `error` naming the first line
// that is not "KEY VALUE" by its number ("line 3 is neither a setting nor a RECORD").
bool log_settings(const LineLog& log, RunSettings& settings, const char* record, std::string& error);

// Cuts a torn last line off the file; false with `error` naming the file.
bool cut_torn_line(const std::string& path, const LineLog& log, std::string& error);
