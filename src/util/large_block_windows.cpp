#include "util/large_block.h"

#include <windows.h>

// Windows commits the whole block at once, so a block beyond the memory the system can
// back is refused here rather than failing later. Its large pages need a privilege that
// a user's process does not hold, so the block has the normal pages, on the 64 KiB
// boundary every allocation has.
LargeBlock allocate_large_block(std::size_t bytes) {
  void* mapping = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!mapping) return {};
  return {mapping, mapping, bytes};
}

void release_large_block(const LargeBlock& block) {
  if (block.mapping) VirtualFree(block.mapping, 0, MEM_RELEASE);
}
