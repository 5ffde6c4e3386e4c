#pragma once
// Fatal errors: one line on standard error, then the whole process ends at once with a
// non-zero status, whatever the other threads are doing.

#include <string_view>

[[noreturn]] void fatal(std::string_view message);

// A broken internal invariant: "assertion failed: " followed by the invariant's text.
[[noreturn]] void assertion_failed(std::string_view invariant);

#define ORVANE_ASSERT(condition, text)        \
  do {                                        \
    if (!(condition)) assertion_failed(text); \
  } while (false)
