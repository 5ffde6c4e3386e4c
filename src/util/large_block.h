#pragma once
// Large zeroed blocks straight from the system, for the transposition table: the pages are
// provided only when first touched, and a block of 2 MiB or more starts on a huge-page
// boundary and is offered huge pages where the system has them without privileges
// (Linux's transparent huge pages), which spares TLB misses on probes.

#include <cstddef>

struct LargeBlock {
  void* data = nullptr;  // the zeroed bytes; null when the system refused the block
  void* mapping = nullptr;  // what the system gave, to be released
  std::size_t mapping_bytes = 0;
};

// A block of `bytes` zeroed bytes; `data` is null when the system will not provide them.
LargeBlock allocate_large_block(std::size_t bytes);
// Gives the block back to the system; a refused (null) block is left alone.
void release_large_block(const LargeBlock& block);
