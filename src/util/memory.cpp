/*
 * Tests a block's size against each of the three limits, where a limit with no reading passes.
 */
#include "util/memory.h"

bool fits_in_memory(const MemoryRoom& room, uint64_t bytes, uint64_t resident_released) {
  auto fits = [bytes](std::optional<uint64_t> free, uint64_t released) { return !free || bytes <= *free + released; };
  return fits(room.physical, resident_released) && fits(room.control_group, resident_released) &&
         fits(room.address_space, 0);
}
