#include "play/match.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <type_traits>

#include "engine/eval/eval.h"
#include "play/pgn.h"
#include "util/hash.h"
#include "util/io.h"
#include "util/number.h"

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

// A's half points in a game: 0, 1 or 2.
int half_points_of_a(const GameRecord& game, bool a_is_white) {
  const int white = static_cast<int>(game.result);  // 0 Black wins, 1 draw, 2 White wins
  return a_is_white ? white : 2 - white;
}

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

uint64_t match_fingerprint(const MatchConfig& c) {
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

// Opens the pair log for appending. Resuming, it first reads the pairs of the log into
// `pairs`, cutting a torn last line (a write cut short by a kill); otherwise an existing
// log with pairs in it is refused, since a new match would mix with its lines.
std::FILE* open_pair_log(const MatchConfig& config, std::map<uint64_t, PairOutcome>& pairs, std::string& error) {
  const std::string& path = config.pair_log;
  const std::string header = pair_log_header(config);
  std::error_code failed;
  const bool exists = std::filesystem::exists(path, failed);
  std::size_t kept = 0;
  if (exists && config.resume) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      error = path + ": can't read";
      return nullptr;
    }
    kept = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    if (kept < text.size()) std::filesystem::resize_file(path, kept, failed);
    if (failed) {
      error = path + ": " + failed.message();
      return nullptr;
    }
    std::size_t from = 0, number = 0;
    while (from < kept) {
      const std::size_t end = text.find('\n', from);
      const std::string line = text.substr(from, end - from);
      from = end + 1;
      if (++number == 1) {
        if (line != header) {
          error = path + ": the pair log of another match (the players, limit, adjudication, seed or openings differ)";
          return nullptr;
        }
        continue;
      }
      const std::optional<PairOutcome> p = read_pair_log_line(line);
      if (!p) {
        error = path + ": line " + std::to_string(number) + " does not read as a pair";
        return nullptr;
      }
      pairs.emplace(p->index, *p);
    }
  } else if (exists && std::filesystem::file_size(path, failed) > 0) {
    error = path + ": exists (resume the match to continue it)";
    return nullptr;
  }
  std::FILE* log = std::fopen(path.c_str(), kept > 0 ? "a" : "w");
  if (log == nullptr) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (kept == 0 && (std::fputs((header + "\n").c_str(), log) < 0 || std::fflush(log) != 0)) {
    std::fclose(log);
    error = path + ": write failed";
    return nullptr;
  }
  return log;
}

}  // namespace

std::string pair_log_header(const MatchConfig& config) {
  char text[64];
  std::snprintf(text, sizeof text, "orvane pair log 1 %016llx", static_cast<unsigned long long>(match_fingerprint(config)));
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
  std::FILE* log = nullptr;
  if (!config.pair_log.empty() && (log = open_pair_log(config, waiting, result.error)) == nullptr) return result;
  std::FILE* pgn = nullptr;
  if (!config.pgn_path.empty() && (pgn = std::fopen(config.pgn_path.c_str(), "a")) == nullptr) {
    result.error = config.pgn_path + ": " + std::strerror(errno);
    if (log) std::fclose(log);
    return result;
  }
  const std::vector<std::size_t> order = opening_order(config.openings.size(), config.seed);
  const uint64_t pairs = (config.games + 1) / 2;
  const std::string date = pgn_date(std::time(nullptr));
  const auto begin = std::chrono::steady_clock::now();

  std::mutex lock;  // over `tally`, `waiting`, the files and the verdict
  MatchProgress tally;
  tally.pairs_total = pairs;
  std::atomic<bool> halt{false};  // a verdict, a failure or a stop request ends the match
  bool verdict = false;
  uint64_t counted = 0;  // pairs 0 .. counted-1 are in the statistics
  std::string failure;

  // Counts the waiting pairs that continue the run of counted ones, checking the test
  // after each, as an uninterrupted match at one worker would.
  const auto count_in_order = [&] {
    for (auto it = waiting.find(counted); !verdict && it != waiting.end(); it = waiting.find(counted)) {
      const PairOutcome& p = it->second;
      add_pair(tally.counts, p.first, p.second);
      tally.time_losses[0] += p.time_losses[0];
      tally.time_losses[1] += p.time_losses[1];
      waiting.erase(it);
      ++counted;
      if (config.sprt) {
        tally.sprt = sprt_state(tally.counts, *config.sprt);
        verdict = tally.sprt->verdict != SprtVerdict::Continue;
      }
    }
    if (verdict) halt = true;
  };

  std::vector<uint64_t> todo;
  for (auto it = waiting.begin(); it != waiting.end();)
    it = it->first < pairs ? std::next(it) : waiting.erase(it);
  result.pairs_from_log = waiting.size();
  for (uint64_t i = 0; i < pairs; ++i)
    if (!waiting.count(i)) todo.push_back(i);
  count_in_order();
  std::atomic<std::size_t> next{0};

  auto worker = [&] {
    Player a(config.a), b(config.b);
    const auto halted = [&] { return stop.load(std::memory_order_relaxed) || halt.load(std::memory_order_relaxed); };
    while (!halted()) {
      const std::size_t k = next.fetch_add(1);
      if (k >= todo.size()) return;
      const uint64_t pair = todo[k];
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
      // Time use covers the pairs played in this run, as they finish; pairs read from the
      // log bring none.
      if (config.limit.kind == LimitKind::Clock)
        for (const GameRecord& game : games) count_move_times(tally.time_use, game);
      for (int g = 0; g < 2 && pgn; ++g) {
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
        std::fputs(write_pgn(p).c_str(), pgn);
        std::fflush(pgn);
      }
      // The log line comes after the PGN: a kill between the two leaves the pair to be
      // played again rather than a counted pair without its games.
      if (log && (std::fputs(pair_log_line(outcome).c_str(), log) < 0 || std::fflush(log) != 0)) {
        failure = config.pair_log + ": write failed";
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
  const unsigned workers = halt.load() ? 0 : static_cast<unsigned>(std::min<std::size_t>(std::max(1u, config.concurrency), todo.size()));
  std::atomic<unsigned> running{workers};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i)
    threads.emplace_back([&] {
      worker();
      --running;
    });
  while (running.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (stop.load(std::memory_order_relaxed)) halt = true;
  }
  for (std::thread& t : threads) t.join();
  if (pgn) std::fclose(pgn);
  if (log && std::fclose(log) != 0 && failure.empty()) failure = config.pair_log + ": write failed";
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
