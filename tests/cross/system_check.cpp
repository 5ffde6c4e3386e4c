// orvane_system_check: the system-specific parts of src/util, checked through their own
// calls on the system the program was built for (here, under wine64 for Windows and
// under qemu-aarch64 for ARM): files read byte for byte, a file replaced whole, the large
// zeroed block, the memory room and a thread's own stack size. Prints each failed check;
// exits with 1 when any failed.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "util/file.h"
#include "util/large_block.h"
#include "util/memory.h"
#include "util/replace_file.h"
#include "util/thread.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what);
    ++failures;
  }
}

std::string read_all(const std::string& path) {
  FileReader file;
  if (!file.open(path)) return "(cannot open)";
  std::string bytes;
  unsigned char buffer[3];  // several reads for one small file
  for (long long got; (got = file.read(buffer, sizeof buffer)) > 0;) bytes.append(reinterpret_cast<char*>(buffer), got);
  return bytes;
}

void files(const std::filesystem::path& dir) {
  const std::string missing = (dir / "missing").string();
  FileReader none;
  check(!none.open(missing) && errno == ENOENT, "a missing file does not open, with ENOENT");

  // Bytes that a text-mode read would change: CR LF, and Ctrl-Z, where such a read ends.
  const std::string bytes("a\r\nb\x1a\nc\0d", 10);
  const std::string path = (dir / "bytes").string();
  std::string error;
  check(replace_file_text(path, bytes, error), "a new file is written whole");
  FileReader file;
  check(file.open(path), "the written file opens");
  check(file.size() == bytes.size(), "its size is the number of bytes written");
  file.close();
  check(read_all(path) == bytes, "it reads back byte for byte");

  // Replacing a file that exists: a plain rename refuses to on some systems.
  check(replace_file_text(path, "second", error), "an existing file is replaced");
  check(read_all(path) == "second", "the replaced file holds the new text");
  check(!std::filesystem::exists(path + ".tmp"), "no temporary file is left beside it");
  check(!replace_file_text((dir / "no such folder" / "file").string(), "x", error) && !error.empty(),
        "a file in a missing folder fails with a reason");

  std::FILE* open = open_file(path, "ab");
  check(open && std::fputs("!", open) >= 0 && std::fflush(open) == 0 && flush_to_disk(open), "a file flushes to the disk");
  if (open) std::fclose(open);
  InputFile in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  check(text == "second!", "a file read as a stream reads back byte for byte");
  InputFile none_in(missing);
  check(!none_in, "a missing file leaves its stream failed");

  // A temporary that a process long gone left beside the file goes with its next
  // replacement in this process (an id above Linux's highest, 2^22, and far above those
  // Windows gives).
  const std::string left = (dir / "left").string();
  const std::string leftover = left + ".tmp.5000001.0";
  check(replace_file_text(leftover, "x", error), "a leftover is made");
  check(replace_file_text(left, "y", error), "a file with a leftover is replaced");
  check(!std::filesystem::exists(leftover), "the leftover of a process that is gone is removed");
}

void large_block() {
  constexpr std::size_t BYTES = std::size_t{4} << 20;
  LargeBlock block = allocate_large_block(BYTES);
  check(block.data != nullptr, "a 4 MiB block is given");
  if (!block.data) return;
  check(reinterpret_cast<uintptr_t>(block.data) % (std::size_t{64} << 10) == 0, "the block starts on a 64 KiB boundary");
  const std::vector<unsigned char> zeros(BYTES, 0);
  check(std::memcmp(block.data, zeros.data(), BYTES) == 0, "the block is zeroed");
  std::memset(block.data, 0x5A, BYTES);
  release_large_block(block);
}

void memory() {
  const MemoryRoom room = memory_room();
  check(room.physical && *room.physical > 0, "the available memory is known");
  check(!fits_in_memory(room, uint64_t{1} << 50, 0), "a petabyte does not fit");
  check(fits_in_memory(room, uint64_t{1} << 20, 0), "a megabyte fits");
}

// Uses about `frames` times 64 KiB of stack.
int deep(int frames) {
  volatile unsigned char frame[64 << 10];
  frame[0] = static_cast<unsigned char>(frames);
  frame[sizeof frame - 1] = 1;
  return frames == 0 ? frame[0] : deep(frames - 1) + frame[sizeof frame - 1];
}

void threads() {
  // 8 MiB of stack, beyond any system's default for a new thread, within the 16 MiB asked for.
  int depth = -1;
  spawn_thread([&depth] { depth = deep(128); }, std::size_t{16} << 20).join();
  check(depth == 128, "a thread has the stack size it was started with");
  int runs = 0;
  {
    Thread first = spawn_thread([&runs] { ++runs; });
    Thread second = std::move(first);
  }  // joined on destruction, once
  check(runs == 1, "a moved thread is joined once");
}

}  // namespace

int main() {
  std::error_code ignored;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("orvane-system-check-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir);
  files(dir);
  large_block();
  memory();
  threads();
  std::filesystem::remove_all(dir, ignored);
  std::printf("system check: %s\n", failures == 0 ? "all passed" : "failed");
  return failures == 0 ? 0 : 1;
}
