#include "play/match.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numeric>
#include <thread>

#include "play/pgn.h"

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

// A's half points in a game: 0, 1 or 2.
int half_points_of_a(const GameRecord& game, bool a_is_white) {
  const int white = static_cast<int>(game.result);  // 0 Black wins, 1 draw, 2 White wins
  return a_is_white ? white : 2 - white;
}

// Every move of a game at a clock, and the move of a time forfeit that came too late.
void count_move_times(TimeUse& use, const GameRecord& game) {
  for (const PlayedMove& m : game.moves) add_move_time(use, m.seconds, m.budget, m.clock);
  if (game.late_move) add_move_time(use, game.late_move->seconds, game.late_move->budget, game.late_move->clock);
}

}  // namespace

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
  std::FILE* pgn = nullptr;
  if (!config.pgn_path.empty() && (pgn = std::fopen(config.pgn_path.c_str(), "a")) == nullptr) {
    result.error = config.pgn_path + ": " + std::strerror(errno);
    return result;
  }
  const std::vector<std::size_t> order = opening_order(config.openings.size(), config.seed);
  const uint64_t pairs = (config.games + 1) / 2;
  const std::string date = pgn_date(std::time(nullptr));
  const auto begin = std::chrono::steady_clock::now();

  std::mutex lock;  // over `tally`, the PGN file and the verdict
  MatchProgress tally;
  tally.pairs_total = pairs;
  std::atomic<bool> halt{false};  // a verdict, a failure or a stop request ends the match
  std::atomic<uint64_t> next{0};
  std::string failure;

  auto worker = [&] {
    Player a(config.a), b(config.b);
    const auto halted = [&] { return stop.load(std::memory_order_relaxed) || halt.load(std::memory_order_relaxed); };
    while (!halted()) {
      const uint64_t pair = next.fetch_add(1);
      if (pair >= pairs) return;
      const std::string& fen = config.openings[order[pair % order.size()]];
      int points[2];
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
        points[g] = half_points_of_a(games[g], a_white);
      }
      if (!whole) return;

      std::lock_guard guard(lock);
      if (halt.load()) return;  // the match ended while this pair was played
      add_pair(tally.counts, points[0], points[1]);
      if (config.limit.kind == LimitKind::Clock)
        for (const GameRecord& game : games) count_move_times(tally.time_use, game);
      for (int g = 0; g < 2; ++g) {
        const bool a_white = g == 0;
        const Side loser = games[g].time_loser;
        if (loser != NoSide) ++tally.time_losses[(loser == White) == a_white ? 0 : 1];
        if (pgn) {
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
      }
      tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      if (config.sprt) {
        tally.sprt = sprt_state(tally.counts, *config.sprt);
        if (tally.sprt->verdict != SprtVerdict::Continue) halt = true;
      }
      progress(tally);
    }
  };

  // The games poll one flag between moves: `halt`, raised here on a stop request.
  std::atomic<unsigned> running{std::max(1u, config.concurrency)};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < running.load(); ++i)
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
