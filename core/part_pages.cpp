// PartPages: the walk ahead on a thread of its own, handing the writer one part at a time.
#include "core/part_pages.h"

#include <utility>

namespace kvn {
namespace {

// A part's list of spans is kept twice and filled once more: 2 MiB each at most.
constexpr uint64_t kPartPagesAtMost = uint64_t{1} << 16;

}  // namespace

template <typename Unit>
PartPages<Unit>::PartPages(const BasicCollection<Unit>& collection, uint64_t partSize,
                           bool readAhead)
    : collection_(collection), partSize_(partSize) {
  if (!readAhead) {
    failed_ = true;  // Of() hands out nothing
    return;
  }
  try {
    walker_ = std::thread([this] { Walk(); });
  } catch (...) {
    failed_ = true;  // no thread: every part walks the collection, as without this
  }
}

template <typename Unit>
PartPages<Unit>::~PartPages() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (walker_.joinable()) walker_.join();
}

template <typename Unit>
bool PartPages<Unit>::Worthwhile(const BasicCollection<Unit>& collection, uint64_t partSize) {
  return !collection.pagesKept && partSize <= kPartPagesAtMost && collection.pageCount > partSize;
}

template <typename Unit>
const std::vector<BasicPage<Unit>>* PartPages<Unit>::Of(uint64_t part) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (part == heldPart_) return &held_;
  if (part != heldPart_ + 1) return nullptr;  // the first part follows "none", UINT64_MAX
  changed_.wait(lock, [this] { return nextReady_ || failed_ || done_; });
  if (!nextReady_) return nullptr;
  held_.swap(next_);
  heldPart_ = part;
  nextReady_ = false;
  changed_.notify_all();
  return &held_;
}

template <typename Unit>
void PartPages<Unit>::Walk() {
  std::vector<BasicPage<Unit>> filling;
  bool stopped = false;
  // Hands the filled part over once the writer has taken the one before; false once stopped.
  const auto handOver = [&] {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !nextReady_ || stop_; });
    if (stop_) return false;
    next_.swap(filling);
    nextReady_ = true;
    changed_.notify_all();
    return true;
  };
  try {
    filling.reserve(static_cast<size_t>(partSize_));
    ForEachPage(collection_, [&](const BasicPage<Unit>& page) {
      if (stopped) return;  // the walk cannot be cut short; the rest of it costs little
      filling.push_back(page);
      if (filling.size() < partSize_) return;
      stopped = !handOver();
      filling.clear();
    });
    if (!stopped && !filling.empty()) handOver();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

template class PartPages<char16_t>;
template class PartPages<unsigned char>;

}  // namespace kvn
