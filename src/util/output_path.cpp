#include "util/output_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "util/file.h"
#include "util/replace_file.h"

namespace fs = std::filesystem;

bool prepare_output(const std::string& path, std::string& error) {
  const fs::path file(path);
  const fs::path folder = file.parent_path();
  std::error_code failed;
  if (!folder.empty() && !fs::is_directory(folder, failed)) {
    fs::create_directories(folder, failed);
    if (failed) {
      error = path + ": its folder " + folder.string() + " cannot be made: " + failed.message();
      return false;
    }
  }
  if (fs::is_directory(file, failed)) {
    error = path + ": is a folder, not a file";
    return false;
  }
  // An existing file is opened for appending, which changes nothing in it.
  if (fs::exists(file, failed)) {
    std::FILE* existing = open_file(path, "ab");
    if (existing == nullptr) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    std::fclose(existing);
  }
  // A file made and removed again beside it: the folder takes new files (the temporary
  // files that replace an output whole, a run file beside a data file). An output that
  // is appended to, never replaced, has its probes that a kill left removed here.
  remove_abandoned_temporaries(path);
  const std::string probe = temporary_path(path);
  std::FILE* made = open_file(probe, "wb");
  if (made == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(made);
  std::remove(probe.c_str());
  return true;
}
