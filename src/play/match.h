#pragma once
// A match between two engine configurations: every opening twice with the colours
// swapped, the pairs spread over worker threads, statistics over the pairs and an
// optional sequential test that ends the match at a bound.

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "play/game.h"
#include "play/stats.h"
#include "util/settings.h"

struct MatchConfig {
  PlayerConfig a, b;
  MoveLimit limit;
  Adjudication adjudication;
  uint32_t games = 0;  // rounded up to whole pairs, which are counted in 64 bits
  // The match plays pairs first_pair .. (games + 1) / 2 - 1, each as the whole match
  // would play it (its opening, its seeds): matches of adjoining ranges together make
  // the pairs of one longer match (the scheduler's tasks of one gate). The counts and the
  // test start at the first pair.
  uint64_t first_pair = 0;
  unsigned concurrency = 1;
  uint64_t seed = 1;
  std::vector<std::string> openings;  // FEN lines
  bool chess960 = false;              // castling of the openings read as Chess960
  std::optional<SprtTest> sprt;
  std::string pgn_path;  // empty: no PGN
  std::string event = "Orvane match";
  // Every finished pair is appended to this file as a line and flushed (empty: none).
  // With `resume` the pairs of the log are counted and only the others are played. The
  // log is locked while the match runs: a second match on it is refused. A PGN that
  // holds games already is continued only together with its pair log, and a resume
  // first cuts it back to the whole games of the pairs the log holds.
  std::string pair_log;
  bool resume = false;
};

struct MatchProgress {
  MatchCounts counts;
  uint64_t pairs_total = 0;
  uint64_t time_losses[2] = {};  // A's, B's
  double seconds = 0.0;
  std::optional<SprtState> sprt;
  TimeUse time_use;  // at a clock: every move's time against its budget
  SearchUse search_use[2];  // A's, B's searched moves: nodes, depth and time
};

struct MatchResult {
  bool ok = false;
  std::string error;
  MatchProgress tally;  // the finished pairs at the end of the match
  bool interrupted = false;
  uint64_t pairs_from_log = 0;  // finished pairs found in the pair log when resuming
};

// One finished pair as the pair log keeps it: A's half points in the game A played
// White and in the one it played Black, and the games each side lost on time.
struct PairOutcome {
  uint64_t index = 0;
  int first = 0;
  int second = 0;
  uint32_t time_losses[2] = {};  // A's, B's
};

// What decides the games of a match, as text: both players' weights (by a hash of their
// contents) and options, the limit, the adjudication, the seed and the openings (by a
// hash). The pair log records them in its first lines, so a resume of another match is
// refused naming the setting that differs. The SPRT and the number of games may change
// between runs.
RunSettings match_settings(const MatchConfig& config);
// The pair log's first lines: "orvane pair log 2", then each setting as "KEY VALUE".
std::string pair_log_header(const MatchConfig& config);
std::string pair_log_line(const PairOutcome& pair);
std::optional<PairOutcome> read_pair_log_line(const std::string& line);

// Counts the finished pairs of `waiting` that continue the run of counted ones (pairs
// up to `counted` - 1 are in `tally`), in index order, with the test after each, and
// takes them out of `waiting`. It stops at a missing pair or once the test has its
// verdict, and returns whether it has. Every count of pairs goes through here, so a
// gate spread over a cluster stops at the pair and with the verdict of a local match.
bool count_pairs_in_order(std::map<uint64_t, PairOutcome>& waiting, uint64_t& counted,
                          const std::optional<SprtTest>& sprt, MatchProgress& tally);

// The opening of pair `index`: the openings in an order shuffled by the seed, repeated
// when there are more pairs than openings.
std::vector<std::size_t> opening_order(std::size_t openings, uint64_t seed);

// Plays the match; `progress` is called after every finished pair (under a lock), and
// `stop` ends it between moves (unfinished pairs are dropped).
//
// The statistics take the pairs in the order of their indices: a pair that finishes
// before a lower one waits for it. So the sequential test stops at the same pair
// whatever the concurrency and however often the match was stopped and resumed, and at
// fixed nodes or depth a resumed match ends with the counts and verdict of one that
// never stopped. A waiting pair is in the PGN and the log but not in the counts; when
// the test stops the match, the pairs after its last one stay uncounted.
MatchResult run_match(const MatchConfig& config, const std::atomic<bool>& stop,
                      const std::function<void(const MatchProgress&)>& progress);
