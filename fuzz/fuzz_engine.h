#pragma once
// What the fuzz targets share: one engine block with its tables and the hand-set weights,
// built once per fuzzing process, and a check that aborts, so that the fuzzer keeps the
// input that broke it.

#include <cstdio>
#include <cstdlib>

#include "engine/depth.h"
#include "engine/engine.h"
#include "engine/eval/initial.h"

inline Engine& fuzz_engine() {
  static Engine* engine = [] {
    auto* e = new Engine;
    build_tables(e->tables);
    build_reductions(e->tables);
    e->weights = initial_weights().release();
    return e;
  }();
  return *engine;
}

#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)
