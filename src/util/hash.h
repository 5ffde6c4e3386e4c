#pragma once
// FNV-1a over bytes: the fingerprints of run files and pair logs.

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t FNV_OFFSET_BASIS = 0xCBF29CE484222325;

// Continues the hash `h` over `n` bytes at `data`; start from FNV_OFFSET_BASIS.
inline uint64_t fnv1a(uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3;
  return h;
}
