#include "util/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string_view>
#include <vector>

#include "util/file.h"

namespace {

std::optional<std::string> read_file(const std::string& path) {
  InputFile in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<uint64_t> read_number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<uint64_t> read_number_file(const std::string& path) {
  std::optional<std::string> text = read_file(path);
  return text ? read_number(*text) : std::nullopt;
}

// The value after "KEY " (or "KEY:" and blanks) at the start of a line of a key-value file.
std::optional<uint64_t> read_field(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string_view rest(line);
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    if (rest.empty() || (rest[0] != ' ' && rest[0] != ':')) continue;
    rest.remove_prefix(1);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    rest = rest.substr(0, rest.find(' '));
    return read_number(rest);
  }
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The two kinds of memory controller, with the files each keeps per group.
struct Controller {
  bool version2;
  const char* limit;
  const char* usage;
  const char* inactive_file;  // the page cache the kernel takes back before it ends a process
};
constexpr Controller V1 = {false, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"};
constexpr Controller V2 = {true, "memory.max", "memory.current", "inactive_file"};

// A mounted hierarchy that holds the process's memory group.
struct GroupMount {
  std::string root;         // the group the mount shows at its mount point
  std::string mount_point;
  std::string group;        // the process's group in that hierarchy
  const Controller* controller;
};

// The process's memory groups: the v1 hierarchy with the memory controller and the v2
// one, each from /proc/self/cgroup ("ID:CONTROLLERS:PATH") and /proc/self/mountinfo.
std::vector<GroupMount> memory_group_mounts(const std::string& root) {
  std::vector<GroupMount> found;
  std::optional<std::string> groups = read_file(root + "/proc/self/cgroup");
  std::optional<std::string> mounts = read_file(root + "/proc/self/mountinfo");
  if (!groups || !mounts) return found;
  std::optional<std::string> v1_group, v2_group;
  for (std::string_view line : split(*groups, '\n')) {
    std::vector<std::string_view> fields = split(line, ':');
    if (fields.size() < 3) continue;
    std::string path(line.substr(fields[0].size() + fields[1].size() + 2));
    if (fields[0] == "0" && fields[1].empty()) v2_group = path;
    for (std::string_view name : split(fields[1], ','))
      if (name == "memory") v1_group = path;
  }
  // mountinfo: ID PARENT DEVICE ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
  for (std::string_view line : split(*mounts, '\n')) {
    std::vector<std::string_view> fields = split(line, ' ');
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    std::string_view type = dash[1];
    bool memory_option = false;
    for (std::string_view option : split(dash[3], ','))
      if (option == "memory") memory_option = true;
    if (type == "cgroup2" && v2_group)
      found.push_back({std::string(fields[3]), std::string(fields[4]), *v2_group, &V2});
    else if (type == "cgroup" && memory_option && v1_group)
      found.push_back({std::string(fields[3]), std::string(fields[4]), *v1_group, &V1});
  }
  return found;
}

// Limit minus usage (less the reclaimable cache) for one group directory; nullopt when it
// has no limit or its files do not read.
std::optional<uint64_t> group_room(const std::string& dir, const Controller& c) {
  std::optional<std::string> limit_text = read_file(dir + "/" + c.limit);
  if (!limit_text) return std::nullopt;
  std::optional<uint64_t> limit = read_number(*limit_text);  // v2 writes "max" for none
  std::optional<uint64_t> usage = read_number_file(dir + "/" + c.usage);
  if (!limit || !usage) return std::nullopt;
  uint64_t used = *usage;
  if (std::optional<std::string> stat = read_file(dir + "/memory.stat"))
    if (std::optional<uint64_t> cache = read_field(*stat, c.inactive_file)) used -= std::min(used, *cache);
  return *limit > used ? *limit - used : 0;
}

// The least room over the process's group and every group above it up to the mount point.
std::optional<uint64_t> control_group_room(const std::string& root) {
  std::optional<uint64_t> least;
  for (const GroupMount& m : memory_group_mounts(root)) {
    // The group as a path below the mount point: a mount (or a namespace) that shows a
    // group as its root also shows the process's group relative to it.
    std::string relative = m.group;
    if (m.root != "/" && (relative == m.root || relative.starts_with(m.root + "/")))
      relative = relative.substr(m.root.size());
    std::string top = root + m.mount_point;
    std::string dir = top + (relative == "/" ? "" : relative);
    for (;;) {
      if (std::optional<uint64_t> room = group_room(dir, *m.controller))
        least = least ? std::min(*least, *room) : *room;
      if (dir.size() <= top.size()) break;
      dir = dir.substr(0, dir.rfind('/'));
    }
  }
  return least;
}

std::optional<uint64_t> physical_room(const std::string& root) {
  std::optional<std::string> info = read_file(root + "/proc/meminfo");
  if (!info) return std::nullopt;
  std::optional<uint64_t> kib = read_field(*info, "MemAvailable");
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

std::optional<uint64_t> address_space_room(const std::string& root) {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::optional<std::string> statm = read_file(root + "/proc/self/statm");
  if (!statm) return std::nullopt;
  std::optional<uint64_t> pages = read_number(split(*statm, ' ')[0]);
  if (!pages) return std::nullopt;
  uint64_t mapped = *pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

}  // namespace

MemoryRoom memory_room(const std::string& root) {
  return {physical_room(root), control_group_room(root), address_space_room(root)};
}
