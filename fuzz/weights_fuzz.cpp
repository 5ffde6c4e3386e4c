// The weights loader on arbitrary files. The loader's failures are fatal by design, so
// this target's fatal() throws instead of ending the process, and the target checks that
// a file loads exactly when it holds the right number of values, that a loaded record
// writes back as the file's bytes, and that a refused file gets the message its length
// deserves.
//
// Input: byte 0 chooses how the file is made from the rest, r:
//   even        the file is r itself;
//   odd, bit 1  clear: a file within 8 bytes of the right length (byte 1 says where),
//               set: a file of any length below 1 MiB (bytes 1 to 3);
//               both filled with r repeated.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/eval/eval.h"
#include "util/fatal.h"

namespace {

struct Fatal {
  std::string message;
};

constexpr std::size_t MAX_FILE_BYTES = std::size_t{1} << 20;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

std::vector<uint8_t> make_file(const uint8_t* data, size_t size) {
  if (size == 0 || (data[0] & 1) == 0) return std::vector<uint8_t>(data + std::min<size_t>(size, 1), data + size);
  std::size_t length;
  std::size_t used;
  if ((data[0] & 2) == 0) {
    length = WEIGHTS_FILE_BYTES - 8 + (size > 1 ? data[1] & 15 : 0);
    used = 2;
  } else {
    length = 0;
    for (std::size_t i = 1; i < 4; ++i) length = length << 8 | (i < size ? data[i] : 0);
    length %= MAX_FILE_BYTES;
    used = 4;
  }
  std::vector<uint8_t> file(length, 0);
  if (size > used)
    for (std::size_t i = 0; i < length; ++i) file[i] = data[used + i % (size - used)];
  return file;
}

int memory_file() {
  static int fd = [] {
    int made = memfd_create("eval", 0);
    check(made >= 0, "memfd_create");
    return made;
  }();
  return fd;
}

}  // namespace

void fatal(std::string_view message) { throw Fatal{std::string(message)}; }
void assertion_failed(std::string_view invariant) { fatal("assertion failed: " + std::string(invariant)); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file = make_file(data, size);
  int fd = memory_file();
  check(ftruncate(fd, 0) == 0 && pwrite(fd, file.data(), file.size(), 0) == ssize_t(file.size()), "write");
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  bool right_length = file.size() / 4 == WEIGHTS_FILE_BYTES / 4;
  try {
    const Weights* weights = load_weights_from(path);
    check(right_length, "only a file of the right length loads");
    std::vector<uint8_t> bytes = weights_to_bytes(*weights);
    check(bytes.size() == WEIGHTS_FILE_BYTES &&
              std::equal(bytes.begin(), bytes.end(), file.begin()),
          "a loaded record writes back as the file");
    delete weights;
  } catch (const Fatal& failure) {
    check(!right_length, "a file of the right length loads");
    const std::string expected = "read error in '" + path + "': " + std::to_string(file.size()) +
                                 " bytes, a weights file holds " + std::to_string(WEIGHTS_FILE_BYTES);
    check(failure.message == expected, "the message names the file and its length");
  }
  return 0;
}
