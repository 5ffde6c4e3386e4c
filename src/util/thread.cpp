#include "util/thread.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "util/fatal.h"

void InputQueue::push(std::string line) {
  {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
  }
  signal_.notify_one();
}

void InputQueue::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  signal_.notify_all();
}

std::optional<std::string> InputQueue::receive() {
  std::unique_lock guard(lock_);
  signal_.wait(guard, [this] { return !lines_.empty() || closed_; });
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

InputQueue::Peeked InputQueue::peek() {
  std::lock_guard guard(lock_);
  if (!lines_.empty()) return {PeekKind::Line, lines_.front()};
  return {closed_ ? PeekKind::Ended : PeekKind::NothingWaiting, {}};
}

// std::thread takes its stack size from the process's default thread attributes, so a
// thread that needs its own size is created while the default is set to it. The lock
// keeps concurrent spawns from seeing each other's size.
std::thread spawn_thread(std::function<void()> body, std::size_t stack_bytes) {
  static std::mutex spawn_lock;
  std::lock_guard guard(spawn_lock);
  pthread_attr_t saved, wanted;
  bool custom = stack_bytes != 0;
  if (custom) {
    if (pthread_getattr_default_np(&saved) != 0) fatal("failed to spawn thread");
    if (pthread_getattr_default_np(&wanted) != 0 ||
        pthread_attr_setstacksize(&wanted, stack_bytes) != 0 ||
        pthread_setattr_default_np(&wanted) != 0)
      fatal("failed to spawn thread");
    pthread_attr_destroy(&wanted);
  }
  std::thread thread;
  bool created = true;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    created = false;
  }
  if (custom) {
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
  }
  if (!created) fatal("failed to spawn thread");
  return thread;
}
