/*
 * Opens files close-on-exec, reads them through a stream or a bare descriptor, and syncs and
 * renames them, leaving a failure's cause in errno for the caller.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ext/stdio_filebuf.h>

std::FILE* open_file(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

InputFile::InputFile(const std::string& path) : std::istream(nullptr) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    setstate(std::ios::failbit);
    return;
  }
  // The buffer owns the descriptor and closes it.
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
  // The base was built without a buffer and so has badbit set; rdbuf also clears the state, which
  // makes the stream readable.
  rdbuf(buffer_.get());
}

// Members are destroyed before the base, so the stream lets go of the buffer first and never
// points at a freed one.
InputFile::~InputFile() { rdbuf(nullptr); }

bool FileReader::open(const std::string& path) {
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
  // Makes a second close, such as the destructor's after an explicit one, do nothing.
  descriptor_ = -1;
}

bool flush_to_disk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

bool rename_replacing(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }
