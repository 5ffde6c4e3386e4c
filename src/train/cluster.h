#pragma once
// The training loop's data step and gate spread over a Slurm cluster: each step is one
// job array whose tasks play ranges of its games or pairs (train/cluster_task.h), with
// the seeds a local run gives them, so that the generation comes out as a local run
// makes it.
//
// The loop's folder is shared by every node. The loop writes there a marker, a batch
// script and each step's task file; the tasks write their results and, last, a status
// file. The loop learns that a task ended from its status file (a cluster may keep no
// accounting), and from squeue that one is still queued or running, or ended without a
// status: killed, out of time, or on a lost node. Such a task is submitted again once;
// a second failure stops the loop with an error naming the task and its log.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "play/datagen.h"
#include "play/match.h"
#include "train/cluster_task.h"
#include "train/slurm.h"
#include "train/state.h"

struct ClusterOptions {
  SlurmOptions slurm;
  int jobs = 1;          // the tasks a step is split into
  std::string program;   // the orvane-dev that the tasks run: every node must see it under this path
  // How often the loop looks at the tasks' status files (files in the folder), and asks
  // squeue (the controller) about the tasks without one.
  double status_poll_seconds = 1.0;
  double queue_poll_seconds = 10.0;
  // How long a task that squeue no longer shows in flight may take for its status file
  // to appear, since a shared file system may show a new file late, before it counts as
  // ended without one.
  double lost_grace_seconds = 15.0;
  // How long the looks at the queue may miss the job of a submission of unknown outcome
  // before its tasks count as not submitted: a busy controller may list a job it took
  // only a while after sbatch lost its answer.
  double submit_settle_seconds = 30.0;
};

// The folder's shared files: the marker with its token, and the batch script that runs
// its arguments. Made once; a later start keeps the token.
struct ClusterFolder {
  std::string dir;
  std::string marker, token, script;
};
std::optional<ClusterFolder> prepare_cluster_folder(const std::string& dir, std::string& error);

// The running program's own path, for the tasks to run.
std::string this_program();

// `count` items split into at most `jobs` adjoining ranges of nearly equal size.
std::vector<std::pair<uint64_t, uint64_t>> split_ranges(uint64_t count, int jobs);

struct ClusterStepCallbacks {
  std::function<bool(const StepJobs&, std::string& error)> record;  // writes the state file
  std::function<void(const std::string&)> note;
  // The gate: reads the tasks' pair logs, true once the test has its verdict; the tasks
  // still running are then cancelled.
  std::function<bool(std::string& error)> settled;
};

enum class ClusterOutcome : uint8_t { Done, Stopped, Failed };

// Runs the step's tasks until every one has finished (or the gate is settled): submits
// the tasks without a job, waits for those queued or running (a loop started again
// never submits a task twice), and submits a failed task once more. Every change of the
// jobs is recorded before the loop goes on, so a kill never loses a submitted job. A
// submission of unknown outcome leaves its tasks as submitting, found by the job's name
// at the next look at the queue or else submitted again. `stop` returns Stopped at once
// (ending a scheduler's command under way), with the tasks left to run on: the next
// start waits for them.
ClusterOutcome run_cluster_step(const ClusterOptions& options, const ClusterFolder& folder, const ClusterTask& task,
                                const std::string& task_file, StepJobs& jobs, const ClusterStepCallbacks& cb,
                                const std::atomic<bool>& stop, std::string& error);

// --- The data step and the gate through the cluster.

// Where a step runs: the options, the shared folder, the step's name ("gen-003-data"),
// its jobs as the state file keeps them, and the state's writer.
struct ClusterPlace {
  const ClusterOptions* options = nullptr;
  ClusterFolder folder;
  std::string step;
  StepJobs* jobs = nullptr;
  ClusterStepCallbacks callbacks;  // record and note; `settled` is the gate's own
};

// The games of `config` (as the local data step sets it up) split into ranges over the
// step's tasks, each a datagen of its range with the seeds of the whole run, whose file
// ends in `data_dir` (the tasks' files joined in the order of their names are the local
// run's file, sorted by game). The weights go by their path in the shared folder, since
// the tasks load them themselves. `interrupted` when `stop` ended the wait.
DatagenResult run_cluster_datagen(const DatagenConfig& config, const std::string& weights, const std::string& data_dir,
                                  const ClusterPlace& place, const std::atomic<bool>& stop);

// The pairs of `config` (as the local gate sets it up, test included) split into ranges
// over the step's tasks, each with a pair log of its own; the loop counts the logs in
// pair order with the test after each pair, as the local match counts its pairs, and
// cancels the tasks still running once the test has its verdict, also when a stop came
// as it settled. Once the gate is settled, `config.pgn_path` (when set) is written whole
// as the tasks' PGNs joined in task order, each cut to its whole games of the pairs the
// test counted. `progress` is called with the counts whenever they grow.
MatchResult run_cluster_match(const MatchConfig& config, const std::string& weights_a, const std::string& weights_b,
                              const ClusterPlace& place, const std::atomic<bool>& stop,
                              const std::function<void(const MatchProgress&)>& progress);
