/*
 * Writes the last message and ends the process.
 */
#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // Skips exit handlers and static destructors, which other running threads could still depend on.
  std::_Exit(1);
}

void assertion_failed(std::string_view invariant) {
  std::string message = "assertion failed: ";
  message += invariant;
  fatal(message);
}
