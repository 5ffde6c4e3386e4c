// match: two engine configurations play paired openings in-process; W/D/L, Elo with a
// pentanomial error bar, an optional SPRT and the PGN of every game.

#include <cstdio>
#include <map>
#include <memory>

#include "commands.h"
#include "engine/eval/eval.h"
#include "flags.h"
#include "match_text.h"
#include "player_options.h"
#include "play/match.h"
#include "play/openings.h"
#include "progress.h"

const char MATCH_USAGE[] =
    "match --a WEIGHTS[,option=value...] --b WEIGHTS[,...] (--tc BASE+INC | --nodes N | --depth N) --games N "
    "--concurrency T --openings FILE [--sprt elo0=E0,elo1=E1,alpha=A,beta=B] [--pgn FILE] [--seed S] "
    "[--no-adjudication] [--chess960] [--pair-log FILE] [--resume]";

namespace {

constexpr const char* USAGE = MATCH_USAGE;

// WEIGHTS[,name=NAME][,Hash=MiB][,Threads=N][,Move Overhead=MS][,Draw Score=CP]; the
// weights files are loaded once each and kept for the run.
bool read_player(const std::string& text, const char* default_name, PlayerConfig& player,
                 std::map<std::string, std::unique_ptr<const Weights>>& loaded) {
  std::vector<std::string> parts = split_text(text, ',');
  const std::string path = parts[0];
  if (path.empty()) return false;
  player.name = default_name;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::size_t eq = parts[i].find('=');
    if (eq == std::string::npos) return false;
    std::string key = parts[i].substr(0, eq), value = parts[i].substr(eq + 1);
    if (key == "name") {
      player.name = value;
    } else if (!set_player_option(player, key, value)) {
      return false;
    }
  }
  auto& slot = loaded[path];
  if (!slot) slot.reset(load_weights_from(path));
  player.weights = slot.get();
  return true;
}

// How late the searches stopped against their hard budget, to choose a Move Overhead by.
void print_time_use(const TimeUse& use) {
  std::printf("time use: %llu moves, %llu stopped by their hard budget; past it: 99%% %.2f ms, 99.9%% %.2f ms, "
              "latest",
              static_cast<unsigned long long>(use.moves), static_cast<unsigned long long>(use.at_budget),
              1e3 * past_budget_quantile(use, 0.99), 1e3 * past_budget_quantile(use, 0.999));
  if (use.latest.empty()) std::printf(" none");
  for (double past : use.latest) std::printf(" %.2f", 1e3 * past);
  std::printf(" ms; least left on a clock %.1f ms\n", 1e3 * use.least_left);
}

}  // namespace

int cmd_match(Args args) {
  auto flags = read_flags(args, {.with_value = {"--a", "--b", "--tc", "--nodes", "--depth", "--games", "--concurrency",
                                               "--openings", "--sprt", "--pgn", "--seed", "--pair-log"},
                                .plain = {"--no-adjudication", "--chess960", "--resume"}});
  if (!flags) return usage_error(USAGE);
  bool bad = false;
  MatchConfig config;
  std::map<std::string, std::unique_ptr<const Weights>> loaded;
  auto a = flags->text("--a"), b = flags->text("--b"), openings = flags->text("--openings");
  auto games = flags->number<uint32_t>("--games", bad);
  auto nodes = flags->number<uint64_t>("--nodes", bad);
  auto depth = flags->number<uint8_t>("--depth", bad);
  auto tc = flags->text("--tc");
  config.concurrency = flags->number<unsigned>("--concurrency", bad).value_or(1);
  config.seed = flags->number<uint64_t>("--seed", bad).value_or(1);
  const int limits_given = (tc ? 1 : 0) + (nodes ? 1 : 0) + (depth ? 1 : 0);
  if (bad || !a || !b || !openings || !games || *games == 0 || limits_given != 1 || config.concurrency == 0 ||
      config.concurrency > 256)
    return usage_error(USAGE);
  if (!read_player(*a, "A", config.a, loaded) || !read_player(*b, "B", config.b, loaded)) return usage_error(USAGE);
  if (tc && !read_time_control(*tc, config.limit)) return usage_error(USAGE);
  if (nodes) {
    if (*nodes == 0) return usage_error(USAGE);
    config.limit.kind = LimitKind::Nodes;
    config.limit.nodes = *nodes;
  }
  if (depth) {
    if (*depth == 0 || *depth > 99) return usage_error(USAGE);
    config.limit.kind = LimitKind::Depth;
    config.limit.depth = *depth;
  }
  if (auto sprt = flags->text("--sprt")) {
    SprtTest test;
    if (!read_sprt(*sprt, test)) return usage_error(USAGE);
    config.sprt = test;
  }
  config.games = *games;
  config.pgn_path = flags->text("--pgn").value_or("");
  // The pair log lies beside the PGN unless named; a resume needs one.
  config.pair_log = flags->text("--pair-log").value_or(config.pgn_path.empty() ? "" : config.pgn_path + ".pairs");
  config.resume = flags->has("--resume");
  if (config.resume && config.pair_log.empty()) return usage_error(USAGE);
  config.chess960 = flags->has("--chess960");
  const bool adjudicate = !flags->has("--no-adjudication");
  config.adjudication.wins = adjudicate;
  config.adjudication.draws = adjudicate;
  std::string error;
  auto lines = read_openings(*openings, error);
  if (!lines) {
    std::fprintf(stderr, "match: %s\n", error.c_str());
    return 1;
  }
  config.openings = std::move(*lines);

  const std::atomic<bool>& stop = stop_on_signals();
  ProgressLine line;
  MatchResult r = run_match(config, stop, [&](const MatchProgress& p) { line.show(match_progress_text(p)); });
  line.end();
  if (!r.ok) {
    std::fprintf(stderr, "match: %s\n", r.error.c_str());
    return 1;
  }
  const MatchProgress& p = r.tally;
  const MatchSummary s = summarize(p.counts);
  std::printf("%s vs %s: %llu games%s\n", config.a.name.c_str(), config.b.name.c_str(),
              static_cast<unsigned long long>(s.games), !r.interrupted ? "" : config.pair_log.empty() ? " (interrupted)" : " (interrupted: --resume continues)");
  if (r.pairs_from_log > 0)
    std::printf("resumed: %llu pairs from %s\n", static_cast<unsigned long long>(r.pairs_from_log),
                config.pair_log.c_str());
  std::printf("W %llu  D %llu  L %llu  score %.4f  draw ratio %.3f\n", static_cast<unsigned long long>(p.counts.wins),
              static_cast<unsigned long long>(p.counts.draws), static_cast<unsigned long long>(p.counts.losses), s.score,
              s.draw_ratio);
  std::printf("Elo %+.1f +- %.1f (95%%, pentanomial)  nElo %+.1f +- %.1f  LOS %.1f%%\n", s.elo, s.elo_error,
              s.normalized_elo, s.normalized_elo_error, 100.0 * s.los);
  std::printf("pairs %llu %llu %llu %llu %llu\n",
              static_cast<unsigned long long>(p.counts.pairs[0]), static_cast<unsigned long long>(p.counts.pairs[1]),
              static_cast<unsigned long long>(p.counts.pairs[2]), static_cast<unsigned long long>(p.counts.pairs[3]),
              static_cast<unsigned long long>(p.counts.pairs[4]));
  std::printf("time losses: %s %llu, %s %llu\n", config.a.name.c_str(), static_cast<unsigned long long>(p.time_losses[0]),
              config.b.name.c_str(), static_cast<unsigned long long>(p.time_losses[1]));
  if (config.limit.kind == LimitKind::Clock) print_time_use(p.time_use);
  if (p.sprt)
    std::printf("SPRT elo0 %g elo1 %g: LLR %.2f (%.2f, %.2f) %s\n", config.sprt->elo0, config.sprt->elo1, p.sprt->llr,
                p.sprt->lower, p.sprt->upper, sprt_verdict_text(p.sprt->verdict));
  return 0;
}
