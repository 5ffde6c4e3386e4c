#pragma once
// Runs a real binary in a directory with pipes on its standard streams: either to
// completion with all of its input given at once, or interactively, line by line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pipe_run {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t WEIGHTS_BYTES = 651344;

// A fresh directory under the system's temporary directory, removed with its contents.
struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path path;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Puts a weights file named "eval" into the directory: the project's own when it exists,
// otherwise one of zeros with the exact length.
inline void put_weights(const std::filesystem::path& dir) {
  std::filesystem::path shipped = std::filesystem::path(ORVANE_SOURCE_DIR) / "eval";
  std::error_code error;
  if (std::filesystem::is_regular_file(shipped, error) &&
      std::filesystem::copy_file(shipped, dir / "eval",
                                 std::filesystem::copy_options::overwrite_existing, error))
    return;
  write_file(dir / "eval", std::string(WEIGHTS_BYTES, '\0'));
}

// A temporary directory holding a weights file: where the engine runs in most tests.
struct EngineDir : TempDir {
  EngineDir() { put_weights(path); }
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 unless the process exited normally
  int signal = 0;      // the signal that ended it, if any
  bool timed_out = false;
};

// A child process with its standard input, output and error on pipes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
    ::signal(SIGPIPE, SIG_IGN);  // a child that has exited must not kill the test
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string where = dir.string();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (chdir(where.c_str()) != 0) _exit(126);
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execv(args[0], args.data());
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1], out_ = out[0], err_ = err[0];
    for (int fd : {in_, out_, err_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Writes the line and a line feed.
  void send(std::string_view line) { send_bytes(std::string(line) + "\n"); }

  // Writes the bytes, reading the child's output meanwhile so that neither side blocks.
  // Returns false if the child stopped reading (its input was closed) or time ran out.
  bool send_bytes(std::string_view bytes, std::chrono::milliseconds timeout = 20s) {
    pending_ += bytes;
    auto deadline = Clock::now() + timeout;
    while (!pending_.empty() && in_ >= 0) {
      if (!pump(deadline)) return false;
    }
    return pending_.empty();
  }

  // Closes the child's standard input (end of input for the child).
  void close_input() { close_fd(in_); }
  // Closes our end of the child's standard output: its next write fails.
  void close_output() { close_fd(out_); }

  // The next line of standard output without its line feed; nullopt at the end of output
  // or when time runs out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 20s) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      std::size_t feed = out_text_.find('\n', out_read_);
      if (feed != std::string::npos) {
        std::string line = out_text_.substr(out_read_, feed - out_read_);
        out_read_ = feed + 1;
        return line;
      }
      if (out_ < 0 || !pump(deadline)) return std::nullopt;
    }
  }

  // Lines of standard output up to and including the first that starts with `prefix`;
  // stops early at the end of output or when time runs out.
  std::vector<std::string> read_until(std::string_view prefix,
                                      std::chrono::milliseconds timeout = 20s) {
    auto deadline = Clock::now() + timeout;
    std::vector<std::string> lines;
    while (auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - Clock::now()))) {
      lines.push_back(*line);
      if (line->starts_with(prefix)) break;
    }
    return lines;
  }

  // Everything written to standard error so far (after reading what is available).
  const std::string& errors() {
    pump(Clock::now());
    return err_text_;
  }

  // Closes the input, collects the rest of both outputs and waits for the exit; kills the
  // child when time runs out. `out` holds only what read_line has not returned.
  RunResult finish(std::chrono::milliseconds timeout = 20s) {
    auto deadline = Clock::now() + timeout;
    RunResult result;
    while (!pending_.empty() && in_ >= 0 && pump(deadline)) {
    }
    close_input();
    while ((out_ >= 0 || err_ >= 0) && pump(deadline)) {
    }
    if (out_ >= 0 || err_ >= 0) {
      result.timed_out = true;
      kill(pid_, SIGKILL);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = out_text_.substr(out_read_);
    result.err = err_text_;
    return result;
  }

 private:
  void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // One round of waiting for the pipes: writes pending input, reads both outputs. False
  // when the deadline passed with nothing to do or every pipe is closed.
  bool pump(Clock::time_point deadline) {
    pollfd fds[3];
    nfds_t count = 0;
    if (in_ >= 0 && !pending_.empty()) fds[count++] = {in_, POLLOUT, 0};
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    if (count == 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int ready = poll(fds, count, static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        ssize_t n = ::write(in_, pending_.data(), pending_.size());
        if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          pending_.clear();
          close_input();
        }
      } else {
        int& fd = fds[i].fd == out_ ? out_ : err_;
        std::string& text = fds[i].fd == out_ ? out_text_ : err_text_;
        char buffer[65536];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) close_fd(fd);
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;
  std::string out_text_, err_text_;
  std::size_t out_read_ = 0;
};

// Runs the binary in the directory with the given input and collects everything.
inline RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                     std::string_view input, std::chrono::milliseconds timeout = 20s) {
  Process process(argv, dir);
  process.send_bytes(input, timeout);
  return process.finish(timeout);
}

// The engine binary, run in the directory.
inline RunResult run_engine(const std::filesystem::path& dir, std::string_view input,
                            std::chrono::milliseconds timeout = 20s) {
  return run({ORVANE_BINARY}, dir, input, timeout);
}

}  // namespace pipe_run
