#pragma once
// One engine block for the whole test process: tables built, no weights.

#include "engine/engine.h"

// Tests that toggle an option through this must set it back before they end.
inline Engine& mutable_test_engine() {
  static Engine* engine = [] {
    auto* e = new Engine();
    build_tables(e->tables);
    return e;
  }();
  return *engine;
}

inline const Engine& test_engine() { return mutable_test_engine(); }
