#include "util/thread.h"

#include <pthread.h>

#include <memory>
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

namespace {

void* run_body(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

Thread& Thread::operator=(Thread&& other) noexcept {
  join();
  handle_ = other.handle_;
  joinable_ = std::exchange(other.joinable_, false);
  return *this;
}

void Thread::join() {
  if (joinable_) pthread_join(handle_, nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (joinable_) pthread_detach(handle_);
  joinable_ = false;
}

Thread spawn_thread(std::function<void()> body, std::size_t stack_bytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) fatal("failed to spawn thread");
  if (stack_bytes != 0 && pthread_attr_setstacksize(&attributes, stack_bytes) != 0) fatal("failed to spawn thread");
  auto* argument = new std::function<void()>(std::move(body));
  Thread thread;
  int error = pthread_create(&thread.handle_, &attributes, run_body, argument);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal("failed to spawn thread");
  thread.joinable_ = true;
  return thread;
}
