/*
 * Writes a sibling file and renames it over `path` once complete.
 */
#include "tune/replace_file.h"

bool replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  bool ok = write(file);
  // The close stands first so that it runs even when `write` failed.
  ok = std::fclose(file) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}
