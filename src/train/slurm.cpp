/*
 * Builds the argument vectors for Slurm's sbatch, squeue and scancel, runs them through
 * run_program and turns what they print into job ids and maps from task index to state or job. A
 * command that fails gives nullopt or false, with `error` saying what was asked and what the
 * program answered. The rest writes and reads two small text files, a task's status and the
 * folder's marker. Nothing is kept between calls, so the caller carries the job id from
 * submit_array to queued_tasks and cancel_tasks.
 */
#include "train/slurm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/number.h"
#include "util/replace_file.h"

namespace {

// Both headers are compared as whole lines when read, so a changed text makes status files already
// written read as absent and markers read as another folder's.
constexpr const char* STATUS_HEADER = "orvane task status 1";
constexpr const char* MARKER_HEADER = "orvane training folder";

// The states a task reaches only once it has ended (squeue's long names).
constexpr const char* ENDED_STATES[] = {"COMPLETED", "CANCELLED", "FAILED",  "TIMEOUT",       "NODE_FAIL",
                                        "PREEMPTED", "BOOT_FAIL", "DEADLINE", "OUT_OF_MEMORY", "REVOKED",
                                        "SPECIAL_EXIT"};

// squeue's answer for a job id the controller no longer knows.
constexpr const char* UNKNOWN_JOB = "Invalid job id";

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text must leave here: substr at npos would throw.
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// What a command printed on failure, for an error message.
std::string failure_text(const std::string& program, const ProgramOutput& r) {
  // A program that never started has no output or exit status to report, only the error of the
  // start itself.
  if (!r.started) return r.not_found ? r.error + " (is this a Slurm cluster's machine?)" : r.error;
  // Standard error is preferred and standard output used when that is empty; newlines become
  // spaces so that the message stays on one line.
  std::string said = trimmed(r.err.empty() ? r.out : r.err);
  std::replace(said.begin(), said.end(), '\n', ' ');
  return program + " failed (exit status " + std::to_string(r.status) + ")" + (said.empty() ? "" : ": " + said);
}

}  // namespace

// Each pass takes the longest run of consecutive indices from i to j and writes it as one item.
// For {0, 3, 5, 6, 7} the runs are 0, 3 and 5 to 7, giving "0,3,5-7". The indices must ascend,
// since a run grows only while the next one is exactly one higher; an empty list gives "".
std::string array_ranges(const std::vector<int>& tasks) {
  std::string text;
  for (std::size_t i = 0; i < tasks.size();) {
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
  // The extra options follow the named ones and precede the loop's own, so an extra --job-name or
  // --output does not displace the one the loop relies on.
  args.insert(args.end(), o.extra.begin(), o.extra.end());
  args.push_back("--job-name=" + job.name);
  args.push_back("--array=" + array_ranges(job.tasks));
  args.push_back("--output=" + job.log_pattern);
  if (!job.workdir.empty()) args.push_back("--chdir=" + job.workdir);
  // With --parsable sbatch prints the bare id, which is the form parse_job_id accepts.
  args.push_back("--parsable");
  // The script ends sbatch's own options: whatever follows it is handed to the script, so an
  // option added after this line would not reach sbatch.
  args.push_back(job.script);
  args.insert(args.end(), job.arguments.begin(), job.arguments.end());
  return args;
}

// The id is what stands before a ';', or the whole text without one: "1234;alpha" gives "1234". At
// most 18 digits are taken, which keeps the number within the 64-bit integer that
// tasks_of_jobs_named compares ids as.
std::optional<std::string> parse_job_id(std::string_view output) {
  const std::string text = trimmed(output);
  const std::string id = text.substr(0, text.find(';'));
  if (id.empty() || id.size() > 18 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return id;
}

std::optional<std::string> submit_array(const SlurmOptions& o, const ArrayJob& job, std::string& error) {
  // run_program keeps sbatch out of the terminal's Ctrl-C: the loop stops, but a
  // submission under way finishes and is recorded, rather than being cut short after the
  // controller may have taken the job.
  const ProgramOutput r = run_program(sbatch_arguments(o, job));
  if (!r.started || r.status != 0) {
    error = "submitting " + job.name + ": " + failure_text(o.sbatch, r);
    return std::nullopt;
  }
  std::optional<std::string> id = parse_job_id(r.out);
  // An exit status of 0 is not enough: without an id the job's tasks could not be asked for or
  // cancelled, so the answer is quoted in the error instead.
  if (!id) error = "submitting " + job.name + ": " + o.sbatch + " gave no job id: '" + trimmed(r.out) + "'";
  return id;
}

std::map<int, std::string> parse_queue(std::string_view output, const std::string& job) {
  std::map<int, std::string> tasks;
  std::istringstream lines{std::string(output)};
  std::string line;
  // The underscore belongs to the prefix, so that job 12 does not pick up the lines of job 123:
  // "123_4" does not begin with "12_".
  const std::string prefix = job + "_";
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string id, state;
    if (!(words >> id >> state) || id.compare(0, prefix.size(), prefix) != 0) continue;
    // A line whose index does not parse is passed over, not treated as an error.
    if (const auto index = parse_decimal<int>(std::string_view(id).substr(prefix.size()))) tasks[*index] = state;
  }
  return tasks;
}

std::optional<std::map<int, std::string>> queued_tasks(const SlurmOptions& o, const std::string& job,
                                                       std::string& error) {
  // --array asks for one line per task, where squeue would otherwise fold pending tasks into one
  // line such as "12_[3-5]". --states=all also lists tasks that have ended, which is why callers
  // need task_in_flight to tell them apart.
  const ProgramOutput r =
      run_program({o.squeue, "--noheader", "--array", "--states=all", "--jobs=" + job, "--format=%i %T"});
  // Must come before the general failure check: squeue exits with an error for a forgotten job,
  // but here that means no tasks are listed, not that the question failed.
  if (r.started && r.status != 0 && r.err.find(UNKNOWN_JOB) != std::string::npos) return std::map<int, std::string>{};
  if (!r.started || r.status != 0) {
    error = "asking for job " + job + ": " + failure_text(o.squeue, r);
    return std::nullopt;
  }
  return parse_queue(r.out, job);
}

std::optional<std::map<int, std::string>> tasks_of_jobs_named(const SlurmOptions& o, const std::string& name,
                                                              std::string& error) {
  const ProgramOutput r =
      run_program({o.squeue, "--noheader", "--array", "--states=all", "--name=" + name, "--format=%i"});
  if (!r.started || r.status != 0) {
    error = "asking for the jobs named " + name + ": " + failure_text(o.squeue, r);
    return std::nullopt;
  }
  std::map<int, std::string> newest;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::string id;
    std::istringstream(line) >> id;
    const std::size_t cut = id.find('_');
    // An id without an underscore is a plain job rather than an array's task, so it has no index
    // to record.
    if (cut == std::string::npos) continue;
    const auto job = parse_decimal<uint64_t>(std::string_view(id).substr(0, cut));
    const auto index = parse_decimal<int>(std::string_view(id).substr(cut + 1));
    if (!job || !index) continue;
    const auto known = newest.find(*index);
    // Ids are compared as numbers, because as text "999" would rank above "1000". If jobs 999 and
    // 1000 both list task 2, the map ends with 2 -> "1000", whichever line comes first.
    if (known == newest.end() || std::stoull(known->second) < *job) newest[*index] = std::to_string(*job);
  }
  return newest;
}

// A state that is not in the list counts as in flight, so a task in "COMPLETING", or in a state
// unknown here, is still waited for rather than taken as ended.
bool task_in_flight(const std::string& state) {
  return std::none_of(std::begin(ENDED_STATES), std::end(ENDED_STATES),
                      [&](const char* ended) { return state == ended; });
}

bool cancel_tasks(const SlurmOptions& o, const std::string& job, const std::vector<int>& tasks, std::string& error) {
  std::vector<std::string> args = {o.scancel};
  // An empty list names the bare job and so cancels the whole array; a caller with no tasks left
  // to cancel must not call this. Job 812 with tasks {2, 5} becomes "812_2 812_5".
  if (tasks.empty()) {
    args.push_back(job);
  } else {
    for (int task : tasks) args.push_back(job + "_" + std::to_string(task));
  }
  const ProgramOutput r = run_program(args);
  if (r.started && r.status == 0) return true;
  error = "cancelling job " + job + ": " + failure_text(o.scancel, r);
  return false;
}

bool write_task_status(const std::string& path, const TaskStatus& s, std::string& error) {
  std::string message = s.message;
  // The file holds one field per line, so a newline in the message would start a new line that the
  // reader could take for a field, such as "exit 0".
  std::replace(message.begin(), message.end(), '\n', ' ');
  const std::string text = std::string(STATUS_HEADER) + "\njob " + s.job + "\nindex " + std::to_string(s.index) +
                           "\nexit " + std::to_string(s.exit_code) + "\nmessage " + message + "\n";
  return replace_file_text(path, text, error);
}

// Fields may come in any order and unknown keys are ignored, but all four known ones must be
// present and the numbers must parse. The job must not be empty, while the message may be, as the
// writer leaves it for a task with nothing to say.
std::optional<TaskStatus> read_task_status(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line != STATUS_HEADER) return std::nullopt;
  TaskStatus s;
  bool job = false, index = false, exit = false, message = false;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "job") {
      s.job = value;
      job = !value.empty();
    } else if (key == "index") {
      const auto n = parse_decimal<int>(value);
      if (n) s.index = *n;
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
  if (!(job && index && exit && message)) return std::nullopt;
  return s;
}

bool write_folder_marker(const std::string& path, const std::string& token, std::string& error) {
  return replace_file_text(path, std::string(MARKER_HEADER) + "\n" + token + "\n", error);
}

// The header tells a marker from an unrelated file, and the token tells this loop's folder from
// another loop's. The token is read as one line, so it must not contain a newline.
std::optional<std::string> folder_marker_error(const std::string& path, const std::string& token) {
  std::ifstream in(path);
  std::string header, found;
  if (!in) return "can't read " + path + " (" + std::strerror(errno) + ")";
  if (!std::getline(in, header) || header != MARKER_HEADER || !std::getline(in, found) || found != token)
    return path + " is another training folder's marker";
  return std::nullopt;
}
