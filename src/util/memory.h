#pragma once
// How much more memory the process can take into use, by each limit the system sets. A
// system that overcommits maps a block far beyond these and ends the process when its
// pages are touched, and one that does not pages to the disk once memory runs short, so a
// large block is measured against them before it is asked for.
//
// On Linux: the machine's available memory, the memory limit of the process's control
// group and of every group above it (cgroup v1 or v2), and the process's address-space
// limit. On Windows: the machine's available memory, and the memory the process may still
// commit (the system's commit limit, the process's virtual address space and the limits
// of a job object it runs in).

#include <cstdint>
#include <optional>
#include <string>

struct MemoryRoom {
  // Linux's MemAvailable or Windows's available physical memory: free memory and
  // reclaimable caches.
  std::optional<uint64_t> physical;
  // Linux: the least (limit - usage) over the control group and its ancestors.
  std::optional<uint64_t> control_group;
  // Linux: the soft RLIMIT_AS minus the size mapped now. Windows: the least of the commit
  // the system still grants, the free virtual address space, and each job memory limit
  // minus the process's commit.
  std::optional<uint64_t> address_space;
};

// Reads the room from the system. On Linux it reads the system's files under the
// directory `root` (empty for the real ones; tests give a directory of made-up files); the
// address-space limit is always the process's own. Windows asks the system and ignores
// `root`. A measure the system does not give is left out.
MemoryRoom memory_room(const std::string& root = "");

// Whether a new block of `bytes` fits, when taking it into use releases a block of
// `resident_released` bytes: the old block's memory counts as free, its address space (and
// commit) does not (it is released only once the new block exists).
bool fits_in_memory(const MemoryRoom& room, uint64_t bytes, uint64_t resident_released);
