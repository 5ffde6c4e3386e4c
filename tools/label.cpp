// label: the records of a data file scored again by an outside UCI engine, the teacher.

#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "data_run_end.h"
#include "outputs.h"
#include "play/label.h"
#include "play/run_file.h"
#include "progress.h"
#include "teacher_flags.h"

namespace {

constexpr const char* USAGE =
    "label --in FILE --out FILE --teacher 'PROGRAM [ARGS]' (--teacher-nodes N | --teacher-depth N) "
    "[--teacher-option NAME=VALUE...] [--teacher-timeout SECONDS] [--threads T] [--no-castling] "
    "[--per-game N [--seed S]] [--resume]";

// A percentage, with 0 for an empty whole so that a run without records or answers prints no NaN:
// 3 of 8 gives 37.50.
double share(uint64_t part, uint64_t whole) { return whole ? 100.0 * static_cast<double>(part) / whole : 0.0; }

void print_summary(const LabelConfig& config, const LabelResult& r) {
  const LabelCounts& c = r.counts;
  std::printf("label: %llu games, %llu of %llu records written to %s with the scores of %s%s; left out: %llu mate, "
              "%llu unscorable, %llu not a position; best move castles in %.2f%% (%llu of %llu answers), "
              "castling rights in %.2f%% of the positions\n",
              static_cast<unsigned long long>(c.games), static_cast<unsigned long long>(c.written),
              static_cast<unsigned long long>(c.records), config.out.c_str(), r.teacher_name.c_str(),
              r.games_skipped || r.games_retried ? " (resumed)" : "", static_cast<unsigned long long>(c.mates),
              static_cast<unsigned long long>(c.unscorable), static_cast<unsigned long long>(c.unreadable),
              share(c.castling, c.answered), static_cast<unsigned long long>(c.castling),
              static_cast<unsigned long long>(c.answered), share(c.castling_rights, c.records));
  if (r.games_retried)
    std::printf("label: %llu games of the earlier run labelled again, since its teacher had failed on them\n",
                static_cast<unsigned long long>(r.games_retried));
  if (r.ok && !r.first_failure.empty()) std::printf("label: the first record left out as unscorable: %s\n", r.first_failure.c_str());
}

}  // namespace

int cmd_label(Args args) {
  CommandLine line("label", USAGE);
  CLI::App& app = line.app;
  LabelConfig config;
  TeacherFlags teacher;
  uint64_t nodes = 0, depth = 0;
  bool no_castling = false;
  text_flag(app, "--in", config.in, "FILE", "the data file to label")->required();
  text_flag(app, "--out", config.out, "FILE", "the data file to write; FILE.run beside it records the run")->required();
  add_teacher_flags(app, teacher, "the outside UCI engine that scores the records")->required();
  nodes_flag(app, "--teacher-nodes", nodes, "the teacher's node budget for each record", "");
  whole_flag<uint64_t>(app, "--teacher-depth", depth, 1, 250, "the teacher's depth for each record instead", "");
  threads_flag(app, config.threads, "teacher processes at once");
  switch_flag(app, "--no-castling", no_castling,
              "show the teacher no castling rights (by default those the men allow: a king and rook on their squares)");
  whole_flag<uint32_t>(app, "--per-game", config.per_game, 1, 1000000,
                       "label only N records of each game, drawn at random from the game's (all of a shorter game)",
                       "every record");
  seed_flag(app, config.seed, "seed of the records --per-game draws");
  switch_flag(app, "--resume", config.resume, "continue the run that FILE.run records");
  if (auto status = line.read(args)) return *status;
  if (line.given_count({"--teacher-nodes", "--teacher-depth"}) != 1)
    return line.refuse("give exactly one of --teacher-nodes and --teacher-depth");
  if (line.given("--seed") && !line.given("--per-game")) return line.refuse("--seed needs --per-game");
  std::string error;
  std::optional<UciEngineSetup> setup = teacher_spec(teacher, error);
  if (!setup) return line.refuse(error);
  config.teacher = std::move(*setup);
  config.limit = nodes ? UciLimit{UciLimitKind::Nodes, nodes} : UciLimit{UciLimitKind::Depth, depth};
  config.infer_castling = !no_castling;
  if (!outputs_ready("label", {config.out, run_file_path(config.out)})) return 1;

  const std::atomic<bool>& stop = stop_on_signals();
  ProgressLine progress;
  auto show = [&](const LabelProgress& p) {
    const double rate = p.seconds > 0 ? static_cast<double>(p.counts.records) / p.seconds : 0.0;
    const double left = rate > 0 ? static_cast<double>(p.records_total - p.counts.records) / rate : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "records %llu/%llu  games %llu  %.0f pos/s  %.0f s left",
                  static_cast<unsigned long long>(p.counts.records), static_cast<unsigned long long>(p.records_total),
                  static_cast<unsigned long long>(p.counts.games), rate, left);
    progress.show(text, p.counts.records == p.records_total);
  };
  const LabelResult r = run_label(config, stop, show);
  progress.end();
  if (r.torn_records)
    std::fprintf(stderr, "label: %llu records after the input's last whole game are not read\n",
                 static_cast<unsigned long long>(r.torn_records));
  // A run that went through records says what it did, also when the records fail it.
  if (r.ok || r.counts.records > 0) print_summary(config, r);
  if (!r.ok) {
    std::fflush(stdout);
    return data_run_failed("label", r.error, r.counts.written > 0 ? r.counts.games : 0);
  }
  if (r.interrupted) return data_run_stopped("label", config.resume);
  return 0;
}
