#pragma once
// One engine block for the whole test process: the tables built, no weights.

#include "engine/setup.h"

// Tests that toggle an option through this must set it back before they end.
inline Engine& mutable_test_engine() {
  static Engine* engine = make_engine(nullptr).release();
  return *engine;
}

inline const Engine& test_engine() { return mutable_test_engine(); }
