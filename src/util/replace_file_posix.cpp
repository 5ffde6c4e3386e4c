#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "util/replace_file.h"

unsigned long long this_process_id() { return static_cast<unsigned long long>(::getpid()); }

bool process_may_be_alive(unsigned long long id) {
  if (id == 0 || id > static_cast<unsigned long long>(INT_MAX)) return true;  // no process id of this system
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

// A lock taken without waiting on a second descriptor of the file, so that it outlasts
// the file's close, and released by the system however the writer ends. Where the file
// system takes no locks, no cleaner can take one either, and the temporaries are kept.
intptr_t hold_temporary(std::FILE* file) {
  const int hold = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
  if (hold >= 0) ::flock(hold, LOCK_EX | LOCK_NB);
  return hold;
}

void release_temporary(intptr_t hold) {
  if (hold >= 0) ::close(static_cast<int>(hold));
}

void remove_unheld_temporary(const std::string& temporary) {
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(temporary.c_str());
  ::close(fd);
}
