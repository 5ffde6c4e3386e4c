#include "progress.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested.store(true); }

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
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - last_log_ < std::chrono::duration<double>(log_seconds_)) return;
  last_log_ = now;
  std::fprintf(stderr, "%s\n", text.c_str());
}

void ProgressLine::end() {
  if (open_) std::fputc('\n', stderr);
  open_ = false;
}

void ProgressLine::clear() {
  if (open_) std::fprintf(stderr, "\r\033[K");
  open_ = false;
}
