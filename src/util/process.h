#pragma once
// A child process with pipes on its standard input and output: how the tools talk to an
// outside program (a UCI engine) line by line. The program is started from an argument
// vector, never through a shell, so no word of it is ever read as shell syntax. Its
// standard error is the caller's.
//
// The child runs in a process group of its own: a Ctrl-C at the terminal reaches only the
// tool, which then ends its children itself, and ending a child ends whatever it started
// (a script's own children too). Starting a child makes the tool ignore SIGPIPE, so that a
// write to a child that has died fails instead of ending the tool; the child gets the
// default handling back.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();  // ends the child (kill) when it still runs
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;

  // Starts argv[0] (looked up in PATH when it has no slash) with the words of argv.
  // False with `error` set when it cannot be started; a program that exists but fails
  // to run shows as a child whose output ends at once.
  bool start(const std::vector<std::string>& argv, std::string& error);
  bool running() const;

  // Writes the line and a line feed; false when the child no longer reads its input or
  // the write did not finish within the timeout.
  bool write_line(std::string_view line, std::chrono::milliseconds timeout);

  enum class Read { Line, Timeout, Closed };
  // The next line of output, without its line feed and a carriage return before it.
  // Closed at the end of the output (the child ended or closed it), and also for a line
  // longer than a megabyte, which no line protocol sends.
  Read read_line(std::string& line, std::chrono::milliseconds timeout);

  // Closes the child's input, gives it `grace` to exit by itself, then kills its process
  // group; reaps it either way. Nothing happens when no child runs.
  void stop(std::chrono::milliseconds grace);
  // Kills the child's process group at once and reaps the child.
  void kill() { stop(std::chrono::milliseconds(0)); }

 private:
  struct State;
  std::unique_ptr<State> state_;
};


// The whole run of a program that needs no input: how the tools call a command and read
// its answer (a scheduler's sbatch or squeue).
struct ProgramOutput {
  bool started = false;    // false: it could not be run, `error` says why
  bool not_found = false;  // ... because there is no such program on PATH
  // Ended by the caller, not by itself: it ran past the time-out, or the stop flag was
  // raised. Its process group was killed; `error` says which.
  bool timed_out = false;
  bool stopped = false;
  int status = -1;         // its exit status; 128 + N when signal N ended it
  std::string out, err;
  std::string error;
};

// What may end a program before it ends by itself: a time-out (none when zero) and a
// stop flag (none when null), looked at every few milliseconds.
struct ProgramLimits {
  std::chrono::milliseconds timeout{0};
  const std::atomic<bool>* stop = nullptr;
};

// Runs `argv` as `start` does (no shell, a process group of its own, out of reach of the
// terminal's Ctrl-C), with standard input closed, and collects both of its outputs until
// it ends, or until a limit ends it: its whole process group is then killed, so that a
// program that hangs (a scheduler's command waiting on a controller that does not answer)
// never holds the caller.
ProgramOutput run_program(const std::vector<std::string>& argv, const ProgramLimits& limits = {});
