// What the templates around the parts of one document share, so that the parts together do not
// cost a walk of the collection each: the pictures of each part in turn, for the lists of a part's
// own pictures, read ahead of the writing by one walk on a thread of its own; and the index of
// every picture, rendered once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/collection.h"

namespace kvn {

template <typename Unit>
class PartPages {
 public:
  // Parts of `partSize` pictures of `collection`, which outlives this; with `readAhead`, the walk
  // that reads their pictures ahead starts.
  PartPages(const BasicCollection<Unit>& collection, uint64_t partSize, bool readAhead);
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

  // PAGE_INDEX as a part of none would write it (every entry with its part's file), and where the
  // entries of each part begin, with the end last; rendered by the first part that writes it.
  struct RenderedIndex {
    bool tried = false;
    bool usable = false;  // false where it would have outgrown its bound
    std::string bytes;
    std::vector<size_t> partStarts;
  };
  RenderedIndex index;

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
