/*
 * Each worker lowers a shared counter after its work, and the calling thread polls until the
 * counter reaches zero.
 */
#include "util/worker_pool.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "util/thread.h"

void run_workers(unsigned count, std::size_t stack_bytes, const std::function<void()>& work,
                 const std::function<void()>& poll) {
  std::atomic<unsigned> running{count};
  std::vector<Thread> threads;
  for (unsigned i = 0; i < count; ++i)
    threads.push_back(spawn_thread(
        [&] {
          work();
          --running;
        },
        stack_bytes));
  while (running.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    poll();
  }
  // The workers use this frame's locals by reference, so they must be joined before it returns.
  for (Thread& t : threads) t.join();
}
