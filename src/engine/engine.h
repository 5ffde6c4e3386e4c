#pragma once
// The one block of shared state: created once at start-up, never released, reached by
// every thread through a reference and by every Board through its pointer.

#include <atomic>
#include <cstdint>
#include <memory>

#include "game/tables.h"
#include "util/thread.h"

struct Weights;

struct Engine {
  const Weights* weights = nullptr;
  // The queue and the counter carry their own synchronisation, so threads holding a
  // read-only view of the engine may still use them.
  mutable InputQueue input;
  // Search threads started over the whole run; seeds each thread's generator.
  mutable std::atomic<uint64_t> thread_counter{1};
  Tables tables;
  // Option values, written by the command loop only while no search runs.
  float move_overhead = 0.1f;  // seconds
  int16_t draw_score = 0;
  uint8_t tt_bits = 22;
  bool standard_castling = true;  // castling read and written as the king's two-square move
  // The `weights` again when the block loaded them itself (load_engine) and so keeps them.
  std::shared_ptr<const Weights> owned_weights;
};
