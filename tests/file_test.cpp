#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "play/run_file.h"
#include "uci/pipe.h"
#include "util/file.h"
#include "util/file_lock.h"
#include "util/replace_file.h"

namespace {

namespace fs = std::filesystem;

// This process's descriptors open on `path`.
std::vector<int> descriptors_on(const fs::path& path) {
  std::vector<int> found;
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code failed;
    if (fs::read_symlink(entry.path(), failed) == target) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// Every way the tools open a file gives a descriptor that a program they start does not
// inherit.
TEST(Files, EveryDescriptorTheToolsOpenClosesOnExec) {
  pipe_run::TempDir dir;
  const fs::path path = dir.path / "data.bin";
  pipe_run::write_file(path, "bytes");
  struct Case {
    const char* what;
    std::function<std::shared_ptr<void>()> open;  // keeps the file open while held
  };
  const Case cases[] = {
      {"open_file for reading",
       [&] { return std::shared_ptr<void>(open_file(path, "rb"), [](void* f) { std::fclose(static_cast<std::FILE*>(f)); }); }},
      {"open_file for appending",
       [&] { return std::shared_ptr<void>(open_file(path, "a"), [](void* f) { std::fclose(static_cast<std::FILE*>(f)); }); }},
      {"InputFile", [&] { return std::static_pointer_cast<void>(std::make_shared<InputFile>(path.string())); }},
      {"a data file's lock", [&] {
         auto lock = std::make_shared<FileLock>();
         std::string error;
         EXPECT_EQ(lock_file(*lock, path.string(), error), LockOutcome::Taken) << error;
         return std::static_pointer_cast<void>(lock);
       }},
      {"a run's output and run file", [&] {
         auto out = std::make_shared<RunOutput>(path.string());
         std::string error;
         EXPECT_TRUE(out->open(error)) << error;
         EXPECT_EQ(descriptors_on(run_file_path(path.string())).size(), 1u);
         for (int fd : descriptors_on(run_file_path(path.string()))) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
         return std::static_pointer_cast<void>(out);
       }},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<void> open = c.open();
    const std::vector<int> fds = descriptors_on(path);
    ASSERT_EQ(fds.size(), 1u) << c.what;
    EXPECT_TRUE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC) << c.what;
  }
  InputFile missing((dir.path / "missing").string());
  EXPECT_FALSE(missing);
  EXPECT_EQ(errno, ENOENT);
}

// The lock says whether it made the file, so that a run decides on what is there once
// no other run can change it.
TEST(Files, ALockSaysWhetherItMadeTheFile) {
  pipe_run::TempDir dir;
  const std::string path = (dir.path / "out.bin").string();
  std::string error;
  for (bool exists : {false, true}) {
    FileLock lock;
    bool created = exists;  // the opposite of what it must say
    ASSERT_EQ(lock_file(lock, path, error, &created), LockOutcome::Taken) << error;
    EXPECT_EQ(created, !exists);
    FileLock second;
    EXPECT_EQ(lock_file(second, path, error, &created), LockOutcome::Busy);
  }
}

// The id of a process that has ended.
unsigned long long dead_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<unsigned long long>(child);
}

// A kill between a temporary's writing and its rename leaves PATH.tmp.PID.N behind: the
// first replacement of the path in a process removes those of processes that are gone, and keeps what may still be written: the temporaries of live processes, one that
// a writer holds, and the files that are not its temporaries.
TEST(Files, AReplacementRemovesTheTemporariesThatEndedProcessesLeft) {
  pipe_run::TempDir dir;
  const std::string dead = std::to_string(dead_process()), own = std::to_string(this_process_id());
  const std::vector<std::string> removed = {"state.tmp." + dead + ".0", "state.tmp." + dead + ".17"};
  const std::vector<std::string> kept = {"state.tmp." + own + ".3",   "state.tmp.1.0",  // init lives
                                         "state.tmp." + dead + ".x",  "state.tmp." + dead,
                                         "other.tmp." + dead + ".0", "state.tmp." + dead + ".5",
                                         "state.run"};
  for (const std::vector<std::string>* names : {&removed, &kept})
    for (const std::string& name : *names) pipe_run::write_file(dir.path / name, "left");
  // A writer on another machine, whose process id means nothing here, holds its file.
  const int held = ::open((dir.path / ("state.tmp." + dead + ".5")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  std::string error;
  EXPECT_TRUE(replace_file_text((dir.path / "state").string(), "new\n", error)) << error;
  ::close(held);
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(dir.path / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir.path / name)) << name;
  EXPECT_TRUE(fs::exists(dir.path / "state"));
}

}  // namespace
