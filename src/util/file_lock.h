#pragma once
// An exclusive lock on a file, so that one long run at a time writes it: taken without
// waiting, held until the lock is destroyed, and released by the system however the
// process ends. The lock is advisory: it keeps out only the runs that ask for it too.
// Two locks on one file conflict also within one process.

#include <cstdint>
#include <string>

struct FileLock {
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return handle != -1; }

  intptr_t handle = -1;  // the system's handle of the open file
};

enum class LockOutcome : uint8_t {
  Taken,
  Busy,    // another lock holds the file
  Failed,  // the file cannot be opened or locked: `error` says why
};

// Opens `path`, creating it empty when it is missing, and takes the lock. On any outcome
// but Taken the lock stays released. Taken, the lock is on the file at `path` as it is
// then (not on one that another holder removed meanwhile), and `created` (when given)
// says whether this call made the file: whatever the caller learns of the file from
// then on, another run that takes the lock can no longer change.
LockOutcome lock_file(FileLock& lock, const std::string& path, std::string& error, bool* created = nullptr);
