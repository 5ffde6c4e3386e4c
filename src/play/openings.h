#pragma once
// Opening sets: EPD or FEN lines, one position a line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The positions of an opening file: the first four fields of every line that is not
// blank and does not start with '#' (EPD operations and move counters are dropped).
// Nullopt with `error` set when the file cannot be read or holds no position.
std::optional<std::vector<std::string>> read_openings(const std::string& path, std::string& error);

struct OpeningsConfig {
  uint32_t count = 0;
  int plies = 8;
  uint64_t seed = 1;
  int max_score = 150;  // centipawns, the side to move's view, either sign
  bool chess960 = false;
  uint64_t nodes = 10000;  // the budget of the scoring search
};

struct Weights;

// Distinct positions reached by random legal plies from the start position (or from
// random Chess960 starts), kept when a short search scores them within the limit; each
// as four-field EPD text. Fewer than asked when `max_tries` draws do not find enough.
std::vector<std::string> generate_openings(const OpeningsConfig& config, const Weights& weights,
                                           uint64_t max_tries);
