#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "train/cluster.h"
#include "uci/pipe.h"

namespace {

namespace fs = std::filesystem;
using pipe_run::TempDir;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void make_script(const fs::path& path, const std::string& text) {
  pipe_run::write_file(path, "#!/bin/sh\n" + text);
  ::chmod(path.c_str(), 0755);
}

// A step run against stand-ins for the scheduler's commands, with the test as the
// scheduler: sbatch records its arguments and answers job ids 100, 101, ...; squeue
// records its arguments and prints the file `queue`; scancel records its arguments. The
// test writes the tasks' status files and the queue as a cluster would, while the step
// runs in a thread. While the file `lost-answers` holds a number above 0, sbatch counts
// it down and, the job taken all the same, answers as sbatch does when its exchange with
// a busy controller times out.
class ClusterStep : public testing::Test {
 protected:
  void SetUp() override {
    const std::string d = dir_.path.string();
    make_script(dir_.path / "sbatch",
                "n=$(cat '" + d + "/next-id' 2>/dev/null || echo 100); echo $((n + 1)) > '" + d +
                    "/next-id'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + d +
                    "/sbatch.log'\necho -- >> '" + d + "/sbatch.log'\n"
                    "lost=$(cat '" + d + "/lost-answers' 2>/dev/null || echo 0)\n"
                    "if [ \"$lost\" -gt 0 ]; then echo $((lost - 1)) > '" + d + "/lost-answers'\n"
                    "  echo 'sbatch: error: Batch job submission failed: Socket timed out on send/recv operation' >&2\n"
                    "  exit 1\nfi\necho \"$n\"\n");
    // While `late-names` holds a number above 0, squeue counts it down and lists no job
    // by name, as a controller that registers a job late.
    make_script(dir_.path / "squeue", "echo \"$@\" >> '" + d + "/squeue.log'\n"
                                      "case \"$*\" in *--name=*) late=$(cat '" + d + "/late-names' 2>/dev/null || echo 0)\n"
                                      "  if [ \"$late\" -gt 0 ]; then echo $((late - 1)) > '" + d + "/late-names'; exit 0; fi ;;\n"
                                      "esac\ncat '" + d + "/queue' 2>/dev/null\nexit 0\n");
    make_script(dir_.path / "scancel", "echo \"$@\" >> '" + d + "/scancel.log'\n");
    options_.slurm.sbatch = d + "/sbatch";
    options_.slurm.squeue = d + "/squeue";
    options_.slurm.scancel = d + "/scancel";
    options_.program = "/opt/orvane-dev";
    options_.status_poll_seconds = 0.01;
    options_.queue_poll_seconds = 0.02;
    options_.lost_grace_seconds = 0.3;
    options_.submit_settle_seconds = 0.1;
    std::string error;
    auto folder = prepare_cluster_folder(d, error);
    ASSERT_TRUE(folder) << error;
    folder_ = *folder;
    task_.label = "gen-001 data";
    task_.work_dir = d + "/work";
    task_.ranges = {{0, 4}, {4, 8}, {8, 12}};
    fs::create_directories(task_.work_dir);
    jobs_.name = "orvane-gen-001-data";
    jobs_.tasks.resize(3);
  }

  void TearDown() override {
    stop_ = true;
    if (step_.joinable()) step_.join();
  }

  void start() {
    step_ = std::thread([&] {
      ClusterStepCallbacks cb;
      cb.record = [&](const StepJobs& jobs, std::string&) {
        std::lock_guard guard(lock_);
        recorded_.push_back(jobs);
        return true;
      };
      cb.note = [&](const std::string& line) {
        std::lock_guard guard(lock_);
        notes_.push_back(line);
      };
      if (gate_) cb.settled = [&](std::string&) { return settled_.load(); };
      outcome_ = run_cluster_step(options_, folder_, task_, "/shared/tasks", jobs_, cb, stop_, error_);
      finished_ = true;
    });
  }

  ClusterOutcome finish() {
    for (int i = 0; i < 1000 && !finished_; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(finished_) << "the step did not end";
    if (!finished_) stop_ = true;
    step_.join();
    return outcome_;
  }

  // The submissions so far, each as its arguments.
  std::vector<std::vector<std::string>> submissions() {
    std::vector<std::vector<std::string>> all(1);
    for (const std::string& line : lines_of(dir_.path / "sbatch.log")) {
      if (line == "--") all.emplace_back();
      else all.back().push_back(line);
    }
    all.pop_back();
    return all;
  }

  void wait_for_submissions(std::size_t n) {
    for (int i = 0; i < 1000 && submissions().size() < n && !finished_; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(submissions().size(), n);
  }

  void status(const std::string& job, int index, int exit_code, const std::string& message = "",
              const std::string& cluster = "") {
    std::string error;
    ASSERT_TRUE(write_task_status(task_status_path(task_, index), {job, index, exit_code, message, cluster}, error))
        << error;
  }

  // Replaced in one rename, so that squeue never prints half of it.
  void queue(const std::string& text) {
    pipe_run::write_file(dir_.path / "queue.new", text);
    fs::rename(dir_.path / "queue.new", dir_.path / "queue");
  }

  // squeue was never asked for a job without an id.
  void expect_squeue_asked_for_ids_only() {
    for (const std::string& line : lines_of(dir_.path / "squeue.log")) {
      EXPECT_EQ(line.find("--jobs= "), std::string::npos) << line;
      EXPECT_EQ(line.find("--jobs=" + std::string(SUBMITTING)), std::string::npos) << line;
    }
  }

  void wait_for_note(const std::string& part) {
    for (int i = 0; i < 1000 && !noted(part) && !finished_; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(noted(part)) << part;
  }

  bool noted(const std::string& part) {
    std::lock_guard guard(lock_);
    for (const std::string& line : notes_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  TempDir dir_;
  ClusterOptions options_;
  ClusterFolder folder_;
  ClusterTask task_;
  StepJobs jobs_;
  std::atomic<bool> stop_{false}, settled_{false}, finished_{false};
  bool gate_ = false;
  std::thread step_;
  std::mutex lock_;
  std::vector<StepJobs> recorded_;
  std::vector<std::string> notes_;
  ClusterOutcome outcome_ = ClusterOutcome::Failed;
  std::string error_;
};

// One array of the three tasks, recorded as submitting before sbatch runs and with its
// id after; each task's own status ends it, and another attempt's status does not.
TEST_F(ClusterStep, SubmitsOneArrayAndWaitsForEveryStatus) {
  queue("100_0 RUNNING\n100_1 RUNNING\n100_2 PENDING\n");
  start();
  wait_for_submissions(1);
  const std::vector<std::string> args = submissions()[0];
  const std::vector<std::string> tail = {folder_.script, "/opt/orvane-dev", "train-task", "--task-file", "/shared/tasks",
                                         "--marker",     folder_.marker,    "--token",    folder_.token};
  ASSERT_GE(args.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(args.end() - tail.size(), args.end()), tail);
  EXPECT_NE(std::find(args.begin(), args.end(), "--array=0-2"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--job-name=orvane-gen-001-data"), args.end());
  status("100", 0, 0);
  status("99", 1, 0);  // an earlier attempt's
  status("100", 2, 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(finished_);
  status("100", 1, 0);
  EXPECT_EQ(finish(), ClusterOutcome::Done) << error_;
  EXPECT_EQ(submissions().size(), 1u);
  std::lock_guard guard(lock_);
  ASSERT_GE(recorded_.size(), 2u);
  EXPECT_EQ(recorded_[0].tasks[0].job, SUBMITTING);
  EXPECT_EQ(recorded_[1].tasks[2].job, "100");
  for (const TaskJob& t : recorded_.back().tasks) EXPECT_TRUE(t.done);
}

// A task that fails, by its status or by ending without one, is submitted again alone,
// as the same index; its second failure stops the step, naming the task and its log.
TEST_F(ClusterStep, AFailedTaskRunsOnceMore) {
  queue("100_0 RUNNING\n100_1 RUNNING\n100_2 RUNNING\n");
  start();
  wait_for_submissions(1);
  status("100", 0, 0);
  status("100", 1, 1, "disk full");
  queue("100_2 RUNNING\n");
  wait_for_submissions(2);
  EXPECT_NE(std::find(submissions()[1].begin(), submissions()[1].end(), "--array=1"), submissions()[1].end());
  EXPECT_TRUE(noted("gen-001 data task 1 failed (job 100_1): exit status 1: disk full"));
  // Task 2 leaves the queue without a status: after the grace, it is lost and rerun.
  queue("101_1 RUNNING\n100_2 CANCELLED\n");
  wait_for_submissions(3);
  EXPECT_NE(std::find(submissions()[2].begin(), submissions()[2].end(), "--array=2"), submissions()[2].end());
  EXPECT_TRUE(noted("task 2 failed (job 100_2): ended without writing its status (squeue: CANCELLED)"));
  status("102", 2, 0);
  status("101", 1, 1, "disk full again");
  EXPECT_EQ(finish(), ClusterOutcome::Failed);
  EXPECT_NE(error_.find("gen-001 data task 1 failed again (job 101_1): exit status 1: disk full again; its log: " +
                        task_.work_dir + "/task-1.job-101.log"),
            std::string::npos)
      << error_;
  // Every failed attempt was cancelled too, in case it still ran somewhere.
  EXPECT_EQ(lines_of(dir_.path / "scancel.log"), (std::vector<std::string>{"100_1", "100_2", "101_1"}));
  expect_squeue_asked_for_ids_only();
}

// Started again over jobs in flight, the step submits nothing and waits for them; a
// submission that a kill interrupted is found again by the job's name.
TEST_F(ClusterStep, AResumedStepWaitsForItsJobs) {
  jobs_.tasks = {{"90", true}, {"90", false}, {SUBMITTING, false}};
  queue("90_1 RUNNING\n95_2 PENDING\n");
  start();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(submissions().size(), 0u);
  status("90", 1, 0);
  status("95", 2, 0);
  EXPECT_EQ(finish(), ClusterOutcome::Done) << error_;
  EXPECT_EQ(submissions().size(), 0u);
  EXPECT_EQ(jobs_.tasks[2].job, "95");
}

// sbatch failing after the controller took the job (its answer lost under load) leaves
// the tasks as submitting; the next look at the queue finds them by the job's name, and
// the step goes on with them: nothing is submitted twice, and squeue is only ever asked
// for job ids, also after a task failed and waits to be submitted again.
TEST_F(ClusterStep, ASubmissionOfUnknownOutcomeIsFoundByTheJobsName) {
  options_.queue_poll_seconds = 0;
  pipe_run::write_file(dir_.path / "lost-answers", "1");
  queue("100_0 RUNNING\n100_1 RUNNING\n100_2 RUNNING\n");
  start();
  wait_for_note("gen-001 data task 2: found as job 100");
  EXPECT_TRUE(noted("Socket timed out on send/recv operation; the controller may have taken the job"));
  EXPECT_EQ(submissions().size(), 1u);
  status("100", 0, 0);
  status("100", 1, 1, "disk full");
  wait_for_submissions(2);
  status("101", 1, 0);
  status("100", 2, 0);
  EXPECT_EQ(finish(), ClusterOutcome::Done) << error_;
  EXPECT_EQ(submissions().size(), 2u);
  for (const TaskJob& t : jobs_.tasks) EXPECT_TRUE(t.done);
  expect_squeue_asked_for_ids_only();
}

// A submission of unknown outcome whose job the queue does not hold was not taken: its
// tasks are submitted again. Three such in a row stop the step, the tasks left as
// submitting for the next start to look for.
TEST_F(ClusterStep, ASubmissionOfUnknownOutcomeNotTakenIsMadeAgain) {
  pipe_run::write_file(dir_.path / "lost-answers", "1");
  start();
  wait_for_submissions(2);
  EXPECT_TRUE(noted("task 0: not submitted after all; submitting it again"));
  for (int i = 0; i < 3; ++i) status("101", i, 0);
  EXPECT_EQ(finish(), ClusterOutcome::Done) << error_;
  expect_squeue_asked_for_ids_only();

  pipe_run::write_file(dir_.path / "lost-answers", "3");
  jobs_.tasks.assign(3, TaskJob{});
  fs::remove(dir_.path / "sbatch.log");
  for (int i = 0; i < 3; ++i) fs::remove(task_status_path(task_, i));
  finished_ = false;
  start();
  EXPECT_EQ(finish(), ClusterOutcome::Failed);
  EXPECT_EQ(submissions().size(), 3u);
  EXPECT_NE(error_.find("3 submissions in a row of unknown outcome"), std::string::npos) << error_;
  for (const TaskJob& t : jobs_.tasks) EXPECT_EQ(t.job, SUBMITTING);
}

// A controller may list a job that it took only after sbatch lost its answer, and after
// the loop's first look for it: the loop looks again until the settle time has passed,
// and submits nothing twice.
TEST_F(ClusterStep, ASubmissionOfUnknownOutcomeListedLateIsNotSubmittedTwice) {
  options_.queue_poll_seconds = 0;
  options_.submit_settle_seconds = 30;
  pipe_run::write_file(dir_.path / "lost-answers", "1");
  pipe_run::write_file(dir_.path / "late-names", "2");
  queue("100_0 RUNNING\n100_1 RUNNING\n100_2 RUNNING\n");
  start();
  wait_for_note("gen-001 data task 2: found as job 100");
  EXPECT_FALSE(noted("not submitted after all"));
  for (int i = 0; i < 3; ++i) status("100", i, 0);
  EXPECT_EQ(finish(), ClusterOutcome::Done) << error_;
  EXPECT_EQ(submissions().size(), 1u);
}

// With several clusters, whose job numbers are separate, every job keeps the cluster it
// is on: a task found by name takes the later submission, not the higher number; one
// found through its status file takes the cluster the status names; and another
// cluster's job of the same number never stands for a task's job.
TEST_F(ClusterStep, WithSeveralClustersEveryJobKeepsItsCluster) {
  options_.slurm.extra = {"--clusters=a,b"};
  jobs_.tasks = {{"100;a", false}, {SUBMITTING, false}, {SUBMITTING, false}};
  queue("CLUSTER: a\n100_0 RUNNING 2027-01-04T10:00:00\n100_1 CANCELLED 2027-01-04T10:00:00\n"
        "CLUSTER: b\n50_1 RUNNING 2027-01-04T10:05:00\n");
  status("100", 0, 0, "", "b");
  status("100", 2, 0, "", "b");
  start();
  wait_for_note("gen-001 data task 2 finished (job 100_2)");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(noted("task 0 finished"));
  status("50", 1, 0, "", "b");
  status("100", 0, 0, "", "a");
  EXPECT_EQ(finish(), ClusterOutcome::Done) << error_;
  EXPECT_EQ(jobs_.tasks[1].job, "50;b");
  EXPECT_EQ(jobs_.tasks[2].job, "100;b");
  EXPECT_EQ(submissions().size(), 0u);
  for (const std::string& line : lines_of(dir_.path / "squeue.log")) {
    if (line.find("--jobs=") != std::string::npos) {
      EXPECT_EQ(line.find("--clusters=a,b"), std::string::npos) << line;
    }
  }
}

TEST_F(ClusterStep, AStopLeavesTheTasksRunning) {
  queue("100_0 RUNNING\n100_1 RUNNING\n100_2 RUNNING\n");
  start();
  wait_for_submissions(1);
  // Stopped once sbatch's answer is recorded, so that the job's id is known: sbatch logs
  // its arguments before it answers.
  const auto answered = [&] {
    std::lock_guard guard(lock_);
    return !recorded_.empty() && recorded_.back().tasks[1].job == "100";
  };
  for (int i = 0; i < 1000 && !answered(); ++i) std::this_thread::sleep_for(5ms);
  stop_ = true;
  EXPECT_EQ(finish(), ClusterOutcome::Stopped);
  EXPECT_FALSE(fs::exists(dir_.path / "scancel.log"));
  EXPECT_TRUE(noted("its tasks go on running (jobs 100;"));
  EXPECT_EQ(jobs_.tasks[1].job, "100");
}

// Once the gate's test has its verdict, the tasks still running are cancelled.
TEST_F(ClusterStep, ASettledGateCancelsTheRest) {
  gate_ = true;
  queue("100_0 RUNNING\n100_1 RUNNING\n100_2 RUNNING\n");
  start();
  wait_for_submissions(1);
  status("100", 0, 0);
  std::this_thread::sleep_for(50ms);
  settled_ = true;
  EXPECT_EQ(finish(), ClusterOutcome::Done) << error_;
  EXPECT_EQ(lines_of(dir_.path / "scancel.log"), (std::vector<std::string>{"100_1 100_2"}));
}

TEST_F(ClusterStep, ARefusedSubmissionIsAnErrorAndLeavesNoJob) {
  make_script(dir_.path / "sbatch", "echo 'sbatch: error: Batch job submission failed: Invalid partition name' >&2\nexit 1\n");
  start();
  EXPECT_EQ(finish(), ClusterOutcome::Failed);
  EXPECT_NE(error_.find("Invalid partition name"), std::string::npos) << error_;
  for (const TaskJob& t : jobs_.tasks) EXPECT_EQ(t.job, "");
  std::lock_guard guard(lock_);
  EXPECT_EQ(recorded_.back(), jobs_);
}

// A game as the match writes it: tags, a blank line, the moves ending with the result
// token (on a line of its own when the moves fill the line before), a blank line.
std::string pgn_game(int round, const std::string& result, bool result_alone = false) {
  return "[Event \"Orvane gate gen-001\"]\n[Round \"" + std::to_string(round) + "\"]\n[Result \"" + result +
         "\"]\n[PlyCount \"2\"]\n\n1. e4 e5 {adjudicated draw}" + (result_alone ? "\n" : " ") + result + "\n\n";
}

// Settled on the cluster, the gate's PGN holds the tasks' whole games, task 0's first,
// rewritten the same by every later start; a game torn at any point (a task killed as
// it wrote, or read while it writes) is left out, at the end of a file and before the
// games a later attempt appended; a task without a PGN adds nothing; a PGN that cannot
// be read fails the gate and keeps the file it had. A gate stopped before it settled
// writes none; one settled by its test holds the games of the pairs the test counted.
// A stop as it settles cancels the tasks still running.
TEST_F(ClusterStep, ASettledGateJoinsTheTasksWholeGames) {
  MatchConfig config;
  config.a.name = "gen-001";
  config.b.name = "start";
  config.games = 6;
  config.openings = {"4k3/ppp2r2/8/8/8/8/PPP2R2/4K3 w - -"};
  config.event = "Orvane gate gen-001";
  fs::create_directories(dir_.path / "gen-001");
  config.pgn_path = (dir_.path / "gen-001" / "gate.pgn").string();
  options_.jobs = 3;
  jobs_ = StepJobs{};
  ClusterPlace place;
  place.options = &options_;
  place.folder = folder_;
  place.step = "gen-001-gate";
  place.jobs = &jobs_;
  place.callbacks.record = [](const StepJobs&, std::string&) { return true; };
  const fs::path work = dir_.path / "slurm" / "gen-001-gate";
  fs::create_directories(work);
  const auto task_file = [&](int i, const char* suffix) { return work / ("task-00" + std::to_string(i) + suffix); };
  const auto log_pair = [&](int i) {
    PairOutcome pair;
    pair.index = static_cast<uint64_t>(i);
    pair.first = 2;
    pair.second = 1;
    pipe_run::write_file(task_file(i, ".pairs"), pair_log_header(config) + pair_log_line(pair));
  };
  const auto gate = [&](bool stopped) {
    const std::atomic<bool> stop{stopped};
    return run_cluster_match(config, "new.eval", "best.eval", place, stop, nullptr);
  };

  log_pair(0);
  log_pair(1);
  MatchResult r = gate(true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.interrupted);
  EXPECT_FALSE(fs::exists(config.pgn_path));

  // A stop just as the gate settles (its last pair logged as the loop stops) still cancels
  // the tasks that run on: the state is about to forget them.
  std::atomic<bool> stop{false};
  place.callbacks.note = [&](const std::string& line) {
    if (line.find("submitted at") != std::string::npos) stop = true;
    if (line.find("go on running") != std::string::npos) log_pair(2);
  };
  r = run_cluster_match(config, "new.eval", "best.eval", place, stop, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.interrupted);
  EXPECT_EQ(pair_count(r.tally.counts), 3u);
  ASSERT_FALSE(lines_of(dir_.path / "scancel.log").empty());
  EXPECT_EQ(lines_of(dir_.path / "scancel.log").back(), jobs_.tasks[0].job + "_0 " + jobs_.tasks[0].job + "_1 " +
                                                            jobs_.tasks[0].job + "_2");
  place.callbacks.note = nullptr;

  const std::string g1 = pgn_game(1, "1-0"), g2 = pgn_game(2, "1/2-1/2", true), g3 = pgn_game(3, "0-1"),
                    g4 = pgn_game(4, "1-0"), g5 = pgn_game(5, "1/2-1/2", true);
  pipe_run::write_file(task_file(0, ".pgn"), g1 + g2);
  const std::size_t tags_end = g5.find("\n\n") + 2;
  for (const std::size_t cut : {std::size_t{10}, g5.find("[Result") + 9, tags_end, tags_end + 12, g5.size() - 2,
                                g5.size() - 1}) {
    SCOPED_TRACE("torn after " + std::to_string(cut) + " bytes");
    pipe_run::write_file(task_file(1, ".pgn"), g3 + g5.substr(0, cut) + g4 + g5.substr(0, cut));
    r = gate(false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.interrupted);
    EXPECT_EQ(text_of(config.pgn_path), g1 + g2 + g3 + g4);
  }

  // With a test, only the games of the pairs it counted, up to the one that brought its
  // verdict, as the local match writes them: pair 2 was played, never counted.
  const std::string g6 = pgn_game(6, "0-1");
  pipe_run::write_file(task_file(2, ".pgn"), g5 + g6);
  r = gate(false);
  EXPECT_EQ(text_of(config.pgn_path), g1 + g2 + g3 + g4 + g5 + g6);
  config.sprt = SprtTest{0, 50, 0.45, 0.45};
  r = gate(false);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(pair_count(r.tally.counts), 2u);
  EXPECT_EQ(text_of(config.pgn_path), g1 + g2 + g3 + g4);

  fs::remove(task_file(2, ".pgn"));
  fs::create_directories(task_file(2, ".pgn"));
  r = gate(false);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("can't read " + task_file(2, ".pgn").string() + ": "), std::string::npos) << r.error;
  EXPECT_EQ(text_of(config.pgn_path), g1 + g2 + g3 + g4);
}

TEST(Cluster, SplitRanges) {
  using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ(split_ranges(10, 3), (Ranges{{0, 3}, {3, 6}, {6, 10}}));
  EXPECT_EQ(split_ranges(2, 3), (Ranges{{0, 1}, {1, 2}}));
  EXPECT_EQ(split_ranges(5, 1), (Ranges{{0, 5}}));
  EXPECT_EQ(split_ranges(0, 3), Ranges{});
}

// The task file carries every setting a task needs, and reads back as written.
TEST(Cluster, TaskFilesReadBack) {
  TempDir dir;
  ClusterTask t;
  t.kind = TaskKind::Gate;
  t.label = "gen-002 gate";
  t.work_dir = (dir.path / "a folder").string();
  t.data_dir = "/x/gen-002/data";
  t.ranges = {{0, 167}, {167, 334}, {334, 500}};
  t.threads = 6;
  t.seed = 2002;
  t.openings = "/x/slurm/gate-openings.epd";
  t.adjudication = {true, false, 900, 5, 12, 7, 60};
  t.weights_a = "/x/gen-002/gen-002.eval";
  t.weights_b = "/x/start.eval";
  t.name_a = "gen-002";
  t.name_b = "start";
  t.limit.kind = LimitKind::Clock;
  t.limit.base = 10;
  t.limit.increment = 0.1f;
  t.games = 1000;
  t.event = "Orvane gate gen-002";
  std::string error;
  const std::string path = (dir.path / "tasks").string();
  ASSERT_TRUE(write_cluster_task(path, t, error)) << error;
  auto read = read_cluster_task(path, error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->kind, TaskKind::Gate);
  EXPECT_EQ(read->work_dir, t.work_dir);
  EXPECT_EQ(read->ranges, t.ranges);
  EXPECT_EQ(read->threads, 6u);
  EXPECT_EQ(read->adjudication.wins, true);
  EXPECT_EQ(read->adjudication.draws, false);
  EXPECT_EQ(read->adjudication.draw_from_ply, 60);
  EXPECT_EQ(read->limit.kind, LimitKind::Clock);
  EXPECT_EQ(read->limit.increment, 0.1f);
  EXPECT_EQ(read->event, t.event);
  EXPECT_EQ(task_status_path(*read, 2), t.work_dir + "/task-002.status");
  pipe_run::write_file(path, "orvane cluster task 1\nkind data\nrange 5 5\n");
  EXPECT_FALSE(read_cluster_task(path, error));
  EXPECT_NE(error.find("line 3 does not read"), std::string::npos) << error;
}

// A task on a node that does not see the loop's folder fails at once, saying so.
TEST(Cluster, ATaskThatDoesNotSeeTheFolderFailsAtOnce) {
  TempDir dir;
  TaskRun run;
  run.marker = (dir.path / "slurm/folder.marker").string();
  run.token = "abc";
  run.task_file = (dir.path / "tasks").string();
  std::vector<std::string> said;
  const std::atomic<bool> never{false};
  EXPECT_EQ(run_cluster_task(run, never, [&](const std::string& line) { said.push_back(line); }), 1);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("does not see the training loop's folder"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("a file system that every node shares"), std::string::npos) << said[0];
}

}  // namespace
