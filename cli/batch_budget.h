// How the conversions of a batch share memory and threads: the admissions a run hands to
// ConvertFile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/conversion.h"

namespace kvn::cli {

// The memory budget of a parallel batch. A conversion holds about three times its source in
// memory, so a larger source starts only while the sources in flight stay within the budget: the
// largest source alone may always run, and each further thread adds a few MiB. A large source
// takes all of it and converts alone, on every thread. Conversions enter with the size they
// opened, so a source that grew since the batch looked at it waits for its room as well. One that
// ran out of memory beside others enters again alone: it goes before every other waiting one, and
// starts once nothing else runs.
class BatchBudget final : public Admission {
 public:
  BatchBudget(uint64_t largest, unsigned threads);

  AdmissionTicket Enter(uint64_t sourceSize) override;
  AdmissionTicket EnterAlone(uint64_t sourceSize) override;
  void Leave(const AdmissionTicket& ticket) override;

 private:
  void LeaveFreeLane();

  const unsigned threads_;
  const uint64_t budget_;
  // Larger sources admitted or waiting; while there is one, light sources join the budget too.
  std::atomic<unsigned> heavy_{0};
  std::atomic<unsigned> running_{0};  // every conversion admitted and not yet gone
  std::mutex lock_;
  std::condition_variable roomMade_;
  uint64_t inFlight_ = 0;      // of the conversions within the budget
  bool alone_ = false;         // a conversion runs alone
  unsigned waitingAlone_ = 0;  // conversions waiting to run alone, which go before any other
};

// One conversion at a time, each on every thread.
class AllThreads final : public Admission {
 public:
  explicit AllThreads(unsigned threads) : threads_(threads) {}
  AdmissionTicket Enter(uint64_t) override { return AdmissionTicket{threads_, true}; }
  AdmissionTicket EnterAlone(uint64_t) override { return AdmissionTicket{1, true}; }
  void Leave(const AdmissionTicket&) override {}

 private:
  const unsigned threads_;
};

}  // namespace kvn::cli
