// tune: fits the weights file to self-play records (see docs/tuner.md).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "commands.h"
#include "tune/tuner.h"

namespace {

constexpr const char* USAGE =
    "tune --data FILE... --out FILE [--init FILE] [--epochs N] [--lambda L] [--threads T] [--validation F] "
    "[--batch B] [--lr R] [--lr-decay D] [--seed S] [--patience P] [--bucket-l2 C] [--imbalance-min N] "
    "[--fit-draw-scale] [--k K] [--resume]";

// Without a terminal, a progress line at most this often.
constexpr double LOG_PROGRESS_SECONDS = 15.0;

std::optional<double> number(const std::string& word, double low, double high) {
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  if (word.empty() || *end != '\0' || !(value >= low && value <= high)) return std::nullopt;
  return value;
}

std::optional<TuneSettings> read_settings(Args args) {
  TuneSettings s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--data") {
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) s.data.push_back(args[++i]);
      continue;
    }
    if (flag == "--resume") {
      s.resume = true;
      continue;
    }
    if (flag == "--fit-draw-scale") {
      s.fit_draw_scale = true;
      continue;
    }
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string& word = args[++i];
    // Each numeric flag: its range; a value outside it is a usage error.
    std::optional<double> v;
    if (flag == "--out") {
      s.out = word;
    } else if (flag == "--init") {
      s.init = word;
    } else if (flag == "--epochs" && (v = number(word, 1, 100000))) {
      s.epochs = static_cast<int>(*v);
    } else if (flag == "--lambda" && (v = number(word, 0, 1))) {
      s.lambda = *v;
    } else if (flag == "--threads" && (v = number(word, 1, 256))) {
      s.threads = static_cast<int>(*v);
    } else if (flag == "--validation" && (v = number(word, 0, 0.9))) {
      s.validation = *v;
    } else if (flag == "--batch" && (v = number(word, 1, 1 << 24))) {
      s.batch = static_cast<int>(*v);
    } else if (flag == "--lr" && (v = number(word, 1e-9, 1))) {
      s.adam.rate = static_cast<float>(*v);
    } else if (flag == "--lr-decay" && (v = number(word, 0.01, 1))) {
      s.rate_decay = *v;
    } else if (flag == "--seed" && (v = number(word, 0, 1e18))) {
      s.seed = static_cast<uint64_t>(*v);
    } else if (flag == "--patience" && (v = number(word, 1, 1000))) {
      s.patience = static_cast<int>(*v);
    } else if (flag == "--bucket-l2" && (v = number(word, 0, 1e6))) {
      s.adam.correction_l2 = static_cast<float>(*v);
    } else if (flag == "--imbalance-min" && (v = number(word, 0, 1e15))) {
      s.imbalance_min = static_cast<uint64_t>(*v);
    } else if (flag == "--k" && (v = number(word, 1e-6, 1))) {
      s.k = *v;
    } else {
      return std::nullopt;
    }
  }
  if (s.data.empty() || s.out.empty()) return std::nullopt;
  return s;
}

}  // namespace

int cmd_tune(Args args) {
  const std::optional<TuneSettings> settings = read_settings(args);
  if (!settings) return usage_error(USAGE);

  const bool terminal = ::isatty(STDERR_FILENO);
  bool progress_shown = false;
  auto last_log = std::chrono::steady_clock::now() - std::chrono::hours(1);
  const auto end_progress = [&] {
    if (progress_shown && terminal) std::fprintf(stderr, "\r\033[K");
    progress_shown = false;
  };
  TuneCallbacks callbacks;
  callbacks.note = [&](const std::string& line) {
    end_progress();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  callbacks.progress = [&](const char* stage, uint64_t done, uint64_t total) {
    const double percent = total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    if (terminal) {
      std::fprintf(stderr, "\r\033[K%s: %llu of %llu positions (%.0f%%)", stage, static_cast<unsigned long long>(done),
                   static_cast<unsigned long long>(total), percent);
      progress_shown = true;
    } else if (std::chrono::steady_clock::now() - last_log > std::chrono::duration<double>(LOG_PROGRESS_SECONDS)) {
      last_log = std::chrono::steady_clock::now();
      std::fprintf(stderr, "%s: %.0f%%\n", stage, percent);
    }
  };
  callbacks.epoch = [&](const EpochRow& row, bool improved) {
    end_progress();
    if (row.validation >= 0)
      std::printf("epoch %3d  training %.6f  validation %.6f  %7.1f s%s\n", row.epoch, row.training, row.validation,
                  row.seconds, improved ? "  best" : "");
    else
      std::printf("epoch %3d  training %.6f  %7.1f s%s\n", row.epoch, row.training, row.seconds,
                  improved ? "  best" : "");
    std::fflush(stdout);
  };

  std::string error;
  if (!run_tuning(*settings, callbacks, error)) {
    end_progress();
    std::fprintf(stderr, "tune: %s\n", error.c_str());
    return 1;
  }
  end_progress();
  std::printf("wrote %s, %s, %s and %s\n", settings->out.c_str(), loss_csv_path(settings->out).c_str(),
              loss_svg_path(settings->out).c_str(), checkpoint_path(settings->out).c_str());
  return 0;
}
