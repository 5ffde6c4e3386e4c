// datagen: self-play games at a fixed node budget written as training records.
// datagen --stats: counts and histograms of a data file.

#include <cstdio>
#include <memory>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "data_run_end.h"
#include "engine/eval/eval.h"
#include "play/datagen.h"
#include "outputs.h"
#include "play/openings.h"
#include "play/run_file.h"
#include "progress.h"
#include "teacher_flags.h"
#include "weights_path.h"

namespace {

// Written by hand, unlike the list of flags in the help: a flag added to `cmd_datagen` has to be
// added here as well.
constexpr const char* USAGE =
    "datagen --out FILE --games N [--nodes N] [--threads T] [--seed S] [--weights FILE] [--openings FILE] "
    "[--random-plies N] [--chess960-share F] [--teacher 'PROGRAM [ARGS]' [--teacher-option NAME=VALUE...] "
    "[--teacher-timeout SECONDS]] [--resume]  |  datagen --stats FILE";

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

// Everything that can be refused is checked before the first game: the words, the combinations of
// flags, the output paths, the openings and the weights. Bad arguments return 2, and a file that
// cannot be used returns 1.
int cmd_datagen(Args args) {
  CommandLine line("datagen", USAGE);
  CLI::App& app = line.app;
  DatagenConfig config;
  std::string weights_path = "eval", openings_path, stats_path;
  // Not marked as required for CLI11, because "datagen --stats FILE" must parse without it; the
  // check comes after `read`.
  text_flag(app, "--out", config.out, "FILE", "the data file, needed; FILE.run beside it records the run");
  // The empty last argument keeps a default out of the help, as this flag has none.
  games_flag(app, "--games", config.games, 1, "games to play, needed", "");
  nodes_flag(app, "--nodes", config.nodes, "node budget of every move");
  threads_flag(app, config.threads, "games at once");
  seed_flag(app, config.seed, "seed of the starts and the searches");
  weights_flag(app, weights_path, "the weights of both sides");
  openings_flag(app, "--openings", openings_path, "start the games from the lines of this opening set");
  random_plies_flag(app, config.random_plies);
  chess960_share_flag(app, config.chess960_share);
  TeacherFlags teacher;
  add_teacher_flags(app, teacher, "an outside UCI engine that plays both sides instead of the weights");
  switch_flag(app, "--resume", config.resume, "continue the run that FILE.run records");
  text_flag(app, "--stats", stats_path, "FILE", "only print the counts and histograms of a data file");
  if (auto status = line.read(args)) return *status;
  // Comes before the checks for --out and --games, which this form does not take. A size of 1
  // means --stats alone, so "--stats FILE --games 5" is refused.
  if (line.given("--stats"))
    return line.given_flags().size() == 1 ? stats(stats_path) : line.refuse("--stats takes no other flag");
  if (!line.given("--out")) return line.refuse("--out is required");
  if (!line.given("--games")) return line.refuse("--games is required");
  if (line.given("--teacher")) {
    std::string error;
    config.teacher = teacher_spec(teacher, error);
    if (!config.teacher) return line.refuse(error);
  } else if (line.given_count({"--teacher-option", "--teacher-timeout"}) > 0) {
    return line.refuse("--teacher-option and --teacher-timeout need --teacher");
  }
  // The data file and its run file are both checked before the openings and weights are loaded.
  if (!outputs_ready("datagen", {config.out, run_file_path(config.out)})) return 1;
  if (!openings_path.empty()) {
    std::string error;
    auto lines = read_openings(openings_path, error);
    if (!lines) {
      std::fprintf(stderr, "datagen: %s\n", error.c_str());
      return 1;
    }
    config.openings = std::move(*lines);
  }
  // Asks whether the flag was given instead of looking at the value, so an explicit 0 stands.
  if (!line.given("--random-plies")) config.random_plies = random_plies_default(!openings_path.empty());
  // A typed "--weights eval" is taken as that very path; only a missing flag starts the lookup.
  if (!line.given("--weights")) weights_path = default_weights("datagen");
  // `config` gets a bare pointer, so this owner has to stay in scope until `run_datagen` has
  // returned.
  std::unique_ptr<const Weights> weights(load_weights_from(weights_path));
  config.weights = weights.get();

  const std::atomic<bool>& stop = stop_on_signals();
  ProgressLine progress;
  auto show = [&](const DatagenProgress& p) {
    const double rate = p.seconds > 0 ? static_cast<double>(p.positions) / p.seconds : 0.0;
    // Assumes the remaining games take as long as the finished ones: 10 of 100 games in 30 s leave
    // 30 * 90 / 10 = 270 s. Until a game is done there is nothing to divide by, and 0 is shown.
    const double left = p.games_done > 0 ? p.seconds * (p.games_total - p.games_done) / p.games_done : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "games %u/%u  positions %llu  %.0f pos/s  %.0f s left", p.games_done,
                  p.games_total, static_cast<unsigned long long>(p.positions), rate, left);
    progress.show(text, p.games_done == p.games_total);
  };
  DatagenResult r = run_datagen(config, stop, show);
  // Ended before either outcome is reported, so the messages below come after the last progress
  // line.
  progress.end();
  if (!r.ok) return data_run_failed("datagen", r.error, r.games_played);
  // The mark follows the games skipped, not the flag: a run with --resume that skipped none is
  // shown without it.
  std::printf("datagen: %u games, %llu positions written to %s%s\n", r.games_played,
              static_cast<unsigned long long>(r.positions), config.out.c_str(), r.games_skipped ? " (resumed)" : "");
  // An interrupted run has `ok` set, so it gets its summary first. The flag is passed on because
  // the hint adds "with --resume" only when this command lacked it.
  if (r.interrupted) return data_run_stopped("datagen", config.resume);
  return 0;
}
