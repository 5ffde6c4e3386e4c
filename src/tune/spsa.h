#pragma once
// Tuning by play: simultaneous perturbation stochastic approximation (SPSA) over a few
// dozen values of the weights file, each the multiplier of one lane of one of the
// evaluation's term groups (or the tempo bonus itself).
//
// Pair k (from 1) plays θ + cₖΔₖ against θ − cₖΔₖ, Δₖ a random ±1 for each value, two
// games from one opening with the colours swapped, and moves θ by
// aₖ · (wins − losses of the + side) · Δₖ / cₖ. Pairs run side by side; pair k starts
// from θ after every pair up to k − lag, so the trajectory depends on the seed and the
// results alone, never on which game finished first.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/eval/unit.h"
#include "util/settings.h"

// What a value scales: one lane of every weight a term group reads, or one lane of tempo.
struct SpsaTarget {
  bool tempo = false;
  int group = 0;  // a TermGroup, when not tempo
  int lane = 0;   // 0 middlegame, 1 endgame
};

// One line of a parameter file: NAME, float, START, MIN, MAX, C_END, R_END.
struct SpsaParam {
  std::string name;
  SpsaTarget target;
  double start = 1.0;
  double min = 0.0;
  double max = 2.0;
  double c_end = 0.1;
  double r_end = 0.002;
};

// The parameter names: each term group's snake-case name with ".mg" or ".eg", then
// "tempo.mg" and "tempo.eg".
std::vector<std::string> spsa_names();
std::optional<SpsaTarget> spsa_target(const std::string& name);

// Reads a parameter file: one parameter a line; a '#' starts a comment to the end of its
// line, and blank lines are skipped. Nullopt with `error` naming the line when a line
// names nothing we can scale, names a value twice, is not of the form, or breaks
// MIN < MAX, MIN <= START <= MAX or C_END, R_END > 0.
std::optional<std::vector<SpsaParam>> parse_spsa_params(const std::string& text, std::string& error);
std::string spsa_param_line(const SpsaParam& p);

// The term group of every Unit of the weights file, by its index in the file's order;
// -1 for the Units no group reads (imbalance, tempo, scale, and the floats of
// draw_scale taken two at a time).
const std::vector<int8_t>& unit_groups();

// `base` with θ applied: every Unit of a scaled group multiplied lane by lane, in double
// and rounded once to float; tempo's lanes set to their θ.
Weights apply_theta(const Weights& base, const std::vector<SpsaParam>& params, const std::vector<double>& theta);

// The schedule of one parameter over `pairs` pairs: c = C_END · N^0.101,
// a = R_END · C_END² · (A + N)^0.602, A = N / 10; cₖ = c / k^0.101, aₖ = a / (A + k)^0.602.
struct SpsaStep {
  double c = 0;
  double a = 0;
};
SpsaStep spsa_step(const SpsaParam& p, uint64_t pairs, uint64_t k);

// Δ of pair k: +1 or −1 for each parameter, from the run's seed.
std::vector<int> spsa_delta(uint64_t seed, uint64_t k, std::size_t params);

// One game of pair k: θ+ plays White in game 0 and Black in game 1.
struct SpsaGame {
  uint64_t pair = 0;  // from 1
  int game = 0;       // 0 or 1
  uint64_t seed = 0;  // the game's seed
  std::vector<double> plus, minus;
};
// The half points (0, 1 or 2) of θ+ in the game, or nullopt when the stop flag ended it.
using SpsaPlay = std::function<std::optional<int>(const SpsaGame&, const std::atomic<bool>& stop)>;

// A finished pair as the log keeps it.
struct SpsaPairLine {
  uint64_t pair = 0;
  uint64_t schedule = 0;  // the number of pairs whose schedule it was played by
  int first = 0;          // θ+'s half points as White
  int second = 0;         // and as Black
};

struct SpsaConfig {
  std::vector<SpsaParam> params;
  uint64_t pairs = 0;   // N: may change between runs (a continuation takes a new N)
  uint64_t lag = 8;     // L: pair k starts from θ after pairs 1 .. k − L
  unsigned concurrency = 1;
  uint64_t seed = 1;
  std::string log_path;  // every finished pair, a line each; required
  bool resume = false;
  RunSettings game_settings;  // what the games depend on beyond θ (weights, limit, openings)
};

struct SpsaProgress {
  uint64_t applied = 0;       // pairs counted into θ, in order
  uint64_t finished = 0;      // pairs finished, counted or waiting for a lower one
  uint64_t pairs_total = 0;
  uint64_t games_played = 0;  // this run's games
  double seconds = 0;
  std::vector<double> theta;  // after `applied` pairs
  std::vector<double> noise;  // each value's noise after `applied` pairs
  uint64_t pairs[5] = {};     // the counted pairs by θ+'s points in them, 0 to 4
  // θ after every counted pair while the run goes on (null in the result).
  const std::vector<std::vector<double>>* history = nullptr;
};

struct SpsaResult {
  bool ok = false;
  std::string error;
  bool interrupted = false;
  uint64_t pairs_from_log = 0;
  SpsaProgress progress;
  // θ after every counted pair: row j is θ after pairs 1 .. j (row 0 the start).
  std::vector<std::vector<double>> history;
  std::vector<SpsaPairLine> lines;  // the counted pairs, in order
};

// The log's settings: the parameters, lag, seed and the games' own; the number of
// pairs and the concurrency may change.
RunSettings spsa_settings(const SpsaConfig& config);

// θ after each pair of `lines` (pairs 1, 2, ... in order): the one rule by which the run
// and a resume move θ. Row 0 is the start.
std::vector<std::vector<double>> spsa_trajectory(const std::vector<SpsaParam>& params, uint64_t seed,
                                                 const std::vector<SpsaPairLine>& lines);
// Each value's noise after the pairs: the spread its move would have if the results
// were the same but had no relation to Δ, sqrt(Σ (aₖ/cₖ · (wins − losses))²).
std::vector<double> spsa_noise(const std::vector<SpsaParam>& params, const std::vector<SpsaPairLine>& lines);

// The multipliers of one lane moved together, in noise units: Σ (move / noise) / sqrt(n)
// over the lane's n multipliers (tempo is not one). Each pair's Δ is drawn apart for every
// value, so with no signal the values' noise draws are uncorrelated and this is itself
// one unit draw; a move of every multiplier of a lane together is a move of that lane's
// scale, which the values one by one show only as a drift of many small moves.
struct SpsaLaneMove {
  int count = 0;    // the lane's multipliers
  double z = 0;     // their common move in noise units (0 with none)
};
SpsaLaneMove spsa_lane_move(const std::vector<SpsaParam>& params, const std::vector<double>& theta,
                            const std::vector<double>& noise, int lane);

// Runs pairs until N are counted, `stop` is set or a write fails; `progress` is called
// after every counted pair, under the run's lock. The log is locked while the run writes
// it: a second run on it is refused, and so is a new run on a log that holds pairs
// (resume it instead). A kill at any moment loses only the pairs whose log line was not
// written; a resume plays them again and counts every logged pair once.
SpsaResult run_spsa(const SpsaConfig& config, const SpsaPlay& play, const std::atomic<bool>& stop,
                    const std::function<void(const SpsaProgress&)>& progress);

// θ by pair as CSV (`pair,NAME...`) and as an SVG chart of each value's move in units
// of its C_END. False when the file cannot be written.
bool write_theta_csv(const std::string& path, const std::vector<SpsaParam>& params,
                     const std::vector<std::vector<double>>& history);
bool write_theta_svg(const std::string& path, const std::vector<SpsaParam>& params,
                     const std::vector<std::vector<double>>& history);
