// The memory budget of a parallel batch: who may start, and with how many threads.
#include "cli/batch_budget.h"

namespace kvn::cli {
namespace {

// A source this large converts on every thread, alone; smaller ones convert side by side, one
// thread each.
constexpr uint64_t kLargeSource = 8u << 20;

// Sources this small take no part in the memory budget while no larger one is in flight: they are
// most of a batch of many files, and each goes ahead without a lock.
constexpr uint64_t kLightSource = 1u << 20;

}  // namespace

BatchBudget::BatchBudget(uint64_t largest, unsigned threads)
    : threads_(threads), budget_(largest + uint64_t{threads - 1} * (5u << 20)) {}

AdmissionTicket BatchBudget::Enter(uint64_t sourceSize) {
  AdmissionTicket ticket;
  const bool light = sourceSize <= kLightSource;
  if (light) {
    // Counted before the look at heavy_, which EnterAlone raises before it counts: one of the
    // two sees the other.
    running_.fetch_add(1);
    if (heavy_.load() == 0) return ticket;
    LeaveFreeLane();
  }
  const bool large = sourceSize >= kLargeSource;
  ticket.share = large ? budget_ : sourceSize;
  ticket.counted = true;
  ticket.heavy = !light;
  if (large) ticket.threads = threads_;
  std::unique_lock<std::mutex> guard(lock_);
  if (ticket.heavy) heavy_.fetch_add(1);
  roomMade_.wait(guard, [&] {
    return !alone_ && waitingAlone_ == 0 && (inFlight_ == 0 || inFlight_ + ticket.share <= budget_);
  });
  inFlight_ += ticket.share;
  running_.fetch_add(1);
  return ticket;
}

AdmissionTicket BatchBudget::EnterAlone(uint64_t) {
  AdmissionTicket ticket;
  ticket.alone = ticket.counted = ticket.heavy = true;
  std::unique_lock<std::mutex> guard(lock_);
  heavy_.fetch_add(1);
  ++waitingAlone_;
  roomMade_.wait(guard, [&] { return !alone_ && running_.load() == 0; });
  --waitingAlone_;
  alone_ = true;
  running_.fetch_add(1);
  return ticket;
}

void BatchBudget::Leave(const AdmissionTicket& ticket) {
  if (!ticket.counted) {
    LeaveFreeLane();
    return;
  }
  {
    const std::lock_guard<std::mutex> guard(lock_);
    inFlight_ -= ticket.share;
    running_.fetch_sub(1);
    if (ticket.heavy) heavy_.fetch_sub(1);
    if (ticket.alone) alone_ = false;
  }
  roomMade_.notify_all();
}

void BatchBudget::LeaveFreeLane() {
  running_.fetch_sub(1);
  // A conversion may be waiting to run alone.
  if (heavy_.load() == 0) return;
  { const std::lock_guard<std::mutex> guard(lock_); }
  roomMade_.notify_all();
}

}  // namespace kvn::cli
