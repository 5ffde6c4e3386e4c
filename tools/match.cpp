// match: two engine configurations play paired openings in-process; W/D/L, Elo with a
// pentanomial error bar, an optional SPRT and the PGN of every game.

#include <cstdio>
#include <map>
#include <memory>

#include "command_line.h"
#include "commands.h"
#include "engine/eval/eval.h"
#include "engine/search.h"
#include "match_text.h"
#include "outputs.h"
#include "player_options.h"
#include "play/match.h"
#include "play/openings.h"
#include "progress.h"

namespace {

constexpr const char* USAGE =
    "match --a WEIGHTS[,option=value...] --b WEIGHTS[,...] (--tc BASE+INC | --nodes N | --depth N) --games N "
    "--openings FILE [--concurrency T] [--sprt elo0=E0,elo1=E1,alpha=A,beta=B[,model=normalized]] [--pgn FILE] [--seed S] "
    "[--no-adjudication] [--chess960] [--pair-log FILE] [--resume]";

// A player as --a and --b give it: WEIGHTS[,name=NAME][,Hash=MiB][,Threads=N]
// [,Move Overhead=MS][,Draw Score=CP].
struct PlayerFlag {
  // Its weights pointer stays unfilled while the flags are read; cmd_match sets it once the file
  // is loaded.
  PlayerConfig config;
  // The path as typed, which also serves as the key under which cmd_match shares loaded weights.
  std::string weights;
};

// Registers the flag with a callback that runs during parsing and writes through the reference, so
// the PlayerFlag must outlive the read of the command line. For "w.bin,name=X,Hash=64" it stores
// the path "w.bin", sets the name to X and passes Hash and "64" to set_player_option.
CLI::Option* player_flag(CLI::App& app, const std::string& flag, const char* default_name, PlayerFlag& player) {
  // Set at registration, so a name= option read later replaces it.
  player.config.name = default_name;
  CLI::Option* option = app.add_option(
      flag,
      [&player, flag](const CLI::results_t& results) {
        const std::string text = command_line_detail::checked_value(flag, results);
        std::vector<std::string> parts = split_text(text, ',');
        // split_text returns at least one part even for empty text, so parts[0] exists; a leading
        // comma leaves it empty and is refused here.
        if (parts[0].empty()) refuse_value(flag, text, "WEIGHTS[,option=value...]: it names no weights file");
        player.weights = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) {
          const std::size_t eq = parts[i].find('=');
          // Without an '=' this takes the whole part as the key, which does no harm because the
          // next test refuses the part before the key is used.
          const std::string key = parts[i].substr(0, eq);
          if (eq == std::string::npos)
            refuse_value(flag, text, "WEIGHTS[,option=value...]: '" + parts[i] + "' has no value");
          if (key == "name") {
            // Only the first '=' separates key from value, so a name may contain '=' but not a
            // comma, which has already split the text.
            player.config.name = parts[i].substr(eq + 1);
          } else if (!set_player_option(player.config, key, parts[i].substr(eq + 1))) {
            refuse_value(flag, text,
                         "a player: '" + parts[i] +
                             "' is not one of name, Hash, Threads, Move Overhead and Draw Score with a value in its "
                             "range");
          }
        }
        // Tells CLI11 that the value was accepted; bad values have gone through refuse_value
        // above.
        return true;
      },
      "the first player: its weights file, then the engine options it plays with (A, White first)");
  option->type_name("WEIGHTS[,option=value...]");
  return option;
}

// How late the searches stopped against their hard budget, to choose a Move Overhead by.
void print_time_use(const TimeUse& use) {
  // The times are held in seconds and multiplied by 1e3 for print: 0.0042 shows as 4.20 ms.
  std::printf("time use: %llu moves, %llu stopped by their hard budget; past it: 99%% %.2f ms, 99.9%% %.2f ms, "
              "latest",
              static_cast<unsigned long long>(use.moves), static_cast<unsigned long long>(use.at_budget),
              1e3 * past_budget_quantile(use, 0.99), 1e3 * past_budget_quantile(use, 0.999));
  if (use.latest.empty()) std::printf(" none");
  for (double past : use.latest) std::printf(" %.2f", 1e3 * past);
  std::printf(" ms; least left on a clock %.1f ms\n", 1e3 * use.least_left);
}

// How deep and how fast each player searched, over the moves it searched in this run.
void print_search_use(const std::string& name, const SearchUse& use) {
  std::printf("search: %s %llu moves, nodes a move %.0f (sd %.0f), depth %.2f (sd %.2f), %.0f nodes/s\n", name.c_str(),
              static_cast<unsigned long long>(use.moves), mean_of(use.nodes, use.moves),
              spread_of(use.nodes, use.nodes_squared, use.moves), mean_of(use.depth, use.moves),
              spread_of(use.depth, use.depth_squared, use.moves), nodes_per_second(use));
}

}  // namespace

int cmd_match(Args args) {
  CommandLine line("match", USAGE);
  CLI::App& app = line.app;
  MatchConfig config;
  PlayerFlag a, b;
  std::string openings_path;
  MoveLimit clock, nodes, depth;
  int depth_plies = 1;
  std::optional<SprtTest> sprt;
  bool no_adjudication = false;
  player_flag(app, "--a", "A", a)->required();
  player_flag(app, "--b", "B", b)->required()->description("the second player, as --a");
  time_control_flag(app, "--tc", clock, "a clock for each side: BASE seconds, INC added after every move");
  nodes_flag(app, "--nodes", nodes.nodes, "a node budget for every move", "");
  whole_flag<int>(app, "--depth", depth_plies, 1, DEPTH_LIMIT, "a fixed depth for every move", "");
  games_flag(app, "--games", config.games, 1, "games to play, in pairs: rounded up to whole pairs", "")->required();
  openings_flag(app, "--openings", openings_path, "the opening set; each opening is played twice, colours swapped")
      ->required();
  whole_flag<unsigned>(app, "--concurrency", config.concurrency, 1, MAX_THREADS, "games at once");
  sprt_flag(app, "--sprt", sprt,
            "stop once the sequential test accepts a hypothesis; bounds in logistic Elo, or in normalised Elo "
            "with model=normalized");
  text_flag(app, "--pgn", config.pgn_path, "FILE", "append every game to this PGN file");
  seed_flag(app, config.seed, "seed of the openings' order and the searches");
  switch_flag(app, "--no-adjudication", no_adjudication, "play every game out");
  switch_flag(app, "--chess960", config.chess960, "the openings are Chess960 positions");
  text_flag(app, "--pair-log", config.pair_log, "FILE",
            "the log of the finished pairs (default PGN.pairs beside --pgn)");
  switch_flag(app, "--resume", config.resume, "continue the match of the pair log");
  if (auto status = line.read(args)) return *status;
  switch (line.given_count({"--tc", "--nodes", "--depth"})) {
    case 0: return line.refuse("one of --tc, --nodes and --depth is required");
    case 1: break;
    default: return line.refuse("--tc, --nodes and --depth exclude each other");
  }
  if (line.given("--tc")) config.limit = clock;
  if (line.given("--nodes")) config.limit = {.kind = LimitKind::Nodes, .nodes = nodes.nodes};
  if (line.given("--depth")) config.limit = {.kind = LimitKind::Depth, .depth = static_cast<uint8_t>(depth_plies)};
  config.sprt = sprt;
  // The pair log lies beside the PGN unless named; a resume needs one.
  if (!line.given("--pair-log") && !config.pgn_path.empty()) config.pair_log = config.pgn_path + ".pairs";
  if (config.resume && config.pair_log.empty())
    return line.refuse("--resume needs a pair log: give --pgn or --pair-log");
  if (!outputs_ready("match", {config.pgn_path, config.pair_log})) return 1;
  config.adjudication.wins = !no_adjudication;
  config.adjudication.draws = !no_adjudication;
  std::map<std::string, std::unique_ptr<const Weights>> loaded;  // each file once
  for (PlayerFlag* player : {&a, &b}) {
    auto& slot = loaded[player->weights];
    if (!slot) slot.reset(load_weights_from(player->weights));
    player->config.weights = slot.get();
  }
  config.a = a.config;
  config.b = b.config;
  std::string error;
  auto lines = read_openings(openings_path, error);
  if (!lines) {
    std::fprintf(stderr, "match: %s\n", error.c_str());
    return 1;
  }
  config.openings = std::move(*lines);

  const std::atomic<bool>& stop = stop_on_signals();
  ProgressLine progress;
  MatchResult r = run_match(config, stop, [&](const MatchProgress& p) { progress.show(match_progress_text(p)); });
  progress.end();
  if (!r.ok) {
    std::fprintf(stderr, "match: %s\n", r.error.c_str());
    return 1;
  }
  const MatchProgress& p = r.tally;
  const MatchSummary s = summarize(p.counts);
  std::printf("%s vs %s: %llu games%s\n", config.a.name.c_str(), config.b.name.c_str(),
              static_cast<unsigned long long>(s.games), r.interrupted ? " (stopped)" : "");
  if (r.pairs_from_log > 0)
    std::printf("resumed: %llu pairs from %s\n", static_cast<unsigned long long>(r.pairs_from_log),
                config.pair_log.c_str());
  std::printf("W %llu  D %llu  L %llu  score %.4f  draw ratio %.3f\n", static_cast<unsigned long long>(p.counts.wins),
              static_cast<unsigned long long>(p.counts.draws), static_cast<unsigned long long>(p.counts.losses), s.score,
              s.draw_ratio);
  std::printf("%s  LOS %.1f%%\n", elo_text(s, false).c_str(), 100.0 * s.los);
  std::printf("pairs %llu %llu %llu %llu %llu\n",
              static_cast<unsigned long long>(p.counts.pairs[0]), static_cast<unsigned long long>(p.counts.pairs[1]),
              static_cast<unsigned long long>(p.counts.pairs[2]), static_cast<unsigned long long>(p.counts.pairs[3]),
              static_cast<unsigned long long>(p.counts.pairs[4]));
  std::printf("time losses: %s %llu, %s %llu\n", config.a.name.c_str(), static_cast<unsigned long long>(p.time_losses[0]),
              config.b.name.c_str(), static_cast<unsigned long long>(p.time_losses[1]));
  if (config.limit.kind == LimitKind::Clock) print_time_use(p.time_use);
  print_search_use(config.a.name, p.search_use[0]);
  print_search_use(config.b.name, p.search_use[1]);
  if (p.sprt)
    std::printf("SPRT elo0 %g elo1 %g: LLR %.2f (%.2f, %.2f) %s\n", config.sprt->elo0, config.sprt->elo1, p.sprt->llr,
                p.sprt->lower, p.sprt->upper, sprt_verdict_text(p.sprt->verdict));
  if (r.interrupted) {
    std::fflush(stdout);
    if (config.pair_log.empty())
      std::fprintf(stderr, "match: stopped by %s; with no pair log (--pgn or --pair-log) it cannot be resumed\n",
                   stop_signal_name());
    else
      std::fprintf(stderr, "match: stopped by %s; the same command%s continues from %s\n", stop_signal_name(),
                   config.resume ? "" : " with --resume", config.pair_log.c_str());
    return stopped_status();
  }
  return 0;
}
