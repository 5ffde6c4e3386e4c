/*
 * Builds command lines for sbatch, squeue and scancel, runs them through run_program under one
 * time limit, and turns their output into values the caller can act on. A job travels between
 * these functions as one string, "1234" or "1234;orion", which is split only where a command needs
 * the bare id or the cluster. Submission yields that string, and the queue and cancel functions
 * take it back. When an answer was lost, the job is searched for by its name instead. The rest
 * writes and reads two small text files, a task's status and the folder's marker, whose first
 * lines identify their format.
 */
#include "train/slurm.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "util/file.h"
#include "util/number.h"
#include "util/replace_file.h"

namespace {

// The reader compares the whole first line with this text, so changing it makes status files
// already on disk read as no status at all.
constexpr const char* STATUS_HEADER = "orvane task status 1";
constexpr const char* MARKER_HEADER = "orvane training folder";

// The states a task reaches only once it has ended (squeue's long names).
constexpr const char* ENDED_STATES[] = {"COMPLETED", "CANCELLED", "FAILED",  "TIMEOUT",       "NODE_FAIL",
                                        "PREEMPTED", "BOOT_FAIL", "DEADLINE", "OUT_OF_MEMORY", "REVOKED",
                                        "SPECIAL_EXIT"};

// squeue's answer for a job id the controller no longer knows.
constexpr const char* UNKNOWN_JOB = "Invalid job id";

// What sbatch says when its exchange with the controller broke off: the controller may
// have taken the job before its answer was lost.
constexpr const char* LOST_EXCHANGE[] = {"timed out", "Zero Bytes were transmitted", "Unexpected message received",
                                         "Connection reset", "Broken pipe"};

// False for empty text, so a missing id fails too. A job with its cluster, "1234;orion", must be
// cut with job_id_of before it is tested here.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ProgramLimits limits(const SlurmOptions& o, const std::atomic<bool>* stop) {
  ProgramLimits l;
  // Converted through whole milliseconds, so 0.5 seconds becomes 500 and any finer fraction is
  // dropped.
  l.timeout = std::chrono::milliseconds(static_cast<long long>(o.command_seconds * 1000));
  l.stop = stop;
  return l;
}

// The clusters of a list such as "b,a", sorted.
std::vector<std::string> cluster_names(const std::string& clusters) {
  std::vector<std::string> names;
  std::istringstream words(clusters);
  for (std::string name; std::getline(words, name, ',');)
    if (!name.empty()) names.push_back(name);
  // Sorting and removing duplicates makes the lists comparable as sets and their size the count of
  // distinct clusters: "b,a,,b" gives a and b, size 2.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// squeue's and scancel's words for the job's cluster: its own, else the options' one
// cluster. A bare id is never asked for on several clusters, whose jobs of the same
// number are others'.
void add_cluster(const SlurmOptions& o, const std::string& job, std::vector<std::string>& args) {
  // The job's own cluster goes first, so "1234;orion" is still looked up on orion after the
  // options have come to name another cluster.
  std::string cluster = job_cluster_of(job);
  if (cluster.empty() && cluster_names(clusters_of_options(o)).size() == 1) cluster = clusters_of_options(o);
  if (!cluster.empty()) args.push_back("--clusters=" + cluster);
}

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but white space ends here; past this point a last character is certain to
  // exist, so the length below cannot wrap.
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// What a command printed on failure, for an error message.
std::string failure_text(const std::string& program, const ProgramOutput& r) {
  // The order matters: a program that never started, timed out or was stopped has no exit status
  // worth quoting, so run_program's own error stands for it.
  if (!r.started) return r.not_found ? r.error + " (is this a Slurm cluster's machine?)" : r.error;
  if (r.timed_out || r.stopped) return r.error;
  // Standard output serves only when standard error is empty. Line breaks then become spaces,
  // which keeps the message on one line.
  std::string said = trimmed(r.err.empty() ? r.out : r.err);
  std::replace(said.begin(), said.end(), '\n', ' ');
  return program + " failed (exit status " + std::to_string(r.status) + ")" + (said.empty() ? "" : ": " + said);
}

}  // namespace

std::string array_ranges(const std::vector<int>& tasks) {
  std::string text;
  for (std::size_t i = 0; i < tasks.size();) {
    // Extends j over a run of consecutive indices: for 0, 1, 2, 5 it stops at 2 and gives "0-2",
    // and the next round starts at 5 and gives "5". Unsorted indices would still be listed, but
    // not joined into ranges.
    std::size_t j = i;
    while (j + 1 < tasks.size() && tasks[j + 1] == tasks[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(tasks[i]);
    if (j > i) {
      text += '-';
      text += std::to_string(tasks[j]);
    }
    i = j + 1;
  }
  return text;
}

std::vector<std::string> sbatch_arguments(const SlurmOptions& o, const ArrayJob& job) {
  std::vector<std::string> args = {o.sbatch};
  if (!o.partition.empty()) args.push_back("--partition=" + o.partition);
  if (!o.time_limit.empty()) args.push_back("--time=" + o.time_limit);
  args.push_back("--cpus-per-task=" + std::to_string(o.cpus_per_task));
  args.insert(args.end(), o.extra.begin(), o.extra.end());
  args.push_back("--job-name=" + job.name);
  args.push_back("--array=" + array_ranges(job.tasks));
  args.push_back("--output=" + job.log_pattern);
  if (!job.workdir.empty()) args.push_back("--chdir=" + job.workdir);
  // Makes sbatch print just the id, with the cluster if there is one, which is the form
  // parse_job_id accepts.
  args.push_back("--parsable");
  // The script has to follow every option, because sbatch hands whatever comes after it to the
  // script as arguments.
  args.push_back(job.script);
  args.insert(args.end(), job.arguments.begin(), job.arguments.end());
  return args;
}

// Without a semicolon, find gives npos and substr returns the whole string, so a bare id passes
// through unchanged.
std::string job_id_of(const std::string& job) { return job.substr(0, job.find(';')); }

std::string job_cluster_of(const std::string& job) {
  const std::size_t cut = job.find(';');
  return cut == std::string::npos ? "" : job.substr(cut + 1);
}

std::string job_text(const std::string& job) {
  const std::string cluster = job_cluster_of(job);
  return job_id_of(job) + (cluster.empty() ? "" : " on cluster " + cluster);
}

// Reads the spellings "--clusters=a", "--clusters a", "-M a", "-Ma" and "-M=a". A later option
// replaces an earlier one, and an option at the very end with no value after it is ignored.
std::string clusters_of_options(const SlurmOptions& o) {
  std::string clusters;
  for (std::size_t i = 0; i < o.extra.size(); ++i) {
    const std::string& word = o.extra[i];
    const bool next = i + 1 < o.extra.size();
    if (word.starts_with("--clusters=")) clusters = word.substr(11);
    else if (word.starts_with("--cluster=")) clusters = word.substr(10);
    else if ((word == "--clusters" || word == "--cluster" || word == "-M") && next) clusters = o.extra[++i];
    else if (word.starts_with("-M") && word.size() > 2) clusters = word.substr(word[2] == '=' ? 3 : 2);
  }
  return clusters;
}

bool same_clusters(const std::string& a, const std::string& b) { return cluster_names(a) == cluster_names(b); }

// Brings jobs to one form, so that the same job compares equal wherever it was read. With no
// cluster in the options even "1234;orion" becomes "1234"; with only orion named, "1234" becomes
// "1234;orion".
std::optional<std::string> job_for_options(const SlurmOptions& o, const std::string& job) {
  const std::vector<std::string> named = cluster_names(clusters_of_options(o));
  const std::string id = job_id_of(job), cluster = job_cluster_of(job);
  if (named.empty()) return id;
  if (cluster.empty()) return named.size() == 1 ? std::optional(id + ";" + named[0]) : std::nullopt;
  if (std::find(named.begin(), named.end(), cluster) == named.end()) return std::nullopt;
  return job;
}

std::optional<std::string> parse_job_id(std::string_view output) {
  const std::string text = trimmed(output);
  const std::string id = job_id_of(text), cluster = job_cluster_of(text);
  const bool named = text.find(';') != std::string::npos;
  // Eighteen digits always fit a 64-bit number. A semicolon must be followed by one plain name, so
  // "1234;" and "1234;a;b" are rejected, as is output with a further line of text around the id.
  if (id.size() > 18 || !all_digits(id) || (named && (cluster.empty() || cluster.find_first_of(" \t\n;") != std::string::npos)))
    return std::nullopt;
  return text;
}

Submission submit_array(const SlurmOptions& o, const ArrayJob& job, const std::atomic<bool>* stop) {
  // run_program keeps sbatch out of the terminal's Ctrl-C, and ends it itself on a stop or
  // at the time-out. Either leaves the outcome unknown, as does a lost answer: the
  // controller may have taken the job.
  Submission s;
  const ProgramOutput r = run_program(sbatch_arguments(o, job), limits(o, stop));
  const std::string what = "submitting " + job.name + ": ";
  if (r.started && r.status == 0) {
    if (const std::optional<std::string> id = parse_job_id(r.out)) {
      // Kept with its cluster, so that a later change of the options never sends its
      // squeue and scancel elsewhere. An id without one, when the options name several,
      // is on a cluster the loop does not know: its name finds it.
      const std::optional<std::string> kept = job_cluster_of(*id).empty() ? job_for_options(o, *id) : id;
      if (kept) {
        s.outcome = SubmitOutcome::Submitted;
        s.job = *kept;
        return s;
      }
      // An exit status of 0 means the job was probably taken, so this is not reported as refused:
      // a caller that then submitted again could run the tasks twice.
      s.outcome = SubmitOutcome::Unknown;
      s.error = what + o.sbatch + " named no cluster for job " + *id + ", and the options name several";
      return s;
    }
    s.outcome = SubmitOutcome::Unknown;
    s.error = what + o.sbatch + " gave no job id: '" + trimmed(r.out) + "'";
    return s;
  }
  s.error = what + failure_text(o.sbatch, r);
  const bool lost = std::any_of(std::begin(LOST_EXCHANGE), std::end(LOST_EXCHANGE),
                                [&](const char* said) { return r.err.find(said) != std::string::npos; });
  // An ordinary failure, such as exit status 1 with a message about the partition, is a refusal. A
  // time-out, a stop, a status above 128 (by convention, death by a signal) or one of the
  // broken-exchange messages leaves the question open. A sbatch that never started cannot have
  // submitted anything.
  s.outcome = r.started && (r.timed_out || r.stopped || r.status > 128 || lost) ? SubmitOutcome::Unknown
                                                                                : SubmitOutcome::Refused;
  return s;
}

std::map<int, std::string> parse_queue(std::string_view output, const std::string& job) {
  std::map<int, std::string> tasks;
  std::istringstream lines{std::string(output)};
  std::string line;
  // The underscore belongs to the prefix, so that job 1234 does not pick up the tasks of job
  // 12345.
  const std::string prefix = job + "_";
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string id, state;
    // This also passes over the "CLUSTER: orion" heads that squeue prints when asked on clusters.
    // The job given here must therefore be the bare id.
    if (!(words >> id >> state) || id.compare(0, prefix.size(), prefix) != 0) continue;
    if (const auto index = parse_decimal<int>(std::string_view(id).substr(prefix.size()))) tasks[*index] = state;
  }
  return tasks;
}

std::optional<std::map<int, std::string>> queued_tasks(const SlurmOptions& o, const std::string& job,
                                                       std::string& error, const std::atomic<bool>* stop) {
  const std::string id = job_id_of(job);
  if (!all_digits(id)) {
    error = "asking for job '" + job + "': not a job id";
    return std::nullopt;
  }
  // With --array squeue prints one line per task; otherwise pending tasks share a line such as
  // "1234_[5-7]", which has no single index to parse. The format must stay in step with
  // parse_queue, which reads the id and then the state.
  std::vector<std::string> args = {o.squeue, "--noheader", "--array", "--states=all", "--jobs=" + id, "--format=%i %T"};
  add_cluster(o, job, args);
  const ProgramOutput r = run_program(args, limits(o, stop));
  if (r.started && r.status == 0 && !r.timed_out && !r.stopped) return parse_queue(r.out, id);
  // An unknown job is an answer, an empty map, and not a failure. Callers can thus tell "no longer
  // listed" from "could not ask", which is nullopt.
  if (r.started && !r.timed_out && !r.stopped && r.err.find(UNKNOWN_JOB) != std::string::npos)
    return std::map<int, std::string>{};
  error = "asking for job " + job_text(job) + ": " + failure_text(o.squeue, r);
  return std::nullopt;
}

std::optional<std::map<int, std::string>> tasks_of_jobs_named(const SlurmOptions& o, const std::string& name,
                                                              std::string& error, const std::atomic<bool>* stop) {
  std::vector<std::string> args = {o.squeue,         "--noheader",   "--array", "--states=all",
                                   "--name=" + name, "--format=%i %T %V"};
  // There is no job yet whose cluster could be asked, so the search covers all the clusters the
  // options name.
  const std::string clusters = clusters_of_options(o);
  if (!clusters.empty()) args.push_back("--clusters=" + clusters);
  const ProgramOutput r = run_program(args, limits(o, stop));
  if (!r.started || r.status != 0 || r.timed_out || r.stopped) {
    error = "asking for the jobs named " + name + ": " + failure_text(o.squeue, r);
    return std::nullopt;
  }
  struct Seen {
    std::string job;  // as job_for_options keeps it
    uint64_t number = 0;
    bool in_flight = false;
    std::string submitted;  // squeue's submission time, 2027-01-04T05:06:07, which sorts as text
  };
  // Whether `a` is a later attempt than `b`.
  const auto later = [](const Seen& a, const Seen& b) {
    // Job numbers grow within one cluster but say nothing across two: 900 on one may be later than
    // 5000 on another.
    if (job_cluster_of(a.job) == job_cluster_of(b.job)) return a.number > b.number;
    // Missing or equal times decide nothing and fall through to the state. If that does not
    // separate the two either, the task seen first is kept.
    if (!a.submitted.empty() && !b.submitted.empty() && a.submitted != b.submitted) return a.submitted > b.submitted;
    return a.in_flight && !b.in_flight;
  };
  // Asked on clusters, squeue heads each cluster's lines with "CLUSTER: NAME"; lines
  // before any such head have no cluster, which job_for_options settles.
  std::map<int, Seen> newest;
  std::istringstream lines(r.out);
  std::string line, cluster;
  while (std::getline(lines, line)) {
    std::string id, state, submitted;
    std::istringstream words(line);
    words >> id >> state >> submitted;
    // The head's second word, read into state, is the cluster's name. It holds for the lines below
    // it until the next head.
    if (id == "CLUSTER:") {
      cluster = state;
      continue;
    }
    const std::size_t cut = id.find('_');
    // A job that is not an array has no underscore in its id and so no task index to report.
    if (cut == std::string::npos) continue;
    const auto number = parse_decimal<uint64_t>(std::string_view(id).substr(0, cut));
    const auto index = parse_decimal<int>(std::string_view(id).substr(cut + 1));
    if (!number || !index) continue;
    const std::optional<std::string> job =
        job_for_options(o, std::to_string(*number) + (cluster.empty() ? "" : ";" + cluster));
    // A bare id while the options name several clusters cannot be placed, and neither can a
    // cluster outside the options, so such lines are left out.
    if (!job) continue;
    const Seen seen{*job, *number, task_in_flight(state), submitted};
    const auto known = newest.find(*index);
    // Decided for each index by itself, since a rerun submits only some tasks: with 1200_0,
    // 1200_1, 1200_2 and a later 1234_2 on one cluster, tasks 0 and 1 stay with 1200 and task 2
    // goes to 1234, in whatever order the lines come.
    if (known == newest.end() || later(seen, known->second)) newest[*index] = seen;
  }
  std::map<int, std::string> jobs;
  for (const auto& [index, seen] : newest) jobs[index] = seen.job;
  return jobs;
}

// A state missing from the list, such as COMPLETING, counts as in flight, so an unfamiliar word
// never passes for the end of a task.
bool task_in_flight(const std::string& state) {
  return std::none_of(std::begin(ENDED_STATES), std::end(ENDED_STATES),
                      [&](const char* ended) { return state == ended; });
}

bool cancel_tasks(const SlurmOptions& o, const std::string& job, const std::vector<int>& tasks, std::string& error) {
  const std::string id = job_id_of(job);
  if (!all_digits(id)) {
    error = "cancelling job '" + job + "': not a job id";
    return false;
  }
  std::vector<std::string> args = {o.scancel};
  add_cluster(o, job, args);
  // An empty list cancels the whole array, so a caller with no task to cancel must not call this
  // at all.
  if (tasks.empty()) {
    args.push_back(id);
  } else {
    for (int task : tasks) args.push_back(id + "_" + std::to_string(task));
  }
  // Passes no stop flag, so that a raised stop cannot cut the cancelling short; only the time
  // limit bounds it.
  const ProgramOutput r = run_program(args, limits(o, nullptr));
  if (r.started && r.status == 0 && !r.timed_out) return true;
  error = "cancelling job " + job_text(job) + ": " + failure_text(o.scancel, r);
  return false;
}

// Joins what job_id_of and job_cluster_of take apart, so a status can be compared with the job the
// loop kept.
std::string status_job(const TaskStatus& s) { return s.job + (s.cluster.empty() ? "" : ";" + s.cluster); }

bool write_task_status(const std::string& path, const TaskStatus& s, std::string& error) {
  std::string message = s.message;
  // The file holds one entry per line, so a line break in the message would start a false entry.
  std::replace(message.begin(), message.end(), '\n', ' ');
  const std::string text = std::string(STATUS_HEADER) + "\njob " + s.job +
                           (s.cluster.empty() ? "" : "\ncluster " + s.cluster) + "\nindex " +
                           std::to_string(s.index) + "\nexit " + std::to_string(s.exit_code) + "\nmessage " + message +
                           "\n";
  return replace_file_text(path, text, error);
}

std::optional<TaskStatus> read_task_status(const std::string& path) {
  InputFile in(path);
  std::string line;
  // A file that is absent, empty or of another format ends here, and the caller sees no status.
  if (!std::getline(in, line) || line != STATUS_HEADER) return std::nullopt;
  TaskStatus s;
  bool job = false, index = false, exit = false, message = false;
  while (std::getline(in, line)) {
    // Only the first space separates, so a message keeps its own spaces.
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "job") {
      s.job = value;
      job = !value.empty();
    } else if (key == "cluster") {
      s.cluster = value;
    } else if (key == "index") {
      const auto n = parse_decimal<int>(value);
      if (n) s.index = *n;
      // Set from this very line, so an index that does not parse counts as missing instead of
      // passing as the default 0. The exit status is treated the same way, where a default 0 would
      // look like success.
      index = n.has_value();
    } else if (key == "exit") {
      const auto n = parse_decimal<int>(value);
      if (n) s.exit_code = *n;
      exit = n.has_value();
    } else if (key == "message") {
      s.message = value;
      message = true;
    }
  }
  // The cluster may be absent, since the writer omits it when empty. The message line must be
  // there even with no text after it, as the writer puts it last.
  if (!(job && index && exit && message)) return std::nullopt;
  return s;
}

// The token must be a single line, because the check reads it back with one getline.
bool write_folder_marker(const std::string& path, const std::string& token, std::string& error) {
  return replace_file_text(path, std::string(MARKER_HEADER) + "\n" + token + "\n", error);
}

std::optional<std::string> folder_marker_error(const std::string& path, const std::string& token) {
  InputFile in(path);
  std::string header, found;
  // A marker that cannot be opened is reported apart from one that holds the wrong token, which
  // separates a node without the folder from a node that sees a different one.
  if (!in) return "can't read " + path + " (" + std::strerror(errno) + ")";
  // A file that ends before the token line counts as a mismatch too.
  if (!std::getline(in, header) || header != MARKER_HEADER || !std::getline(in, found) || found != token)
    return path + " is another training folder's marker";
  return std::nullopt;
}
