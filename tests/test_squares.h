#pragma once
// Squares and sets of squares written as text in test expectations.

#include <initializer_list>

#include "game/types.h"

constexpr Square sq(const char* text) { return make_square(text[0] - 'a', text[1] - '1'); }

inline Bitboard squares(std::initializer_list<const char*> texts) {
  Bitboard b = 0;
  for (const char* t : texts) b |= bit(sq(t));
  return b;
}
