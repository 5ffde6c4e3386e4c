/*
 * Hands lines between threads through a locked queue, and keeps each thread's stack size in a
 * thread-local that run_thread_body sets before the body runs.
 */
#include "util/thread.h"

#include <utility>

namespace {

thread_local std::size_t own_stack_bytes = 0;

}  // namespace

std::size_t thread_stack_bytes() { return own_stack_bytes; }

void run_thread_body(std::function<void()>& body, std::size_t stack_bytes) {
  own_stack_bytes = stack_bytes;
  body();
}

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
  // Waking with no line means closed_ is set; testing closed_ first would drop lines still queued.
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

Thread& Thread::operator=(Thread&& other) noexcept {
  // Blocks until the thread held so far ends, since overwriting native_ would lose its handle.
  join();
  native_ = std::exchange(other.native_, nullptr);
  return *this;
}
