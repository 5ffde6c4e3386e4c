#pragma once
// What every long command shows and obeys: a progress line on standard error, and a
// clean stop on SIGINT or SIGTERM that the run polls between games, epochs or moves.

#include <atomic>
#include <chrono>
#include <string>

// Installs the handlers of SIGINT and SIGTERM (once) and returns the flag they set.
const std::atomic<bool>& stop_on_signals();

// On a terminal the line is redrawn in place at every call; into a log, one line at most
// every `log_seconds` (and always when `last` is set).
class ProgressLine {
 public:
  explicit ProgressLine(double log_seconds = 30.0);
  void show(const std::string& text, bool last = false);
  // Ends a line left open on a terminal, so that what follows starts on a line of its own.
  void end();
  // Erases a line left open on a terminal, for output that replaces it.
  void clear();

 private:
  bool terminal_;
  bool open_ = false;
  double log_seconds_;
  std::chrono::steady_clock::time_point last_log_;
};
