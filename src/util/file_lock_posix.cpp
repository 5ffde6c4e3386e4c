#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/file_lock.h"

FileLock::~FileLock() {
  if (held()) ::close(static_cast<int>(handle));
}

LockOutcome lock_file(FileLock& lock, const std::string& path, std::string& error, bool* created) {
  if (lock.held()) {
    ::close(static_cast<int>(lock.handle));
    lock.handle = -1;
  }
  // A holder may remove the file it made (a refused run does) after this open and before
  // this lock: the lock is then on a file no longer at the path, and the path is opened
  // again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool made = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
      made = false;
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;  // removed in between
    }
    if (fd < 0) {
      error = path + ": " + std::strerror(errno);
      return LockOutcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int cause = errno;
      ::close(fd);
      if (cause == EWOULDBLOCK) return LockOutcome::Busy;
      error = path + ": " + std::strerror(cause);
      return LockOutcome::Failed;
    }
    struct stat locked {}, named {};
    if (::fstat(fd, &locked) != 0 || ::stat(path.c_str(), &named) != 0 || locked.st_dev != named.st_dev ||
        locked.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    lock.handle = fd;
    if (created) *created = made;
    return LockOutcome::Taken;
  }
  error = path + ": removed and made again while its lock was taken, time after time";
  return LockOutcome::Failed;
}
