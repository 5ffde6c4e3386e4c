#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "train/slurm.h"
#include "uci/pipe.h"

namespace {

namespace fs = std::filesystem;
using pipe_run::TempDir;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A stand-in for one of the scheduler's commands: it writes each of its arguments on a
// line of `NAME.args`, prints `out` and `err`, and exits with `status`.
std::string fake_command(const fs::path& dir, const std::string& name, const std::string& out,
                         const std::string& err = "", int status = 0) {
  // The answers go into files that the script prints with cat, so their text needs no shell
  // quoting. The path itself stands in single quotes, so a folder name holding a single quote
  // would break the script. A second call with the same name replaces the script and its answers.
  const fs::path path = dir / name;
  pipe_run::write_file(dir / (name + ".out"), out);
  pipe_run::write_file(dir / (name + ".err"), err);
  pipe_run::write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + path.string() +
                                 ".args'\ncat '" + path.string() + ".out'\ncat '" + path.string() + ".err' >&2\nexit " +
                                 std::to_string(status) + "\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Gives the arguments of the last run only, since each run of the script overwrites the file. An
// argument holding a line break would come back as several entries.
std::vector<std::string> recorded_args(const std::string& command) {
  std::vector<std::string> lines;
  std::ifstream in(command + ".args");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The job behind the expectations here: tasks 0, 1 and 2 become "--array=0-2", its name must
// appear in submission errors, and the script path and its arguments close the sbatch command line
// in this order.
ArrayJob some_job() {
  ArrayJob job;
  job.name = "orvane-gen-001-data";
  job.tasks = {0, 1, 2};
  job.log_pattern = "/shared/run/slurm/logs/gen-001-data-%A_%a.log";
  job.workdir = "/shared/run";
  job.script = "/shared/run/slurm/task.sh";
  job.arguments = {"/opt/orvane-dev", "train-task", "--folder", "/shared/run"};
  return job;
}

// Consecutive indices join into one range, even when there are just two, and single ones stand
// alone: 0, 3, 5, 6, 7 gives "0,3,5-7".
TEST(Slurm, ArrayRangesAsSbatchReadsThem) {
  const std::pair<std::vector<int>, const char*> cases[] = {
      {{0}, "0"}, {{0, 1, 2}, "0-2"}, {{2}, "2"}, {{0, 3, 5, 6, 7}, "0,3,5-7"}, {{1, 2, 4, 5}, "1-2,4-5"}};
  for (const auto& [tasks, text] : cases) EXPECT_EQ(array_ranges(tasks), text);
}

// The user's options reach sbatch exactly as written, each as one argument (a shell
// would split the first and run the second), before the loop's own, which hold.
TEST(Slurm, SubmitsTheUsersOptionsAsWritten) {
  TempDir dir;
  SlurmOptions o;
  o.partition = "long";
  o.time_limit = "2:00:00";
  o.cpus_per_task = 8;
  o.extra = {"--comment=two words; $(touch " + (dir.path / "ran").string() + ")", "--qos=low"};
  o.sbatch = fake_command(dir.path, "sbatch", "4242;orvane-check\n");
  const Submission s = submit_array(o, some_job());
  EXPECT_EQ(s.outcome, SubmitOutcome::Submitted) << s.error;
  EXPECT_EQ(s.job, "4242;orvane-check");  // the cluster that took it, for squeue and scancel
  const std::vector<std::string> expected = {"--partition=long",
                                             "--time=2:00:00",
                                             "--cpus-per-task=8",
                                             o.extra[0],
                                             "--qos=low",
                                             "--job-name=orvane-gen-001-data",
                                             "--array=0-2",
                                             "--output=/shared/run/slurm/logs/gen-001-data-%A_%a.log",
                                             "--chdir=/shared/run",
                                             "--parsable",
                                             "/shared/run/slurm/task.sh",
                                             "/opt/orvane-dev",
                                             "train-task",
                                             "--folder",
                                             "/shared/run"};
  EXPECT_EQ(recorded_args(o.sbatch), expected);
  EXPECT_FALSE(fs::exists(dir.path / "ran"));

  SlurmOptions plain;
  plain.sbatch = o.sbatch;
  ASSERT_EQ(submit_array(plain, some_job()).outcome, SubmitOutcome::Submitted);
  EXPECT_EQ(recorded_args(plain.sbatch)[0], "--cpus-per-task=1");  // no partition or time of our own

  // A bare answer is kept with the one cluster the options name; with several, where the
  // job went is unknown, and its name must find it.
  plain.sbatch = fake_command(dir.path, "sbatch", "4243\n");
  plain.extra = {"-M", "orion"};
  EXPECT_EQ(submit_array(plain, some_job()).job, "4243;orion");
  plain.extra = {"--clusters=a,b"};
  const Submission unplaced = submit_array(plain, some_job());
  EXPECT_EQ(unplaced.outcome, SubmitOutcome::Unknown);
  EXPECT_NE(unplaced.error.find("named no cluster for job 4243, and the options name several"), std::string::npos)
      << unplaced.error;
}

// A submission that the controller refused left no job; one whose exchange with the
// controller broke off (a lost answer, a sbatch killed by its time-out or by a stop) may
// have left one, and is of unknown outcome.
TEST(Slurm, SubmissionFailuresAreRefusedOrOfUnknownOutcome) {
  TempDir dir;
  struct Case {
    std::string sbatch;  // the stand-in's script
    SubmitOutcome outcome;
    std::string said;
  };
  const std::string refused = "echo 'sbatch: error: Batch job submission failed: Invalid partition name specified' >&2\n";
  const Case cases[] = {
      {"", SubmitOutcome::Refused, "on PATH"},
      {refused + "exit 1\n", SubmitOutcome::Refused, "(exit status 1): sbatch: error: Batch job submission failed: Invalid"},
      {"echo 'sbatch: error: Batch job submission failed: Socket timed out on send/recv operation' >&2\nexit 1\n",
       SubmitOutcome::Unknown, "Socket timed out on send/recv operation"},
      {"echo 'Submitted batch job 17'\n", SubmitOutcome::Unknown, "gave no job id: 'Submitted batch job 17'"},
      {"sleep 30\n", SubmitOutcome::Unknown, "did not end within 0.3 s, and was killed"},
      {"kill -KILL $$\n", SubmitOutcome::Unknown, "exit status 137"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    SlurmOptions o;
    o.command_seconds = 0.3;
    o.sbatch = (dir.path / "no-such-sbatch").string();
    if (!c.sbatch.empty()) {
      o.sbatch = (dir.path / "sbatch").string();
      pipe_run::write_file(o.sbatch, "#!/bin/sh\n" + c.sbatch);
      ::chmod(o.sbatch.c_str(), 0755);
    }
    const Submission s = submit_array(o, some_job());
    EXPECT_EQ(s.outcome, c.outcome);
    EXPECT_NE(s.error.find("submitting orvane-gen-001-data: "), std::string::npos) << s.error;
    EXPECT_NE(s.error.find(c.said), std::string::npos) << s.error;
  }
  // A stop ends a sbatch still running; what it did is unknown.
  SlurmOptions o;
  o.sbatch = (dir.path / "sbatch").string();
  pipe_run::write_file(o.sbatch, "#!/bin/sh\nsleep 30\n");
  ::chmod(o.sbatch.c_str(), 0755);
  const std::atomic<bool> stop{true};
  const Submission s = submit_array(o, some_job(), &stop);
  EXPECT_EQ(s.outcome, SubmitOutcome::Unknown);
  EXPECT_NE(s.error.find("ended by the stop"), std::string::npos) << s.error;
}

TEST(Slurm, JobIdsAndTheirClusters) {
  EXPECT_EQ(parse_job_id("1234\n"), "1234");
  EXPECT_EQ(parse_job_id("1234;orion\n"), "1234;orion");
  for (const char* bad : {"", "\n", "12a4", ";cluster", "-1", "1234567890123456789", "1234;", "1234;a b"})
    EXPECT_FALSE(parse_job_id(bad)) << bad;
  EXPECT_EQ(job_id_of("1234;orion"), "1234");
  EXPECT_EQ(job_cluster_of("1234;orion"), "orion");
  EXPECT_EQ(job_cluster_of("1234"), "");
  EXPECT_EQ(job_text("1234;orion"), "1234 on cluster orion");

  const std::pair<std::vector<std::string>, const char*> options[] = {
      {{"--qos=low"}, ""},
      {{"--clusters=orion"}, "orion"},
      {{"--cluster=a,b", "--qos=low"}, "a,b"},
      {{"-M", "orion"}, "orion"},
      {{"-Morion"}, "orion"},
      {{"--clusters", "orion"}, "orion"},
  };
  for (const auto& [extra, clusters] : options) {
    SlurmOptions o;
    o.extra = extra;
    EXPECT_EQ(clusters_of_options(o), clusters) << extra[0];
  }
}

TEST(Slurm, ReadsTheQueue) {
  TempDir dir;
  SlurmOptions o;
  // Job 770 shares its first digits with job 77 and must not be taken for it. The line that has no
  // task form is skipped without failing the query.
  o.squeue = fake_command(dir.path, "squeue", "77_0 COMPLETED\n77_1 RUNNING\n77_2 PENDING\n770_1 RUNNING\nnoise\n");
  std::string error;
  const auto tasks = queued_tasks(o, "77", error);
  ASSERT_TRUE(tasks) << error;
  EXPECT_EQ(*tasks, (std::map<int, std::string>{{0, "COMPLETED"}, {1, "RUNNING"}, {2, "PENDING"}}));
  EXPECT_EQ(recorded_args(o.squeue),
            (std::vector<std::string>{"--noheader", "--array", "--states=all", "--jobs=77", "--format=%i %T"}));

  // A job the controller has forgotten has no tasks left; any other failure is an error.
  o.squeue = fake_command(dir.path, "squeue", "", "slurm_load_jobs error: Invalid job id specified\n", 1);
  // An empty map and no value mean different things: the first says that nothing is left in the
  // queue, the second that the state is unknown and the error text says why.
  ASSERT_TRUE(queued_tasks(o, "77", error));
  EXPECT_TRUE(queued_tasks(o, "77", error)->empty());
  o.squeue = fake_command(dir.path, "squeue", "", "slurm_load_jobs error: Unable to contact slurm controller\n", 1);
  EXPECT_FALSE(queued_tasks(o, "77", error));
  EXPECT_NE(error.find("Unable to contact slurm controller"), std::string::npos) << error;

  // Suspended, requeued and completing tasks still count as in flight. The states in the second
  // list are final, whether the task succeeded or not.
  for (const char* state : {"PENDING", "RUNNING", "CONFIGURING", "COMPLETING", "SUSPENDED", "REQUEUED"})
    EXPECT_TRUE(task_in_flight(state)) << state;
  for (const char* state : {"COMPLETED", "CANCELLED", "FAILED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY"})
    EXPECT_FALSE(task_in_flight(state)) << state;
}

// A job that sbatch placed on a named cluster is asked for and cancelled there, not on
// the default cluster, which would not know it; what is no job id is never asked for.
TEST(Slurm, AsksAndCancelsOnTheJobsCluster) {
  TempDir dir;
  SlurmOptions o;
  o.extra = {"--clusters=orion"};
  o.squeue = fake_command(dir.path, "squeue", "CLUSTER: orion\n77_0 RUNNING\n");
  o.scancel = fake_command(dir.path, "scancel", "");
  std::string error;
  const auto tasks = queued_tasks(o, "77;orion", error);
  ASSERT_TRUE(tasks) << error;
  EXPECT_EQ(*tasks, (std::map<int, std::string>{{0, "RUNNING"}}));
  EXPECT_EQ(recorded_args(o.squeue), (std::vector<std::string>{"--noheader", "--array", "--states=all", "--jobs=77",
                                                               "--format=%i %T", "--clusters=orion"}));
  ASSERT_TRUE(cancel_tasks(o, "77;orion", {0, 2}, error)) << error;
  EXPECT_EQ(recorded_args(o.scancel), (std::vector<std::string>{"--clusters=orion", "77_0", "77_2"}));

  // By name, on the clusters the options name, each job with the cluster it is on. The
  // clusters number their jobs separately: within one the higher number is the newer,
  // between two the later submission (else the one in flight), whatever the numbers.
  o.extra = {"-M", "a,b"};
  o.squeue = fake_command(dir.path, "squeue",
                          "7_3 RUNNING 2027-01-04T09:00:00\n"  // before any cluster's head: no cluster known
                          "CLUSTER: a\n100_0 CANCELLED 2027-01-04T10:00:00\n100_1 COMPLETED 2027-01-04T10:00:00\n"
                          "103_2 RUNNING\n104_4 CANCELLED 2027-01-04T10:00:00\n"
                          "CLUSTER: b\n50_0 PENDING 2027-01-04T10:05:00\n49_1 COMPLETED 2027-01-04T09:59:59\n"
                          "48_1 COMPLETED 2027-01-04T09:00:00\n9_2 CANCELLED\n5_4 PENDING 2027-01-04T10:00:00\n");
  const auto named = tasks_of_jobs_named(o, "orvane-gen-001-data", error);
  ASSERT_TRUE(named) << error;
  EXPECT_EQ(*named, (std::map<int, std::string>{{0, "50;b"}, {1, "100;a"}, {2, "103;a"}, {4, "5;b"}}));
  EXPECT_EQ(recorded_args(o.squeue).back(), "--clusters=a,b");
  // A bare id is never asked for on several clusters at once, nor cancelled there: another
  // cluster's job of that number is someone else's.
  o.squeue = fake_command(dir.path, "squeue", "77_0 RUNNING\n");
  ASSERT_TRUE(queued_tasks(o, "77", error)) << error;
  ASSERT_TRUE(cancel_tasks(o, "77", {0}, error)) << error;
  for (const std::string& command : {o.squeue, o.scancel})
    for (const std::string& arg : recorded_args(command)) EXPECT_FALSE(arg.starts_with("--clusters")) << arg;
  // How the loop keeps a job under the options.
  const std::tuple<std::vector<std::string>, const char*, const char*> kept[] = {
      {{}, "12", "12"},           {{}, "12;a", "12"},          {{"-M", "a"}, "12", "12;a"},
      {{"-M", "a"}, "12;b", ""},  {{"-M", "a,b"}, "12", ""},   {{"-M", "a,b"}, "12;b", "12;b"},
  };
  for (const auto& [extra, job, as] : kept) {
    SlurmOptions k;
    k.extra = extra;
    EXPECT_EQ(job_for_options(k, job).value_or(""), as) << job;
  }
  EXPECT_TRUE(same_clusters("b,a", "a,b"));
  EXPECT_FALSE(same_clusters("a", "a,b"));
  EXPECT_FALSE(same_clusters("", "a"));

  fs::remove(o.squeue + ".args");
  fs::remove(o.scancel + ".args");
  for (const char* none : {"", "submitting"}) {
    EXPECT_FALSE(queued_tasks(o, none, error));
    EXPECT_NE(error.find("not a job id"), std::string::npos) << error;
    EXPECT_FALSE(cancel_tasks(o, none, {1}, error));
  }
  EXPECT_FALSE(fs::exists(o.squeue + ".args"));
  EXPECT_FALSE(fs::exists(o.scancel + ".args"));
}

TEST(Slurm, TaskStatusFiles) {
  TempDir dir;
  const std::string path = (dir.path / "2.status").string();
  EXPECT_FALSE(read_task_status(path));
  std::string error;
  ASSERT_TRUE(write_task_status(path, {"88", 2, 1, "no such file\nor folder", "orion"}, error)) << error;
  const auto status = read_task_status(path);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->job, "88");
  EXPECT_EQ(status_job(*status), "88;orion");
  EXPECT_EQ(status->index, 2);
  EXPECT_EQ(status->exit_code, 1);
  EXPECT_EQ(status->message, "no such file or folder");
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // A file cut short is no status.
  const std::string whole = text_of(path);
  pipe_run::write_file(path, whole.substr(0, whole.find("exit")));
  EXPECT_FALSE(read_task_status(path));
}

// folder_marker_error returns a message on a mismatch or an unreadable file, and nothing when the
// token matches. The value_or("") makes a missing message fail the search instead of reading an
// empty optional.
TEST(Slurm, FolderMarker) {
  TempDir dir;
  const std::string path = (dir.path / "marker").string();
  EXPECT_NE(folder_marker_error(path, "abc").value_or("").find("can't read " + path), std::string::npos);
  std::string error;
  ASSERT_TRUE(write_folder_marker(path, "abc", error)) << error;
  EXPECT_FALSE(folder_marker_error(path, "abc"));
  EXPECT_NE(folder_marker_error(path, "abd").value_or("").find("another training folder"), std::string::npos);
}

TEST(Slurm, RunsProgramsWithoutAShell) {
  // The word after the script text becomes the shell's $0, which the script doesn't use. Status 3
  // and the two texts show that the exit status and both streams are kept apart.
  const ProgramOutput r = run_program({"sh", "-c", "printf out; printf err >&2; exit 3", "$HOME"});
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  // An argument reaches the program untouched.
  const ProgramOutput echo = run_program({"printf", "%s", "a b; $(false) *"});
  EXPECT_EQ(echo.out, "a b; $(false) *");
  // Standard input is closed: a program that reads it ends at once.
  EXPECT_EQ(run_program({"cat"}).status, 0);
  // In a process group of its own, so that the terminal's Ctrl-C does not cut it short.
  const ProgramOutput group = run_program({"sh", "-c", "cut -d' ' -f5 /proc/$$/stat"});
  // Field 5 of /proc/PID/stat is the process group, and cut ends its output with a line break,
  // hence the one added here.
  EXPECT_NE(group.out, std::to_string(::getpgrp()) + "\n");
  // Without this check, a failed read of /proc would pass the comparison above.
  EXPECT_FALSE(group.out.empty());
  // A large answer on both streams does not block.
  const ProgramOutput big = run_program({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  // 300000 bytes are more than a Linux pipe holds by default, so reading one stream to its end
  // before the other would leave parent and child waiting for each other. Both streams have to be
  // drained together.
  EXPECT_EQ(big.out.size(), 300000u);
  EXPECT_EQ(big.err.size(), 300000u);
}

}  // namespace
