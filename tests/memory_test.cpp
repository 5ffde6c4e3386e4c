#include "util/memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "uci/pipe.h"

namespace {

constexpr uint64_t MIB = uint64_t{1} << 20;

// A made-up system root: the files memory_room reads, as a test writes them.
class FakeRoot {
 public:
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::path path = dir_.path / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A memory group directory with its limit, usage and reclaimable cache.
  void group(const std::string& dir, const std::string& limit_file, const std::string& limit,
             const std::string& usage_file, uint64_t usage, const std::string& cache_key, uint64_t cache) {
    write(dir + "/" + limit_file, limit + "\n");
    write(dir + "/" + usage_file, std::to_string(usage) + "\n");
    write(dir + "/memory.stat", "anon 1\n" + cache_key + " " + std::to_string(cache) + "\nactive_file 5\n");
  }
  MemoryRoom room() const { return memory_room(dir_.path.string()); }

 private:
  pipe_run::TempDir dir_;
};

const std::string MEMINFO = "MemTotal:       24680696 kB\nMemFree:        1000 kB\nMemAvailable:    2097152 kB\n";

TEST(Memory, CgroupV2GroupAndItsAncestors) {
  FakeRoot root;
  root.write("proc/meminfo", MEMINFO);
  root.write("proc/self/cgroup", "0::/user.slice/job\n");
  root.write("proc/self/mountinfo",
             "24 1 0:22 / /proc rw - proc proc rw\n"
             "30 24 0:26 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n");
  // The job may have 1 GiB and uses 100 MiB, 4 MiB of it page cache; its parent has no
  // limit ("max"), the root group has no files at all.
  root.group("sys/fs/cgroup/user.slice/job", "memory.max", std::to_string(1024 * MIB), "memory.current",
             100 * MIB, "inactive_file", 4 * MIB);
  root.group("sys/fs/cgroup/user.slice", "memory.max", "max", "memory.current", 900 * MIB, "inactive_file", 0);
  MemoryRoom room = root.room();
  EXPECT_EQ(room.physical, 2048 * MIB);
  EXPECT_EQ(room.control_group, (1024 - 96) * MIB);

  // A tighter limit higher up counts, and usage above a limit leaves no room.
  root.write("sys/fs/cgroup/user.slice/memory.max", std::to_string(1000 * MIB));
  EXPECT_EQ(root.room().control_group, 100 * MIB);
  root.write("sys/fs/cgroup/user.slice/memory.max", std::to_string(800 * MIB));
  EXPECT_EQ(root.room().control_group, 0u);
}

TEST(Memory, CgroupV1MemoryHierarchy) {
  FakeRoot root;
  // Another controller's hierarchy first, and a v2 hierarchy without the memory files.
  root.write("proc/self/cgroup", "5:cpu,cpuacct:/a\n4:memory:/a/b\n0::/\n");
  root.write("proc/self/mountinfo",
             "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
             "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
             "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n");
  root.group("sys/fs/cgroup/cpu,cpuacct/a", "memory.limit_in_bytes", "1", "memory.usage_in_bytes", 0, "x", 0);
  root.group("sys/fs/cgroup/memory/a/b", "memory.limit_in_bytes", std::to_string(1024 * MIB),
             "memory.usage_in_bytes", 300 * MIB, "total_inactive_file", 100 * MIB);
  root.group("sys/fs/cgroup/memory/a", "memory.limit_in_bytes", std::to_string(512 * MIB),
             "memory.usage_in_bytes", 350 * MIB, "total_inactive_file", 100 * MIB);
  root.group("sys/fs/cgroup/memory", "memory.limit_in_bytes", "9223372036854771712", "memory.usage_in_bytes",
             4096 * MIB, "total_inactive_file", 0);
  MemoryRoom room = root.room();
  EXPECT_EQ(room.physical, std::nullopt);
  EXPECT_EQ(room.control_group, (512 - 250) * MIB);
}

TEST(Memory, GroupShownAsTheMountRoot) {
  // Inside a container the hierarchy is mounted from the process's own group; with a
  // cgroup namespace the process sees its group as "/".
  for (const char* group : {"/docker/abc", "/"}) {
    SCOPED_TRACE(group);
    FakeRoot root;
    root.write("proc/self/cgroup", std::string("0::") + group + "\n");
    root.write("proc/self/mountinfo", "30 24 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n");
    root.group("sys/fs/cgroup", "memory.max", std::to_string(256 * MIB), "memory.current", 56 * MIB,
               "inactive_file", 0);
    EXPECT_EQ(root.room().control_group, 200 * MIB);
  }
}

TEST(Memory, MissingOrUnreadableFilesLeaveTheMeasureOut) {
  FakeRoot empty;
  EXPECT_EQ(empty.room().physical, std::nullopt);
  EXPECT_EQ(empty.room().control_group, std::nullopt);

  FakeRoot garbled;
  garbled.write("proc/meminfo", "MemAvailable: lots\n");
  garbled.write("proc/self/cgroup", "0::/g\n");
  garbled.write("proc/self/mountinfo", "30 24 0:26 / /cg rw - cgroup2 cgroup2 rw\nshort line\n");
  garbled.write("cg/g/memory.max", "12x\n");
  garbled.write("cg/g/memory.current", "5\n");
  EXPECT_EQ(garbled.room().physical, std::nullopt);
  EXPECT_EQ(garbled.room().control_group, std::nullopt);
}

TEST(Memory, FitsWithinEveryMeasure) {
  struct Case {
    MemoryRoom room;
    uint64_t bytes, released;
    bool fits;
  };
  const Case cases[] = {
      {{}, 1 << 30, 0, true},  // nothing known: no refusal
      {{100, std::nullopt, std::nullopt}, 100, 0, true},
      {{100, std::nullopt, std::nullopt}, 101, 0, false},
      {{100, std::nullopt, std::nullopt}, 150, 50, true},  // the old block's memory comes back
      {{std::nullopt, 10, std::nullopt}, 60, 50, true},
      {{1000, 10, std::nullopt}, 61, 50, false},
      {{std::nullopt, std::nullopt, 100}, 150, 50, false},  // but not its address space
      {{std::nullopt, std::nullopt, 100}, 100, 50, true},
  };
  for (const Case& c : cases) EXPECT_EQ(fits_in_memory(c.room, c.bytes, c.released), c.fits) << c.bytes;
}

}  // namespace
