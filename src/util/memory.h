#pragma once
// How much more memory the process can take into use, by each limit the system sets: the
// machine's available memory, the memory limit of the process's control group and of every
// group above it (cgroup v1 or v2), and the process's address-space limit. A system that
// overcommits maps a block far beyond these and ends the process when its pages are
// touched, so a large block is measured against them before it is asked for.

#include <cstdint>
#include <optional>
#include <string>

struct MemoryRoom {
  std::optional<uint64_t> physical;       // MemAvailable: free memory and reclaimable caches
  std::optional<uint64_t> control_group;  // least (limit - usage) over the group and its ancestors
  std::optional<uint64_t> address_space;  // soft RLIMIT_AS minus the size mapped now
};

// Reads the room from the system's files under the directory `root` (empty for the real
// ones; tests give a directory of made-up files); the address-space limit is always the
// process's own. A measure whose files are missing or do not read is left out.
MemoryRoom memory_room(const std::string& root = "");

// Whether a new block of `bytes` fits, when taking it into use releases a block of
// `resident_released` bytes: the old block's memory counts as free, its address space does
// not (it is released only once the new block exists).
bool fits_in_memory(const MemoryRoom& room, uint64_t bytes, uint64_t resident_released);
