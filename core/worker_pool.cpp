// The worker threads: each takes the oldest task until the pool is destroyed.
#include "core/worker_pool.h"

namespace kvn {

WorkerPool::WorkerPool(unsigned threads) : threads_(threads == 0 ? 1 : threads) {}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::future<void> WorkerPool::Submit(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    const std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(packaged));
  }
  // Only the caller submits, so the workers start without a race.
  if (workers_.empty()) {
    workers_.reserve(threads_);
    for (unsigned k = 0; k < threads_; ++k) workers_.emplace_back([this] { Work(); });
  }
  wake_.notify_one();
  return done;
}

void WorkerPool::Work() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace kvn
