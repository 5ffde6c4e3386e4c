#include "play/match.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string_view>
#include <type_traits>

#include "engine/eval/eval.h"
#include "engine/search_entry.h"
#include "play/pgn.h"
#include "play/run_file.h"
#include "util/file.h"
#include "util/file_lock.h"
#include "util/hash.h"
#include "util/io.h"
#include "util/line_log.h"
#include "util/number.h"
#include "util/replace_file.h"
#include "util/settings.h"
#include "util/worker_pool.h"

namespace {

std::string time_control_tag(const MoveLimit& limit) {
  char text[64];
  switch (limit.kind) {
    case LimitKind::Clock: std::snprintf(text, sizeof text, "%g+%g", limit.base, limit.increment); return text;
    case LimitKind::Nodes: std::snprintf(text, sizeof text, "nodes %llu", static_cast<unsigned long long>(limit.nodes)); return text;
    case LimitKind::Depth: std::snprintf(text, sizeof text, "depth %d", limit.depth); return text;
  }
  return "?";
}

// The stream of the run's seed (its item, for item_seed) that shuffles the openings.
// Games are items 0, 1, 2... by their number, so game 15 has the same item seed; its
// players see it only through player_seed, mixed again, so the two never meet. The value
// stays as it was so that a seed keeps its opening order.
constexpr uint64_t OPENING_ORDER_STREAM = 0x0F;

// Every move of a game at a clock, and the move of a time forfeit that came too late.
void count_move_times(TimeUse& use, const GameRecord& game) {
  for (const PlayedMove& m : game.moves) add_move_time(use, m.seconds, m.budget, m.clock);
  if (game.late_move) add_move_time(use, game.late_move->seconds, game.late_move->budget, game.late_move->clock);
}

// The searched moves of a game, each to the player that made it (0 A, 1 B).
void count_searches(SearchUse (&use)[2], const GameRecord& game, bool a_is_white) {
  Side mover = game.start.side_to_move;
  for (const PlayedMove& m : game.moves) {
    if (m.searched) add_searched_move(use[(mover == White) == a_is_white ? 0 : 1], m.nodes, m.depth, m.seconds);
    mover = opponent(mover);
  }
}

// A's half points in a game: 0, 1 or 2.
int half_points_of_a(const GameRecord& game, bool a_is_white) {
  const int white = static_cast<int>(game.result);  // 0 Black wins, 1 draw, 2 White wins
  return a_is_white ? white : 2 - white;
}

// The shortest text that reads back as the same float (time controls and overheads are
// floats: as doubles they would show their rounding, 0.10000000149011612).
std::string float_text(float value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "?";
}

std::string weights_text(const Weights* weights) {
  if (weights == nullptr) return "none";
  const std::vector<uint8_t> bytes = weights_to_bytes(*weights);
  return content_hash({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string limit_setting(const MoveLimit& limit) {
  switch (limit.kind) {
    case LimitKind::Clock: return "clock " + float_text(limit.base) + "+" + float_text(limit.increment);
    case LimitKind::Nodes: return "nodes " + std::to_string(limit.nodes);
    case LimitKind::Depth: return "depth " + std::to_string(limit.depth);
  }
  return "?";
}

void add_player_settings(RunSettings& settings, const std::string& side, const PlayerConfig& p) {
  settings.push_back({side + "-weights", weights_text(p.weights)});
  settings.push_back({side + "-hash", "2^" + std::to_string(p.tt_bits) + " entries"});
  settings.push_back({side + "-threads", std::to_string(p.threads)});
  settings.push_back({side + "-move-overhead", float_text(p.move_overhead) + " s"});
  settings.push_back({side + "-draw-score", std::to_string(p.draw_score)});
}

// The first line of every pair log; the settings follow, one "KEY VALUE" a line.
constexpr std::string_view PAIR_LOG_FORMAT = "orvane pair log 2";
// Logs of earlier builds began "orvane pair log 1 HASH", a hash of the same settings.
constexpr std::string_view OLD_PAIR_LOG_FORMAT = "orvane pair log 1 ";

// The hash of the settings in the first line of an earlier build's pair log, computed as
// that build computed it, so that its logs still resume.
template <class T>
uint64_t hash_value(uint64_t h, T value) {
  static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
  return fnv1a(h, &value, sizeof value);
}

uint64_t hash_player(uint64_t h, const PlayerConfig& p) {
  if (p.weights) {
    const std::vector<uint8_t> bytes = weights_to_bytes(*p.weights);
    h = fnv1a(h, bytes.data(), bytes.size());
  }
  h = hash_value(h, p.tt_bits);
  h = hash_value(h, p.move_overhead);
  h = hash_value(h, p.draw_score);
  return hash_value(h, p.threads);
}

uint64_t old_match_fingerprint(const MatchConfig& c) {
  uint64_t h = FNV_OFFSET_BASIS;
  h = hash_player(hash_player(h, c.a), c.b);
  h = hash_value(h, c.limit.kind);
  h = hash_value(h, c.limit.base);
  h = hash_value(h, c.limit.increment);
  h = hash_value(h, c.limit.nodes);
  h = hash_value(h, c.limit.depth);
  const Adjudication& a = c.adjudication;
  for (int v : {int(a.wins), int(a.draws), a.win_score, a.win_moves, a.draw_score, a.draw_moves, a.draw_from_ply})
    h = hash_value(h, v);
  h = hash_value(h, c.seed);
  h = hash_value(h, c.chess960);
  for (const std::string& fen : c.openings) h = fnv1a(hash_value(h, fen.size()), fen.data(), fen.size());
  return h;
}

// Checks the header lines of a pair log (from the format line up to the first pair line)
// against the match; empty when they agree, else what is wrong.
std::string header_difference(const MatchConfig& config, const LineLog& log) {
  const std::string_view first = log.first_record > 0 ? log.lines[0] : std::string_view();
  if (log.first_record == 1 && first.substr(0, OLD_PAIR_LOG_FORMAT.size()) == OLD_PAIR_LOG_FORMAT) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(old_match_fingerprint(config)));
    if (first.substr(OLD_PAIR_LOG_FORMAT.size()) == hash) return "";
    return "the pair log of another match (a log of an earlier build: it keeps only a hash of the players, limit, "
           "adjudication, seed and openings, so the setting that differs cannot be named)";
  }
  if (log.first_record == 0 || first != PAIR_LOG_FORMAT) return "not a pair log";
  RunSettings recorded;
  std::string error;
  if (!log_settings(log, recorded, "pair", error)) return error;
  const std::string difference = settings_difference(recorded, match_settings(config));
  return difference.empty() ? "" : "the pair log of another match: " + difference;
}

// Reads the pairs of a pair log into `pairs` after checking its header against the match,
// then cuts a torn last line (a write cut short by a kill). A refused log stays as it was.
bool read_pair_log(const MatchConfig& config, std::map<uint64_t, PairOutcome>& pairs, std::string& error) {
  const std::string& path = config.pair_log;
  LineLog log;
  if (!read_line_log(path, log, error)) return false;
  const std::string difference = header_difference(config, log);
  if (!difference.empty()) {
    error = path + ": " + difference;
    return false;
  }
  for (std::size_t i = log.first_record; i < log.lines.size(); ++i) {
    const std::optional<PairOutcome> p = read_pair_log_line(std::string(log.lines[i]));
    if (!p) {
      error = path + ": line " + std::to_string(i + 1) + " does not read as a pair";
      return false;
    }
    pairs.emplace(p->index, *p);
  }
  return cut_torn_line(path, log, error);
}

// Cuts the PGN of a resumed match back to the games of the pairs its log holds, each
// game once, in the order they stand. A kill inside a PGN write leaves a torn game, and
// a kill between a pair's games and its log line leaves the games of a pair that the
// resume plays again: kept, they would stand in the PGN twice, or without a result. The
// file is replaced whole, and only when there is something to cut.
bool cut_pgn_to_log(const std::string& path, const std::map<uint64_t, PairOutcome>& pairs, std::string& error) {
  std::error_code failed;
  if (!std::filesystem::exists(path, failed)) return true;
  InputFile in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    error = path + ": can't read";
    return false;
  }
  std::string kept;
  std::set<uint64_t> rounds;  // Round = 2 * pair + game + 1
  for (std::string_view game : whole_pgn_games(text)) {
    const std::optional<uint64_t> round = pgn_round(game);
    if (round && *round > 0 && pairs.count((*round - 1) / 2) && rounds.insert(*round).second) kept += game;
  }
  return kept == text || replace_file_text(path, kept, error);
}

bool holds_bytes(const std::string& path) {
  std::error_code failed;
  return std::filesystem::is_regular_file(path, failed) && std::filesystem::file_size(path, failed) > 0 && !failed;
}

// The files a match writes: its pair log, locked while the match runs, and its PGN.
// close_match_files closes them and checks the closing; a match refused while they are
// being opened leaves them to the destructor.
struct MatchFiles {
  FileLock lock;
  std::FILE* log = nullptr;
  std::FILE* pgn = nullptr;

  MatchFiles() = default;
  MatchFiles(const MatchFiles&) = delete;
  MatchFiles& operator=(const MatchFiles&) = delete;
  ~MatchFiles() {
    if (log) std::fclose(log);
    if (pgn) std::fclose(pgn);
  }
};

// Locks and opens the pair log and opens the PGN, for appending. Resuming, the pairs of
// the log are read into `pairs` first and the PGN is cut back to their games; otherwise
// an existing log with lines in it is refused, since a new match would mix with its
// lines. A PGN is continued only with its pair log: with a new log, a PGN that holds
// games already is refused. A refused match writes nothing into either file, and
// removes a log it made.
bool open_match_files(const MatchConfig& config, MatchFiles& files, std::map<uint64_t, PairOutcome>& pairs,
                      std::string& error) {
  const std::string& path = config.pair_log;
  bool new_log = true;
  bool made_log = false;  // the lock made the file: remove it if the match is refused
  if (!path.empty()) {
    switch (lock_file(files.lock, path, error, &made_log)) {
      case LockOutcome::Taken: break;
      case LockOutcome::Busy:
        error = path + ": another match is using this pair log (one match at a time may write it)";
        return false;
      case LockOutcome::Failed: return false;
    }
    new_log = !holds_bytes(path);
    made_log = made_log && new_log;  // looked at under the lock: another match may have written it before
    if (!new_log && !config.resume) {
      error = path + ": exists (resume the match to continue it)";
      return false;
    }
    if (!new_log && !read_pair_log(config, pairs, error)) return false;
    if (!new_log && !config.pgn_path.empty() && !cut_pgn_to_log(config.pgn_path, pairs, error)) return false;
  }
  const auto refuse = [&](std::string message) {
    error = std::move(message);
    std::error_code ignored;
    if (made_log) std::filesystem::remove(path, ignored);
    return false;
  };
  if (!config.pgn_path.empty()) {
    if (new_log && holds_bytes(config.pgn_path))
      return refuse(config.pgn_path + ": holds the games of an earlier match, and " +
                    (path.empty() ? std::string("this match keeps no pair log") : "the pair log " + path + " is new") +
                    ": remove the PGN or name another (a PGN is continued only by resuming its pair log)");
    if ((files.pgn = open_file(config.pgn_path, "a")) == nullptr)
      return refuse(config.pgn_path + ": " + std::strerror(errno));
  }
  if (path.empty()) return true;
  if ((files.log = open_file(path, new_log ? "w" : "a")) == nullptr)
    return refuse(path + ": " + std::strerror(errno));
  if (new_log && (std::fputs(pair_log_header(config).c_str(), files.log) < 0 || std::fflush(files.log) != 0))
    return refuse(path + ": write failed: " + std::strerror(errno));
  return true;
}

// Closes both files; the first failure to write out what they hold becomes `failure`.
void close_match_files(const MatchConfig& config, MatchFiles& files, std::string& failure) {
  if (files.pgn && std::fclose(files.pgn) != 0 && failure.empty())
    failure = config.pgn_path + ": write failed: " + std::strerror(errno);
  if (files.log && std::fclose(files.log) != 0 && failure.empty())
    failure = config.pair_log + ": write failed: " + std::strerror(errno);
  files.pgn = files.log = nullptr;
}

}  // namespace

RunSettings match_settings(const MatchConfig& c) {
  RunSettings settings;
  add_player_settings(settings, "a", c.a);
  add_player_settings(settings, "b", c.b);
  std::string openings;
  for (const std::string& line : c.openings) openings += line + "\n";
  settings.push_back({"limit", limit_setting(c.limit)});
  settings.push_back({"adjudication", adjudication_text(c.adjudication)});
  settings.push_back({"seed", std::to_string(c.seed)});
  settings.push_back({"chess960", c.chess960 ? "on" : "off"});
  settings.push_back({"openings", content_hash(openings) + " (" + std::to_string(c.openings.size()) + " positions)"});
  return settings;
}

std::string pair_log_header(const MatchConfig& config) {
  std::string text = std::string(PAIR_LOG_FORMAT) + "\n";
  for (const RunSetting& s : match_settings(config)) text += s.key + " " + s.value + "\n";
  return text;
}

std::string pair_log_line(const PairOutcome& p) {
  char text[96];
  std::snprintf(text, sizeof text, "%llu %d %d %u %u\n", static_cast<unsigned long long>(p.index), p.first, p.second,
                p.time_losses[0], p.time_losses[1]);
  return text;
}

std::optional<PairOutcome> read_pair_log_line(const std::string& line) {
  const std::vector<std::string_view> words = split_words(line);
  if (words.size() != 5) return std::nullopt;
  PairOutcome p;
  auto index = parse_decimal<uint64_t>(words[0]);
  auto first = parse_decimal<int>(words[1]), second = parse_decimal<int>(words[2]);
  auto lost_a = parse_decimal<uint32_t>(words[3]), lost_b = parse_decimal<uint32_t>(words[4]);
  if (!index || !first || !second || !lost_a || !lost_b || *first > 2 || *second > 2 || *lost_a + *lost_b > 2)
    return std::nullopt;
  p.index = *index;
  p.first = *first;
  p.second = *second;
  p.time_losses[0] = *lost_a;
  p.time_losses[1] = *lost_b;
  return p;
}

bool count_pairs_in_order(std::map<uint64_t, PairOutcome>& waiting, uint64_t& counted,
                          const std::optional<SprtTest>& sprt, MatchProgress& tally) {
  bool verdict = false;
  for (auto it = waiting.find(counted); !verdict && it != waiting.end(); it = waiting.find(counted)) {
    const PairOutcome& p = it->second;
    add_pair(tally.counts, p.first, p.second);
    tally.time_losses[0] += p.time_losses[0];
    tally.time_losses[1] += p.time_losses[1];
    waiting.erase(it);
    ++counted;
    if (sprt) {
      tally.sprt = sprt_state(tally.counts, *sprt);
      verdict = tally.sprt->verdict != SprtVerdict::Continue;
    }
  }
  return verdict;
}

std::vector<std::size_t> opening_order(std::size_t openings, uint64_t seed) {
  std::vector<std::size_t> order(openings);
  std::iota(order.begin(), order.end(), std::size_t{0});
  Random random(item_seed(seed, OPENING_ORDER_STREAM));
  for (std::size_t i = openings; i > 1; --i) std::swap(order[i - 1], order[random.below(i)]);
  return order;
}

MatchResult run_match(const MatchConfig& config, const std::atomic<bool>& stop,
                      const std::function<void(const MatchProgress&)>& progress) {
  MatchResult result;
  if (config.openings.empty()) {
    result.error = "no openings";
    return result;
  }
  std::map<uint64_t, PairOutcome> waiting;  // finished, not yet counted: a lower pair is missing
  MatchFiles files;
  if (!open_match_files(config, files, waiting, result.error)) return result;
  const std::vector<std::size_t> order = opening_order(config.openings.size(), config.seed);
  const uint64_t pairs = (uint64_t{config.games} + 1) / 2;
  const std::string date = pgn_date(std::time(nullptr));
  const auto begin = std::chrono::steady_clock::now();

  std::mutex lock;  // over `tally`, `waiting`, the files and the verdict
  MatchProgress tally;
  tally.pairs_total = pairs;
  std::atomic<bool> halt{false};  // a verdict, a failure or a stop request ends the match
  bool verdict = false;
  uint64_t counted = config.first_pair;  // pairs first_pair .. counted-1 are in the statistics
  std::string failure;

  // Counts the waiting pairs that continue the run of counted ones, checking the test
  // after each, as an uninterrupted match at one worker would.
  const auto count_in_order = [&] {
    if (!verdict) verdict = count_pairs_in_order(waiting, counted, config.sprt, tally);
    if (verdict) halt = true;
  };

  for (auto it = waiting.begin(); it != waiting.end();)
    it = it->first >= config.first_pair && it->first < pairs ? std::next(it) : waiting.erase(it);
  result.pairs_from_log = waiting.size();
  // The pairs to play: every index below `pairs` that the log does not hold, taken in
  // order through `next`.
  std::set<uint64_t> logged;
  for (const auto& entry : waiting) logged.insert(entry.first);
  const uint64_t first = std::min(config.first_pair, pairs);
  tally.pairs_total = pairs - first;
  const uint64_t to_play = pairs - first - logged.size();
  count_in_order();
  std::atomic<uint64_t> next{first};

  auto worker = [&] {
    Player a(config.a), b(config.b);
    const auto halted = [&] { return stop.load(std::memory_order_relaxed) || halt.load(std::memory_order_relaxed); };
    while (!halted()) {
      const uint64_t pair = next.fetch_add(1);
      if (pair >= pairs) return;
      if (logged.count(pair)) continue;
      const std::string& fen = config.openings[order[pair % order.size()]];
      PairOutcome outcome;
      outcome.index = pair;
      GameRecord games[2];
      bool whole = true;
      for (int g = 0; g < 2 && whole; ++g) {
        Board start = parse_fen(fen, *a.engine);
        if (!start.valid()) {
          std::lock_guard guard(lock);
          failure = "opening does not read: " + fen;
          halt = true;
          return;
        }
        const uint64_t seed = item_seed(config.seed, pair * 2 + g);
        const bool a_white = g == 0;
        a.new_game(player_seed(seed, a_white ? White : Black));
        b.new_game(player_seed(seed, a_white ? Black : White));
        games[g] = a_white ? play_game(start, a, b, config.limit, config.adjudication, &halt)
                           : play_game(start, b, a, config.limit, config.adjudication, &halt);
        whole = games[g].reason != EndReason::Interrupted;
        (g == 0 ? outcome.first : outcome.second) = half_points_of_a(games[g], a_white);
        const Side loser = games[g].time_loser;
        if (loser != NoSide) ++outcome.time_losses[(loser == White) == a_white ? 0 : 1];
      }
      if (!whole) return;

      std::lock_guard guard(lock);
      if (verdict || !failure.empty()) return;  // the test ended the match while this pair was played
      // Time and search use cover the pairs played in this run, as they finish; pairs
      // read from the log bring none.
      if (config.limit.kind == LimitKind::Clock)
        for (const GameRecord& game : games) count_move_times(tally.time_use, game);
      for (int g = 0; g < 2; ++g) count_searches(tally.search_use, games[g], g == 0);
      for (int g = 0; g < 2 && files.pgn; ++g) {
        const bool a_white = g == 0;
        PgnGame p;
        p.event = config.event;
        p.date = date;
        p.round = std::to_string(pair * 2 + g + 1);
        p.white = a_white ? config.a.name : config.b.name;
        p.black = a_white ? config.b.name : config.a.name;
        p.start = games[g].start;
        p.chess960 = config.chess960;
        for (const PlayedMove& m : games[g].moves) p.moves.push_back(m.move);
        p.result = games[g].result;
        p.end = games[g].reason;
        p.extra_tags.push_back({"TimeControl", time_control_tag(config.limit)});
        if (std::fputs(write_pgn(p).c_str(), files.pgn) < 0 || std::fflush(files.pgn) != 0) {
          failure = config.pgn_path + ": write failed: " + std::strerror(errno);
          halt = true;
          return;
        }
      }
      // The log line comes after the PGN: a kill between the two leaves the pair to be
      // played again rather than a counted pair without its games.
      if (files.log &&
          (std::fputs(pair_log_line(outcome).c_str(), files.log) < 0 || std::fflush(files.log) != 0)) {
        failure = config.pair_log + ": write failed: " + std::strerror(errno);
        halt = true;
        return;
      }
      waiting[pair] = outcome;
      count_in_order();
      tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      progress(tally);
    }
  };

  // The games poll one flag between moves: `halt`, raised here on a stop request.
  // No worker when the log holds every pair or the verdict already.
  const unsigned workers =
      halt.load() ? 0 : static_cast<unsigned>(std::min<uint64_t>(std::max(1u, config.concurrency), to_play));
  run_workers(workers, SEARCH_STACK_BYTES, worker, [&] {
    if (stop.load(std::memory_order_relaxed)) halt = true;
  });
  close_match_files(config, files, failure);
  if (!failure.empty()) {
    result.error = failure;
    return result;
  }
  tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  result.tally = tally;
  result.interrupted = stop.load();
  result.ok = true;
  return result;
}
