#include "util/thread.h"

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

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  ORVANE_ASSERT(!joinable_, "!self.joinable()");
  handle_ = other.handle_;
  joinable_ = std::exchange(other.joinable_, false);
  return *this;
}

Thread::~Thread() { ORVANE_ASSERT(!joinable_, "!self.joinable()"); }

void Thread::join() {
  ORVANE_ASSERT(joinable_, "self.joinable()");
  joinable_ = false;
  if (pthread_join(handle_, nullptr) != 0) fatal("failed to join thread");
}

void Thread::detach() {
  ORVANE_ASSERT(joinable_, "self.joinable()");
  joinable_ = false;
  pthread_detach(handle_);
}

namespace {

void* run_body(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

Thread spawn_thread(std::function<void()> body, std::size_t stack_bytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) fatal("failed to spawn thread");
  bool ok = stack_bytes == 0 || pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  auto* owned = new std::function<void()>(std::move(body));
  pthread_t handle;
  ok = ok && pthread_create(&handle, &attributes, run_body, owned) == 0;
  pthread_attr_destroy(&attributes);
  if (!ok) {
    delete owned;
    fatal("failed to spawn thread");
  }
  return Thread(handle);
}
