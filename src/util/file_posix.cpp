/*
 * Wraps one POSIX descriptor for reading, with -1 meaning none is open, and adds the flush and
 * rename calls.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool FileReader::open(const std::string& path) {
  // Reopening releases the earlier file, so one reader can be used for several files in turn.
  close();
  do descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (descriptor_ < 0 && errno == EINTR);
  return descriptor_ >= 0;
}

std::optional<uint64_t> FileReader::size() {
  struct stat info;
  if (::fstat(descriptor_, &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

long long FileReader::read(unsigned char* data, std::size_t capacity) {
  for (;;) {
    ssize_t got = ::read(descriptor_, data, capacity);
    if (got >= 0 || errno != EINTR) return got;
  }
}

void FileReader::close() {
  if (descriptor_ >= 0) {
    int saved = errno;  // a close after a failure keeps the failure's reason
    ::close(descriptor_);
    errno = saved;
  }
  // Marks the reader as closed, so that the destructor or another close does not close a
  // descriptor number the system may have reused.
  descriptor_ = -1;
}

bool flush_to_disk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

bool rename_replacing(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }
