// The pages of one collection: spans into the decoded text, and the layout that was detected.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kvn {

enum CollectionKind : int32_t {
  KindPlain = 0,
  KindSplit = 1,
  KindBracketTitle = 2,
  KindControlMark = 3,
  KindMojieName = 4,
  KindListName = 5,
};

// One picture. Both spans point into the decoded text and own nothing; `title` is null where the
// layout has no title. Only the text span is ever written.
struct Page {
  const char16_t* title = nullptr;
  const char16_t* text = nullptr;
  uint64_t titleLength = 0;
  uint64_t textLength = 0;
};

// What a reading appends to, in text order; it lives only inside ReadCollection.
using PageList = std::vector<Page>;

struct Collection {
  CollectionKind kind = KindPlain;
  std::unique_ptr<Page[]> pages;  // exact-size copy of the PageList
  uint64_t pageCount = 0;
  // The buffer the pages point into, when the conversion handed it over (ConvertFile); for a
  // UTF-16LE source this is the read buffer itself, mark included.
  std::unique_ptr<char16_t[]> text;
};

// Detects the layout of `text` (lines end at LF) and cuts it into pages. Returns null exactly
// when the text is absent or empty. A control-mark text is rewritten in place, hence non-const.
std::unique_ptr<Collection> ReadCollection(char16_t* text, uint64_t length);

// The detection step alone, exposed for tests and benchmarks.
CollectionKind DetectKind(const char16_t* text, uint64_t length);

}  // namespace kvn
