#include "util/file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <ext/stdio_filebuf.h>

namespace {

// The errno value for the system errors a rename meets; the rest read as an I/O error.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

// The most one read asks for: the C runtime counts bytes in an unsigned int.
constexpr std::size_t MAX_READ_BYTES = 1u << 30;

}  // namespace

std::FILE* open_file(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), (std::string(mode) + "N").c_str());  // N: not inherited
}

InputFile::InputFile(const std::string& path) : std::istream(nullptr) {
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    setstate(std::ios::failbit);
    return;
  }
  // The buffer owns the descriptor and closes it.
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
  rdbuf(buffer_.get());
}

InputFile::~InputFile() { rdbuf(nullptr); }

bool FileReader::open(const std::string& path) {
  close();
  descriptor_ = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  return descriptor_ >= 0;
}

std::optional<uint64_t> FileReader::size() {
  struct _stat64 info;
  if (::_fstat64(descriptor_, &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

long long FileReader::read(unsigned char* data, std::size_t capacity) {
  return ::_read(descriptor_, data, static_cast<unsigned>(std::min(capacity, MAX_READ_BYTES)));
}

void FileReader::close() {
  if (descriptor_ >= 0) {
    int saved = errno;
    ::_close(descriptor_);
    errno = saved;
  }
  descriptor_ = -1;
}

bool flush_to_disk(std::FILE* file) { return ::_commit(::_fileno(file)) == 0; }

bool rename_replacing(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  errno = errno_of(GetLastError());
  return false;
}
