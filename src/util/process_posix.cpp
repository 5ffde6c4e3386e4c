#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "util/process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_LINE = std::size_t{1} << 20;

// Recomputed before each poll, so retries after a signal or a partial write share one deadline;
// past it the result is 0, which makes poll check once without waiting.
int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Leaves -1 behind, so a second call does nothing and can't close a number the system has since
// reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Opens two pipes, both closing on exec, so that a child started by another thread never
// holds this child's ends open; the spawn's dup2 gives the child its own ends. On failure
// neither stays open and `error` says why.
bool open_two_pipes(int (&a)[2], int (&b)[2], std::string& error) {
  if (::pipe2(a, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(b, O_CLOEXEC) != 0) {
    // The text is built before the closes, which may change errno.
    error = std::string("pipe: ") + std::strerror(errno);
    ::close(a[0]);
    ::close(a[1]);
    return false;
  }
  return true;
}

// Reaps the child, returning its wait status.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Starts argv[0] (looked up in PATH) with the file actions given, in a process group of
// its own, with SIGPIPE, SIGINT and SIGTERM at their default handling and no signal
// blocked, whatever the tool does with them. posix_spawnp's result: 0 once started.
int spawn_in_own_group(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions, pid_t& pid) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Group 0 means a new group numbered like the child's own pid, which is what lets stop kill the
  // group with -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> words;
  // The pointers borrow argv's strings, which outlive the call; the null added below ends the
  // list, as posix_spawnp requires.
  for (const std::string& w : argv) words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);
  const int result = posix_spawnp(&pid, words[0], &actions, &attributes, words.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return result;
}

}  // namespace

// pid is above 0 from a successful start until stop reaps the child. buffer holds output already
// read, of which the bytes before read_at have been handed out.
struct ChildProcess::State {
  pid_t pid = -1;
  int in = -1;   // the child's standard input, our end
  int out = -1;  // the child's standard output, our end
  std::string buffer;
  std::size_t read_at = 0;
};

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}
ChildProcess::~ChildProcess() {
  if (state_) kill();
}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
// Ends the child this object holds before taking over the other's, since dropping a State neither
// kills nor reaps. A moved-from object has no state, hence the check.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (state_) kill();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool ChildProcess::start(const std::vector<std::string>& argv, std::string& error) {
  // A restart first ends the earlier child, so that its pid and descriptors aren't lost when the
  // new ones are stored.
  kill();
  if (argv.empty()) {
    error = "no program to start";
    return false;
  }
  static const bool ignoring = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignoring;
  // in[0] and out[1] are the child's ends. The parent closes its copies right after the spawn:
  // while it held out[1] open, read_line would never see the end of the output.
  int in[2], out[2];
  if (!open_two_pipes(in, out, error)) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int failed = spawn_in_own_group(argv, actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (failed != 0) {
    ::close(in[1]);
    ::close(out[0]);
    error = argv[0] + ": " + std::strerror(failed);
    return false;
  }
  state_->pid = pid;
  state_->in = in[1];
  state_->out = out[0];
  state_->buffer.clear();
  state_->read_at = 0;
  ::fcntl(state_->in, F_SETFL, ::fcntl(state_->in, F_GETFL) | O_NONBLOCK);
  ::fcntl(state_->out, F_SETFL, ::fcntl(state_->out, F_GETFL) | O_NONBLOCK);
  return true;
}

// Stays true for a child that has exited by itself, until stop reaps it.
bool ChildProcess::running() const { return state_ && state_->pid > 0; }

bool ChildProcess::write_line(std::string_view line, std::chrono::milliseconds timeout) {
  State& s = *state_;
  if (s.in < 0) return false;
  std::string bytes(line);
  bytes += '\n';
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(s.in, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the pipe is full, so that case goes on to wait in poll for room.
    if (n < 0 && errno != EAGAIN) {
      close_fd(s.in);  // the child closed its input or died
      return false;
    }
    pollfd fd{s.in, POLLOUT, 0};
    const int ready = ::poll(&fd, 1, milliseconds_left(deadline));
    if (ready == 0) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
  return true;
}

ChildProcess::Read ChildProcess::read_line(std::string& line, std::chrono::milliseconds timeout) {
  State& s = *state_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::size_t feed = s.buffer.find('\n', s.read_at);
    if (feed != std::string::npos) {
      std::size_t end = feed;
      if (end > s.read_at && s.buffer[end - 1] == '\r') --end;
      line.assign(s.buffer, s.read_at, end - s.read_at);
      s.read_at = feed + 1;
      // Handed-out bytes are dropped only once they pass 64 KiB, so that short lines don't each
      // shift the rest of the buffer.
      if (s.read_at > 65536) {
        s.buffer.erase(0, s.read_at);
        s.read_at = 0;
      }
      return Read::Line;
    }
    // The limit counts unread bytes with no line feed among them.
    if (s.out < 0 || s.buffer.size() - s.read_at > MAX_LINE) return Read::Closed;
    pollfd fd{s.out, POLLIN, 0};
    const int ready = ::poll(&fd, 1, milliseconds_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Read::Timeout;
    char chunk[4096];
    const ssize_t n = ::read(s.out, chunk, sizeof chunk);
    if (n > 0) {
      s.buffer.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // No whole line is buffered at this point, so the next pass returns Closed; an unterminated
      // last line is not delivered.
      close_fd(s.out);
    }
  }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (!state_) return;
  State& s = *state_;
  // End of input is the request to exit that the grace period waits on.
  close_fd(s.in);
  if (s.pid > 0) {
    // Waited for without reaping, so that the pid stays the group's until the group is
    // killed: a script's own children end with it, and no other process can hold the id.
    const auto deadline = Clock::now() + grace;
    for (;;) {
      // Zeroed because waitid with WNOHANG also returns 0 while the child runs, and only si_pid
      // then tells the two apart. With no grace the loop checks once and leaves.
      siginfo_t info{};
      const int waited = ::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if ((waited == 0 && info.si_pid == s.pid) || (waited < 0 && errno != EINTR) || Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(-s.pid, SIGKILL);
    wait_for(s.pid);
    s.pid = -1;
  }
  close_fd(s.out);
  s.buffer.clear();
  s.read_at = 0;
}

ProgramOutput run_program(const std::vector<std::string>& argv, const ProgramLimits& limits) {
  ProgramOutput r;
  if (argv.empty()) {
    r.error = "no program to run";
    return r;
  }
  int out[2], err[2];
  if (!open_two_pipes(out, err, r.error)) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = spawn_in_own_group(argv, actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    r.not_found = spawned == ENOENT;
    r.error = r.not_found ? "no '" + argv[0] + "' on PATH" : "can't run '" + argv[0] + "': " + std::strerror(spawned);
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }
  r.started = true;
  // Both pipes are read as they fill, so that a long answer on one never blocks the other.
  // The wait is cut into short slices, so that the stop flag and the time-out are seen
  // however long the program stays silent.
  const bool timed = limits.timeout.count() > 0;
  const auto deadline = Clock::now() + limits.timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (limits.stop && limits.stop->load()) {
      r.stopped = true;
      break;
    }
    if (timed && Clock::now() >= deadline) {
      r.timed_out = true;
      break;
    }
    const int slice = timed ? std::min(50, milliseconds_left(deadline)) : 50;
    const int ready = ::poll(fds, 2, limits.stop || timed ? slice : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(fds[i].fd);
        --open;
      }
    }
  }
  for (pollfd& f : fds) close_fd(f.fd);
  // A program may close its outputs and run on (a daemon's way, or `exec >&-`): the
  // limits hold until it has ended, looked at in the same short slices.
  while (!r.stopped && !r.timed_out) {
    siginfo_t info{};
    const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if ((waited == 0 && info.si_pid == pid) || (waited < 0 && errno != EINTR)) break;
    if (limits.stop && limits.stop->load()) r.stopped = true;
    else if (timed && Clock::now() >= deadline) r.timed_out = true;
    else if (!limits.stop && !timed) break;  // no limit: the plain wait below
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (r.stopped || r.timed_out) {
    // The group, so that whatever the program started ends with it.
    ::kill(-pid, SIGKILL);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limits.timeout.count()) / 1000);
    r.error = r.stopped ? argv[0] + " was ended by the stop"
                        : argv[0] + " did not end within " + seconds + " s, and was killed";
  }
  const int status = wait_for(pid);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}
