/*
 * Takes an flock on a freshly opened descriptor and keeps that descriptor as the lock; closing it
 * is the release.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/file_lock.h"

FileLock::~FileLock() {
  if (held()) ::close(static_cast<int>(handle));
}

LockOutcome lock_file(FileLock& lock, const std::string& path, std::string& error) {
  // A lock already held is given up first, so a failed second attempt leaves none.
  if (lock.held()) {
    ::close(static_cast<int>(lock.handle));
    lock.handle = -1;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return LockOutcome::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because close may overwrite errno.
    const int cause = errno;
    ::close(fd);
    if (cause == EWOULDBLOCK) return LockOutcome::Busy;
    error = path + ": " + std::strerror(cause);
    return LockOutcome::Failed;
  }
  lock.handle = fd;
  return LockOutcome::Taken;
}
