#pragma once
// One task of a step that the training loop spreads over a cluster: a range of the data
// step's games or of the gate's pairs, played on whichever node the scheduler picks.
//
// The loop describes the step in a task file in the shared folder; every task of the
// step reads it, finds its own range by its index, and leaves its results and, last, its
// status file in the step's folder. A task first checks the folder's marker, so that a
// node that does not see the loop's folder fails at once and says so.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "play/game.h"

enum class TaskKind : uint8_t { Data, Gate };

struct ClusterTask {
  TaskKind kind = TaskKind::Data;
  std::string label;     // for messages: "gen-003 data"
  std::string work_dir;  // the step's folder: the tasks' files and status files
  std::string data_dir;  // data: where a task moves its finished file
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // task i plays games or pairs [first, end)
  unsigned threads = 1;  // games at once in a task
  uint64_t seed = 1;
  std::string openings;  // a file of openings, "" for none (data: the start position and random plies)
  Adjudication adjudication;

  // The data step.
  std::string weights;   // the best weights
  uint64_t nodes = 5000;
  int random_plies = 8;
  double chess960_share = 0.0;
  int max_opening_score = 400;

  // The gate.
  std::string weights_a, weights_b;  // the new file and the best
  std::string name_a, name_b;
  MoveLimit limit;
  uint64_t games = 0;  // the whole gate's games, for the pair log's header
  bool chess960 = false;
  std::string event;
};

bool write_cluster_task(const std::string& path, const ClusterTask& task, std::string& error);
std::optional<ClusterTask> read_cluster_task(const std::string& path, std::string& error);

// The files of task `index` in the step's folder, and where a data task's finished file
// goes (named so that the tasks' files sort in the order of their games).
std::string task_status_path(const ClusterTask& task, int index);
std::string task_log_pattern(const ClusterTask& task);  // the scheduler's log of each task (%A job, %a index)
std::string task_data_path(const ClusterTask& task, int index);
std::string finished_data_path(const ClusterTask& task, int index);
std::string task_pair_log_path(const ClusterTask& task, int index);
std::string task_pgn_path(const ClusterTask& task, int index);

struct TaskRun {
  std::string task_file;  // the step's task file
  std::string marker;     // the folder's marker and the token it must hold
  std::string token;
  std::string job;        // the scheduler's job id and the task's index in the array
  int index = 0;
  std::string cluster;    // the cluster it runs on, "" when the scheduler names none
};

// Runs the task: checks the marker, plays the task's range (resumed when an earlier
// attempt left files), moves a data task's file into the data folder, and writes the
// status file last. Returns the exit status: 0 when the range was played; 1 on an error,
// which the status file repeats when it can be written; 128 + 15 when `stop` ended it
// (a cancel, a time limit), which the loop reads as a failed attempt.
int run_cluster_task(const TaskRun& run, const std::atomic<bool>& stop,
                     const std::function<void(const std::string&)>& note);
