/*
 * Implements Thread on pthreads: spawn_thread passes a heap-allocated ThreadStart to run_body, and
 * join or detach later frees the NativeThread.
 */
#include <pthread.h>

#include <functional>
#include <memory>

#include "util/fatal.h"
#include "util/thread.h"

struct NativeThread {
  pthread_t handle;
};

namespace {

// What a new thread runs, and the stack size it was given.
struct ThreadStart {
  std::function<void()> body;
  std::size_t stack_bytes;
};

void* run_body(void* argument) {
  // Takes over the allocation from spawn_thread, so the body is destroyed on this thread once it
  // has run.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  run_thread_body(start->body, start->stack_bytes);
  return nullptr;
}

}  // namespace

void Thread::join() {
  if (!native_) return;
  pthread_join(native_->handle, nullptr);
  // With native_ null, the destructor's join returns at once.
  delete std::exchange(native_, nullptr);
}

void Thread::detach() {
  if (!native_) return;
  pthread_detach(native_->handle);
  delete std::exchange(native_, nullptr);
}

Thread spawn_thread(std::function<void()> body, std::size_t stack_bytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) fatal("failed to spawn thread");
  if (stack_bytes != 0 && pthread_attr_setstacksize(&attributes, stack_bytes) != 0) fatal("failed to spawn thread");
  // Lives on the heap because the new thread may still read it after spawn_thread has returned.
  auto* argument = new ThreadStart{std::move(body), stack_bytes};
  pthread_t handle;
  int error = pthread_create(&handle, &attributes, run_body, argument);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal("failed to spawn thread");
  Thread thread;
  thread.native_ = new NativeThread{handle};
  return thread;
}
