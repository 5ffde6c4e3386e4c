#include "util/console.h"

#include <io.h>
#include <windows.h>

#include <algorithm>

const std::string_view LINE_END = "\r\n";

namespace {

// The system's handle behind a C runtime descriptor (0, 1 and 2 are the standard ones).
HANDLE stream_handle(int stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(stream)); }

// The most one call moves: the system counts bytes in 32 bits.
constexpr std::size_t MAX_CALL_BYTES = 1u << 30;

}  // namespace

// Windows has no signal for a closed pipe: a write to it fails on its own.
void prepare_console() {}

long long read_console(int stream, char* data, std::size_t capacity, int& error) {
  HANDLE handle = stream_handle(stream);
  if (handle == INVALID_HANDLE_VALUE) {
    error = ERROR_INVALID_HANDLE;
    return -1;
  }
  DWORD got = 0;
  if (ReadFile(handle, data, static_cast<DWORD>(std::min(capacity, MAX_CALL_BYTES)), &got, nullptr)) return got;
  // A pipe whose writer has closed its end reports that as an error: it is the end of input.
  error = static_cast<int>(GetLastError());
  return error == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool write_console(int stream, std::string_view bytes, int& error) {
  HANDLE handle = stream_handle(stream);
  if (handle == INVALID_HANDLE_VALUE) {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    DWORD size = static_cast<DWORD>(std::min(bytes.size() - done, MAX_CALL_BYTES));
    if (!WriteFile(handle, bytes.data() + done, size, &wrote, nullptr)) {
      error = static_cast<int>(GetLastError());
      return false;
    }
    done += wrote;
  }
  return true;
}

std::string console_error_text(int error) {
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(error), 0,
                                reinterpret_cast<char*>(&text), 0, nullptr);
  if (length == 0) return "system error " + std::to_string(error);
  std::string words(text, length);
  LocalFree(text);
  // The system's text ends with a full stop and a line end.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
  return words;
}
