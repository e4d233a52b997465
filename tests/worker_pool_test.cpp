// The pool: tasks with futures, and loops shared by the caller and the workers, with any number
// of workers, and failures that come back to the caller after the work still running.
#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kvn {
namespace {

TEST(WorkerPoolTest, SubmittedTasksRunAndFailThroughTheirFutures) {
  for (unsigned workers : {0u, 1u, 3u, 8u}) {
    WorkerPool pool(workers);
    std::vector<int> done(100, 0);
    std::vector<std::future<void>> futures;
    const WaitForTasks waitForAll(futures);
    for (size_t k = 0; k < done.size(); ++k) {
      futures.push_back(pool.Submit([&done, k] {
        if (k == 42) throw std::runtime_error("forty-two");
        if (k % 10 == 7) throw std::bad_alloc();  // many at once, each still a bad_alloc
        done[k] = 1;
      }));
    }
    for (size_t k = 0; k < done.size(); ++k) {
      if (k == 42) {
        EXPECT_THROW(futures[k].get(), std::runtime_error) << workers << " workers";
      } else if (k % 10 == 7) {
        EXPECT_THROW(futures[k].get(), std::bad_alloc) << workers << " workers, task " << k;
      } else {
        futures[k].get();
        EXPECT_EQ(done[k], 1) << workers << " workers, task " << k;
      }
    }
  }
}

TEST(WorkerPoolTest, ParallelForCallsEveryIndexOnce) {
  const Spread spreads[] = {{1, 1}, {64, 256}, {7, 3}};
  for (unsigned workers : {0u, 1u, 3u, 8u}) {
    WorkerPool pool(workers);  // one pool for every loop, as a batch reuses it
    for (const Spread& spread : spreads) {
      for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{200}, size_t{1000}}) {
        std::vector<std::atomic<int>> calls(count);
        pool.ParallelFor(
            count, [&](size_t i) { calls[i].fetch_add(1); }, spread);
        for (size_t i = 0; i < count; ++i) {
          ASSERT_EQ(calls[i].load(), 1) << workers << " workers, run " << spread.run << ", count "
                                        << count << ", index " << i;
        }
      }
    }
  }
}

// A loop too short for another thread, or a pool without workers, runs on the caller's thread.
TEST(WorkerPoolTest, ParallelForStaysOnTheCallerWhereNoHelperPays) {
  struct Case {
    unsigned workers;
    size_t count;
    Spread spread;
  };
  for (const Case& c : {Case{0, 500, {1, 1}}, Case{8, 100, {64, 256}}, Case{8, 1, {1, 1}}}) {
    WorkerPool pool(c.workers);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    pool.ParallelFor(
        c.count, [&](size_t) { elsewhere += std::this_thread::get_id() != caller; }, c.spread);
    EXPECT_EQ(elsewhere.load(), 0) << c.workers << " workers, count " << c.count;
  }
}

TEST(WorkerPoolTest, ParallelForThrowsAfterTheRunningCallsEnd) {
  for (unsigned workers : {0u, 4u}) {
    WorkerPool pool(workers);
    std::atomic<int> running{0};
    std::atomic<size_t> calls{0};
    try {
      pool.ParallelFor(10000, [&](size_t i) {
        ++running;
        ++calls;
        if (i == 7) {
          --running;
          throw std::runtime_error("seven");
        }
        std::this_thread::yield();
        --running;
      });
      ADD_FAILURE() << "no exception, " << workers << " workers";
    } catch (const std::runtime_error&) {
      EXPECT_EQ(running.load(), 0) << workers << " workers";
    }
    // The calls not yet begun were left out.
    EXPECT_LT(calls.load(), size_t{10000}) << workers << " workers";
  }
}

}  // namespace
}  // namespace kvn
