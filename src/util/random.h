#pragma once
// The tools' random numbers: splitmix64, so that a seed gives the same openings, games,
// splits and shuffles with every compiler and standard library. The search threads keep
// generators of their own.

#include <cstdint>
#include <span>
#include <utility>

// The splitmix64 output for state `x`: a well-mixed hash of a 64-bit word.
constexpr uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
  return x ^ (x >> 31);
}

struct Random {
  uint64_t state;
  explicit constexpr Random(uint64_t seed) : state(seed) {}

  constexpr uint64_t next() {
    const uint64_t value = mix64(state);
    state += 0x9E3779B97F4A7C15;
    return value;
  }
  // 0 to n - 1 (0 when n is 0); the modulo's bias is far below any use here.
  constexpr uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
  // Uniform in [0, 1), from the top 53 bits.
  constexpr double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Fisher-Yates, from the last element down.
  template <class T>
  constexpr void shuffle(std::span<T> items) {
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
  }
};

// The seed of item `index` (a game, a pair, an attempt) of a run seeded with `seed`.
constexpr uint64_t item_seed(uint64_t seed, uint64_t index) { return mix64(seed ^ (index * 0xD1B54A32D192ED03)); }
