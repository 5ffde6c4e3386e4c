#pragma once
// The last lines of a command that writes a data file in whole games with a run file
// beside it (datagen, label), and its exit status, when the run failed or was stopped.

#include <cstdint>
#include <cstdio>
#include <string>

#include "progress.h"

// A failed run: the error and, when some were written, how many games the file holds.
inline int data_run_failed(const char* command, const std::string& error, uint64_t games_written) {
  std::fprintf(stderr, "%s: %s\n", command, error.c_str());
  if (games_written > 0)
    std::fprintf(stderr, "%s: %llu games written before it; the file ends with whole games\n", command,
                 static_cast<unsigned long long>(games_written));
  return 1;
}

// A run stopped by a signal, after its summary: how to continue it.
inline int data_run_stopped(const char* command, bool resumed) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: stopped by %s; the file ends with whole games, and the same command%s continues the run\n",
               command, stop_signal_name(), resumed ? "" : " with --resume");
  return stopped_status();
}
