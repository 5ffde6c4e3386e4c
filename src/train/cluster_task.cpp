/*
 * Plays one task's range of a step on a cluster node, and turns the step's description into a text
 * file and back. The submitting side writes the file with write_cluster_task; on the node,
 * run_cluster_task checks the shared folder, reads the file and picks the range at the task's
 * index. play_data or play_gate then plays that range and hands back an Ending. Its status and
 * message go into the status file once the results are in place, so the order of play, move and
 * status must stay. The path functions at the end give both sides the same file names.
 */
#include "train/cluster_task.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "engine/eval/eval.h"
#include "play/datagen.h"
#include "play/match.h"
#include "play/openings.h"
#include "train/slurm.h"
#include "train/steps.h"
#include "util/file.h"
#include "util/file_lock.h"
#include "util/replace_file.h"
#include "util/settings.h"

namespace {

namespace fs = std::filesystem;

// The file's first line has to equal this text in full, or read_cluster_task refuses the file
// before looking at any key.
constexpr const char* TASK_HEADER = "orvane cluster task 1";
// This is 143, the shell's convention for a process ended by signal 15, SIGTERM, so a stopped task
// stands apart from a failed one, which ends with 1.
constexpr int STOPPED_STATUS = 128 + 15;
constexpr const char* STOPPED_MESSAGE = "stopped by a signal (a cancel, its time limit, or its node going down)";

// The index is padded to three digits, so 7 with "task-" and ".bin" gives "task-007.bin", and the
// names sort in task order up to 999.
std::string task_name(const char* stem, int index, const char* suffix) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%03d%s", stem, index, suffix);
  return text;
}

// read_limit parses exactly these words, so a change to the format must be made in both.
std::string limit_words(const MoveLimit& l) {
  switch (l.kind) {
    case LimitKind::Clock: return "tc " + exact_text(l.base) + " " + exact_text(l.increment);
    case LimitKind::Nodes: return "nodes " + std::to_string(l.nodes);
    case LimitKind::Depth: return "depth " + std::to_string(l.depth);
  }
  // A kind outside the three gives a word that read_limit refuses, so the task file fails to read
  // at its limit line instead of running with a wrong limit.
  return "?";
}

bool read_limit(std::istringstream& words, MoveLimit& l) {
  std::string kind;
  words >> kind;
  if (kind == "tc") {
    double base = 0, increment = 0;
    // Both numbers are read before the limit is touched, so a line with only a base leaves it as
    // it was.
    if (!(words >> base >> increment)) return false;
    l.kind = LimitKind::Clock;
    l.base = static_cast<float>(base);
    l.increment = static_cast<float>(increment);
    return true;
  }
  if (kind == "nodes") {
    l.kind = LimitKind::Nodes;
    return static_cast<bool>(words >> l.nodes);
  }
  if (kind == "depth") {
    // The depth is read as an int because a stream reads a uint8_t as one character: "12" would
    // become 49, the code of '1'. The range check keeps the cast below from wrapping, as 256 would
    // turn into 0.
    int depth = 0;
    if (!(words >> depth) || depth < 1 || depth > 255) return false;
    l.kind = LimitKind::Depth;
    l.depth = static_cast<uint8_t>(depth);
    return true;
  }
  return false;
}

// The seven values carry no names, so their order is the format and must match read_adjudication.
std::string adjudication_words(const Adjudication& a) {
  std::ostringstream out;
  out << a.wins << ' ' << a.draws << ' ' << a.win_score << ' ' << a.win_moves << ' ' << a.draw_score << ' '
      << a.draw_moves << ' ' << a.draw_from_ply;
  return out.str();
}

bool read_adjudication(std::istringstream& words, Adjudication& a) {
  // Once one extraction fails the later ones fail too, so a single test of the stream covers a
  // missing or malformed value anywhere in the line.
  return static_cast<bool>(words >> a.wins >> a.draws >> a.win_score >> a.win_moves >> a.draw_score >> a.draw_moves >>
                           a.draw_from_ply);
}

// Where the task stands when it ends: its exit status and, on a failure, why.
struct Ending {
  // The defaults mean success, which is why the play functions return {} when their work is
  // complete.
  int status = 0;
  std::string message;
};

Ending failed(const std::string& message) { return {1, message}; }

std::optional<std::vector<std::string>> task_openings(const ClusterTask& t, std::string& error) {
  // No openings file is a valid choice and gives an empty list, while nullopt is left to mean a
  // failed read.
  if (t.openings.empty()) return std::vector<std::string>{};
  return read_openings(t.openings, error);
}

// A data task: its games into a file of its own in the step's folder (resumed when an
// earlier attempt left it), sorted by game once they are done, then moved into the data
// folder, which is a rename within the shared folder.
Ending play_data(const ClusterTask& t, int index, const std::atomic<bool>& stop,
                 const std::function<void(const std::string&)>& note) {
  // The file grows in the work folder under one name and appears in the data folder under another
  // only when complete. Finding just the second therefore proves that the task's games are done.
  const std::string finished = finished_data_path(t, index), out = task_data_path(t, index);
  std::error_code failure;
  // An earlier attempt moved its file and ended before its status was written.
  if (fs::exists(finished, failure) && !fs::exists(out, failure)) return {};
  std::string error;
  // An earlier attempt that the scheduler lost track of may still be running somewhere.
  FileLock lock;
  switch (lock_file(lock, out + ".lock", error)) {
    case LockOutcome::Taken: break;
    case LockOutcome::Busy: return failed(out + ": an earlier attempt of this task still writes it");
    case LockOutcome::Failed: return failed(error);
  }
  std::optional<std::vector<std::string>> openings = task_openings(t, error);
  if (!openings) return failed(error);
  std::unique_ptr<const Weights> weights(load_weights_from(t.weights));
  // Ranges are half open and number the games of the whole run: 100 to 250 sets first_game to 100
  // and games to 150, and the note names games 100 to 249.
  const auto [first, end] = t.ranges[index];
  DatagenConfig config;
  config.out = out;
  config.first_game = static_cast<uint32_t>(first);
  config.games = static_cast<uint32_t>(end - first);
  config.nodes = t.nodes;
  config.threads = t.threads;
  config.seed = t.seed;
  // The config holds a plain pointer, so the unique_ptr above must outlive the run.
  config.weights = weights.get();
  config.openings = std::move(*openings);
  config.random_plies = t.random_plies;
  config.chess960_share = t.chess960_share;
  config.max_opening_score = t.max_opening_score;
  config.adjudication = t.adjudication;
  config.resume = true;
  note(t.label + " task " + std::to_string(index) + ": games " + std::to_string(first) + " to " +
       std::to_string(end - 1) + " with " + t.weights);
  const DatagenResult r = run_datagen(config, stop, [](const DatagenProgress&) {});
  if (!r.ok) return failed(r.error);
  // A stop that comes after the last game doesn't count as one: with 150 games, 50 skipped and 100
  // played, the task goes on to sort and move its file.
  if (r.interrupted && r.games_played + r.games_skipped < config.games) return {STOPPED_STATUS, STOPPED_MESSAGE};
  if (!sort_games_by_number(out, error)) return failed(error);
  // Both calls report through the same error code, and the rename is skipped if the folder can't
  // be made, so the one check below covers either failure.
  fs::create_directories(t.data_dir, failure);
  if (!failure) fs::rename(out, finished, failure);
  if (failure) return failed("can't move " + out + " to " + finished + ": " + failure.message());
  note(t.label + " task " + std::to_string(index) + ": " + std::to_string(r.positions) + " positions of " +
       std::to_string(r.games_played) + " games played now, in " + finished);
  return {};
}

// A gate task: its pairs with a pair log and a PGN of its own (resumed from the log),
// without a test: the loop counts the tasks' logs in pair order and applies the test.
Ending play_gate(const ClusterTask& t, int index, const std::atomic<bool>& stop,
                 const std::function<void(const std::string&)>& note) {
  std::string error;
  std::optional<std::vector<std::string>> openings = task_openings(t, error);
  if (!openings) return failed(error);
  std::unique_ptr<const Weights> fresh(load_weights_from(t.weights_a));
  std::unique_ptr<const Weights> old(load_weights_from(t.weights_b));
  const auto [first, end] = t.ranges[index];
  MatchConfig config;
  config.a.name = t.name_a;
  config.a.weights = fresh.get();
  config.b.name = t.name_b;
  config.b.weights = old.get();
  config.limit = t.limit;
  config.adjudication = t.adjudication;
  // The count runs from the start of the whole match at two games a pair, not from this range:
  // pairs 10 to 20 give games 40 and first_pair 10, which leaves pairs 10 to 19 to play.
  config.games = static_cast<uint32_t>(2 * end);
  config.first_pair = first;
  config.concurrency = t.threads;
  config.seed = t.seed;
  config.openings = std::move(*openings);
  config.chess960 = t.chess960;
  config.event = t.event;
  config.pgn_path = task_pgn_path(t, index);
  config.pair_log = task_pair_log_path(t, index);
  config.resume = true;
  note(t.label + " task " + std::to_string(index) + ": pairs " + std::to_string(first) + " to " +
       std::to_string(end - 1));
  const MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
  if (!r.ok) return failed(r.error);
  // As with the data task, a stop only matters while pairs are missing; if the last pair was
  // already counted, the task ends as a success.
  if (r.interrupted && pair_count(r.tally.counts) < r.tally.pairs_total) return {STOPPED_STATUS, STOPPED_MESSAGE};
  return {};
}

std::string host_name() {
  // The zeroed buffer and the size less one keep a terminating zero even when the name is cut.
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "this node";
}

}  // namespace

bool write_cluster_task(const std::string& path, const ClusterTask& t, std::string& error) {
  std::ostringstream out;
  // The fields of both kinds are written whatever the kind, each as a key, one space and the
  // value. Text values run to the end of the line, so a path may hold spaces but not a line break.
  out << TASK_HEADER << "\n";
  out << "kind " << (t.kind == TaskKind::Data ? "data" : "gate") << "\n";
  out << "label " << t.label << "\n";
  out << "work-dir " << t.work_dir << "\n";
  out << "data-dir " << t.data_dir << "\n";
  // A task finds its range by position, so the order of these lines decides which task plays what.
  for (const auto& [first, end] : t.ranges) out << "range " << first << " " << end << "\n";
  out << "threads " << t.threads << "\n";
  out << "seed " << t.seed << "\n";
  out << "openings " << t.openings << "\n";
  out << "adjudication " << adjudication_words(t.adjudication) << "\n";
  out << "weights " << t.weights << "\n";
  out << "nodes " << t.nodes << "\n";
  out << "random-plies " << t.random_plies << "\n";
  // A stream prints six significant digits by default, which would turn 0.123456789 into 0.123457,
  // so the share goes through exact_text.
  out << "chess960-share " << exact_text(t.chess960_share) << "\n";
  out << "max-opening-score " << t.max_opening_score << "\n";
  out << "weights-a " << t.weights_a << "\n";
  out << "weights-b " << t.weights_b << "\n";
  out << "name-a " << t.name_a << "\n";
  out << "name-b " << t.name_b << "\n";
  out << "limit " << limit_words(t.limit) << "\n";
  out << "games " << t.games << "\n";
  out << "chess960 " << (t.chess960 ? 1 : 0) << "\n";
  out << "event " << t.event << "\n";
  return replace_file_text(path, out.str(), error);
}

std::optional<ClusterTask> read_cluster_task(const std::string& path, std::string& error) {
  InputFile in(path);
  std::string line;
  if (!in) {
    error = "can't read " + path;
    return std::nullopt;
  }
  if (!std::getline(in, line) || line != TASK_HEADER) {
    error = path + ": not a task file of this training loop";
    return std::nullopt;
  }
  ClusterTask t;
  int number = 1;
  while (std::getline(in, line)) {
    ++number;
    // A line without a space is all key with an empty value. A blank line gives an empty key,
    // which matches nothing and is refused like any unknown key.
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    std::istringstream words(value);
    bool ok = true;
    if (key == "kind") {
      ok = value == "data" || value == "gate";
      t.kind = value == "gate" ? TaskKind::Gate : TaskKind::Data;
    } else if (key == "label") t.label = value;
    else if (key == "work-dir") t.work_dir = value;
    else if (key == "data-dir") t.data_dir = value;
    else if (key == "range") {
      uint64_t first = 0, end = 0;
      // An empty or reversed range is refused, so the "end - 1" in the tasks' notes can't fall
      // below the first item.
      ok = static_cast<bool>(words >> first >> end) && first < end;
      t.ranges.push_back({first, end});
    } else if (key == "threads") ok = static_cast<bool>(words >> t.threads) && t.threads > 0;
    else if (key == "seed") ok = static_cast<bool>(words >> t.seed);
    else if (key == "openings") t.openings = value;
    else if (key == "adjudication") ok = read_adjudication(words, t.adjudication);
    else if (key == "weights") t.weights = value;
    else if (key == "nodes") ok = static_cast<bool>(words >> t.nodes);
    else if (key == "random-plies") ok = static_cast<bool>(words >> t.random_plies);
    else if (key == "chess960-share") ok = static_cast<bool>(words >> t.chess960_share);
    else if (key == "max-opening-score") ok = static_cast<bool>(words >> t.max_opening_score);
    else if (key == "chess960") ok = static_cast<bool>(words >> t.chess960);
    else if (key == "weights-a") t.weights_a = value;
    else if (key == "weights-b") t.weights_b = value;
    else if (key == "name-a") t.name_a = value;
    else if (key == "name-b") t.name_b = value;
    else if (key == "limit") ok = read_limit(words, t.limit);
    else if (key == "games") ok = static_cast<bool>(words >> t.games);
    else if (key == "event") t.event = value;
    else ok = false;
    if (!ok) {
      error = path + ": line " + std::to_string(number) + " does not read";
      return std::nullopt;
    }
  }
  // Other keys may be absent and keep the defaults of ClusterTask, but without a range there is
  // nothing to play, and without a work folder there is no place for the status.
  if (t.ranges.empty() || t.work_dir.empty()) {
    error = path + ": incomplete task file";
    return std::nullopt;
  }
  return t;
}

std::string task_status_path(const ClusterTask& t, int index) { return t.work_dir + "/" + task_name("task-", index, ".status"); }
// Slurm fills in %A with the array's job number and %a with the task's index, unpadded, so task 7
// of job 1234 logs to "task-7.job-1234.log". A task submitted again has a new job number and so a
// log of its own.
std::string task_log_pattern(const ClusterTask& t) { return t.work_dir + "/task-%a.job-%A.log"; }
std::string task_data_path(const ClusterTask& t, int index) { return t.work_dir + "/" + task_name("task-", index, ".bin"); }
std::string finished_data_path(const ClusterTask& t, int index) { return t.data_dir + "/" + task_name("slurm-", index, ".bin"); }
std::string task_pair_log_path(const ClusterTask& t, int index) { return t.work_dir + "/" + task_name("task-", index, ".pairs"); }
std::string task_pgn_path(const ClusterTask& t, int index) { return t.work_dir + "/" + task_name("task-", index, ".pgn"); }

int run_cluster_task(const TaskRun& run, const std::atomic<bool>& stop,
                     const std::function<void(const std::string&)>& note) {
  if (std::optional<std::string> unseen = folder_marker_error(run.marker, run.token)) {
    // Nothing can be written into a folder this node does not see: the message goes to
    // the task's log, and the loop finds the task ended without a status.
    note("this node (" + host_name() + ") does not see the training loop's folder: " + *unseen +
         "; the folder must be on a file system that every node shares, under the same path");
    return 1;
  }
  std::string error;
  std::optional<ClusterTask> task = read_cluster_task(run.task_file, error);
  if (!task) {
    note(error);
    return 1;
  }
  // The index has to name a range before it is used, since the play functions index the ranges
  // unchecked.
  if (run.index < 0 || static_cast<std::size_t>(run.index) >= task->ranges.size()) {
    note(run.task_file + ": no task " + std::to_string(run.index));
    return 1;
  }
  const Ending end = task->kind == TaskKind::Data ? play_data(*task, run.index, stop, note)
                                                  : play_gate(*task, run.index, stop, note);
  if (!end.message.empty()) note(task->label + " task " + std::to_string(run.index) + ": " + end.message);
  // Failed and stopped endings are recorded too, with their message. If this write fails after a
  // data task moved its file, another attempt finds that file and only has the status left to
  // write.
  if (!write_task_status(task_status_path(*task, run.index), {run.job, run.index, end.status, end.message, run.cluster}, error)) {
    note(error);
    return 1;
  }
  return end.status;
}
