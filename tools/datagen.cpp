// datagen: self-play games at a fixed node budget written as training records.
// datagen --stats: counts and histograms of a data file.

#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "engine/eval/eval.h"
#include "flags.h"
#include "play/datagen.h"
#include "play/openings.h"
#include "progress.h"

const char DATAGEN_USAGE[] =
    "datagen --out FILE --games N [--nodes N] [--threads T] [--seed S] [--weights FILE] "
    "[--openings FILE | --random-plies N] [--chess960-share F] [--resume]  |  datagen --stats FILE";

namespace {

constexpr const char* USAGE = DATAGEN_USAGE;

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
  auto flags = read_flags(args, {.with_value = {"--out", "--games", "--nodes", "--threads", "--seed", "--weights",
                                               "--openings", "--random-plies", "--chess960-share", "--stats"},
                                .plain = {"--resume"}});
  if (!flags) return usage_error(USAGE);
  if (auto path = flags->text("--stats")) return args.size() == 2 ? stats(*path) : usage_error(USAGE);

  bool bad = false;
  DatagenConfig config;
  auto out = flags->text("--out");
  auto games = flags->number<uint32_t>("--games", bad, 1, (1u << 24) - 1);
  config.nodes = flags->number<uint64_t>("--nodes", bad, 1).value_or(config.nodes);
  config.threads = flags->number<unsigned>("--threads", bad, 1, 256).value_or(1);
  config.seed = flags->number<uint64_t>("--seed", bad).value_or(1);
  auto plies = flags->number<int>("--random-plies", bad, 0, 200);
  config.chess960_share = flags->real("--chess960-share", bad, 0.0, 1.0).value_or(0.0);
  config.resume = flags->has("--resume");
  auto openings_path = flags->text("--openings");
  if (bad || !out || !games) return usage_error(USAGE);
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

  const std::atomic<bool>& stop = stop_on_signals();
  ProgressLine line;
  auto show = [&](const DatagenProgress& p) {
    const double rate = p.seconds > 0 ? static_cast<double>(p.positions) / p.seconds : 0.0;
    const double left = p.games_done > 0 ? p.seconds * (p.games_total - p.games_done) / p.games_done : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "games %u/%u  positions %llu  %.0f pos/s  %.0f s left", p.games_done,
                  p.games_total, static_cast<unsigned long long>(p.positions), rate, left);
    line.show(text, p.games_done == p.games_total);
  };
  DatagenResult r = run_datagen(config, stop, show);
  line.end();
  if (!r.ok) {
    std::fprintf(stderr, "datagen: %s\n", r.error.c_str());
    if (r.games_played > 0)
      std::fprintf(stderr, "datagen: %u games written before it; the file ends with whole games\n", r.games_played);
    return 1;
  }
  std::printf("datagen: %u games, %llu positions written to %s%s%s\n", r.games_played,
              static_cast<unsigned long long>(r.positions), config.out.c_str(),
              r.games_skipped ? " (resumed)" : "", r.interrupted ? "; interrupted: --resume continues" : "");
  return 0;
}
