// train-task: one task of a training loop's step on a cluster node. The loop submits it
// through the scheduler, which gives the task its index; it is not meant to be run by
// hand.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "progress.h"
#include "train/cluster_task.h"

namespace {

// A log line with the wall-clock time, as a cluster's logs are read.
void log_line(const std::string& text) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "[%s.%03ld] train-task: %s\n", stamp, millis, text.c_str());
}

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

int cmd_train_task(Args args) {
  CommandLine line("train-task", "train-task --task-file FILE --marker FILE --token TOKEN   (run by the scheduler)");
  CLI::App& app = line.app;
  TaskRun run;
  text_flag(app, "--task-file", run.task_file, "FILE", "the step's task file in the loop's folder")->required();
  text_flag(app, "--marker", run.marker, "FILE", "the loop's folder marker, which the task checks first")->required();
  text_flag(app, "--token", run.token, "TOKEN", "the token the marker must hold")->required();
  if (auto status = line.read(args)) return *status;
  const char* job = environment("SLURM_ARRAY_JOB_ID");
  const char* index = environment("SLURM_ARRAY_TASK_ID");
  const std::optional<int> number = index ? parse_decimal<int>(index) : std::nullopt;
  if (!job || !number) {
    log_line("no SLURM_ARRAY_JOB_ID and SLURM_ARRAY_TASK_ID: a task runs as a task of the scheduler's job array");
    return 2;
  }
  run.job = job;
  run.index = *number;
  // Recorded in the status, since clusters number their jobs separately.
  if (const char* cluster = environment("SLURM_CLUSTER_NAME")) run.cluster = cluster;
  log_line("task " + std::to_string(run.index) + " of job " + run.job + " begins");
  const int status = run_cluster_task(run, stop_on_signals(), log_line);
  log_line("task " + std::to_string(run.index) + " ends with exit status " + std::to_string(status));
  return status;
}
