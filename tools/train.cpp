// train: the training loop (data, tuning, gate match, promotion), generation after
// generation in one folder; train --status: the table of its generations.

#include <cstdio>

#include "commands.h"
#include "flags.h"
#include "match_text.h"
#include "play/openings.h"
#include "progress.h"
#include "train/train.h"

const char TRAIN_USAGE[] =
    "train --dir DIR [--generations N] [--games G] [--threads T] [--nodes N] [--window W] [--weights FILE] "
    "[--seed S] [--openings FILE] [--random-plies N] [--chess960-share F] [--tune-from-best] [--epochs N] "
    "[--lambda L] [--lr R] [--batch B] [--validation F] [--patience P] [--bucket-l2 C] "
    "[--gate elo0=E0,elo1=E1,alpha=A,beta=B | --gate GAMES] [--gate-games N] [--gate-nodes N | --gate-tc BASE+INC] "
    "[--gate-openings FILE]  |  train --dir DIR --status";

namespace {

constexpr const char* USAGE = TRAIN_USAGE;

bool read_openings_flag(const std::optional<std::string>& path, std::vector<std::string>& lines) {
  if (!path) return true;
  std::string error;
  auto read = read_openings(*path, error);
  if (!read) {
    std::fprintf(stderr, "train: %s\n", error.c_str());
    return false;
  }
  lines = std::move(*read);
  return true;
}

// The flags into settings; false on a value that does not read or is out of range.
bool read_settings(const Flags& flags, TrainSettings& s) {
  bool bad = false;
  s.dir = *flags.text("--dir");
  s.generations = flags.number<int>("--generations", bad, 1).value_or(1);
  s.games = flags.number<uint32_t>("--games", bad, 0, (1u << 24) - 1).value_or(s.games);
  s.threads = flags.number<unsigned>("--threads", bad, 1, 256).value_or(1);
  s.nodes = flags.number<uint64_t>("--nodes", bad, 1).value_or(s.nodes);
  s.window = flags.number<int>("--window", bad, 1).value_or(s.window);
  s.weights = flags.text("--weights").value_or(s.weights);
  s.seed = flags.number<uint64_t>("--seed", bad).value_or(s.seed);
  s.openings_path = flags.text("--openings").value_or("");
  s.random_plies = flags.number<int>("--random-plies", bad, 0, 200).value_or(s.openings_path.empty() ? 8 : 2);
  s.chess960_share = flags.real("--chess960-share", bad, 0, 1).value_or(0.0);
  s.tune_from_best = flags.has("--tune-from-best");
  s.epochs = flags.number<int>("--epochs", bad, 1).value_or(s.epochs);
  s.lambda = flags.real("--lambda", bad, 0, 1).value_or(s.lambda);
  s.rate = flags.real("--lr", bad, 1e-9, 1).value_or(s.rate);
  s.batch = flags.number<int>("--batch", bad, 1, 1 << 24).value_or(s.batch);
  s.validation = flags.real("--validation", bad, 0, 0.9).value_or(s.validation);
  s.patience = flags.number<int>("--patience", bad, 1, 1000).value_or(s.patience);
  s.bucket_l2 = flags.real("--bucket-l2", bad, 0, 1e6).value_or(s.bucket_l2);
  s.gate_games = flags.number<uint32_t>("--gate-games", bad, 1).value_or(s.gate_games);
  s.gate_openings_path = flags.text("--gate-openings").value_or(s.openings_path);
  if (bad) return false;

  s.gate_sprt = SprtTest{0, 10, 0.05, 0.05};
  if (auto gate = flags.text("--gate")) {
    SprtTest test;
    if (auto games = parse_decimal<uint32_t>(*gate)) {
      if (*games == 0 || flags.has("--gate-games")) return false;
      s.gate_sprt.reset();
      s.gate_games = *games;
    } else if (read_sprt(*gate, test)) {
      s.gate_sprt = test;
    } else {
      return false;
    }
  }
  auto gate_nodes = flags.number<uint64_t>("--gate-nodes", bad, 1);
  auto gate_tc = flags.text("--gate-tc");
  if (bad || (gate_nodes && gate_tc)) return false;
  if (gate_nodes) s.gate_limit.nodes = *gate_nodes;
  if (gate_tc && !read_time_control(*gate_tc, s.gate_limit)) return false;
  return true;
}

std::string data_line(const DatagenProgress& p) {
  char text[160];
  const double rate = p.seconds > 0 ? static_cast<double>(p.positions) / p.seconds : 0.0;
  std::snprintf(text, sizeof text, "data: games %u/%u  positions %llu  %.0f pos/s", p.games_done, p.games_total,
                static_cast<unsigned long long>(p.positions), rate);
  return text;
}

}  // namespace

int cmd_train(Args args) {
  auto flags = read_flags(
      args, {.with_value = {"--dir", "--generations", "--games", "--threads", "--nodes", "--window", "--weights",
                            "--seed", "--openings", "--random-plies", "--chess960-share", "--epochs", "--lambda", "--lr",
                            "--batch", "--validation", "--patience", "--bucket-l2", "--gate", "--gate-games", "--gate-nodes",
                            "--gate-tc", "--gate-openings"},
             .plain = {"--status", "--tune-from-best"}});
  if (!flags || !flags->text("--dir")) return usage_error(USAGE);
  if (flags->has("--status")) {
    if (args.size() != 3) return usage_error(USAGE);
    std::string error;
    auto table = training_status(*flags->text("--dir"), error);
    if (!table) {
      std::fprintf(stderr, "train: %s\n", error.c_str());
      return 1;
    }
    std::fputs(table->c_str(), stdout);
    return 0;
  }
  TrainSettings settings;
  if (!read_settings(*flags, settings)) return usage_error(USAGE);
  if (!read_openings_flag(flags->text("--openings"), settings.openings) ||
      !read_openings_flag(flags->text("--gate-openings") ? flags->text("--gate-openings") : flags->text("--openings"),
                          settings.gate_openings))
    return 1;

  const std::atomic<bool>& stop = stop_on_signals();
  ProgressLine shown;
  // Notes and epochs get lines of their own; the step's progress is redrawn below them.
  const auto note = [&](const std::string& text) {
    shown.end();
    std::fprintf(stderr, "train: %s\n", text.c_str());
  };
  TrainCallbacks cb;
  cb.note = note;
  cb.data_progress = [&](const DatagenProgress& p) { shown.show(data_line(p)); };
  cb.tune_progress = [&](const char* stage, uint64_t done, uint64_t total) {
    char text[120];
    std::snprintf(text, sizeof text, "tune: %s, %llu of %llu positions", stage, static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
    shown.show(text);
  };
  cb.epoch = [&](const EpochRow& row) {
    char text[120];
    std::snprintf(text, sizeof text, "tune: epoch %d  training %.6f  validation %.6f  %.1f s", row.epoch, row.training,
                  row.validation, row.seconds);
    note(text);
  };
  cb.gate_progress = [&](const MatchProgress& p) { shown.show("gate: " + match_progress_text(p)); };
  TrainResult r = run_training(settings, stop, cb);
  shown.end();
  if (!r.ok) {
    std::fprintf(stderr, "train: %s\n", r.error.c_str());
    return 1;
  }
  if (r.stopped) std::fprintf(stderr, "train: stopped; the same command continues where it stopped\n");
  std::string error;
  if (auto table = training_status(settings.dir, error)) std::fputs(table->c_str(), stdout);
  return 0;
}
