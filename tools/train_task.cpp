// train-task: one task of a training loop's step on a cluster node. The loop submits it
// through the scheduler, which gives the task its index; it is not meant to be run by
// hand.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "commands.h"
#include "progress.h"
#include "train/cluster_task.h"

const char TRAIN_TASK_USAGE[] = "train-task --task-file FILE --marker FILE --token TOKEN   (run by the scheduler)";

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
  TaskRun run;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return usage_error(TRAIN_TASK_USAGE);
    const std::string& flag = args[i];
    const std::string& value = args[i + 1];
    if (flag == "--task-file") run.task_file = value;
    else if (flag == "--marker") run.marker = value;
    else if (flag == "--token") run.token = value;
    else return usage_error(TRAIN_TASK_USAGE);
  }
  const char* job = environment("SLURM_ARRAY_JOB_ID");
  const char* index = environment("SLURM_ARRAY_TASK_ID");
  if (run.task_file.empty() || run.marker.empty() || run.token.empty()) return usage_error(TRAIN_TASK_USAGE);
  if (!job || !index) {
    log_line("no SLURM_ARRAY_JOB_ID and SLURM_ARRAY_TASK_ID: a task runs as a task of the scheduler's job array");
    return 2;
  }
  run.job = job;
  run.index = std::atoi(index);
  log_line("task " + std::to_string(run.index) + " of job " + run.job + " begins");
  const int status = run_cluster_task(run, stop_on_signals(), log_line);
  log_line("task " + std::to_string(run.index) + " ends with exit status " + std::to_string(status));
  return status;
}
