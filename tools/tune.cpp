// tune: fits the weights file to self-play records (see docs/tuner.md).

#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "flags.h"
#include "progress.h"
#include "tune/tuner.h"

const char TUNE_USAGE[] =
    "tune --data FILE... --out FILE [--init FILE] [--epochs N] [--lambda L] [--threads T] [--validation F] "
    "[--batch B] [--lr R] [--lr-decay D] [--seed S] [--patience P] [--bucket-l2 C] [--imbalance-min N] "
    "[--fit-draw-scale] [--k K] [--resume]";

namespace {

// Without a terminal, a progress line at most this often.
constexpr double LOG_PROGRESS_SECONDS = 15.0;

// Each numeric flag has its range; a value outside it is a usage error.
std::optional<TuneSettings> read_settings(Args args) {
  auto flags = read_flags(args, {.with_value = {"--out", "--init", "--epochs", "--lambda", "--threads",
                                               "--validation", "--batch", "--lr", "--lr-decay", "--seed",
                                               "--patience", "--bucket-l2", "--imbalance-min", "--k"},
                                .plain = {"--resume", "--fit-draw-scale"},
                                .lists = {"--data"}});
  if (!flags) return std::nullopt;
  TuneSettings s;
  bool bad = false;
  s.data = flags->texts("--data");
  s.out = flags->text("--out").value_or("");
  s.init = flags->text("--init").value_or(s.init);
  s.epochs = flags->number<int>("--epochs", bad, 1, 100000).value_or(s.epochs);
  s.lambda = flags->real("--lambda", bad, 0, 1).value_or(s.lambda);
  s.threads = flags->number<int>("--threads", bad, 1, 256).value_or(s.threads);
  s.validation = flags->real("--validation", bad, 0, 0.9).value_or(s.validation);
  s.batch = flags->number<int>("--batch", bad, 1, 1 << 24).value_or(s.batch);
  s.adam.rate = static_cast<float>(flags->real("--lr", bad, 1e-9, 1).value_or(s.adam.rate));
  s.rate_decay = flags->real("--lr-decay", bad, 0.01, 1).value_or(s.rate_decay);
  s.seed = flags->number<uint64_t>("--seed", bad).value_or(s.seed);
  s.patience = flags->number<int>("--patience", bad, 1, 1000).value_or(s.patience);
  s.adam.correction_l2 = static_cast<float>(flags->real("--bucket-l2", bad, 0, 1e6).value_or(s.adam.correction_l2));
  s.imbalance_min = flags->number<uint64_t>("--imbalance-min", bad).value_or(s.imbalance_min);
  s.k = flags->real("--k", bad, 1e-6, 1).value_or(s.k);
  s.resume = flags->has("--resume");
  s.fit_draw_scale = flags->has("--fit-draw-scale");
  if (bad || s.data.empty() || s.out.empty()) return std::nullopt;
  return s;
}

}  // namespace

int cmd_tune(Args args) {
  const std::optional<TuneSettings> settings = read_settings(args);
  if (!settings) return usage_error(TUNE_USAGE);

  ProgressLine line(LOG_PROGRESS_SECONDS);
  TuneCallbacks callbacks;
  callbacks.note = [&](const std::string& text) {
    line.clear();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  callbacks.progress = [&](const char* stage, uint64_t done, uint64_t total) {
    const double percent = total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    char text[160];
    std::snprintf(text, sizeof text, "%s: %llu of %llu positions (%.0f%%)", stage, static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), percent);
    line.show(text);
  };
  callbacks.epoch = [&](const EpochRow& row, bool improved) {
    line.clear();
    if (row.validation >= 0)
      std::printf("epoch %3d  training %.6f  validation %.6f  %7.1f s%s\n", row.epoch, row.training, row.validation,
                  row.seconds, improved ? "  best" : "");
    else
      std::printf("epoch %3d  training %.6f  %7.1f s%s\n", row.epoch, row.training, row.seconds,
                  improved ? "  best" : "");
    std::fflush(stdout);
  };

  const TuneResult r = run_tuning(*settings, callbacks, &stop_on_signals());
  line.clear();
  if (!r.ok) {
    std::fprintf(stderr, "tune: %s\n", r.error.c_str());
    return 1;
  }
  if (r.interrupted) return 0;  // the run's last note told what the files hold
  std::printf("losses in %s and %s, checkpoint %s\n", loss_csv_path(settings->out).c_str(),
              loss_svg_path(settings->out).c_str(), checkpoint_path(settings->out).c_str());
  return 0;
}
