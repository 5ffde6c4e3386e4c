#pragma once
// A command's output files made ready before its work begins: their missing folders made,
// and each checked to be writable (util/output_path.h).

#include <cstdio>
#include <initializer_list>
#include <string>

#include "util/output_path.h"

// Prepares every path given, skipping empty ones (an output not asked for); false after
// one line "COMMAND: PATH: why" on standard error.
inline bool outputs_ready(const char* command, std::initializer_list<std::string> paths) {
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    std::string error;
    if (!prepare_output(path, error)) {
      std::fprintf(stderr, "%s: %s\n", command, error.c_str());
      return false;
    }
  }
  return true;
}
