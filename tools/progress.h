#pragma once
// What every long command shows and obeys: a progress line on standard error, and a
// clean stop on SIGINT or SIGTERM that the run polls between games, epochs or moves.

#include <atomic>
#include <chrono>
#include <string>

// Installs the handlers of SIGINT and SIGTERM (once) and returns the flag they set.
const std::atomic<bool>& stop_on_signals();
// The signal that set the flag (SIGINT or SIGTERM), 0 before any.
int stop_signal();
// The exit status of a command that a signal stopped once it has saved its work:
// 128 + the signal's number, as shells and batch schedulers read an interrupted program.
int stopped_status();
// "SIGINT", "SIGTERM": the signal that stopped the run, for its last line.
const char* stop_signal_name();

// On a terminal the line is redrawn in place at every call. Into a log, one line at most
// every `log_seconds`, and the final state once: when shown with `last` set, or else by
// `end`, which writes the last state shown if it was not written.
class ProgressLine {
 public:
  explicit ProgressLine(double log_seconds = 30.0);
  void show(const std::string& text, bool last = false);
  // Ends the line: on a terminal, ends a line left open so that what follows starts on a
  // line of its own; into a log, writes the last state shown if it was not written.
  void end();
  // Drops the line, for output that replaces it: on a terminal, erases a line left open;
  // into a log, forgets a state not written.
  void clear();

 private:
  bool terminal_;
  bool open_ = false;
  double log_seconds_;
  std::chrono::steady_clock::time_point last_log_;
  std::string unwritten_;  // into a log: the last state shown and not written
  std::string written_;    // into a log: the last state written
  bool finished_ = false;  // into a log: the final state was written; repeats of it are not
};
