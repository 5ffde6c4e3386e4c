/*
 * Writes a file by filling a temporary beside it and renaming that over the target, so readers
 * never meet a half-written file. The first replacement of a path also clears temporaries left by
 * processes that have ended. Temporary names carry the process id and a counter, which lets the
 * cleanup tell a dead writer's file from a live one's.
 */
#include "util/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "util/file.h"
#include "util/number.h"

namespace {

// Once per path and process: the leftovers of earlier runs are there before the first
// replacement, and a process's own temporaries go with their replacements.
bool first_replacement(const std::string& path) {
  static std::mutex lock;
  static std::set<std::string> seen;
  std::lock_guard guard(lock);
  // insert reports true only for a string not seen before; two spellings of one path count as two.
  return seen.insert(path).second;
}

}  // namespace

std::string temporary_path(const std::string& path) {
  static std::atomic<unsigned long long> replacements{0};
  return path + ".tmp." + std::to_string(this_process_id()) + "." + std::to_string(replacements.fetch_add(1));
}

void remove_abandoned_temporaries(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path file(path);
  const std::string prefix = file.filename().string() + ".tmp.";
  // A bare name such as "net.bin" has no parent path, and an empty path cannot be listed.
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::error_code failed;
  // The error_code forms do not throw: a folder that cannot be read just ends the loop.
  for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // PID.N, both decimal.
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    const std::optional<unsigned long long> id = parse_decimal<unsigned long long>(rest.substr(0, dot));
    // For "net.bin.tmp.123.0" the rest is "123.0", giving id 123 and count 0.
    if (!id || !parse_decimal<unsigned long long>(rest.substr(dot + 1))) continue;
    // Another thread of this process may be writing its own temporary now.
    if (*id == this_process_id() || process_may_be_alive(*id)) continue;
    remove_unheld_temporary(it->path().string());
  }
}

bool replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error) {
  if (first_replacement(path)) remove_abandoned_temporaries(path);
  const std::string temporary = temporary_path(path);
  std::FILE* file = open_file(temporary, "wb");
  if (!file) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  const intptr_t hold = hold_temporary(file);
  errno = 0;
  bool ok = write(file) && std::fflush(file) == 0 && flush_to_disk(file);
  // Saved before fclose, which may overwrite errno.
  int cause = errno;
  // fclose stands first so that the file is closed even after a failed write.
  ok = std::fclose(file) == 0 && ok;
  if (ok && !rename_replacing(temporary, path)) {
    ok = false;
    cause = errno;
  } else if (!ok && cause == 0) {
    cause = errno;
  }
  // Released only after the rename, or a cleaner could take the file between close and rename.
  release_temporary(hold);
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
  // A short count means failure; empty text gives 0 == 0 and an empty file.
  return replace_file(
      path, [&](std::FILE* file) { return std::fwrite(text.data(), 1, text.size(), file) == text.size(); }, error);
}
