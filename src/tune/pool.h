#pragma once
// The tuner's worker threads: one job at a time, run by every worker with its number.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "util/thread.h"

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return threads_; }
  // Runs job(0 .. size-1), job(0) on the calling thread, and returns when all are done.
  void run(const std::function<void(int)>& job);

 private:
  void work(int index);

  int threads_;
  std::mutex lock_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool stopping_ = false;
  std::vector<Thread> workers_;
};
