#pragma once
// The Slurm scheduler as the training loop uses it: job arrays submitted with sbatch,
// their tasks watched through files that the tasks write into the shared folder (a
// cluster may keep no accounting to ask) and through squeue for the tasks still queued
// or running, and cancelled with scancel. Every command runs from an argument vector,
// never through a shell, so an option reaches the scheduler exactly as it was written.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

struct SlurmOptions {
  std::string partition;           // --partition; empty: the cluster's default
  std::string time_limit;          // --time, as written; empty: the partition's default
  unsigned cpus_per_task = 1;      // --cpus-per-task
  std::vector<std::string> extra;  // further sbatch options, one argument each, in order
  // The scheduler's commands: names looked up on PATH, or paths.
  std::string sbatch = "sbatch", squeue = "squeue", scancel = "scancel";
};

// One job array: each listed task runs `script` with `arguments`, and finds its index in
// SLURM_ARRAY_TASK_ID. A rerun submits an array of the one task again, so that the index
// stays the same.
struct ArrayJob {
  std::string name;                  // --job-name
  std::vector<int> tasks;            // the indices, ascending
  std::string log_pattern;           // --output: the task's standard output and error (%A job, %a index)
  std::string workdir;               // --chdir
  std::string script;                // a batch script, which sbatch copies when it submits
  std::vector<std::string> arguments;
};

// The array's indices as sbatch reads them: "0-2", "1", "0,3,5-7".
std::string array_ranges(const std::vector<int>& tasks);

// sbatch's arguments for the job: the user's options first (partition, time, CPUs, then
// the extra ones in their order), then those the loop needs to find its tasks again,
// which come last so that they are the ones that hold.
std::vector<std::string> sbatch_arguments(const SlurmOptions& options, const ArrayJob& job);

// The job id of `sbatch --parsable`'s output ("1234" or "1234;cluster"); nullopt when it
// is not one.
std::optional<std::string> parse_job_id(std::string_view output);

// Submits the job and returns its id. A missing sbatch, a refused submission (with
// sbatch's own message) or an answer without a job id is an error.
std::optional<std::string> submit_array(const SlurmOptions& options, const ArrayJob& job, std::string& error);

// The job's tasks that squeue still lists, by index, with their state ("PENDING",
// "RUNNING", "COMPLETED", ...). A job squeue no longer knows gives an empty map; nullopt
// when squeue cannot be run or fails otherwise.
std::optional<std::map<int, std::string>> queued_tasks(const SlurmOptions& options, const std::string& job,
                                                       std::string& error);

// The tasks of the jobs named `name` that squeue still lists, by index, with the id of
// the newest job that holds each: how a loop stopped while sbatch ran finds what it had
// submitted. Nullopt when squeue fails.
std::optional<std::map<int, std::string>> tasks_of_jobs_named(const SlurmOptions& options, const std::string& name,
                                                              std::string& error);

// The tasks of `job` in squeue's lines of "JOBID_INDEX STATE".
std::map<int, std::string> parse_queue(std::string_view output, const std::string& job);

// Whether a task in this squeue state may still run or is running: anything but a
// state it reaches only once it has ended.
bool task_in_flight(const std::string& state);

// Cancels the listed tasks of the job (all of them when `tasks` is empty).
bool cancel_tasks(const SlurmOptions& options, const std::string& job, const std::vector<int>& tasks,
                  std::string& error);

// --- The task's side.

// What a task left when it ended: which attempt it was (the job id and index), its exit
// status and, when it failed, why. Written last, through a rename, so that the loop sees
// either nothing or the whole status.
struct TaskStatus {
  std::string job;
  int index = 0;
  int exit_code = 0;
  std::string message;
};

bool write_task_status(const std::string& path, const TaskStatus& status, std::string& error);
// Nullopt when there is no status (yet), or it does not read.
std::optional<TaskStatus> read_task_status(const std::string& path);

// The shared folder's marker: a file with a token of the loop's own, which every task
// checks before it does anything, so that a node that sees another folder under the
// same name (or none) fails at once. The check returns the error, or nothing.
bool write_folder_marker(const std::string& path, const std::string& token, std::string& error);
std::optional<std::string> folder_marker_error(const std::string& path, const std::string& token);

