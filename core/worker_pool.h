// A few threads for one conversion of a large source: tasks go in, futures come back, and the
// caller keeps the order by waiting on the futures in turn. The threads start with the first task,
// so a pool that a small source never uses costs nothing.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kvn {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return threads_; }
  std::future<void> Submit(std::function<void()> task);

 private:
  void Work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool stopping_ = false;
  unsigned threads_;
  std::vector<std::thread> workers_;
};

}  // namespace kvn
