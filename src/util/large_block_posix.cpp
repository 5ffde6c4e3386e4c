/*
 * Maps anonymous private pages, asking for 2 MiB extra on large requests so that an aligned start
 * fits inside, and unmaps the whole mapping later.
 */
#include "util/large_block.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

}  // namespace

LargeBlock allocate_large_block(std::size_t bytes) {
  std::size_t slack = bytes >= HUGE_PAGE_BYTES ? HUGE_PAGE_BYTES : 0;
  void* mapping = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return {};
  auto address = reinterpret_cast<uintptr_t>(mapping);
  // Rounds up to a 2 MiB boundary: 0x7f0000001000 becomes 0x7f0000200000, and the slack still
  // covers the end.
  if (slack) address = (address + slack - 1) & ~(uintptr_t{slack} - 1);
#ifdef MADV_HUGEPAGE
  if (slack) madvise(reinterpret_cast<void*>(address), bytes, MADV_HUGEPAGE);
#endif
  return {reinterpret_cast<void*>(address), mapping, bytes + slack};
}

void release_large_block(const LargeBlock& block) {
  if (block.mapping) munmap(block.mapping, block.mapping_bytes);
}
