#pragma once
// Opening sets: EPD or FEN lines, one position a line.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The positions of an opening file: the first four fields of every line that is not
// blank and does not start with '#' (EPD operations and move counters are dropped).
// Every line is checked as it is read, so that a long run never meets a bad one late:
// nullopt with `error` set when the file cannot be read, holds no position, or holds a
// line that is not a legal position ("FILE:LINE: not a position: TEXT").
std::optional<std::vector<std::string>> read_openings(const std::string& path, std::string& error);

struct OpeningsConfig {
  uint32_t count = 0;
  int plies = 8;
  uint64_t seed = 1;
  int max_score = 150;  // centipawns, the side to move's view, either sign
  bool chess960 = false;
  uint64_t nodes = 10000;  // the budget of the scoring search
};

struct OpeningsProgress {
  uint32_t found = 0;
  uint32_t wanted = 0;
  uint64_t tries = 0;
};

struct OpeningsResult {
  std::vector<std::string> lines;  // four-field EPD, in the order found
  uint64_t tries = 0;
  bool interrupted = false;  // `stop` was set before enough were found
};

struct Weights;

// Distinct positions reached by random legal plies from the start position (or from
// random Chess960 starts), kept when a short search scores them within the limit; each
// as four-field EPD text. Fewer than asked when `max_tries` draws do not find enough, or
// when `stop` is set (polled between draws). `progress` is called after every position
// kept and every few draws.
OpeningsResult generate_openings(const OpeningsConfig& config, const Weights& weights, uint64_t max_tries,
                                 const std::atomic<bool>& stop,
                                 const std::function<void(const OpeningsProgress&)>& progress);
