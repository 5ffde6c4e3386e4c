// spsa: tunes the multipliers of the evaluation's term groups (and tempo) by play: game
// pairs between θ + c·Δ and θ − c·Δ move θ along their results (docs/tuner.md).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "engine/eval/eval.h"
#include "engine/eval/terms.h"
#include "engine/search.h"
#include "engine/setup.h"
#include "game/board.h"
#include "match_text.h"
#include "outputs.h"
#include "play/data.h"
#include "play/game.h"
#include "play/match.h"
#include "play/openings.h"
#include "progress.h"
#include "tune/spsa.h"
#include "util/file.h"
#include "util/file.h"
#include "util/replace_file.h"
#include "weights_path.h"

namespace {

constexpr const char* USAGE =
    "spsa --params FILE [--weights FILE] --out FILE (--nodes N | --tc BASE+INC | --depth N) --pairs N --openings FILE "
    "[--concurrency T] [--lag L] [--seed S] [--save-every P] [--no-adjudication] [--resume]\n"
    "       spsa --write-params --data FILE... [--weights FILE] [--positions N] [--target-cp CP]";

// Without a terminal, a progress line at most this often.
constexpr double LOG_PROGRESS_SECONDS = 30.0;

// The stream buffer iterators copy every character, blanks and line ends included. `ok` is
// separate from the text so that an empty file is not taken for one that can't be read.
std::string read_text(const std::string& path, bool& ok) {
  InputFile in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ok = static_cast<bool>(in) || in.eof();
  return text;
}

// The parameters' largest moves in units of their noise, for the progress line.
std::string largest_moves(const std::vector<SpsaParam>& params, const SpsaProgress& p, std::size_t count) {
  // A move is (theta - start) / noise: from 1.0 to 1.06 with a noise of 0.02 is +3.0. Parameters
  // whose noise is still 0 are left out, as they have no unit to be measured in.
  std::vector<std::pair<double, std::size_t>> moves;
  for (std::size_t i = 0; i < params.size(); ++i)
    if (p.noise[i] > 0) moves.push_back({(p.theta[i] - params[i].start) / p.noise[i], i});
  // Sorted by size without the sign, so -4 comes before +3; the sign is still printed.
  std::sort(moves.begin(), moves.end(), [](auto x, auto y) { return std::abs(x.first) > std::abs(y.first); });
  std::string text;
  char cell[96];
  for (std::size_t j = 0; j < std::min(count, moves.size()); ++j) {
    std::snprintf(cell, sizeof cell, "%s%s %+.1f", j ? ", " : "", params[moves[j].second].name.c_str(),
                  moves[j].first);
    text += cell;
  }
  return text;
}

// Each lane's multipliers moved together, as "mg +3.5 (18), eg +0.8 (18)"; empty when the
// parameters hold none.
std::string lane_moves(const std::vector<SpsaParam>& params, const std::vector<double>& theta,
                       const std::vector<double>& noise, const char* format) {
  std::string text;
  char cell[64];
  for (int lane = 0; lane < 2; ++lane) {
    const SpsaLaneMove m = spsa_lane_move(params, theta, noise, lane);
    if (m.count == 0) continue;
    // `format` must take a separator, a lane name, a double and, if it wants it, an int, in that
    // order. The progress line's format leaves out the count, which is allowed because printf
    // ignores arguments left over at the end.
    std::snprintf(cell, sizeof cell, format, text.empty() ? "" : ", ", lane ? "eg" : "mg", m.z, m.count);
    text += cell;
  }
  return text;
}

std::string progress_text(const std::vector<SpsaParam>& params, const SpsaProgress& p) {
  char text[160];
  std::snprintf(text, sizeof text, "pairs %llu/%llu  games %llu  %.1f games/min  moves in noise units: ",
                static_cast<unsigned long long>(p.applied), static_cast<unsigned long long>(p.pairs_total),
                static_cast<unsigned long long>(p.games_played),
                p.seconds > 0 ? 60.0 * static_cast<double>(p.games_played) / p.seconds : 0.0);
  const std::string lanes = lane_moves(params, p.theta, p.noise, "%s%s %+.1f");
  return text + largest_moves(params, p, 4) + (lanes.empty() ? "" : "; lanes together: " + lanes);
}

struct Outputs {
  std::string weights, csv, svg;
};

bool write_outputs(const Outputs& out, const Weights& base, const std::vector<SpsaParam>& params,
                   const std::vector<std::vector<double>>& history, std::string& error) {
  // θ is applied to the untouched base weights at each save, so the multipliers of successive
  // saves don't compound. The history must hold at least one entry, and its last one is the θ
  // written. The files are written in turn, and the first failure ends the call with the files
  // before it already replaced.
  const std::unique_ptr<Weights> tuned = std::make_unique<Weights>(apply_theta(base, params, history.back()));
  if (!write_weights_file(out.weights, *tuned)) {
    error = out.weights + ": can't write";
    return false;
  }
  if (!write_theta_csv(out.csv, params, history)) {
    error = out.csv + ": can't write";
    return false;
  }
  if (!write_theta_svg(out.svg, params, history)) {
    error = out.svg + ": can't write";
    return false;
  }
  return true;
}

// The mean size of what each parameter's lane adds to a position's evaluation, in
// centipawns, over the positions of the data: |the group's White-minus-Black sum in the
// lane| times the lane's share of the phase blend, the scale, the drawish factor and 150.
// For tempo the same with tempo's own value.
std::vector<double> mean_contributions(const Engine& engine, const std::vector<DataRecord>& records,
                                       const std::vector<std::string>& names) {
  std::vector<double> sum(names.size(), 0.0);
  std::vector<SpsaTarget> targets;
  // The targets are looked up once, in the order of `names`, so targets[i], sum[i] and names[i]
  // belong together. Every name must be one that spsa_target knows, since the result is
  // dereferenced unchecked.
  for (const std::string& name : names) targets.push_back(*spsa_target(name));
  uint64_t positions = 0;
  const Weights& w = *engine.weights;
  for (const DataRecord& record : records) {
    Board board;
    // A record that doesn't unpack is left out of both the sum and the count, so it does not pull
    // the mean towards 0.
    if (!unpack_board(record, engine, board)) continue;
    TraceSink trace;
    add_terms(board, trace);
    const FinalSteps s = combine(board, trace.acc);
    // `t` is the endgame share of the phase blend. At t = 0.25 a middlegame value counts 0.75 and
    // an endgame value 0.25, each times its lane's scale.
    const double share[2] = {(1.0 - s.t) * w.scale.mg, s.t * w.scale.eg};
    const double unit = CENTIPAWNS_PER_UNIT * s.draw_factor;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const SpsaTarget& t = targets[i];
      double lane;
      if (t.tempo) {
        lane = t.lane == 0 ? w.tempo.mg : w.tempo.eg;
      } else {
        const Unit net = trace.sums[White][t.group] - trace.sums[Black][t.group];
        lane = t.lane == 0 ? net.mg : net.eg;
      }
      // The size is taken before adding, so that leads of White and Black don't cancel: +20 and
      // -20 centipawns average to 20, not 0.
      sum[i] += std::abs(lane * share[t.lane] * unit);
    }
    ++positions;
  }
  // With no usable position every mean is 0, which write_params answers with its fallback steps.
  for (double& s : sum) s = positions ? s / static_cast<double>(positions) : 0.0;
  return sum;
}

// A multiplier's C_END at most: a group that adds less than the target to a typical
// evaluation would otherwise be perturbed from nothing to double, and pair 1's c, about
// 2.5 times C_END over 10,000 pairs, would be clipped at MIN and MAX.
constexpr double MAX_MULTIPLIER_C_END = 0.25;

// Rounds to three significant digits by printing and reading back, so 0.123456 becomes 0.123. The
// limits of tempo are then derived from the same rounded step that is printed.
double three_digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return std::strtod(text, nullptr);
}

// Loads all the data files, thins them to at most `wanted` records, measures what each value
// contributes, and prints one parameter line for each name. A file that can't be read ends it
// before anything goes to standard output, so no partial parameter file appears.
int write_params(const std::vector<std::string>& data, const std::string& weights_path, uint64_t wanted,
                 double target_cp) {
  std::unique_ptr<Engine> engine = load_engine(weights_path);
  std::vector<DataRecord> sample;
  for (const std::string& path : data) {
    std::string error;
    auto records = read_data_file(path, error);
    if (!records) {
      std::fprintf(stderr, "spsa: %s\n", error.c_str());
      return 1;
    }
    sample.insert(sample.end(), records->begin(), records->end());
  }
  // Every k-th record, so that the sample spreads over the games and their phases.
  const std::size_t k = std::max<std::size_t>(1, (sample.size() + wanted - 1) / std::max<uint64_t>(wanted, 1));
  std::vector<DataRecord> picked;
  for (std::size_t i = 0; i < sample.size(); i += k) picked.push_back(sample[i]);
  const std::vector<std::string> names = spsa_names();
  const std::vector<double> mean = mean_contributions(*engine, picked, names);
  const Weights& w = *engine->weights;
  std::printf("# NAME, float, START, MIN, MAX, C_END, R_END\n");
  std::printf("# C_END moves a typical position's evaluation by about %g cp (mean |contribution| over %zu positions); "
              "a multiplier's C_END is at most %g\n",
              target_cp, picked.size(), MAX_MULTIPLIER_C_END);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const SpsaTarget t = *spsa_target(names[i]);
    SpsaParam p;
    p.name = names[i];
    // R_END is the same on every line; the measurement on the data only sets C_END and, for tempo,
    // the limits that follow from it.
    p.r_end = 0.002;
    if (t.tempo) {
      p.start = t.lane == 0 ? w.tempo.mg : w.tempo.eg;
      // The contribution is the value times its mean share: the step of the value that
      // moves it by the target.
      const double per_unit = p.start != 0 ? mean[i] / std::abs(p.start) : 0.0;
      p.c_end = three_digits(per_unit > 0 ? target_cp / per_unit : 0.02);
      p.min = p.start - 5 * p.c_end;
      p.max = p.start + 5 * p.c_end;
    } else {
      // A multiplier of 1 leaves its group as the weights have it, and 0 switches the group off.
      p.start = 1.0;
      p.min = 0.0;
      p.max = 2.0;
      // The contribution grows in proportion to the multiplier, so the step is target / mean: 4 cp
      // over a mean of 40 is 0.1. A mean of 10 would ask for 0.4 and is held at 0.25. A group that
      // never contributed gets the cap as well, which avoids dividing by 0.
      p.c_end = three_digits(mean[i] > 0 ? std::min(MAX_MULTIPLIER_C_END, target_cp / mean[i]) : MAX_MULTIPLIER_C_END);
    }
    std::printf("%s  # %.2f cp\n", spsa_param_line(p).c_str(), mean[i]);
  }
  return 0;
}

}  // namespace

// Runs in one of two modes. With --write-params it measures the data and prints a parameter file.
// Otherwise it reads the parameters, weights and openings, then hands run_spsa a function that
// plays one game and another that shows progress and saves. Mistakes in the flags and inputs are
// refused before the signal handlers are installed and the first game starts.
int cmd_spsa(Args args) {
  CommandLine line("spsa", USAGE);
  CLI::App& app = line.app;
  std::string params_path, weights_path = "eval", out, openings_path;
  std::vector<std::string> data;
  // The clock and the node budget are read into separate limits because a flag fills its variable
  // as it is parsed, before it is known whether only one of them was given.
  MoveLimit clock, nodes;
  int depth_plies = 1;
  uint64_t pairs = 0, lag = 16, save_every = 100, positions = 20000;
  unsigned concurrency = 1;
  uint64_t seed = 1;
  bool resume = false, no_adjudication = false, write_params_mode = false;
  double target_cp = 4.0;
  text_flag(app, "--params", params_path, "FILE", "the parameters, one a line: NAME, float, START, MIN, MAX, C_END, R_END");
  weights_flag(app, weights_path, "the weights θ scales");
  text_flag(app, "--out", out, "FILE", "the weights with θ applied; FILE.csv, FILE.svg (θ by pair) and FILE.log beside it");
  time_control_flag(app, "--tc", clock, "a clock for each side: BASE seconds, INC added after every move");
  nodes_flag(app, "--nodes", nodes.nodes, "a node budget for every move", "");
  whole_flag<int>(app, "--depth", depth_plies, 1, DEPTH_LIMIT, "a fixed depth for every move", "");
  whole_flag<uint64_t>(app, "--pairs", pairs, 1, uint64_t{1} << 40,
                       "N, the game pairs of the schedule; a resume may take a larger N to go on", "");
  openings_flag(app, "--openings", openings_path, "the opening set; each pair plays one opening twice, colours swapped");
  whole_flag<unsigned>(app, "--concurrency", concurrency, 1, MAX_THREADS, "games at once");
  whole_flag<uint64_t>(app, "--lag", lag, 1, 1 << 20,
                       "L: pair k starts from θ after pairs 1 to k - L; at least the pairs played at once");
  seed_flag(app, seed, "seed of Δ, the openings' order and the searches");
  whole_flag<uint64_t>(app, "--save-every", save_every, 1, uint64_t{1} << 40,
                       "write the outputs after every this many counted pairs (and at the end)");
  switch_flag(app, "--no-adjudication", no_adjudication, "play every game out");
  switch_flag(app, "--resume", resume, "continue the run of FILE.log");
  switch_flag(app, "--write-params", write_params_mode,
              "print a parameter file of every value, each C_END measured on --data, and stop");
  list_flag(app, "--data", data, "FILE", "with --write-params: data files whose positions C_END is measured on");
  whole_flag<uint64_t>(app, "--positions", positions, 1, uint64_t{1} << 32,
                       "with --write-params: the positions sampled from --data");
  real_flag(app, "--target-cp", target_cp, 0.01, 1000,
            "with --write-params: the centipawns by which C_END moves a typical evaluation");
  if (auto status = line.read(args)) return *status;

  // This mode is settled before the checks of the tuning flags, which it doesn't need. That is why
  // --params, --out, --pairs and --openings are checked by hand below and not marked as required.
  if (write_params_mode) {
    if (data.empty()) return line.refuse("--write-params needs --data");
    if (!line.given("--weights")) weights_path = default_weights("spsa");
    return write_params(data, weights_path, positions, target_cp);
  }
  for (const char* flag : {"--params", "--out", "--pairs", "--openings"})
    if (!line.given(flag)) return line.refuse(std::string(flag) + " is required");
  MoveLimit limit;
  switch (line.given_count({"--tc", "--nodes", "--depth"})) {
    case 0: return line.refuse("one of --tc, --nodes and --depth is required");
    case 1: break;
    default: return line.refuse("--tc, --nodes and --depth exclude each other");
  }
  // Exactly one of these three applies. time_control_flag has already set the kind of `clock`; for
  // nodes and depth the kind is set here.
  if (line.given("--tc")) limit = clock;
  if (line.given("--nodes")) limit = {.kind = LimitKind::Nodes, .nodes = nodes.nodes};
  if (line.given("--depth")) limit = {.kind = LimitKind::Depth, .depth = static_cast<uint8_t>(depth_plies)};

  bool read_ok = false;
  const std::string params_text = read_text(params_path, read_ok);
  if (!read_ok) {
    std::fprintf(stderr, "spsa: %s: can't read\n", params_path.c_str());
    return 1;
  }
  std::string error;
  std::optional<std::vector<SpsaParam>> params = parse_spsa_params(params_text, error);
  if (!params) {
    std::fprintf(stderr, "spsa: %s: %s\n", params_path.c_str(), error.c_str());
    return 1;
  }
  if (!line.given("--weights")) weights_path = default_weights("spsa");
  const std::unique_ptr<const Weights> base(load_weights_from(weights_path));
  std::optional<std::vector<std::string>> openings = read_openings(openings_path, error);
  if (!openings) {
    std::fprintf(stderr, "spsa: %s\n", error.c_str());
    return 1;
  }

  // What the games depend on beyond θ, recorded as a match records it.
  MatchConfig games;
  // Both sides get the base weights because this config only describes the conditions of play. The
  // weights that differ are made for each game in `play`, and `base` has to outlive them all.
  games.a.weights = games.b.weights = base.get();
  games.limit = limit;
  games.adjudication.wins = games.adjudication.draws = !no_adjudication;
  games.seed = seed;
  games.openings = *openings;
  SpsaConfig config;
  config.params = *params;
  config.pairs = pairs;
  config.lag = lag;
  config.concurrency = concurrency;
  config.seed = seed;
  config.log_path = out + ".log";
  config.resume = resume;
  // The seed is left out because the config carries it in a field of its own, and the keys that
  // start with "b-" because both sides are set up alike here. Searching backwards from position 0
  // matches only at the start of a key, so one with "b-" further in is kept.
  for (const RunSetting& s : match_settings(games))
    if (s.key != "seed" && s.key.rfind("b-", 0) != 0) config.game_settings.push_back(s);

  const std::vector<std::size_t> order = opening_order(openings->size(), seed);
  // Plays one game and returns the points of the + side as 0, 1 or 2. Games may run at the same
  // time, so each call builds its own weights and players and only reads what it captures;
  // anything changed here through a reference would be shared between games.
  const SpsaPlay play = [&](const SpsaGame& g, const std::atomic<bool>& stop) -> std::optional<int> {
    // Both sets of weights are declared before the players that point to them, so they are
    // destroyed after them.
    const std::unique_ptr<Weights> plus = std::make_unique<Weights>(apply_theta(*base, config.params, g.plus));
    const std::unique_ptr<Weights> minus = std::make_unique<Weights>(apply_theta(*base, config.params, g.minus));
    PlayerConfig side = games.a;
    side.weights = plus.get();
    Player a(side);
    side.weights = minus.get();
    Player b(side);
    // Pairs count from 1, and the order repeats when it runs out: with 3 openings, pair 4 plays
    // the same one as pair 1. The game number plays no part, so both games of a pair start from
    // one position.
    const Board start = parse_fen((*openings)[order[(g.pair - 1) % order.size()]], *a.engine);
    // The + side has White in game 0 and Black in the other, so the advantage of a colour falls on
    // both sides of a pair.
    const bool plus_white = g.game == 0;
    // The seeds go by colour and not by side: whoever plays White gets the seed for White.
    a.new_game(player_seed(g.seed, plus_white ? White : Black));
    b.new_game(player_seed(g.seed, plus_white ? Black : White));
    const GameRecord record = plus_white ? play_game(start, a, b, limit, games.adjudication, &stop)
                                         : play_game(start, b, a, limit, games.adjudication, &stop);
    // A game cut short has no result, and returning nothing keeps it from being taken for a draw
    // or a loss.
    if (record.reason == EndReason::Interrupted) return std::nullopt;
    const int white = static_cast<int>(record.result);  // 0 Black wins, 1 draw, 2 White wins
    // The result is seen from White, so it is turned round when the + side has Black: a Black win
    // is 0 for White and 2 for +. Two games then give a pair 0 to 4 points, the five classes
    // printed at the end.
    return plus_white ? white : 2 - white;
  };

  const Outputs outputs{out, out + ".csv", out + ".svg"};
  // All four files are checked now, since a bad path would otherwise show only after games had
  // been played.
  if (!outputs_ready("spsa", {out, outputs.csv, outputs.svg, config.log_path})) return 1;
  const std::atomic<bool>& stop = stop_on_signals();
  ProgressLine progress(LOG_PROGRESS_SECONDS);
  uint64_t saved = 0;
  std::string save_error;
  SpsaResult r = run_spsa(config, play, stop, [&](const SpsaProgress& p) {
    progress.show(progress_text(config.params, p));
    // The next save is counted from the pair of the last one, not from round multiples: with 100
    // between saves, one made at 103 is followed by one at 203 or later. After a failed save no
    // further one is tried; the games go on, and the error is reported once the run has ended.
    if (p.applied >= saved + save_every && save_error.empty()) {
      saved = p.applied;
      write_outputs(outputs, *base, config.params, *p.history, save_error);
    }
  });
  progress.end();
  if (!r.ok) {
    std::fprintf(stderr, "spsa: %s\n", r.error.c_str());
    return 1;
  }
  // Writes the last θ also when the run was stopped, so the files match the summary printed below
  // and not the last periodic save.
  if (!save_error.empty() || !write_outputs(outputs, *base, config.params, r.history, save_error)) {
    std::fprintf(stderr, "spsa: %s\n", save_error.c_str());
    return 1;
  }
  const SpsaProgress& p = r.progress;
  std::printf("spsa: %llu of %llu pairs counted%s", static_cast<unsigned long long>(p.applied),
              static_cast<unsigned long long>(pairs), r.interrupted ? " (stopped)" : "");
  if (r.pairs_from_log > 0)
    std::printf(", %llu from %s", static_cast<unsigned long long>(r.pairs_from_log), config.log_path.c_str());
  // The index is the pair's points for the + side, from 0 for two losses to 4 for two wins; 2 is
  // an even pair.
  std::printf("\npairs by the + side's points: %llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(p.pairs[0]),
              static_cast<unsigned long long>(p.pairs[1]), static_cast<unsigned long long>(p.pairs[2]),
              static_cast<unsigned long long>(p.pairs[3]), static_cast<unsigned long long>(p.pairs[4]));
  std::printf("%-22s %10s %10s %10s %8s %10s %10s\n", "name", "start", "theta", "noise", "move/sd", "c_n",
              "a_n/c_n^2");
  for (std::size_t i = 0; i < config.params.size(); ++i) {
    const SpsaParam& q = config.params[i];
    // The schedule's last step: equal to C_END and R_END when the run is at its N.
    const SpsaStep s = spsa_step(q, pairs, std::max<uint64_t>(1, p.applied));
    // A parameter with no noise yet prints a move of 0, as the division has no meaning there.
    std::printf("%-22s %10.5f %10.5f %10.5f %+8.2f %10.6f %10.6f\n", q.name.c_str(), q.start, p.theta[i], p.noise[i],
                p.noise[i] > 0 ? (p.theta[i] - q.start) / p.noise[i] : 0.0, s.c, s.a / (s.c * s.c));
  }
  // Unlike the progress line, this format also prints how many multipliers the lane's figure
  // covers.
  const std::string lanes = lane_moves(config.params, p.theta, p.noise, "%s%s %+.2f over %d");
  if (!lanes.empty())
    std::printf("each lane's multipliers together (a move of its scale), move/sd: %s\n", lanes.c_str());
  std::printf("weights: %s (θ after pair %llu); θ by pair: %s, %s\n", out.c_str(),
              static_cast<unsigned long long>(p.applied), outputs.csv.c_str(), outputs.svg.c_str());
  // Checked last, when the outputs and the summary are already written, so a stopped run loses
  // neither. The flush keeps the summary ahead of this message.
  if (r.interrupted) {
    std::fflush(stdout);
    // The hint names --resume only if this run was started without it; otherwise repeating the
    // same command is enough.
    std::fprintf(stderr, "spsa: stopped by %s; the same command%s continues from %s\n", stop_signal_name(),
                 resume ? "" : " with --resume", config.log_path.c_str());
    return stopped_status();
  }
  return 0;
}
