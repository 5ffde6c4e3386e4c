/*
 * Passes bytes straight to the POSIX read and write calls, retrying interrupted ones and handing
 * errno back to the caller.
 */
#include "util/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

const std::string_view LINE_END = "\n";

// With the signal ignored, a write to a closed pipe returns EPIPE.
void prepare_console() { std::signal(SIGPIPE, SIG_IGN); }

long long read_console(int stream, char* data, std::size_t capacity, int& error) {
  for (;;) {
    ssize_t n = ::read(stream, data, capacity);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    error = errno;
    return -1;
  }
}

bool write_console(int stream, std::string_view bytes, int& error) {
  std::size_t done = 0;
  // A write may take only part of the bytes, so the loop continues from the first unwritten one.
  // Empty input writes nothing and succeeds.
  while (done < bytes.size()) {
    ssize_t n = ::write(stream, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string console_error_text(int error) { return std::strerror(error); }
