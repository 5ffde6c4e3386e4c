// tune: fits the weights file to self-play records (see docs/tuner.md).

#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "outputs.h"
#include "progress.h"
#include "tune/tuner.h"
#include "weights_path.h"

namespace {

// Reads the flags of one tuning run into TuneSettings, checks that the output can be written and
// hands the work to run_tuning. The run reports through three callbacks, for notes, progress and
// finished epochs, which share one progress line: results go to stdout, and the line is cleared
// before each of them. The exit status tells a failure, a stop by a signal and a finished run
// apart.
constexpr const char* USAGE =
    "tune --data FILE... --out FILE [--init FILE] [--epochs N] [--lambda L] [--threads T] [--validation F] "
    "[--batch B] [--lr R] [--lr-decay D] [--seed S] [--patience P] [--bucket-l2 C] [--imbalance-min N] "
    "[--value-min N] [--fit-draw-scale] [--k K] [--fit-score-k] [--resume]";

// Without a terminal, a progress line at most this often.
constexpr double LOG_PROGRESS_SECONDS = 15.0;

// The flags into settings; nullopt to go on, or the exit status.
std::optional<int> read_settings(Args args, TuneSettings& s) {
  CommandLine line("tune", USAGE);
  CLI::App& app = line.app;
  // The flags are read into variables of their own types, which start from the settings' values so
  // that the defaults carry over. They are converted back once the parse has succeeded.
  double rate = s.adam.rate, bucket_l2 = s.adam.correction_l2;
  unsigned threads = static_cast<unsigned>(s.threads);
  list_flag(app, "--data", s.data, "FILE", "the data files; each game is read once however often it is given")
      ->required();
  text_flag(app, "--out", s.out, "FILE", "the weights file to write; FILE.csv, FILE.svg and FILE.ckpt beside it")
      ->required();
  text_flag(app, "--init", s.init, "FILE", "the starting weights")
      ->description("the starting weights (default eval in the working folder, else the installed weights)");
  add_tuning_flags(app, {s.epochs, s.lambda, rate, s.batch, s.validation, s.patience, bucket_l2});
  threads_flag(app, threads, "tuning workers");
  real_flag(app, "--lr-decay", s.rate_decay, 0.01, 1, "the learning rate is multiplied by this after every epoch");
  seed_flag(app, s.seed, "seed of the validation split and the shuffles");
  whole_flag<uint64_t>(app, "--imbalance-min", s.imbalance_min, 0, std::numeric_limits<uint64_t>::max(),
                       "positions an imbalance entry needs to be fitted");
  whole_flag<uint64_t>(app, "--value-min", s.value_min, 0, std::numeric_limits<uint64_t>::max(),
                       "positions any value needs to be fitted; the others keep their starting values");
  switch_flag(app, "--fit-draw-scale", s.fit_draw_scale, "fit the drawish scale too");
  switch_flag(app, "--fit-score-k", s.fit_score_k,
              "give the records' scores a K of their own, fitted to the results (a teacher's labels)");
  real_flag(app, "--k", s.k, 1e-6, 1, "hold K at this value instead of fitting it", "fitted");
  switch_flag(app, "--resume", s.resume, "continue the run from FILE.ckpt");
  if (auto status = line.read(args)) return status;
  // The default is looked up after the parse, and only without --init, so a command that names its
  // starting weights does not depend on it.
  if (!line.given("--init")) s.init = default_weights("tune");
  s.adam.rate = static_cast<float>(rate);
  s.adam.correction_l2 = static_cast<float>(bucket_l2);
  s.threads = static_cast<int>(threads);
  return std::nullopt;
}

}  // namespace

int cmd_tune(Args args) {
  TuneSettings settings;
  if (auto status = read_settings(args, settings)) return *status;
  // Checked before the tuning starts, so that an unusable output path is reported at once and not
  // after hours of work.
  if (!outputs_ready("tune", {settings.out})) return 1;

  ProgressLine line(LOG_PROGRESS_SECONDS);
  TuneCallbacks callbacks;
  callbacks.note = [&](const std::string& text) {
    line.clear();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  callbacks.progress = [&](const char* stage, uint64_t done, uint64_t total) {
    // A stage with nothing to do counts as complete, which avoids a division by zero; 250 of 1000
    // gives 25%.
    const double percent = total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    char text[160];
    std::snprintf(text, sizeof text, "%s: %llu of %llu positions (%.0f%%)", stage, static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), percent);
    line.show(text);
  };
  callbacks.epoch = [&](const EpochRow& row, bool improved) {
    line.clear();
    // A negative validation loss marks an epoch without one, and its column is then left out.
    if (row.validation >= 0)
      std::printf("epoch %3d  training %.6f  validation %.6f  %7.1f s%s\n", row.epoch, row.training, row.validation,
                  row.seconds, improved ? "  best" : "");
    else
      std::printf("epoch %3d  training %.6f  %7.1f s%s\n", row.epoch, row.training, row.seconds,
                  improved ? "  best" : "");
    // Flushed so that each epoch shows up at once when stdout is a pipe or a file, where it would
    // otherwise wait in the buffer.
    std::fflush(stdout);
  };

  // Receives the address of the stop flag, so a signal can end the run early; that comes back as
  // interrupted, not as an error.
  const TuneResult r = run_tuning(settings, callbacks, &stop_on_signals());
  line.clear();
  if (!r.ok) {
    std::fprintf(stderr, "tune: %s\n", r.error.c_str());
    return 1;
  }
  // Tested after ok, so an error takes precedence over a stop. The hint adds --resume only if this
  // command lacked it.
  if (r.interrupted) {
    // The run's last note told what the files hold.
    std::fprintf(stderr, "tune: stopped by %s; the same command%s continues\n", stop_signal_name(),
                 settings.resume ? "" : " with --resume");
    return stopped_status();
  }
  std::printf("losses in %s and %s, checkpoint %s\n", loss_csv_path(settings.out).c_str(),
              loss_svg_path(settings.out).c_str(), checkpoint_path(settings.out).c_str());
  return 0;
}
