#pragma once
// What the fuzz targets share: one engine block with its tables and the hand-set weights,
// built once per fuzzing process, and a check that aborts, so that the fuzzer keeps the
// input that broke it.

#include <cstdio>
#include <cstdlib>

#include "engine/eval/initial.h"
#include "engine/setup.h"

inline Engine& fuzz_engine() {
  static Engine* engine = make_engine(initial_weights().release()).release();
  return *engine;
}

#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)
