// The pictures of each part in turn, for the templates around a part that list its own pictures:
// read ahead of the writing by one walk of the collection on a thread of its own, so that the
// parts together cost one walk where each part walking the whole collection cost one per part.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/collection.h"

namespace kvn {

template <typename Unit>
class PartPages {
 public:
  // Parts of `partSize` pictures of `collection`, which outlives this.
  PartPages(const BasicCollection<Unit>& collection, uint64_t partSize);
  // Stops the walk where it is and waits for it.
  ~PartPages();
  PartPages(const PartPages&) = delete;
  PartPages& operator=(const PartPages&) = delete;

  // The pictures of part `part` (from 0), on the writing thread: the part held, or the next one
  // once the walk has it. Null for any other part, or where the walk failed: the caller walks the
  // collection itself.
  const std::vector<BasicPage<Unit>>* Of(uint64_t part);

  // Whether a collection in parts of `partSize` is worth reading ahead: its pages are not kept
  // (kept ones are at hand by number), and a part's list stays within the bound on kept pages.
  static bool Worthwhile(const BasicCollection<Unit>& collection, uint64_t partSize);

 private:
  void Walk();

  const BasicCollection<Unit>& collection_;
  const uint64_t partSize_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BasicPage<Unit>> held_;  // the part handed to the writer
  std::vector<BasicPage<Unit>> next_;  // the part after it, as the walk fills it
  uint64_t heldPart_ = UINT64_MAX;     // none yet
  bool nextReady_ = false;             // `next_` is whole (or the last part)
  bool stop_ = false;
  bool failed_ = false;
  bool done_ = false;  // the walk has handed over its last part
  std::thread walker_;
};

}  // namespace kvn
