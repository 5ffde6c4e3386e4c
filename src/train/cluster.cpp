#include "train/cluster.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "play/pgn.h"
#include "util/file.h"
#include "util/number.h"
#include "util/replace_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* CLUSTER_DIR = "slurm";
// The batch script: it runs its arguments, so that they reach the task as sbatch got them.
constexpr const char* BATCH_SCRIPT = "#!/bin/sh\nexec \"$@\"\n";
// squeue failing this many times in a row (the controller unreachable) stops the loop.
constexpr int QUEUE_FAILURES_ALLOWED = 30;
// Submissions of unknown outcome in a row that the loop tries before it stops.
constexpr int UNKNOWN_SUBMISSIONS_ALLOWED = 3;

void note(const ClusterStepCallbacks& cb, const std::string& line) {
  if (cb.note) cb.note(line);
}

std::string read_token(const std::string& marker) {
  InputFile in(marker);
  std::string header, token;
  std::getline(in, header);
  std::getline(in, token);
  return token;
}

std::string new_token() {
  std::random_device device;
  char text[32];
  std::snprintf(text, sizeof text, "%08x%08x", device(), device());
  return text;
}

// The wall-clock time as HH:MM:SS.mmm, for the notes of submissions and finished tasks:
// set beside the tasks' own logs, they show the scheduler's delays.
std::string clock_text() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long millis =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec, millis);
  return text;
}

// The log of task `index` in job `job`: the scheduler's pattern filled in.
std::string log_path(const ClusterTask& t, int index, const std::string& job) {
  std::string path = task_log_pattern(t);
  for (const auto& [field, value] : {std::pair{std::string("%A"), job}, std::pair{std::string("%a"), std::to_string(index)}})
    path.replace(path.find(field), field.size(), value);
  return path;
}

// The number of a job id, 0 for none ("", "submitting").
uint64_t job_number(const std::string& job) {
  return parse_decimal<uint64_t>(job_id_of(job)).value_or(0);
}

// The newest job number seen for each task, on each cluster: the clusters number their
// jobs separately, so numbers compare within one cluster only.
using KnownJobs = std::vector<std::map<std::string, uint64_t>>;

bool newer_than_known(const std::map<std::string, uint64_t>& known, const std::string& job) {
  const auto seen = known.find(job_cluster_of(job));
  return job_number(job) > (seen == known.end() ? 0 : seen->second);
}

void remember(std::map<std::string, uint64_t>& known, const std::string& job) {
  if (job_number(job) == 0) return;
  uint64_t& newest = known[job_cluster_of(job)];
  newest = std::max(newest, job_number(job));
}

KnownJobs known_jobs(const StepJobs& jobs) {
  KnownJobs known(jobs.tasks.size());
  for (std::size_t i = 0; i < known.size(); ++i) remember(known[i], jobs.tasks[i].job);
  return known;
}

// The job of a task's status file as the loop keeps it under the options (nullopt: not a
// job of the options' clusters, or of one the status does not name).
std::optional<std::string> status_job_for(const SlurmOptions& o, const TaskStatus& status) {
  return job_for_options(o, status_job(status));
}

// Whether a task's status is that of `job`: the same id, on the same cluster where both
// name one (with no cluster in the options, the job may name the default one or not).
bool status_of(const SlurmOptions& o, const TaskStatus& status, const std::string& job) {
  const std::optional<std::string> left = status_job_for(o, status);
  if (!left || job_id_of(*left) != job_id_of(job)) return false;
  const std::string a = job_cluster_of(*left), b = job_cluster_of(job);
  return a.empty() || b.empty() || a == b;
}

// The jobs of the step's unfinished tasks, each once, as a message shows them.
std::string unfinished_jobs(const StepJobs& jobs) {
  std::vector<std::string> seen;
  std::string text;
  for (const TaskJob& task : jobs.tasks) {
    if (task.done || task.job.empty() || task.job == SUBMITTING) continue;
    if (std::find(seen.begin(), seen.end(), task.job) != seen.end()) continue;
    seen.push_back(task.job);
    text += (text.empty() ? "" : " ") + job_text(task.job);
  }
  return text;
}

// The tasks left as submitting (sbatch's answer never came, or a kill cut it short) take
// the job that holds them: the newest of the step's name in the queue, or of a status
// file the task left (on the same cluster, when newer), when newer than any job known for
// the task on its cluster (an attempt cancelled before is not the one submitted since).
// A task found in neither is to be submitted again once `give_up` has passed for it, since
// the controller may list a job it took only a while after sbatch lost its answer; with
// no `give_up` it stays as submitting. False with `error` when squeue fails.
bool find_submitted(const SlurmOptions& o, const ClusterTask& t, StepJobs& jobs, KnownJobs& known,
                    const std::vector<Clock::time_point>* give_up, const std::atomic<bool>* stop, std::string& error) {
  const auto submitting = [](const TaskJob& task) { return !task.done && task.job == SUBMITTING; };
  if (std::none_of(jobs.tasks.begin(), jobs.tasks.end(), submitting)) return true;
  const std::optional<std::map<int, std::string>> named = tasks_of_jobs_named(o, jobs.name, error, stop);
  if (!named) return false;
  const auto now = Clock::now();
  for (std::size_t i = 0; i < jobs.tasks.size(); ++i) {
    if (!submitting(jobs.tasks[i])) continue;
    std::string found;
    if (const auto queued = named->find(static_cast<int>(i)); queued != named->end()) found = queued->second;
    // A status of a job the queue no longer lists; between clusters the queue's choice
    // stands, since a job that squeue lists ended later than one it has forgotten.
    const std::optional<TaskStatus> status = read_task_status(task_status_path(t, static_cast<int>(i)));
    if (const std::optional<std::string> left = status ? status_job_for(o, *status) : std::nullopt;
        left && (found.empty() || (job_cluster_of(*left) == job_cluster_of(found) && job_number(*left) > job_number(found))))
      found = *left;
    if (!found.empty() && newer_than_known(known[i], found)) {
      jobs.tasks[i].job = found;
      remember(known[i], found);
    } else if (give_up && now >= (*give_up)[i]) {
      jobs.tasks[i].job = "";
    }
  }
  return true;
}

// Cancels the step's unfinished tasks, once its result is settled: a submission of unknown
// outcome is looked for first, since its tasks would run on unseen. Failures are noted
// only: the step is done either way.
void cancel_unfinished(const SlurmOptions& o, const ClusterTask& t, StepJobs& jobs, KnownJobs& known,
                       const ClusterStepCallbacks& cb) {
  std::string why;
  if (!find_submitted(o, t, jobs, known, nullptr, nullptr, why))
    note(cb, t.label + ": " + why + "; a submission of unknown outcome may leave tasks running");
  std::map<std::string, std::vector<int>> running;
  for (std::size_t i = 0; i < jobs.tasks.size(); ++i)
    if (!jobs.tasks[i].done && !jobs.tasks[i].job.empty() && jobs.tasks[i].job != SUBMITTING)
      running[jobs.tasks[i].job].push_back(static_cast<int>(i));
  for (const auto& [job, indices] : running) {
    if (cancel_tasks(o, job, indices, why))
      note(cb, t.label + ": settled; cancelled job " + job_text(job) + " tasks " + array_ranges(indices));
    else
      note(cb, t.label + ": " + why);
  }
}

}  // namespace

std::optional<ClusterFolder> prepare_cluster_folder(const std::string& dir, std::string& error) {
  ClusterFolder f;
  std::error_code failed;
  f.dir = fs::absolute(dir, failed).lexically_normal().string();
  const std::string shared = f.dir + "/" + CLUSTER_DIR;
  fs::create_directories(shared, failed);
  if (failed) {
    error = shared + ": " + failed.message();
    return std::nullopt;
  }
  f.marker = shared + "/folder.marker";
  f.script = shared + "/task.sh";
  f.token = read_token(f.marker);
  if (f.token.empty()) {
    f.token = new_token();
    if (!write_folder_marker(f.marker, f.token, error)) return std::nullopt;
  }
  if (!replace_file_text(f.script, BATCH_SCRIPT, error)) return std::nullopt;
  ::chmod(f.script.c_str(), 0755);
  return f;
}

std::string this_program() {
  std::error_code failed;
  const fs::path self = fs::read_symlink("/proc/self/exe", failed);
  return failed ? std::string("orvane-dev") : self.string();
}

std::vector<std::pair<uint64_t, uint64_t>> split_ranges(uint64_t count, int jobs) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  const uint64_t n = std::max<uint64_t>(1, std::min<uint64_t>(count, static_cast<uint64_t>(std::max(1, jobs))));
  for (uint64_t i = 0; i < n && count > 0; ++i) ranges.push_back({count * i / n, count * (i + 1) / n});
  return ranges;
}

ClusterOutcome run_cluster_step(const ClusterOptions& o, const ClusterFolder& folder, const ClusterTask& t,
                                const std::string& task_file, StepJobs& jobs, const ClusterStepCallbacks& cb,
                                const std::atomic<bool>& stop, std::string& error) {
  const int count = static_cast<int>(jobs.tasks.size());
  const auto record = [&] { return !cb.record || cb.record(jobs, error); };
  const auto task_text = [&](int i) { return t.label + " task " + std::to_string(i); };
  const auto settle = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.submit_settle_seconds));
  // When each task of a submission of unknown outcome that the queue does not list is
  // taken as not submitted.
  std::vector<Clock::time_point> give_up(count, Clock::now() + settle);

  // Jobs recorded without their cluster take the options' one; with several, the cluster
  // is unknown and the job is looked for by its name.
  bool changed_jobs = false;
  for (TaskJob& task : jobs.tasks) {
    if (task.done || task.job.empty() || task.job == SUBMITTING || !job_cluster_of(task.job).empty()) continue;
    const std::string kept = job_for_options(o.slurm, task.job).value_or(SUBMITTING);
    changed_jobs = changed_jobs || kept != task.job;
    task.job = kept;
  }
  KnownJobs known = known_jobs(jobs);

  // A loop stopped while sbatch ran finds the job by its name, or submits it.
  const bool submitting = std::any_of(jobs.tasks.begin(), jobs.tasks.end(),
                                      [](const TaskJob& task) { return !task.done && task.job == SUBMITTING; });
  if (!find_submitted(o.slurm, t, jobs, known, nullptr, nullptr, error)) return ClusterOutcome::Failed;
  if ((submitting || changed_jobs) && !record()) return ClusterOutcome::Failed;
  if (const std::string submitted = unfinished_jobs(jobs); !submitted.empty())
    note(cb, t.label + ": waiting for the tasks submitted before (jobs " + submitted + ")");

  std::set<int> rerun;                        // the tasks submitted again in this run of the loop
  std::map<int, Clock::time_point> gone;      // tasks squeue shows ended, without a status yet
  std::map<int, std::string> gone_state;
  int queue_failures = 0, unknown_submissions = 0;
  auto next_queue = Clock::now();
  std::vector<int> to_submit;

  const auto submit = [&](const std::vector<int>& indices) {
    for (int i : indices) jobs.tasks[i].job = SUBMITTING;
    if (!record()) return false;
    // An earlier attempt's status, maybe of another cluster's job of the same number,
    // says nothing about this one.
    for (int i : indices) {
      std::error_code ignored;
      fs::remove(task_status_path(t, i), ignored);
    }
    ArrayJob job;
    job.name = jobs.name;
    job.tasks = indices;
    job.log_pattern = task_log_pattern(t);
    job.workdir = folder.dir;
    job.script = folder.script;
    job.arguments = {o.program, "train-task", "--task-file", task_file, "--marker", folder.marker, "--token",
                     folder.token};
    const Submission s = submit_array(o.slurm, job, &stop);
    if (s.outcome == SubmitOutcome::Unknown) {
      // The tasks stay as submitting, which the state already says: the looks at the
      // queue find the job by its name, or after the settle time submit them again.
      for (int i : indices) give_up[i] = Clock::now() + settle;
      if (++unknown_submissions >= UNKNOWN_SUBMISSIONS_ALLOWED) {
        error = s.error + " (" + std::to_string(unknown_submissions) +
                " submissions in a row of unknown outcome; the next start looks for them by the job name)";
        return false;
      }
      if (!stop.load()) note(cb, t.label + ": " + s.error + "; the controller may have taken the job: looking for it by its name");
      next_queue = Clock::now();
      return true;
    }
    for (int i : indices) jobs.tasks[i].job = s.job;
    if (s.outcome == SubmitOutcome::Refused) {
      error = s.error;
      record();
      return false;
    }
    unknown_submissions = 0;
    if (!record()) {
      const std::string unrecorded = error;
      std::string ignored;
      cancel_tasks(o.slurm, s.job, indices, ignored);  // a job the state does not name would run twice
      error = unrecorded;
      return false;
    }
    for (int i : indices) remember(known[i], s.job);
    note(cb, t.label + ": job " + job_text(s.job) + ", tasks " + array_ranges(indices) + " submitted at " + clock_text());
    return true;
  };

  const auto failed_task = [&](int i, const std::string& why) {
    const std::string job = jobs.tasks[i].job;
    const std::string attempt = job_id_of(job) + "_" + std::to_string(i);
    const std::string log = log_path(t, i, job_id_of(job));
    std::string ignored;
    cancel_tasks(o.slurm, job, {i}, ignored);  // in case it still runs somewhere
    if (rerun.count(i)) {
      error = task_text(i) + " failed again (job " + attempt + "): " + why + "; its log: " + log;
      return false;
    }
    rerun.insert(i);
    note(cb, task_text(i) + " failed (job " + attempt + "): " + why + "; its log: " + log + "; submitting it again");
    jobs.tasks[i].job.clear();
    gone.erase(i);
    return true;
  };

  while (true) {
    to_submit.clear();
    for (int i = 0; i < count; ++i)
      if (!jobs.tasks[i].done && jobs.tasks[i].job.empty()) to_submit.push_back(i);
    if (!to_submit.empty() && !submit(to_submit)) return ClusterOutcome::Failed;

    // The status files: an attempt's own status ends it.
    bool changed = false;
    for (int i = 0; i < count; ++i) {
      TaskJob& task = jobs.tasks[i];
      if (task.done) continue;
      const std::optional<TaskStatus> status = read_task_status(task_status_path(t, i));
      if (!status || !status_of(o.slurm, *status, task.job)) continue;
      const std::string attempt = status->job + "_" + std::to_string(i);
      if (status->exit_code == 0) {
        task.done = changed = true;
        gone.erase(i);
        note(cb, task_text(i) + " finished (job " + attempt + "), seen at " + clock_text());
      } else {
        if (!failed_task(i, "exit status " + std::to_string(status->exit_code) +
                                (status->message.empty() ? "" : ": " + status->message)))
          return ClusterOutcome::Failed;
        changed = true;
      }
    }
    if (changed && !record()) return ClusterOutcome::Failed;

    if (cb.settled) {
      if (cb.settled(error)) {
        cancel_unfinished(o.slurm, t, jobs, known, cb);
        return ClusterOutcome::Done;
      }
      if (!error.empty()) return ClusterOutcome::Failed;
    }
    bool all_done = true;
    for (const TaskJob& task : jobs.tasks) all_done = all_done && task.done;
    if (all_done) return ClusterOutcome::Done;

    // The queue: the tasks of a submission of unknown outcome are found by the job's name;
    // the tasks it no longer shows in flight have ended, and must leave their status within
    // the grace.
    const auto now = Clock::now();
    if (now >= next_queue) {
      next_queue = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.queue_poll_seconds));
      bool queue_failed = false;
      std::string why;
      const auto failure = [&] {
        queue_failed = true;
        if (queue_failures + 1 < QUEUE_FAILURES_ALLOWED || stop.load()) return false;
        error = why;
        return true;
      };
      std::vector<std::string> before(count);
      for (int i = 0; i < count; ++i) before[i] = jobs.tasks[i].job;
      if (!find_submitted(o.slurm, t, jobs, known, &give_up, &stop, why)) {
        if (failure()) return ClusterOutcome::Failed;
      } else if (!std::equal(before.begin(), before.end(), jobs.tasks.begin(),
                             [](const std::string& job, const TaskJob& task) { return job == task.job; })) {
        if (!record()) return ClusterOutcome::Failed;
        for (int i = 0; i < count; ++i) {
          if (before[i] != SUBMITTING || jobs.tasks[i].job == SUBMITTING) continue;
          note(cb, task_text(i) + (jobs.tasks[i].job.empty() ? ": not submitted after all; submitting it again"
                                                             : ": found as job " + job_text(jobs.tasks[i].job)));
        }
      }
      std::map<std::string, std::vector<int>> waiting;
      for (int i = 0; i < count; ++i)
        if (!jobs.tasks[i].done && !jobs.tasks[i].job.empty() && jobs.tasks[i].job != SUBMITTING)
          waiting[jobs.tasks[i].job].push_back(i);
      for (const auto& [job, indices] : waiting) {
        const std::optional<std::map<int, std::string>> queued = queued_tasks(o.slurm, job, why, &stop);
        if (!queued) {
          if (failure()) return ClusterOutcome::Failed;
          continue;
        }
        for (int i : indices) {
          const auto state = queued->find(i);
          if (state != queued->end() && task_in_flight(state->second)) {
            gone.erase(i);
          } else if (!gone.count(i)) {
            gone[i] = now;
            gone_state[i] = state == queued->end() ? std::string("no longer in the queue") : "squeue: " + state->second;
          }
        }
      }
      queue_failures = queue_failed ? queue_failures + 1 : 0;
    }
    const auto grace = std::chrono::duration<double>(o.lost_grace_seconds);
    std::vector<int> lost;
    for (const auto& [i, since] : gone)
      if (now - since >= grace) lost.push_back(i);
    for (int i : lost) {
      const std::optional<TaskStatus> status = read_task_status(task_status_path(t, i));
      if (status && status_of(o.slurm, *status, jobs.tasks[i].job)) continue;  // read at the top of the loop
      if (!failed_task(i, "ended without writing its status (" + gone_state[i] + ")")) return ClusterOutcome::Failed;
      if (!record()) return ClusterOutcome::Failed;
    }

    for (int slept = 0; slept * 0.05 < o.status_poll_seconds; ++slept) {
      if (stop.load()) {
        const std::string ids = unfinished_jobs(jobs);
        const bool submitting = std::any_of(jobs.tasks.begin(), jobs.tasks.end(),
                                            [](const TaskJob& task) { return !task.done && task.job == SUBMITTING; });
        std::vector<std::string> parts;
        if (!ids.empty()) parts.push_back("jobs " + ids + "; scancel stops them");
        if (submitting) parts.push_back("a submission of unknown outcome, which the next start looks for by the job name");
        if (parts.empty()) parts.push_back("none is submitted");
        std::string said = parts[0];
        for (std::size_t p = 1; p < parts.size(); ++p) said += "; " + parts[p];
        note(cb, t.label + ": its tasks go on running (" + said + "); the same command waits for them");
        return ClusterOutcome::Stopped;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

namespace {

std::string step_dir(const ClusterPlace& p) { return p.folder.dir + "/" + CLUSTER_DIR + "/" + p.step; }

// "gen-003-data" as "gen-003 data".
std::string step_label(const std::string& step) {
  std::string label = step;
  const std::size_t dash = label.rfind('-');
  if (dash != std::string::npos) label[dash] = ' ';
  return label;
}

bool write_openings_file(const std::string& path, const std::vector<std::string>& lines, std::string& error) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return replace_file_text(path, text, error);
}

// The step's task file. A new step writes it (its ranges then hold for every later
// start, whatever --jobs says) and names its jobs; a started one reads it again.
std::optional<ClusterTask> step_task(const ClusterPlace& p, const ClusterTask& fresh,
                                     const std::vector<std::string>& openings, std::string& error) {
  const std::string path = step_dir(p) + "/tasks";
  if (!p.jobs->name.empty()) return read_cluster_task(path, error);
  std::error_code failed;
  fs::create_directories(fresh.work_dir, failed);
  if (failed) {
    error = fresh.work_dir + ": " + failed.message();
    return std::nullopt;
  }
  if (!fresh.openings.empty() && !write_openings_file(fresh.openings, openings, error)) return std::nullopt;
  if (!write_cluster_task(path, fresh, error)) return std::nullopt;
  p.jobs->name = "orvane-" + p.step + "-" + p.folder.token.substr(0, 6);
  p.jobs->tasks.assign(fresh.ranges.size(), TaskJob{});
  if (p.callbacks.record && !p.callbacks.record(*p.jobs, error)) return std::nullopt;
  return fresh;
}

ClusterTask step_template(const ClusterPlace& p, TaskKind kind, uint64_t items, uint64_t seed,
                          const std::vector<std::string>& openings, const Adjudication& adjudication) {
  ClusterTask t;
  t.kind = kind;
  t.label = step_label(p.step);
  t.work_dir = step_dir(p);
  t.ranges = split_ranges(items, p.options->jobs);
  t.threads = std::max(1u, p.options->slurm.cpus_per_task);
  t.seed = seed;
  t.openings = openings.empty() ? "" : t.work_dir + "/openings.epd";
  t.adjudication = adjudication;
  return t;
}

std::string absolute_path(const std::string& path) {
  std::error_code failed;
  return fs::absolute(path, failed).lexically_normal().string();
}

// The lines of a text that end with a line feed: a line still being written is left out.
std::vector<std::string> whole_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(text.substr(from, end - from));
  return lines;
}

// The whole games of a task's PGN (a task killed in the middle of a write, or still
// writing while the loop reads, leaves a torn game) whose Round tag is at most
// `last_round`: a pair played after the one that brought the test's verdict was never
// counted by the test, and a game without a round is not the match's.
std::string counted_games(std::string_view text, uint64_t last_round) {
  std::string games;
  for (std::string_view game : whole_pgn_games(text)) {
    const std::optional<uint64_t> round = pgn_round(game);
    if (round && *round >= 1 && *round <= last_round) games += game;
  }
  return games;
}

enum class ReadOutcome : uint8_t { Read, Missing, Failed };

// The whole file, with the system's reason when it cannot be read.
ReadOutcome read_whole_file(const std::string& path, std::string& text, std::string& error) {
  FileReader file;
  if (!file.open(path)) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    error = "can't read " + path + ": " + std::strerror(errno);
    return ReadOutcome::Failed;
  }
  text.clear();
  unsigned char buffer[1 << 16];
  for (long long got; (got = file.read(buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      error = "can't read " + path + ": " + std::strerror(errno);
      return ReadOutcome::Failed;
    }
    text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
  }
  return ReadOutcome::Read;
}

// The gate's PGN as the tasks' whole games of the first `pairs` pairs, those the test
// counted, task 0's first: each task holds a range of adjoining pairs, so this is the
// order of the pairs by range, and within a task the order its games finished in, as in
// the local match's PGN. A task without a PGN (one cancelled before its first pair, once
// the test had its verdict) adds nothing. The file is replaced whole, so that a stop
// leaves the old one or the new one, and written again the same whenever the loop comes
// back to the settled gate.
bool join_task_pgns(const ClusterTask& t, uint64_t pairs, const std::string& path, std::string& error) {
  std::string failure;
  const bool written = replace_file(
      path,
      [&](std::FILE* out) {
        std::string text;
        for (std::size_t i = 0; i < t.ranges.size(); ++i) {
          switch (read_whole_file(task_pgn_path(t, static_cast<int>(i)), text, failure)) {
            case ReadOutcome::Read: break;
            case ReadOutcome::Missing: continue;
            case ReadOutcome::Failed: return false;
          }
          const std::string games = counted_games(text, 2 * pairs);
          if (std::fwrite(games.data(), 1, games.size(), out) != games.size()) return false;
        }
        return true;
      },
      error);
  if (!written && !failure.empty()) error = failure;
  return written;
}

}  // namespace

DatagenResult run_cluster_datagen(const DatagenConfig& config, const std::string& weights, const std::string& data_dir,
                                  const ClusterPlace& place, const std::atomic<bool>& stop) {
  DatagenResult result;
  ClusterTask fresh = step_template(place, TaskKind::Data, config.games, config.seed, config.openings, config.adjudication);
  fresh.data_dir = absolute_path(data_dir);
  fresh.weights = absolute_path(weights);
  fresh.nodes = config.nodes;
  fresh.random_plies = config.random_plies;
  fresh.chess960_share = config.chess960_share;
  fresh.max_opening_score = config.max_opening_score;
  std::optional<ClusterTask> task = step_task(place, fresh, config.openings, result.error);
  if (!task) return result;
  const ClusterOutcome outcome = run_cluster_step(*place.options, place.folder, *task, step_dir(place) + "/tasks",
                                                  *place.jobs, place.callbacks, stop, result.error);
  if (outcome == ClusterOutcome::Failed) return result;
  result.ok = true;
  result.interrupted = outcome == ClusterOutcome::Stopped;
  if (result.interrupted) return result;
  for (std::size_t i = 0; i < task->ranges.size(); ++i) {
    const std::string file = finished_data_path(*task, static_cast<int>(i));
    std::error_code failed;
    if (!fs::exists(file, failed)) {
      result.ok = false;
      result.error = task->label + " task " + std::to_string(i) + " reported its games done, but " + file +
                     " is not there";
      return result;
    }
  }
  result.games_played = config.games;
  return result;
}

MatchResult run_cluster_match(const MatchConfig& config, const std::string& weights_a, const std::string& weights_b,
                              const ClusterPlace& place, const std::atomic<bool>& stop,
                              const std::function<void(const MatchProgress&)>& progress) {
  MatchResult result;
  const uint64_t pairs = (config.games + 1) / 2;
  ClusterTask fresh = step_template(place, TaskKind::Gate, pairs, config.seed, config.openings, config.adjudication);
  fresh.weights_a = absolute_path(weights_a);
  fresh.weights_b = absolute_path(weights_b);
  fresh.name_a = config.a.name;
  fresh.name_b = config.b.name;
  fresh.limit = config.limit;
  fresh.games = config.games;
  fresh.chess960 = config.chess960;
  fresh.event = config.event;
  std::optional<ClusterTask> task = step_task(place, fresh, config.openings, result.error);
  if (!task) return result;

  // Every look reads the tasks' logs whole and counts them from the first pair, as the
  // local match counts its pairs.
  const std::string header = pair_log_header(config);
  const auto begin = Clock::now();
  bool verdict = false;
  const auto count = [&](std::string& error) {
    std::map<uint64_t, PairOutcome> waiting;
    for (std::size_t i = 0; i < task->ranges.size(); ++i) {
      const std::string path = task_pair_log_path(*task, static_cast<int>(i));
      InputFile in(path);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.size() < header.size()) continue;  // not begun, or its header still being written
      if (text.compare(0, header.size(), header) != 0) {
        error = path + ": the pair log of another match (the players, limit, adjudication, seed or openings differ)";
        return false;
      }
      const std::vector<std::string> lines = whole_lines(text.substr(header.size()));
      for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::optional<PairOutcome> p = read_pair_log_line(lines[l]);
        if (!p) {
          error = path + ": a line after the header does not read as a pair: " + lines[l];
          return false;
        }
        waiting.emplace(p->index, *p);
      }
    }
    MatchProgress tally;
    tally.pairs_total = pairs;
    tally.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    uint64_t counted = 0;
    verdict = count_pairs_in_order(waiting, counted, config.sprt, tally);
    const bool grown = pair_count(tally.counts) > pair_count(result.tally.counts);
    result.tally = tally;
    if (grown && progress) progress(tally);
    return true;
  };
  ClusterStepCallbacks cb = place.callbacks;
  cb.settled = [&](std::string& error) { return count(error) && (verdict || pair_count(result.tally.counts) == pairs); };
  const ClusterOutcome outcome =
      run_cluster_step(*place.options, place.folder, *task, step_dir(place) + "/tasks", *place.jobs, cb, stop, result.error);
  if (outcome == ClusterOutcome::Failed) return result;
  result.interrupted = outcome == ClusterOutcome::Stopped;
  if (!count(result.error)) return result;
  const uint64_t counted = pair_count(result.tally.counts);
  if (!result.interrupted && !verdict && counted < pairs) {
    result.error = task->label + ": every task finished, but pair " + std::to_string(counted) +
                   " is in none of their pair logs";
    return result;
  }
  // A settled gate (every pair played, or a verdict) is a done step, also when a stop
  // came as it settled: the tasks still running are cancelled then, since the state will
  // no longer name them, and its games go where the local match writes them.
  const bool settled = verdict || counted == pairs;
  if (settled && result.interrupted) {
    KnownJobs known = known_jobs(*place.jobs);
    cancel_unfinished(place.options->slurm, *task, *place.jobs, known, place.callbacks);
  }
  if (settled && !config.pgn_path.empty() && !join_task_pgns(*task, counted, config.pgn_path, result.error))
    return result;
  result.ok = true;
  return result;
}
