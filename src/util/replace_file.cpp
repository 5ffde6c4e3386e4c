#include "util/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "util/file.h"

std::string temporary_path(const std::string& path) {
  static std::atomic<unsigned long long> replacements{0};
  return path + ".tmp." + std::to_string(this_process_id()) + "." + std::to_string(replacements.fetch_add(1));
}

bool replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error) {
  const std::string temporary = temporary_path(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) {
    error = path + ": " + std::strerror(errno);  // the file asked for, not the temporary
    return false;
  }
  errno = 0;
  bool ok = write(file) && std::fflush(file) == 0 && flush_to_disk(file);
  int cause = errno;
  ok = std::fclose(file) == 0 && ok;
  if (ok && !rename_replacing(temporary, path)) {
    ok = false;
    cause = errno;
  } else if (!ok && cause == 0) {
    cause = errno;
  }
  if (!ok) {
    error = path + ": " + (cause ? std::strerror(cause) : "write failed");
    std::remove(temporary.c_str());
  }
  return ok;
}

bool replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write) {
  std::string ignored;
  return replace_file(path, write, ignored);
}

bool replace_file_text(const std::string& path, std::string_view text, std::string& error) {
  return replace_file(
      path, [&](std::FILE* file) { return std::fwrite(text.data(), 1, text.size(), file) == text.size(); }, error);
}
