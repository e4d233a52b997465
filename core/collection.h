// The pages of one collection: spans into the decoded text, and the layout that was detected.
// Pages are read anew on every walk over the collection, so no list of them is ever held: memory
// stays bounded by the text whatever the number of pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/platform.h"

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
// layout has no title.
struct Page {
  const char16_t* title = nullptr;
  const char16_t* text = nullptr;
  uint64_t titleLength = 0;
  uint64_t textLength = 0;
};

// What a reading hands its pages to, one at a time and in text order.
class PageVisitor {
 public:
  virtual void Add(const Page& page) = 0;

 protected:
  ~PageVisitor() = default;
};

// Keeps every page: for tests and tools, never on the conversion path.
class PageList final : public PageVisitor {
 public:
  void Add(const Page& page) override { pages.push_back(page); }
  std::vector<Page> pages;
};

struct Collection {
  CollectionKind kind = KindPlain;
  uint64_t pageCount = 0;
  char16_t* text = nullptr;  // the decoded text the pages point into
  uint64_t length = 0;
  // The buffer behind `text`, when the conversion handed it over (ConvertFile); for a UTF-16LE
  // source this is the read buffer itself, mark included.
  platform::SourceStorage ownedText;
};

// Detects the layout of `text` (lines end at LF) and counts its pages; a control-mark text is
// rewritten in place here, once, so that every later walk reads the same pages. Returns null
// exactly when the text is absent or empty.
std::unique_ptr<Collection> ReadCollection(char16_t* text, uint64_t length);

// Runs the collection's reading again, handing each page to `visitor`.
void VisitPages(const Collection& collection, PageVisitor& visitor);

// The same with a callable taking `const Page&`.
template <typename Visit>
void ForEachPage(const Collection& collection, Visit&& visit) {
  struct Adapter final : PageVisitor {
    explicit Adapter(Visit& v) : visit(v) {}
    void Add(const Page& page) override { visit(page); }
    Visit& visit;
  } adapter(visit);
  VisitPages(collection, adapter);
}

// The detection step alone, exposed for tests and benchmarks.
CollectionKind DetectKind(const char16_t* text, uint64_t length);

}  // namespace kvn
