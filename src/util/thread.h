#pragma once
// The input queue between the reader thread and its consumers, and thread spawning.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class InputQueue {
 public:
  // What a non-blocking look at the queue finds.
  enum class PeekKind { Line, NothingWaiting, Ended };
  struct Peeked {
    PeekKind kind;
    std::string line;  // a copy of the first line when kind is Line
  };

  void push(std::string line);  // reader thread: append, wake one waiter
  void close();                 // reader thread, once: mark the end, wake all
  // Blocking: the first line, or nothing once input has ended and every line queued
  // before the end has been delivered.
  std::optional<std::string> receive();
  Peeked peek();

 private:
  std::mutex lock_;
  std::condition_variable signal_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// The system's handle of a running thread; each system's source defines it.
struct NativeThread;

// A running thread, owned by whoever started it: joined (or detached) by its owner, and
// joined on destruction if neither was done.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept : native_(std::exchange(other.native_, nullptr)) {}
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }

  void join();
  void detach();

 private:
  friend Thread spawn_thread(std::function<void()> body, std::size_t stack_bytes);
  NativeThread* native_ = nullptr;  // null once joined or detached
};

// Starts a thread with the given stack size in bytes (0: the system's default); a thread
// that cannot be created is fatal ("failed to spawn thread").
Thread spawn_thread(std::function<void()> body, std::size_t stack_bytes = 0);

// The stack size the calling thread was started with by spawn_thread; 0 for a thread
// started otherwise or with the system's default. How the search knows it may run on the
// caller's own stack.
std::size_t thread_stack_bytes();

// How each system's source runs a spawned thread's body: it records the stack size for
// thread_stack_bytes first.
void run_thread_body(std::function<void()>& body, std::size_t stack_bytes);
