// datagen: self-play games at a fixed node budget written as training records.
// datagen --stats: counts and histograms of a data file.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "engine/eval/eval.h"
#include "flags.h"
#include "play/datagen.h"
#include "play/openings.h"

namespace {

constexpr const char* USAGE =
    "datagen --out FILE --games N [--nodes N] [--threads T] [--seed S] [--weights FILE] "
    "[--openings FILE | --random-plies N] [--chess960-share F] [--resume]  |  datagen --stats FILE";

std::atomic<bool> interrupted{false};

void on_signal(int) { interrupted.store(true); }

int stats(const std::string& path) {
  std::string error;
  auto records = read_data_file(path, error);
  if (!records) {
    std::fprintf(stderr, "datagen: %s\n", error.c_str());
    return 1;
  }
  std::fputs(data_statistics(*records).c_str(), stdout);
  return 0;
}

}  // namespace

int cmd_datagen(Args args) {
  auto flags = read_flags(args,
                          {"--out", "--games", "--nodes", "--threads", "--seed", "--weights", "--openings",
                           "--random-plies", "--chess960-share", "--stats"},
                          {"--resume"});
  if (!flags) return usage_error(USAGE);
  if (auto path = flags->text("--stats")) return args.size() == 2 ? stats(*path) : usage_error(USAGE);

  bool bad = false;
  DatagenConfig config;
  auto out = flags->text("--out");
  auto games = flags->number<uint32_t>("--games", bad);
  config.nodes = flags->number<uint64_t>("--nodes", bad).value_or(config.nodes);
  config.threads = flags->number<unsigned>("--threads", bad).value_or(1);
  config.seed = flags->number<uint64_t>("--seed", bad).value_or(1);
  auto plies = flags->number<int>("--random-plies", bad);
  config.chess960_share = flags->real("--chess960-share", bad).value_or(0.0);
  config.resume = flags->has("--resume");
  auto openings_path = flags->text("--openings");
  if (bad || !out || !games || *games == 0 || *games >= (1u << 24) || config.nodes == 0 || config.threads == 0 ||
      config.threads > 256 || config.chess960_share < 0.0 || config.chess960_share > 1.0 || (plies && *plies > 200))
    return usage_error(USAGE);
  config.out = *out;
  config.games = *games;
  if (openings_path) {
    std::string error;
    auto lines = read_openings(*openings_path, error);
    if (!lines) {
      std::fprintf(stderr, "datagen: %s\n", error.c_str());
      return 1;
    }
    config.openings = std::move(*lines);
  }
  // Openings from a file are varied already; a few random plies still part the games
  // that start from the same line.
  config.random_plies = plies.value_or(openings_path ? 2 : 8);
  std::unique_ptr<const Weights> weights(load_weights_from(flags->text("--weights").value_or("eval")));
  config.weights = weights.get();

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  const bool terminal = isatty(STDERR_FILENO);
  double last_line = -1e9;
  auto show = [&](const DatagenProgress& p) {
    // On a terminal the line is redrawn; into a log, one line every 30 seconds.
    if (!terminal && p.seconds - last_line < 30.0 && p.games_done < p.games_total) return;
    last_line = p.seconds;
    const double rate = p.seconds > 0 ? static_cast<double>(p.positions) / p.seconds : 0.0;
    const double left = p.games_done > 0 ? p.seconds * (p.games_total - p.games_done) / p.games_done : 0.0;
    std::fprintf(stderr, "%sgames %u/%u  positions %llu  %.0f pos/s  %.0f s left%s", terminal ? "\r" : "",
                 p.games_done, p.games_total, static_cast<unsigned long long>(p.positions), rate, left,
                 terminal ? "   " : "\n");
  };
  DatagenResult r = run_datagen(config, interrupted, show);
  if (terminal) std::fputc('\n', stderr);
  if (!r.ok) {
    std::fprintf(stderr, "datagen: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("datagen: %u games, %llu positions written to %s%s%s\n", r.games_played,
              static_cast<unsigned long long>(r.positions), config.out.c_str(),
              r.games_skipped ? " (resumed)" : "", r.interrupted ? "; interrupted: --resume continues" : "");
  return 0;
}
