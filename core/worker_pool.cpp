// The worker threads: each takes the oldest task until the pool is destroyed.
#include "core/worker_pool.h"

#include <new>
#include <system_error>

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
  // Only the caller submits, so the workers start without a race.
  if (!started_) {
    started_ = true;
    StartThreads(workers_, threads_, [this] { Work(); });
  }
  if (workers_.empty()) {
    // No thread could start: the caller's thread does the work, and the future is ready at once.
    packaged();
    return done;
  }
  {
    const std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(packaged));
  }
  wake_.notify_one();
  return done;
}

size_t StartThreads(std::vector<std::thread>& threads, size_t count,
                    const std::function<void()>& body) {
  try {
    threads.reserve(threads.size() + count);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  size_t started = 0;
  for (; started < count; ++started) {
    try {
      threads.emplace_back(body);
    } catch (const std::system_error&) {
      break;  // a limit on processes, threads or memory: the threads so far do the work
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  return started;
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
