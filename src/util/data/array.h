/*
 * Keeps up to N items in place with a count of those in use; growing past N or truncating upwards
 * ends the process.
 */
#pragma once
// A fixed-capacity array kept inline: the hot paths (move lists, the key history of a
// Board, the search's list stacks) never allocate.

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/fatal.h"

// Size must be able to hold N itself, since a full array has count equal to N.
template <class T, std::size_t N, class Size = uint16_t>
struct FixedArray {
  T items[N];
  Size count = 0;

  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  bool is_full() const { return count == N; }

  void push(const T& value) {
    if (is_full()) assertion_failed("!self.is_full()");
    items[count++] = value;
  }
  // The array must not be empty here or in back(): neither checks.
  T pop() { return items[--count]; }
  void clear() { count = 0; }
  // Only the count is lowered: no destructor runs, and the old values stay in items until
  // overwritten.
  void truncate(std::size_t size) {
    if (size > count) assertion_failed("size <= self.size");
    count = static_cast<Size>(size);
  }

  T& operator[](std::size_t i) { return items[i]; }
  const T& operator[](std::size_t i) const { return items[i]; }
  T& back() { return items[count - 1]; }
  const T& back() const { return items[count - 1]; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
  std::span<T> span() { return {items, count}; }
  std::span<const T> span() const { return {items, count}; }
};
