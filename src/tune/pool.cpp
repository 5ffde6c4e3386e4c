/*
 * Runs one job at a time on a fixed set of threads, the caller acting as number 0. run waits until
 * pending_ is zero, so the job it points to outlives its use by the workers; calls to run must not
 * overlap.
 */
#include "tune/pool.h"

WorkerPool::WorkerPool(int threads) : threads_(threads < 1 ? 1 : threads) {
  for (int i = 1; i < threads_; ++i) workers_.push_back(spawn_thread([this, i] { work(i); }));
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  start_.notify_all();
  for (Thread& t : workers_) t.join();
}

void WorkerPool::run(const std::function<void(int)>& job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    job_ = &job;
    pending_ = threads_ - 1;
    ++generation_;
  }
  start_.notify_all();
  job(0);
  std::unique_lock<std::mutex> hold(lock_);
  done_.wait(hold, [this] { return pending_ == 0; });
}

void WorkerPool::work(int index) {
  uint64_t seen = 0;
  for (;;) {
    std::unique_lock<std::mutex> hold(lock_);
    // The generation tells a new job from the one just done, and a job posted before this wait
    // began is still noticed.
    start_.wait(hold, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const std::function<void(int)>* job = job_;
    hold.unlock();
    (*job)(index);
    hold.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}
