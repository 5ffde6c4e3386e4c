/*
 * Tunes factors on groups of evaluation weights, and the tempo values, from pairs of games between
 * θ + c·Δ and θ − c·Δ; a pair's result moves θ along or against Δ. run_spsa hands the games to
 * worker threads, logs finished pairs and applies them strictly in number order, whatever order
 * they finish in. Δ and the step sizes follow from the seed, the pair number and the parameters,
 * so the log needs only the results: a resume replays them to the same θ. Other functions read
 * parameters, turn θ into Weights and write its path as CSV or SVG.
 */
#include "tune/spsa.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>

#include "engine/eval/terms.h"
#include "engine/search_entry.h"
#include "util/file.h"
#include "util/file.h"
#include "util/file_lock.h"
#include "util/io.h"
#include "util/line_log.h"
#include "util/number.h"
#include "util/random.h"
#include "util/replace_file.h"
#include "util/worker_pool.h"

namespace {

// The streams of the run's seed: Δ of each pair, and the games' own seeds.
constexpr uint64_t DELTA_STREAM = 0x5D;
constexpr uint64_t GAME_STREAM = 0x6A;

// The position in this list becomes SpsaTarget::group, and apply_theta matches it against the
// TermGroup numbers of unit_groups, so the order must be that of the enum. The names also form
// setting keys in the log, so renaming one changes what a resume compares.
constexpr const char* GROUP_NAMES[TERM_GROUPS] = {
    "material",      "placement",      "own_king_frame", "enemy_king_frame", "pawn_push",  "pawn_threats",
    "passed_pawns",  "passed_frame",   "pawn_structure", "mobility",         "xray_mobility", "threats",
    "xray_threats",  "safe_checks",    "king_zone",      "rook_files",       "bishop_pair", "bishop_pawns",
};
constexpr const char* LANES[2] = {"mg", "eg"};

// The log's first line, which read_log requires word for word. A change to the form of the lines
// needs a new text here, so that older logs are refused and not misread.
constexpr std::string_view LOG_FORMAT = "orvane spsa log 1";

// Treats the record as one run of Units and counts from its start; `unit` must be a member of this
// same `w`, not of a copy.
std::size_t unit_index(const Unit& unit, const Weights& w) {
  return static_cast<std::size_t>(&unit - reinterpret_cast<const Unit*>(&w));
}

// Fills the Units of a table with one group.
template <std::size_t N>
void fill(std::vector<int8_t>& groups, const Weights& w, const Unit (&table)[N], TermGroup group) {
  // A table's Units lie next to each other, so the index of the first one places them all. The
  // overloads below peel off one dimension at a time until they arrive here.
  const std::size_t first = unit_index(table[0], w);
  std::fill(groups.begin() + first, groups.begin() + first + N, static_cast<int8_t>(group));
}
template <std::size_t N, std::size_t M>
void fill(std::vector<int8_t>& groups, const Weights& w, const Unit (&table)[N][M], TermGroup group) {
  for (std::size_t i = 0; i < N; ++i) fill(groups, w, table[i], group);
}
template <std::size_t N, std::size_t M, std::size_t K>
void fill(std::vector<int8_t>& groups, const Weights& w, const Unit (&table)[N][M][K], TermGroup group) {
  for (std::size_t i = 0; i < N; ++i) fill(groups, w, table[i], group);
}

// Gives each Unit of Weights the number of its group. Later fills overwrite earlier ones, so a
// whole table must be filled before the rows that belong elsewhere. Units that no fill reaches,
// tempo and imbalance among them, stay at -1, which apply_theta skips.
std::vector<int8_t> make_unit_groups() {
  static const Weights w{};  // only its layout is read
  std::vector<int8_t> groups(sizeof(Weights) / sizeof(Unit), -1);
  fill(groups, w, w.material, TermGroup::Material);
  // Both kings read the king's material entry, so that it cancels; the bishop pair is
  // the one term it counts in.
  groups[unit_index(w.material[King], w)] = static_cast<int8_t>(TermGroup::BishopPair);
  fill(groups, w, w.pst, TermGroup::Placement);
  fill(groups, w, w.own_king_pst, TermGroup::OwnKingFrame);
  fill(groups, w, w.opp_king_pst, TermGroup::EnemyKingFrame);
  fill(groups, w, w.mobility, TermGroup::Mobility);
  // The pawn row leaves the group its table was just given; swapping the two lines would put it
  // back into Mobility.
  fill(groups, w, w.mobility[Pawn], TermGroup::PawnPush);
  fill(groups, w, w.xray_mobility, TermGroup::XrayMobility);
  fill(groups, w, w.threat, TermGroup::Threats);
  fill(groups, w, w.threat[Pawn], TermGroup::PawnThreats);
  fill(groups, w, w.xray_threat, TermGroup::XrayThreats);
  // The pawn rows of the passed-pawn frames score a rook on a file free of fixed pawns.
  fill(groups, w, w.passed_own, TermGroup::PassedFrame);
  fill(groups, w, w.passed_opp, TermGroup::PassedFrame);
  for (int b = 0; b < 32; ++b) {
    fill(groups, w, w.passed_own[b][Pawn], TermGroup::RookFiles);
    fill(groups, w, w.passed_opp[b][Pawn], TermGroup::RookFiles);
  }
  fill(groups, w, w.pawn, TermGroup::PawnStructure);
  for (int f : {PassedFree, PassedContested, PassedStopped}) fill(groups, w, w.pawn[f], TermGroup::PassedPawns);
  fill(groups, w, w.safe_check, TermGroup::SafeChecks);
  fill(groups, w, w.king_zone, TermGroup::KingZone);
  fill(groups, w, w.bishop_pawns, TermGroup::BishopPawns);
  return groups;
}

// Carriage returns count as blanks, so a parameter file with CRLF line ends reads the same.
std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// A comma always opens another field, even an empty one: "a, b," gives "a", "b" and "". Without a
// further comma, the count passed to substr runs past the end and is cut to the rest of the line.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = line.find(',', from);
    fields.push_back(trimmed(std::string_view(line).substr(from, comma - from)));
    if (comma == std::string::npos) return fields;
    from = comma + 1;
  }
}

std::string number_text(double value) { return exact_text(value); }

// Two results of 0 to 2 give a score from -2 to 2. Results 2 and 1 give +1; 1 and 1, or 2 and 0,
// give 0 and leave θ where it was. A positive score moves θ toward the plus side, so results count
// from that side's view.
int8_t pair_score(const SpsaPairLine& line) { return static_cast<int8_t>(line.first + line.second - 2); }

// What pair `line` would move value `p` by if its result had no relation to Δ: the
// pair's term of the value's noise.
double noise_move(const SpsaParam& p, const SpsaPairLine& line) {
  // Δ is left out because it is +1 or -1 and the callers square the move. The range is left out
  // too, so a move that step_theta cuts at a bound counts here in full.
  const SpsaStep s = spsa_step(p, line.schedule, line.pair);
  return s.a * pair_score(line) / s.c;
}

// θ after one more pair: every value moved by aₖ · r · Δ / cₖ and held in its range.
void step_theta(const std::vector<SpsaParam>& params, uint64_t seed, const SpsaPairLine& line,
                std::vector<double>& theta) {
  // Δ is drawn again from the seed instead of being stored. The schedule comes from the line, not
  // from the current run, so pairs logged under another total replay with the step sizes they were
  // played with.
  const std::vector<int> delta = spsa_delta(seed, line.pair, params.size());
  const int r = pair_score(line);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const SpsaStep s = spsa_step(params[i], line.schedule, line.pair);
    theta[i] = std::clamp(theta[i] + s.a * r * delta[i] / s.c, params[i].min, params[i].max);
  }
}

// A line such as "12 5000 2 1" is pair 12 of a schedule of 5000 pairs with results 2 and 1. Pair
// numbers start at 1; a 0 would make spsa_step divide by zero.
std::optional<SpsaPairLine> read_pair_line(std::string_view line) {
  const std::vector<std::string_view> words = split_words(line);
  if (words.size() != 4) return std::nullopt;
  const auto pair = parse_decimal<uint64_t>(words[0]), schedule = parse_decimal<uint64_t>(words[1]);
  const auto first = parse_decimal<int>(words[2]), second = parse_decimal<int>(words[3]);
  if (!pair || !schedule || !first || !second || *pair == 0 || *schedule == 0 || *first > 2 || *second > 2)
    return std::nullopt;
  return SpsaPairLine{*pair, *schedule, *first, *second};
}

std::string pair_line_text(const SpsaPairLine& p) {
  // Two 20-digit numbers, two ints of up to 11 characters, three spaces, the line feed and the
  // closing zero take 67 bytes at most.
  char text[96];
  std::snprintf(text, sizeof text, "%llu %llu %d %d\n", static_cast<unsigned long long>(p.pair),
                static_cast<unsigned long long>(p.schedule), p.first, p.second);
  return text;
}

std::string log_header(const SpsaConfig& config) {
  std::string text = std::string(LOG_FORMAT) + "\n";
  for (const RunSetting& s : spsa_settings(config)) text += s.key + " " + s.value + "\n";
  return text;
}

// Reads the pairs of the log after checking its settings, then cuts a torn last line.
bool read_log(const SpsaConfig& config, std::map<uint64_t, SpsaPairLine>& pairs, std::string& error) {
  const std::string& path = config.log_path;
  LineLog log;
  if (!read_line_log(path, log, error)) return false;
  if (log.first_record == 0 || log.lines[0] != LOG_FORMAT) {
    error = path + ": not an spsa log";
    return false;
  }
  RunSettings recorded;
  if (!log_settings(log, recorded, "pair", error)) {
    error = path + ": " + error;
    return false;
  }
  const std::string difference = settings_difference(recorded, spsa_settings(config));
  if (!difference.empty()) {
    error = path + ": the log of another run: " + difference;
    return false;
  }
  for (std::size_t i = log.first_record; i < log.lines.size(); ++i) {
    const std::optional<SpsaPairLine> p = read_pair_line(log.lines[i]);
    if (!p) {
      error = path + ": line " + std::to_string(i + 1) + " does not read as a pair";
      return false;
    }
    // The map puts the pairs in number order, since the log holds them in the order they finished.
    // If a pair appears twice, the later line counts.
    pairs[p->pair] = *p;
  }
  // Cutting comes last, so a file that is no log, or belongs to another run, is refused before
  // anything in it is altered. Without the cut, the next appended pair would run on from the torn
  // line.
  return cut_torn_line(path, log, error);
}

}  // namespace

std::vector<std::string> spsa_names() {
  std::vector<std::string> names;
  for (const char* group : GROUP_NAMES)
    for (const char* lane : LANES) names.push_back(std::string(group) + "." + lane);
  for (const char* lane : LANES) names.push_back(std::string("tempo.") + lane);
  return names;
}

// Splits at the last dot: "mobility.eg" gives group 9, its place in GROUP_NAMES, and lane 1. Tempo
// is handled apart because it is not a term group.
std::optional<SpsaTarget> spsa_target(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string group = name.substr(0, dot), lane = name.substr(dot + 1);
  SpsaTarget t;
  if (lane == "mg")
    t.lane = 0;
  else if (lane == "eg")
    t.lane = 1;
  else
    return std::nullopt;
  if (group == "tempo") {
    t.tempo = true;
    return t;
  }
  for (int g = 0; g < TERM_GROUPS; ++g)
    if (group == GROUP_NAMES[g]) {
      t.group = g;
      return t;
    }
  return std::nullopt;
}

// Reads one parameter a line, for example "king_zone.eg, float, 1, 0.5, 1.5, 0.1, 0.002". The
// first bad line ends the parse with its number in `error`; blank and comment lines are counted
// too, so the number matches what an editor shows.
std::optional<std::vector<SpsaParam>> parse_spsa_params(const std::string& text, std::string& error) {
  std::vector<SpsaParam> params;
  std::size_t from = 0;
  for (int number = 1; from < text.size(); ++number) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    // A '#' starts a comment, to the end of its line.
    const std::string_view whole = std::string_view(text).substr(from, end - from);
    const std::string line = trimmed(whole.substr(0, whole.find('#')));
    from = end + 1;
    if (line.empty()) continue;
    const auto refuse = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why + ": " + line;
      return std::nullopt;
    };
    const std::vector<std::string> f = fields_of(line);
    if (f.size() != 7) return refuse("not NAME, float, START, MIN, MAX, C_END, R_END");
    SpsaParam p;
    p.name = f[0];
    const std::optional<SpsaTarget> target = spsa_target(p.name);
    if (!target)
      return refuse("'" + p.name + "' names no value (a term group's name with .mg or .eg, or tempo.mg, tempo.eg)");
    p.target = *target;
    // Two entries for one value would each get their own θ, and apply_theta would use just the
    // later one.
    for (const SpsaParam& q : params)
      if (q.name == p.name) return refuse("'" + p.name + "' is named twice");
    if (f[1] != "float") return refuse("the type must be float");
    double* values[5] = {&p.start, &p.min, &p.max, &p.c_end, &p.r_end};
    for (int i = 0; i < 5; ++i) {
      const std::optional<double> v = parse_real(f[2 + i]);
      if (!v) return refuse("'" + f[2 + i] + "' is not a finite number");
      *values[i] = *v;
    }
    if (!(p.min < p.max)) return refuse("MIN must be below MAX");
    if (p.start < p.min || p.start > p.max) return refuse("START must lie from MIN to MAX");
    // C_END must be positive because the step sizes derived from it are divided by; at 0 the two
    // sides of a pair would also play with equal values.
    if (!(p.c_end > 0)) return refuse("C_END must be above 0");
    if (!(p.r_end > 0)) return refuse("R_END must be above 0");
    params.push_back(p);
  }
  if (params.empty()) {
    error = "no parameter";
    return std::nullopt;
  }
  return params;
}

std::string spsa_param_line(const SpsaParam& p) {
  return p.name + ", float, " + number_text(p.start) + ", " + number_text(p.min) + ", " + number_text(p.max) + ", " +
         number_text(p.c_end) + ", " + number_text(p.r_end);
}

// Built on the first call and shared from then on; the initialisation of a local static is
// thread-safe, so workers may call this at the same time.
const std::vector<int8_t>& unit_groups() {
  static const std::vector<int8_t> groups = make_unit_groups();
  return groups;
}

// θ means two things here: for a term group it is a factor on the base weights, for tempo it is
// the new value itself. With a base mg of 0.4 and a factor of 1.25 the result is 0.5. Groups
// without a parameter keep the factor 1 and their exact base values.
Weights apply_theta(const Weights& base, const std::vector<SpsaParam>& params, const std::vector<double>& theta) {
  double scale[TERM_GROUPS][2];
  for (auto& lanes : scale) lanes[0] = lanes[1] = 1.0;
  Weights w = base;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const SpsaTarget& t = params[i].target;
    if (t.tempo)
      (t.lane == 0 ? w.tempo.mg : w.tempo.eg) = static_cast<float>(theta[i]);
    else
      scale[t.group][t.lane] = theta[i];
  }
  const std::vector<int8_t>& groups = unit_groups();
  Unit* units = reinterpret_cast<Unit*>(&w);
  // Products are taken from `base`, never from an already scaled value, so θ always measures from
  // the same weights.
  const Unit* from = reinterpret_cast<const Unit*>(&base);
  for (std::size_t u = 0; u < groups.size(); ++u) {
    const int g = groups[u];
    if (g < 0) continue;
    if (scale[g][0] != 1.0) units[u].mg = static_cast<float>(from[u].mg * scale[g][0]);
    if (scale[g][1] != 1.0) units[u].eg = static_cast<float>(from[u].eg * scale[g][1]);
  }
  return w;
}

SpsaStep spsa_step(const SpsaParam& p, uint64_t pairs, uint64_t k) {
  const double n = static_cast<double>(pairs);
  const double big_a = n / 10.0;
  const double c = p.c_end * std::pow(n, 0.101);
  const double a = p.r_end * p.c_end * p.c_end * std::pow(big_a + n, 0.602);
  return {c / std::pow(static_cast<double>(k), 0.101), a / std::pow(big_a + static_cast<double>(k), 0.602)};
}

// Uses the top bit of each draw as a sign. The same seed and k give the same signs each time,
// which the replay of a log depends on; the i-th sign belongs to the i-th parameter, so the order
// of the parameters matters too.
std::vector<int> spsa_delta(uint64_t seed, uint64_t k, std::size_t params) {
  Random random(item_seed(mix64(seed ^ DELTA_STREAM), k));
  std::vector<int> delta(params);
  for (int& d : delta) d = (random.next() >> 63) ? 1 : -1;
  return delta;
}

// What must agree between a log and the run that resumes it. The number of pairs and the
// concurrency are not among these settings, so a resume may change either; that is why each log
// line carries its own schedule.
RunSettings spsa_settings(const SpsaConfig& config) {
  RunSettings settings;
  for (const SpsaParam& p : config.params)
    settings.push_back({"param-" + p.name, number_text(p.start) + " " + number_text(p.min) + " " +
                                               number_text(p.max) + " " + number_text(p.c_end) + " " +
                                               number_text(p.r_end)});
  settings.push_back({"lag", std::to_string(config.lag)});
  settings.push_back({"seed", std::to_string(config.seed)});
  for (const RunSetting& s : config.game_settings) settings.push_back(s);
  return settings;
}

// Row 0 is the start and row j is θ after the first j lines, so there is one row more than lines.
// The lines must come in the order in which they were applied, because the range limits make the
// result depend on it.
std::vector<std::vector<double>> spsa_trajectory(const std::vector<SpsaParam>& params, uint64_t seed,
                                                 const std::vector<SpsaPairLine>& lines) {
  std::vector<std::vector<double>> rows;
  std::vector<double> theta;
  for (const SpsaParam& p : params) theta.push_back(p.start);
  rows.push_back(theta);
  for (const SpsaPairLine& line : lines) {
    step_theta(params, seed, line, theta);
    rows.push_back(theta);
  }
  return rows;
}

// The root of the summed squares, as for independent moves: two pairs that would move a value by
// 0.003 and 0.004 give 0.005.
std::vector<double> spsa_noise(const std::vector<SpsaParam>& params, const std::vector<SpsaPairLine>& lines) {
  std::vector<double> sum(params.size(), 0.0);
  for (const SpsaPairLine& line : lines) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      const double move = noise_move(params[i], line);
      sum[i] += move * move;
    }
  }
  for (double& s : sum) s = std::sqrt(s);
  return sum;
}

// Joins the lane's values into one figure: each move is divided by its own noise, and the sum by
// the root of their number. Four values at 1, 2, 0 and 1 times their noise give 4 / 2 = 2. Values
// without noise are skipped, as they would divide by zero, and so is tempo.
SpsaLaneMove spsa_lane_move(const std::vector<SpsaParam>& params, const std::vector<double>& theta,
                            const std::vector<double>& noise, int lane) {
  SpsaLaneMove m;
  double sum = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const SpsaTarget& t = params[i].target;
    if (t.tempo || t.lane != lane || !(noise[i] > 0)) continue;
    sum += (theta[i] - params[i].start) / noise[i];
    ++m.count;
  }
  if (m.count > 0) m.z = sum / std::sqrt(static_cast<double>(m.count));
  return m;
}

SpsaResult run_spsa(const SpsaConfig& config, const SpsaPlay& play, const std::atomic<bool>& stop,
                    const std::function<void(const SpsaProgress&)>& progress) {
  SpsaResult result;
  // A lag of 0 would make a pair wait for its own result before it could start.
  if (config.params.empty() || config.pairs == 0 || config.lag == 0 || config.log_path.empty()) {
    result.error = "no parameters, no pairs, a lag of 0 or no log";
    return result;
  }
  // The log: locked while the run writes it; a new run refuses a log that holds lines.
  // Whether the log is new is looked at only once the lock is held, so that no other run
  // can write it in between.
  FileLock lock;
  const std::string& path = config.log_path;
  bool made_log = false;
  switch (lock_file(lock, path, result.error, &made_log)) {
    case LockOutcome::Taken: break;
    case LockOutcome::Busy: result.error = path + ": another run is using this log"; return result;
    case LockOutcome::Failed: return result;
  }
  std::error_code failed;
  // An empty file counts as new. If the size cannot be read, file_size returns its largest value,
  // so the log counts as an existing one and is not overwritten.
  const bool new_log = made_log || std::filesystem::file_size(path, failed) == 0;
  const auto refuse = [&](std::string message) {
    result.error = std::move(message);
    std::error_code ignored;
    // Only a file that this call created is removed; a log that was already there stays untouched.
    if (made_log) std::filesystem::remove(path, ignored);
    return result;
  };
  std::map<uint64_t, SpsaPairLine> logged;
  if (!new_log && !config.resume) return refuse(path + ": exists (resume the run to continue it)");
  if (!new_log && !read_log(config, logged, result.error)) return result;
  std::FILE* log = open_file(path, new_log ? "w" : "a");
  if (log == nullptr) return refuse(path + ": " + std::strerror(errno));
  if (new_log) {
    const std::string header = log_header(config);
    // Flushed before the first game, so that an early stop leaves a log that a resume can match to
    // its settings.
    if (std::fputs(header.c_str(), log) < 0 || std::fflush(log) != 0) {
      std::fclose(log);
      return refuse(path + ": write failed: " + std::strerror(errno));
    }
  }
  result.pairs_from_log = logged.size();

  // Everything below is under `lock_state`.
  std::mutex lock_state;
  std::condition_variable moved;  // θ moved, or the run halts
  // `counted` holds pairs 1 to n without a gap and `history` always has one row more, so
  // history[j] is θ after j pairs. The workers index it by pair number and rely on this.
  std::vector<SpsaPairLine> counted;
  std::vector<std::vector<double>> history = spsa_trajectory(config.params, config.seed, {});
  std::map<uint64_t, SpsaPairLine> finished = logged;  // finished, not yet counted
  // A pair between the start of its first game and the end of its second. Both games share the
  // same two sets of values; a half of -1 marks a game that has not finished.
  struct Pending {
    std::vector<double> plus, minus;
    int half[2] = {-1, -1};
  };
  std::map<uint64_t, Pending> pending;
  std::vector<double> noise_sum(config.params.size(), 0.0);
  SpsaProgress tally;
  tally.pairs_total = config.pairs;
  std::string failure;
  // Atomic because `play` watches it while no lock is held.
  std::atomic<bool> halt{false};
  const auto begin = std::chrono::steady_clock::now();

  // Applies pairs as long as the next number is there. With 4 counted and 6 and 7 finished,
  // nothing happens; once 5 arrives, 5, 6 and 7 are applied in one go. Pairs beyond config.pairs,
  // from a log of a longer run, stay in `finished` and never move θ.
  const auto count_in_order = [&] {
    for (auto it = finished.find(counted.size() + 1); it != finished.end() && counted.size() < config.pairs;
         it = finished.find(counted.size() + 1)) {
      const SpsaPairLine line = it->second;
      finished.erase(it);
      std::vector<double> theta = history.back();
      step_theta(config.params, config.seed, line, theta);
      history.push_back(std::move(theta));
      counted.push_back(line);
      ++tally.pairs[line.first + line.second];
      for (std::size_t i = 0; i < config.params.size(); ++i) {
        const double move = noise_move(config.params[i], line);
        // The running form of the sum in spsa_noise, which saves going over all pairs again at
        // each report.
        noise_sum[i] += move * move;
      }
    }
  };
  const auto fill_tally = [&] {
    tally.applied = counted.size();
    tally.finished = counted.size() + finished.size();
    tally.theta = history.back();
    tally.noise.resize(noise_sum.size());
    for (std::size_t i = 0; i < noise_sum.size(); ++i) tally.noise[i] = std::sqrt(noise_sum[i]);
    tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    tally.history = &history;
  };
  // Replays the log before any worker starts, so θ stands where the logged pairs had brought it.
  count_in_order();
  fill_tally();

  // The games to play, in order: both games of every pair up to N that the log lacks.
  std::vector<std::pair<uint64_t, int>> jobs;
  // A stop can leave gaps, such as pair 9 logged and pair 8 not, so each number is looked up. A
  // pair of which just one game had ended is not in the log, and both its games are played again.
  for (uint64_t k = 1; k <= config.pairs; ++k)
    if (!logged.count(k))
      for (int g = 0; g < 2; ++g) jobs.push_back({k, g});
  std::size_t next_job = 0;
  const uint64_t lag = config.lag;

  auto worker = [&] {
    for (;;) {
      std::unique_lock guard(lock_state);
      if (halt || next_job == jobs.size()) return;
      const auto [k, g] = jobs[next_job++];
      // Pair k starts from θ after pairs 1 .. k − L, and only once they are counted.
      const uint64_t base = k > lag ? k - lag : 0;
      // Jobs go out in pair order and the lag is at least 1, so the lowest uncounted pair has its
      // base row already and never waits here; the others wait for pairs that are logged or in
      // other workers' hands.
      moved.wait(guard, [&] { return halt.load() || counted.size() >= base; });
      if (halt) return;
      Pending& p = pending[k];
      // Whichever game of the pair comes first works out both sides, and the other reuses them.
      if (p.plus.empty()) {
        const std::vector<double>& theta = history[base];
        const std::vector<int> delta = spsa_delta(config.seed, k, config.params.size());
        for (std::size_t i = 0; i < config.params.size(); ++i) {
          const SpsaParam& param = config.params[i];
          const double c = spsa_step(param, config.pairs, k).c;
          // Near a bound the two sides are no longer symmetric: with θ at 1.45, c at 0.1 and a
          // maximum of 1.5, plus is 1.5 and minus 1.35.
          p.plus.push_back(std::clamp(theta[i] + c * delta[i], param.min, param.max));
          p.minus.push_back(std::clamp(theta[i] - c * delta[i], param.min, param.max));
        }
      }
      SpsaGame game;
      game.pair = k;
      game.game = g;
      // Numbers 2k and 2k + 1 belong to pair k alone: pair 3 uses 6 and 7, pair 4 uses 8 and 9.
      game.seed = item_seed(mix64(config.seed ^ GAME_STREAM), 2 * k + static_cast<uint64_t>(g));
      game.plus = p.plus;
      game.minus = p.minus;
      // The game runs without the lock, otherwise the workers would play one after another.
      guard.unlock();

      const std::optional<int> half = play(game, halt);
      guard.lock();
      if (!half) return;  // stopped: the pair is played again by a resume
      ++tally.games_played;
      Pending& done = pending[k];
      done.half[g] = *half;
      // The halves are set under the lock, so exactly one of the two games, the later one, finds
      // the other done and goes on to log the pair.
      if (done.half[1 - g] < 0) continue;
      const SpsaPairLine line{k, config.pairs, done.half[0], done.half[1]};
      pending.erase(k);
      // After a failed write the end of the log is uncertain, so a game that ends later must not
      // append to it.
      if (!failure.empty()) return;
      // The pair is written and flushed before it can move θ, so no applied pair is missing from
      // the log when a later run replays it.
      if (std::fputs(pair_line_text(line).c_str(), log) < 0 || std::fflush(log) != 0) {
        failure = path + ": write failed: " + std::strerror(errno);
        halt = true;
        moved.notify_all();
        return;
      }
      finished[k] = line;
      const std::size_t before = counted.size();
      count_in_order();
      fill_tally();
      if (counted.size() != before) {
        moved.notify_all();
        // Called with the lock held, so the tally and the history behind its pointer cannot change
        // meanwhile. The other workers wait at the lock until it returns, and the pointer is good
        // for the length of the call.
        progress(tally);
      }
    }
  };

  // A concurrency of 0 counts as 1, and there are never more workers than games left to play; a
  // log that has every pair gives none.
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, config.concurrency), jobs.size()));
  const auto work = [&] {
    worker();
    std::lock_guard guard(lock_state);
    moved.notify_all();
  };
  run_workers(workers, SEARCH_STACK_BYTES, work, [&] {
    if (stop.load(std::memory_order_relaxed) && !halt) {
      // `halt` is set under the lock although it is atomic: otherwise a worker could test it, miss
      // the wake-up just before it sleeps, and not wake again.
      std::lock_guard guard(lock_state);
      halt = true;
      moved.notify_all();
    }
  });
  // Buffered bytes can fail as late as the close. An earlier failure is kept, since it names the
  // first cause.
  if (std::fclose(log) != 0 && failure.empty()) failure = path + ": write failed: " + std::strerror(errno);
  if (!failure.empty()) {
    result.error = failure;
    return result;
  }
  fill_tally();
  // `history` is about to be moved into the result, so the pointer to the local must not leave
  // with the tally.
  tally.history = nullptr;
  result.progress = tally;
  result.history = std::move(history);
  result.lines = std::move(counted);
  // A stop that comes after the last pair was counted is not an interruption.
  result.interrupted = stop.load() && result.lines.size() < config.pairs;
  result.ok = true;
  return result;
}

namespace {

constexpr double WIDTH = 900;
constexpr double HEIGHT = 520;
constexpr double LEFT = 70;
constexpr double RIGHT = 190;  // room for the names
constexpr double TOP = 40;
constexpr double BOTTOM = 50;

// The colours repeat after ten values; the second ten are drawn dashed to tell them from the
// first, and the third ten are solid again.
const char* const COLOURS[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
                               "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

}  // namespace

bool write_theta_csv(const std::string& path, const std::vector<SpsaParam>& params,
                     const std::vector<std::vector<double>>& history) {
  return replace_file(path, [&](std::FILE* f) {
    std::fprintf(f, "pair");
    for (const SpsaParam& p : params) std::fprintf(f, ",%s", p.name.c_str());
    std::fprintf(f, "\n");
    // The row number is the number of pairs applied, so row 0 holds the starting values.
    for (std::size_t j = 0; j < history.size(); ++j) {
      std::fprintf(f, "%zu", j);
      for (double v : history[j]) std::fprintf(f, ",%.6f", v);
      std::fprintf(f, "\n");
    }
    // The stream's error flag stays set once raised, so one test at the end covers all the prints
    // above.
    return std::ferror(f) == 0;
  });
}

bool write_theta_svg(const std::string& path, const std::vector<SpsaParam>& params,
                     const std::vector<std::vector<double>>& history) {
  // Each value's move from its start in units of its C_END, so that all share one axis.
  double low = -1, high = 1;
  for (const std::vector<double>& row : history)
    for (std::size_t i = 0; i < params.size(); ++i) {
      const double move = (row[i] - params[i].start) / params[i].c_end;
      low = std::min(low, move);
      high = std::max(high, move);
    }
  // At least 1, so that a history of just the starting row does not divide by zero.
  const double last = std::max<double>(1.0, static_cast<double>(history.size()) - 1);
  const auto x = [&](double pair) { return LEFT + pair / last * (WIDTH - LEFT - RIGHT); };
  // SVG's y grows downward, so `high` lands at TOP and `low` at the bottom of the plot. With a
  // range of -1 to 1, a move of 0 lies at 40 + 0.5 · 430 = 255.
  const auto y = [&](double move) { return TOP + (high - move) / (high - low) * (HEIGHT - TOP - BOTTOM); };
  // At most about 400 points a line: every step-th row and the last.
  const std::size_t step = std::max<std::size_t>(1, history.size() / 400);
  return replace_file(path, [&](std::FILE* f) {
    std::fprintf(f,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"sans-serif\" "
                 "font-size=\"11\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                 WIDTH, HEIGHT);
    std::fprintf(f, "<text x=\"%.0f\" y=\"24\" font-size=\"15\">Each value's move from its start, in units of its C_END, by pair</text>\n",
                 LEFT);
    for (int i = 0; i <= 4; ++i) {
      const double move = low + (high - low) * i / 4;
      std::fprintf(f, "<line x1=\"%.0f\" x2=\"%.0f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", LEFT,
                   WIDTH - RIGHT, y(move), y(move));
      std::fprintf(f, "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%+.2f</text>\n", LEFT - 6, y(move) + 4, move);
    }
    std::fprintf(f, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">pair (last %.0f)</text>\n",
                 (LEFT + WIDTH - RIGHT) / 2, HEIGHT - 15, last);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const char* colour = COLOURS[i % std::size(COLOURS)];
      std::fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\"%s points=\"", colour,
                   (i / std::size(COLOURS)) % 2 ? " stroke-dasharray=\"4 2\"" : "");
      for (std::size_t j = 0; j < history.size(); j += step)
        std::fprintf(f, "%.1f,%.1f ", x(static_cast<double>(j)), y((history[j][i] - params[i].start) / params[i].c_end));
      // The last row is added on its own because the step may jump over it, and the line should
      // end at the final θ. This needs a history with at least one row.
      const double end_move = (history.back()[i] - params[i].start) / params[i].c_end;
      std::fprintf(f, "%.1f,%.1f\"/>\n", x(last), y(end_move));
      std::fprintf(f, "<text x=\"%.0f\" y=\"%.1f\" fill=\"%s\">%s</text>\n", WIDTH - RIGHT + 6,
                   TOP + 11.0 * static_cast<double>(i) + 4, colour, params[i].name.c_str());
    }
    std::fprintf(f, "</svg>\n");
    return std::ferror(f) == 0;
  });
}
