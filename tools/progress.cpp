/*
 * Turns SIGINT and SIGTERM into a flag that long runs poll, and prints their changing status on
 * standard error. The handler does nothing but store two atomics; the run notices the flag, winds
 * down and takes its exit status from stopped_status. ProgressLine decides once, at construction,
 * between redrawing a terminal line and writing spaced log lines.
 */
#include "progress.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> stop_requested{false};
std::atomic<int> stopped_by{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores the signal's number");

void on_signal(int signal) {
  // Stored before the flag, so code that sees the flag set also finds the signal's number.
  stopped_by.store(signal);
  stop_requested.store(true);
}

}  // namespace

const std::atomic<bool>& stop_on_signals() {
  static const bool installed = [] {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    return true;
  }();
  (void)installed;
  return stop_requested;
}

int stop_signal() { return stopped_by.load(); }

int stopped_status() {
  const int signal = stop_signal();
  // SIGINT is 2, giving 130; SIGTERM is 15, giving 143.
  return signal != 0 ? 128 + signal : 1;
}

const char* stop_signal_name() {
  switch (stop_signal()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

// The last log time starts an hour back so that the first state is written without waiting out the
// default interval.
ProgressLine::ProgressLine(double log_seconds)
    : terminal_(::isatty(STDERR_FILENO) != 0),
      log_seconds_(log_seconds),
      last_log_(std::chrono::steady_clock::now() - std::chrono::hours(1)) {}

void ProgressLine::show(const std::string& text, bool last) {
  if (terminal_) {
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    open_ = true;
    return;
  }
  if (finished_ || text == written_) return;  // the final state again, or no change
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - last_log_ < std::chrono::duration<double>(log_seconds_)) {
    // Only the newest held state is kept, for end to write.
    unwritten_ = text;
    return;
  }
  last_log_ = now;
  unwritten_.clear();
  written_ = text;
  finished_ = last;
  std::fprintf(stderr, "%s\n", text.c_str());
}

void ProgressLine::end() {
  if (open_) std::fputc('\n', stderr);
  open_ = false;
  if (!unwritten_.empty()) std::fprintf(stderr, "%s\n", unwritten_.c_str());
  unwritten_.clear();
  written_.clear();
  finished_ = false;
}

void ProgressLine::clear() {
  if (open_) std::fprintf(stderr, "\r\033[K");
  open_ = false;
  unwritten_.clear();
  written_.clear();
  finished_ = false;
}
