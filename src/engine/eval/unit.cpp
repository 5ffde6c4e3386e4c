/*
 * Hands out weight values in sequence, both readers advancing one cursor.
 */
#include "engine/eval/unit.h"

#include "util/fatal.h"

float ValueStream::read_float() {
  if (cursor_ == values_.size()) fatal("read error");
  return values_[cursor_++];
}

// Consumes two values, middlegame first.
Unit ValueStream::read_unit() {
  float mg = read_float();
  float eg = read_float();
  return {mg, eg};
}
