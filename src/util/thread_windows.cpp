#include <process.h>
#include <windows.h>

#include <functional>
#include <memory>

#include "util/fatal.h"
#include "util/thread.h"

struct NativeThread {
  HANDLE handle;
};

namespace {

// What a new thread runs, and the stack size it was given.
struct ThreadStart {
  std::function<void()> body;
  std::size_t stack_bytes;
};

unsigned __stdcall run_body(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  run_thread_body(start->body, start->stack_bytes);
  return 0;
}

}  // namespace

void Thread::join() {
  if (!native_) return;
  WaitForSingleObject(native_->handle, INFINITE);
  CloseHandle(native_->handle);
  delete std::exchange(native_, nullptr);
}

void Thread::detach() {
  if (!native_) return;
  CloseHandle(native_->handle);
  delete std::exchange(native_, nullptr);
}

// The stack size is reserved, not committed: the system provides the pages as the stack
// grows into them, as on POSIX, so deep stacks cost only what they use. _beginthreadex
// readies the C runtime for the thread, which CreateThread alone does not.
Thread spawn_thread(std::function<void()> body, std::size_t stack_bytes) {
  auto* argument = new ThreadStart{std::move(body), stack_bytes};
  uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_body, argument,
                                    stack_bytes != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (handle == 0) fatal("failed to spawn thread");
  Thread thread;
  thread.native_ = new NativeThread{reinterpret_cast<HANDLE>(handle)};
  return thread;
}
