#include "util/memory.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>

namespace {

// The commit this process holds now: what a job's memory limits count.
std::optional<uint64_t> process_commit() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
    return std::nullopt;
  return counters.PrivateUsage;
}

// The least room under the memory limits of the job object the process runs in, if any.
// A job's own limit counts the commit of all its processes; only this process's is known
// here, and the system refuses any commit beyond the limit in any case.
std::optional<uint64_t> job_room() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr))
    return std::nullopt;
  const DWORD flags = job.BasicLimitInformation.LimitFlags;
  std::optional<uint64_t> least;
  auto limit = [&](uint64_t bytes) { least = least ? std::min(*least, bytes) : bytes; };
  if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) limit(job.ProcessMemoryLimit);
  if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) limit(job.JobMemoryLimit);
  if (!least) return std::nullopt;
  std::optional<uint64_t> used = process_commit();
  if (!used) return std::nullopt;
  return *least > *used ? *least - *used : 0;
}

}  // namespace

MemoryRoom memory_room(const std::string&) {
  MemoryRoom room;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    room.physical = status.ullAvailPhys;
    room.address_space = std::min(status.ullAvailPageFile, status.ullAvailVirtual);
  }
  if (std::optional<uint64_t> job = job_room())
    room.address_space = room.address_space ? std::min(*room.address_space, *job) : *job;
  return room;
}
