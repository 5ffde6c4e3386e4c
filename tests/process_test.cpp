#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "util/process.h"

namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, PassesEveryWordLiterallyAndReadsItsLines) {
  ChildProcess child;
  std::string error;
  // No shell in between: the variable, the semicolon and the quote reach printf as text.
  ASSERT_TRUE(child.start({"printf", "%s\\r\\n%s\\n", "$HOME; echo 'x", "second"}, error)) << error;
  std::string line;
  ASSERT_EQ(child.read_line(line, 5s), ChildProcess::Read::Line);
  EXPECT_EQ(line, "$HOME; echo 'x");  // the carriage return is dropped
  ASSERT_EQ(child.read_line(line, 5s), ChildProcess::Read::Line);
  EXPECT_EQ(line, "second");
  EXPECT_EQ(child.read_line(line, 5s), ChildProcess::Read::Closed);
}

TEST(ChildProcess, EchoesWhatItIsSent) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start({"cat"}, error)) << error;
  std::string line;
  for (const char* text : {"uci", "position fen 8/8/8/8/8/8/8/8 w - - 0 1", ""}) {
    ASSERT_TRUE(child.write_line(text, 5s));
    ASSERT_EQ(child.read_line(line, 5s), ChildProcess::Read::Line);
    EXPECT_EQ(line, text);
  }
  child.stop(1s);  // cat ends by itself once its input is closed
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, TimesOutOnSilenceAndIsKilled) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start({"sleep", "30"}, error)) << error;
  std::string line;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(child.read_line(line, 50ms), ChildProcess::Read::Timeout);
  child.kill();
  EXPECT_FALSE(child.running());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

TEST(ChildProcess, AChildThatEndedShowsAsClosedAndRefusesInput) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start({"true"}, error)) << error;
  std::string line;
  EXPECT_EQ(child.read_line(line, 5s), ChildProcess::Read::Closed);
  // Its input is gone once it has exited (which may come just after its output ends): the
  // write fails instead of ending the test with SIGPIPE.
  bool written = true;
  for (int i = 0; i < 400 && written; ++i) {
    written = child.write_line("isready", 1s);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(written);
}

TEST(ChildProcess, AMissingProgramIsAnError) {
  ChildProcess child;
  std::string error;
  EXPECT_FALSE(child.start({"/nonexistent/teacher", "--x"}, error));
  EXPECT_NE(error.find("/nonexistent/teacher"), std::string::npos) << error;
  EXPECT_FALSE(child.running());
  EXPECT_FALSE(child.start({}, error));
}

// The state letter of /proc/PID/stat, or 0 when the process is gone.
char process_state(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  const std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
}

TEST(ChildProcess, KillEndsTheChildrenItStarted) {
  ChildProcess child;
  std::string error;
  // A script that starts a grandchild and waits: killing only the script would leave the
  // grandchild running.
  ASSERT_TRUE(child.start({"sh", "-c", "sleep 30 & echo $!; wait"}, error)) << error;
  std::string pid;
  ASSERT_EQ(child.read_line(pid, 5s), ChildProcess::Read::Line);
  ASSERT_NE(process_state(pid), 0);
  child.kill();
  char state = process_state(pid);
  for (int i = 0; i < 200 && state != 0 && state != 'Z'; ++i) {
    std::this_thread::sleep_for(10ms);
    state = process_state(pid);
  }
  EXPECT_TRUE(state == 0 || state == 'Z') << "the grandchild still runs, state " << state;
}

// A program that does not end by itself is ended by the time-out or by the stop flag,
// with whatever it started: its process group is killed.
TEST(RunProgram, ATimeOutOrAStopEndsItAndWhatItStarted) {
  std::atomic<bool> stop{false};
  std::thread raise([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  const std::vector<std::string> hangs = {"sh", "-c", "sleep 30 & echo $!; wait"};
  const ProgramOutput stopped = run_program(hangs, {0ms, &stop});
  raise.join();
  const ProgramOutput timed = run_program(hangs, {200ms, nullptr});
  for (const ProgramOutput* r : {&stopped, &timed}) {
    ASSERT_TRUE(r->started) << r->error;
    EXPECT_EQ(r->status, 128 + SIGKILL);
    std::string pid = r->out;
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    char state = process_state(pid);
    for (int i = 0; i < 200 && state != 0 && state != 'Z'; ++i) {
      std::this_thread::sleep_for(10ms);
      state = process_state(pid);
    }
    EXPECT_TRUE(state == 0 || state == 'Z') << "the grandchild still runs, state " << state;
  }
  EXPECT_TRUE(stopped.stopped && !stopped.timed_out);
  EXPECT_NE(stopped.error.find("sh was ended by the stop"), std::string::npos) << stopped.error;
  EXPECT_TRUE(timed.timed_out && !timed.stopped);
  EXPECT_NE(timed.error.find("sh did not end within 0.2 s, and was killed"), std::string::npos) << timed.error;
  // A program that closes both outputs and runs on is held to the same limits.
  const std::vector<std::string> closes = {"sh", "-c", "exec >&- 2>&-; sleep 30"};
  stop = false;
  std::thread raise_later([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  const ProgramOutput closed_stopped = run_program(closes, {0ms, &stop});
  raise_later.join();
  const ProgramOutput closed_timed = run_program(closes, {200ms, nullptr});
  EXPECT_TRUE(closed_stopped.stopped && closed_stopped.status == 128 + SIGKILL) << closed_stopped.status;
  EXPECT_TRUE(closed_timed.timed_out && closed_timed.status == 128 + SIGKILL) << closed_timed.status;
  // One that ends in time is not touched.
  const ProgramOutput quick = run_program({"sh", "-c", "echo done"}, {5000ms, nullptr});
  EXPECT_TRUE(quick.started && !quick.timed_out && quick.status == 0 && quick.out == "done\n");
}

}  // namespace
