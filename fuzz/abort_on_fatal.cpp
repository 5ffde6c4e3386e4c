// Fuzz targets link this in place of the engine's fatal error: a fatal error there is a
// finding, and abort() lets the fuzzer keep the input (ending with a status would not).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/fatal.h"

void fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

void assertion_failed(std::string_view invariant) { fatal("assertion failed: " + std::string(invariant)); }
