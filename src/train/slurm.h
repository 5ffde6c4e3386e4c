#pragma once
// The Slurm scheduler as the training loop uses it: job arrays submitted with sbatch,
// their tasks watched through files that the tasks write into the shared folder (a
// cluster may keep no accounting to ask) and through squeue for the tasks still queued
// or running, and cancelled with scancel. Every command runs from an argument vector,
// never through a shell, so an option reaches the scheduler exactly as it was written.

#include <atomic>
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
  // How long each of them may take before it is killed and counts as failed: a
  // controller that does not answer must not hold the loop.
  double command_seconds = 60;
};

// A job as the loop keeps it: sbatch --parsable's answer, its id alone ("1234") or with
// the cluster that took it ("1234;orion") when the options name clusters. squeue and
// scancel are then asked on that cluster, since the default one does not know the job.
std::string job_id_of(const std::string& job);
std::string job_cluster_of(const std::string& job);  // "" when the answer named none
// The job for a message: "1234", or "1234 on cluster orion".
std::string job_text(const std::string& job);

// The clusters that the extra sbatch options send the jobs to (--clusters=A,B, -M A,
// ...), as squeue's --clusters takes them; "" for the default cluster.
std::string clusters_of_options(const SlurmOptions& options);
// Whether two such lists name the same clusters, in any order.
bool same_clusters(const std::string& a, const std::string& b);

// The job as the loop keeps it under these options, each job with the cluster it is on,
// since the clusters number their jobs separately: with no cluster named, the bare id (the
// default cluster); with one, the id on that cluster; with several, the job as it is when
// it names one of them. Nullopt for a job that is not on the options' clusters, or whose
// cluster is unknown (a bare id with several clusters).
std::optional<std::string> job_for_options(const SlurmOptions& options, const std::string& job);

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

// The job of `sbatch --parsable`'s output, "1234" or "1234;cluster" as it came; nullopt
// when it is not one.
std::optional<std::string> parse_job_id(std::string_view output);

// What came of a submission. Refused: the controller said no, or sbatch could not be
// run; nothing was submitted. Unknown: sbatch lost its exchange with the controller (a
// time-out on the socket, no answer, killed by its own time-out or a stop, an exit
// status of 0 without a job id), which may have taken the job all the same; the jobs
// of its name tell.
enum class SubmitOutcome : uint8_t { Submitted, Refused, Unknown };
struct Submission {
  SubmitOutcome outcome = SubmitOutcome::Refused;
  std::string job;    // when submitted
  std::string error;  // otherwise, with sbatch's own message
};

// Submits the job. `stop`, when raised, ends a sbatch that is still running.
Submission submit_array(const SlurmOptions& options, const ArrayJob& job, const std::atomic<bool>* stop = nullptr);

// The job's tasks that squeue still lists, by index, with their state ("PENDING",
// "RUNNING", "COMPLETED", ...). A job squeue no longer knows gives an empty map; nullopt
// when squeue cannot be run, fails otherwise, or `job` is no job id.
std::optional<std::map<int, std::string>> queued_tasks(const SlurmOptions& options, const std::string& job,
                                                       std::string& error, const std::atomic<bool>* stop = nullptr);

// The tasks of the jobs named `name` that squeue still lists, by index, with the newest
// job that holds each, as job_for_options keeps it: how the loop finds what a submission
// of unknown outcome, or one cut short by a kill, submitted. On one cluster the newest is
// the highest number; between clusters, whose numbers do not compare, the later
// submission, else the one still in flight. Nullopt when squeue fails.
std::optional<std::map<int, std::string>> tasks_of_jobs_named(const SlurmOptions& options, const std::string& name,
                                                              std::string& error,
                                                              const std::atomic<bool>* stop = nullptr);

// The tasks of `job` in squeue's lines of "JOBID_INDEX STATE".
std::map<int, std::string> parse_queue(std::string_view output, const std::string& job);

// Whether a task in this squeue state may still run or is running: anything but a
// state it reaches only once it has ended.
bool task_in_flight(const std::string& state);

// Cancels the listed tasks of the job (all of them when `tasks` is empty); an error
// without running scancel when `job` is no job id. No stop ends it: it is what a stop
// may still have to do.
bool cancel_tasks(const SlurmOptions& options, const std::string& job, const std::vector<int>& tasks,
                  std::string& error);

// --- The task's side.

// What a task left when it ended: which attempt it was (the job id and index), its exit
// status and, when it failed, why. Written last, through a rename, so that the loop sees
// either nothing or the whole status.
struct TaskStatus {
  std::string job;  // the id alone
  int index = 0;
  int exit_code = 0;
  std::string message;
  std::string cluster;  // the cluster it ran on, "" when the scheduler named none
};

// The status's job as sbatch names one: "1234", or "1234;orion" with its cluster.
std::string status_job(const TaskStatus& status);

bool write_task_status(const std::string& path, const TaskStatus& status, std::string& error);
// Nullopt when there is no status (yet), or it does not read.
std::optional<TaskStatus> read_task_status(const std::string& path);

// The shared folder's marker: a file with a token of the loop's own, which every task
// checks before it does anything, so that a node that sees another folder under the
// same name (or none) fails at once. The check returns the error, or nothing.
bool write_folder_marker(const std::string& path, const std::string& token, std::string& error);
std::optional<std::string> folder_marker_error(const std::string& path, const std::string& token);

