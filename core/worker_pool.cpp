// The worker threads, each taking the oldest task until the pool is destroyed, and the loop that
// the caller shares with them.
#include "core/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <optional>
#include <system_error>

#include "core/platform.h"

namespace kvn {
namespace {

// The threads of every pool that are alive now.
std::atomic<size_t> gThreadsAlive{0};

// Starts up to `count` more threads running `body`, as many as the system lets start. Every thread
// of the program starts here. Under a limit of address space, no more than leave most of it to
// the conversions: stacks that took it all would leave none to a source tried again alone.
void StartThreads(std::vector<std::thread>& threads, size_t count,
                  const std::function<void()>& body) {
  try {
    threads.reserve(threads.size() + count);
  } catch (const std::bad_alloc&) {
    return;
  }
  const size_t most = platform::ThreadsWithinAddressSpace();
  for (size_t started = 0; started < count; ++started) {
    if (gThreadsAlive.fetch_add(1) >= most) {
      gThreadsAlive.fetch_sub(1);
      return;
    }
    try {
      threads.emplace_back([body] {
        body();
        gThreadsAlive.fetch_sub(1);
      });
    } catch (const std::system_error&) {
      gThreadsAlive.fetch_sub(1);
      return;  // a limit on processes, threads or memory: the threads so far do the work
    } catch (const std::bad_alloc&) {
      gThreadsAlive.fetch_sub(1);
      return;
    }
  }
}

}  // namespace

WorkerPool::WorkerPool(unsigned workers)
    : workers_(workers), outOfMemory_(std::make_exception_ptr(std::bad_alloc())) {}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::future<void> WorkerPool::Submit(std::function<void()> task) {
  StartWorkers(workers_);
  return Queue(std::move(task));
}

void WorkerPool::StartWorkers(size_t count) {
  if (startFailed_ || threads_.size() >= count) return;
  StartThreads(threads_, count - threads_.size(), [this] { Work(); });
  startFailed_ = threads_.size() < count;
}

std::future<void> WorkerPool::Queue(std::function<void()> task) {
  Job job{std::move(task), {}};
  std::future<void> done = job.done.get_future();
  if (threads_.empty()) {
    // No thread could start: the caller's thread does the work, and the future is ready at once.
    Run(job);
    return done;
  }
  {
    const std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(job));
  }
  wake_.notify_one();
  return done;
}

void WorkerPool::Run(Job& job) {
  try {
    job.task();
  } catch (const std::bad_alloc&) {
    job.done.set_exception(outOfMemory_);
    return;
  } catch (...) {
    job.done.set_exception(std::current_exception());
    return;
  }
  job.done.set_value();
}

void WorkerPool::ParallelFor(size_t count, const std::function<void(size_t)>& body, Spread spread) {
  const size_t run = std::max<size_t>(1, spread.run);
  const size_t perThread = std::max<size_t>(1, spread.perThread);
  std::atomic<size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  const auto loop = [&] {
    try {
      for (size_t first; (first = next.fetch_add(run, std::memory_order_relaxed)) < count;) {
        for (size_t i = first; i < std::min(count, first + run); ++i) body(i);
      }
    } catch (...) {
      next.store(count, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> guard(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  const size_t wanted = (count + perThread - 1) / perThread;
  const size_t helpers = std::min<size_t>(workers_, wanted == 0 ? 0 : wanted - 1);
  std::vector<std::future<void>> helping;
  {
    const WaitForTasks waitForHelpers(helping);
    try {
      helping.reserve(helpers);
      StartWorkers(helpers);
      for (size_t k = 0; k < std::min(helpers, threads_.size()); ++k)
        helping.push_back(Queue(loop));
    } catch (const std::bad_alloc&) {
      // Fewer helpers: the loop is the same with any number of threads.
    }
    loop();
  }
  if (failure) std::rethrow_exception(failure);
}

void WorkerPool::Work() {
  // The runtime's block of the exceptions in flight, made for this thread now, while the thread's
  // start shows there was memory: made at a first exception where memory has run out, a library's
  // thread would end its host (see library/kvn.cpp).
  (void)std::uncaught_exceptions();
  for (;;) {
    std::optional<Job> job;  // a Job made empty would take memory for its promise
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      job.emplace(std::move(tasks_.front()));
      tasks_.pop_front();
    }
    Run(*job);
  }
}

}  // namespace kvn
