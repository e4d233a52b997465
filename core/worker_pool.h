// The one pool of threads: tasks that hand back futures (a large source's pieces and page batches,
// waited on in order), and loops that the caller's thread shares with the workers (a batch). The
// threads start when work first asks for them, so a pool that nothing uses costs nothing, and a
// loop starts no more of them than it can use. Fewer threads than
// asked may start (a limit on processes or memory): one that cannot start is no failure, and
// where none does, the caller's thread does all the work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kvn {

// How a loop spreads over threads.
struct Spread {
  size_t run = 1;        // the indices a thread takes at a time
  size_t perThread = 1;  // the indices that make another thread worth its start
};

class WorkerPool {
 public:
  // `workers`: the threads besides the caller's; 0 runs everything on the caller's thread.
  explicit WorkerPool(unsigned workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many tasks may run at once.
  unsigned threads() const { return workers_ == 0 ? 1 : workers_; }

  // Runs `task` on a worker; its exception comes back through the future. A task that runs out of
  // memory hands back one std::bad_alloc that the pool made beforehand, so that hundreds of
  // failed tasks waiting to be collected hold no exception of their own, for which the runtime
  // may find no room. Where no worker could start, the task runs here before Submit returns. May
  // throw std::bad_alloc, before the task was taken: the caller waits for the tasks it has
  // submitted before it leaves the data they use (see WaitForTasks).
  std::future<void> Submit(std::function<void()> task);

  // Calls body(i) once for every i below `count`, on the caller's thread and on as many workers as
  // `spread` finds worth it and can start; returns when every call has ended. An exception from
  // a call stops the calls not yet begun and is thrown again here.
  void ParallelFor(size_t count, const std::function<void(size_t)>& body, Spread spread = {});

 private:
  // Only the caller submits and starts workers, so they start without a race.
  void StartWorkers(size_t count);
  std::future<void> Queue(std::function<void()> task);
  void Work();

  struct Job {
    std::function<void()> task;
    std::promise<void> done;
  };
  void Run(Job& job);

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> tasks_;
  bool stopping_ = false;
  bool startFailed_ = false;  // the system let no more start: it is asked no more
  const unsigned workers_;
  const std::exception_ptr outOfMemory_;
  std::vector<std::thread> threads_;
};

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

}  // namespace kvn
