// A few threads for one conversion of a large source: tasks go in, futures come back, and the
// caller keeps the order by waiting on the futures in turn. The threads start with the first task,
// so a pool that a small source never uses costs nothing. Fewer threads than asked may start (a
// limit on processes or memory); where none does, each task runs on the caller's thread as it is
// submitted. A task's exception comes back through its future.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace kvn {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return threads_; }
  // May throw std::bad_alloc, before the task was taken: the caller waits for the tasks it has
  // submitted before it leaves the data they use (see WaitForTasks).
  std::future<void> Submit(std::function<void()> task);

 private:
  void Work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool stopping_ = false;
  bool started_ = false;
  unsigned threads_;
  std::vector<std::thread> workers_;
};

// Starts up to `count` more threads running `body`, as many as the system lets start, and returns
// how many did. Every thread of the program starts here: one that cannot start is no failure.
size_t StartThreads(std::vector<std::thread>& threads, size_t count,
                    const std::function<void()>& body);

// Waits for the tasks behind `futures` when it goes out of scope, however the scope is left, so
// that no task outlives the data it uses. Declared after that data.
class WaitForTasks {
 public:
  explicit WaitForTasks(std::vector<std::future<void>>& futures) : futures_(futures) {}
  ~WaitForTasks() {
    for (std::future<void>& task : futures_) {
      if (task.valid()) task.wait();
    }
  }
  WaitForTasks(const WaitForTasks&) = delete;
  WaitForTasks& operator=(const WaitForTasks&) = delete;

 private:
  std::vector<std::future<void>>& futures_;
};

// Runs work(0) to work(count - 1) on the pool, a few ahead at a time, and hands each result to
// done(index, result) on the calling thread in index order, as soon as it and those before it are
// ready: a parallel batch that still reports in the order of its sources.
template <typename Work, typename Done>
void RunInOrder(WorkerPool& pool, size_t count, Work work, Done done) {
  using Result = std::invoke_result_t<Work&, size_t>;
  const size_t window = 2 * size_t{pool.threads()};
  std::vector<std::optional<Result>> results(window);
  std::vector<std::future<void>> ready(window);
  size_t submitted = 0;
  try {
    for (size_t index = 0; index < count; ++index) {
      for (; submitted < count && submitted < index + window; ++submitted) {
        std::optional<Result>& result = results[submitted % window];
        ready[submitted % window] =
            pool.Submit([&work, &result, submitted] { result.emplace(work(submitted)); });
      }
      ready[index % window].get();
      std::optional<Result>& result = results[index % window];
      done(index, std::move(*result));
      result.reset();
    }
  } catch (...) {
    // The tasks still running use this frame's results: let them finish first.
    for (std::future<void>& task : ready) {
      if (task.valid()) task.wait();
    }
    throw;
  }
}

}  // namespace kvn
