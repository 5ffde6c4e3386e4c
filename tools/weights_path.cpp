#include "weights_path.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

// The weights' folder relative to the folder orvane-dev is installed in (the build
// system's layout; the launcher is installed beside it and reads the same).
#ifndef ORVANE_WEIGHTS_FROM_TOOL
#define ORVANE_WEIGHTS_FROM_TOOL "../share/orvane"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* WEIGHTS_NAME = "eval";

// Where the installed weights would be; empty when this program's place is unknown.
fs::path installed_weights() {
  std::error_code failed;
  const fs::path self = fs::read_symlink("/proc/self/exe", failed);
  if (failed) return {};
  return (self.parent_path() / ORVANE_WEIGHTS_FROM_TOOL / WEIGHTS_NAME).lexically_normal();
}

}  // namespace

std::string default_weights(const char* command) {
  std::error_code failed;
  if (fs::exists(WEIGHTS_NAME, failed)) return WEIGHTS_NAME;
  const fs::path installed = installed_weights();
  if (!installed.empty() && fs::is_regular_file(installed, failed)) {
    std::fprintf(stderr, "%s: no %s in the working folder; reading the installed weights %s\n", command, WEIGHTS_NAME,
                 installed.c_str());
    return installed.string();
  }
  if (!installed.empty())
    std::fprintf(stderr, "%s: no %s in the working folder, and no installed weights at %s (give --weights FILE)\n",
                 command, WEIGHTS_NAME, installed.c_str());
  return WEIGHTS_NAME;
}
