#pragma once
// Files through the system's own calls, where the standard library does not reach: reading
// with the system's reason for every failure, flushing to the disk, and a rename that
// replaces the file at the destination. Failures set errno, so that std::strerror words
// them on every system.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

// Every file the tools open is closed in the programs they start (a teacher, an engine, a
// scheduler's command), so that none of them holds a tool's output or lock open: a
// teacher that outlives its run would otherwise keep its data file, and what a run
// appends, reachable for writing.

// std::fopen with the descriptor closed on exec; nullptr with errno set on failure.
std::FILE* open_file(const std::string& path, const char* mode);

// What std::ifstream gives in binary mode, on a descriptor closed on exec. A file that
// cannot be opened leaves the stream failed, with errno set.
class InputFile : public std::istream {
 public:
  explicit InputFile(const std::string& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

 private:
  std::unique_ptr<std::streambuf> buffer_;
};

// A file open for reading its bytes as they are (no line-end translation).
class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() { close(); }

  // False with errno set when the file cannot be opened. An interrupted open is retried.
  bool open(const std::string& path);
  // The file's length in bytes; nullopt with errno set when the system cannot tell it.
  std::optional<uint64_t> size();
  // Reads at most `capacity` bytes: the count read, 0 at the end of the file, or -1 with
  // errno set. An interrupted read is retried.
  long long read(unsigned char* data, std::size_t capacity);
  void close();

 private:
  int descriptor_ = -1;
};

// Makes the system write the file's data to the disk (after std::fflush); false with errno
// set.
bool flush_to_disk(std::FILE* file);

// Renames `from` to `to` in one step, replacing a file already at `to`; false with errno set.
bool rename_replacing(const std::string& from, const std::string& to);
