#pragma once
// Opening sets: EPD or FEN lines, one position a line.

#include <optional>
#include <string>
#include <vector>

// The positions of an opening file: the first four fields of every line that is not
// blank and does not start with '#' (EPD operations and move counters are dropped).
// Nullopt with `error` set when the file cannot be read or holds no position.
std::optional<std::vector<std::string>> read_openings(const std::string& path, std::string& error);
