#pragma once
// A match between two engine configurations: every opening twice with the colours
// swapped, the pairs spread over worker threads, statistics over the pairs and an
// optional sequential test that ends the match at a bound.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "play/game.h"
#include "play/stats.h"

struct MatchConfig {
  PlayerConfig a, b;
  MoveLimit limit;
  Adjudication adjudication;
  uint32_t games = 0;  // rounded up to whole pairs
  unsigned concurrency = 1;
  uint64_t seed = 1;
  std::vector<std::string> openings;  // FEN lines
  bool chess960 = false;              // castling of the openings read as Chess960
  std::optional<SprtTest> sprt;
  std::string pgn_path;  // empty: no PGN
  std::string event = "Orvane match";
};

struct MatchProgress {
  MatchCounts counts;
  uint64_t pairs_total = 0;
  uint64_t time_losses[2] = {};  // A's, B's
  double seconds = 0.0;
  std::optional<SprtState> sprt;
  TimeUse time_use;  // at a clock: every move's time against its budget
};

struct MatchResult {
  bool ok = false;
  std::string error;
  MatchProgress tally;  // the finished pairs at the end of the match
  bool interrupted = false;
};

// The opening of pair `index`: the openings in an order shuffled by the seed, repeated
// when there are more pairs than openings.
std::vector<std::size_t> opening_order(std::size_t openings, uint64_t seed);

// Plays the match; `progress` is called after every finished pair (under a lock), and
// `stop` ends it between moves (unfinished pairs are dropped).
MatchResult run_match(const MatchConfig& config, const std::atomic<bool>& stop,
                      const std::function<void(const MatchProgress&)>& progress);
