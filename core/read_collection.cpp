// A collection read: its layout detected, its pages counted, and each later walk dispatched to the
// reading for its layout.
#include "core/collection.h"
#include "core/detect.h"
#include "core/layout_marks.h"
#include "readings/readings.h"

namespace kvn {
namespace {

// At most this many pages are kept: 8 MiB of spans.
constexpr size_t kKeptPagesAtMost = size_t{1} << 18;

template <typename Unit>
void ReadPages(const BasicCollection<Unit>& collection, BasicPageVisitor<Unit>& visitor) {
  Unit* const text = collection.text;
  const uint64_t length = collection.length;
  switch (collection.kind) {
    case KindPlain:
      visitor.Add(BasicPage<Unit>{nullptr, text, 0, length});
      break;
    case KindSplit:
      ReadSplitLines(visitor, text, length);
      break;
    case KindBracketTitle:
      ReadBracketTitles(visitor, text, length);
      break;
    case KindControlMark:
      ReadControlMarks(visitor, text, length);
      break;
    case KindMojieName:
      ReadTaggedList(visitor, text, length, kMojieNameMark.data());
      break;
    case KindListName:
      ReadTaggedList(visitor, text, length, kListNameMark.data());
      break;
  }
}

template <typename Unit>
std::unique_ptr<BasicCollection<Unit>> ReadCollectionOf(Unit* text, uint64_t length) {
  if (text == nullptr || length == 0) return nullptr;

  auto collection = std::make_unique<BasicCollection<Unit>>();
  collection->kind = DetectKind(text, length);
  collection->text = text;
  collection->length = length;
  // The first walk counts, keeps the pages while they are few, and makes the one in-place
  // rewrite a control-mark text needs.
  std::vector<BasicPage<Unit>>& kept = collection->keptPages;
  uint64_t count = 0;
  bool keeping = true;
  ForEachPage(*collection, [&](const BasicPage<Unit>& page) {
    ++count;
    if (!keeping) return;
    if (kept.size() == kKeptPagesAtMost) {
      keeping = false;
      std::vector<BasicPage<Unit>>().swap(kept);
      return;
    }
    kept.push_back(page);
  });
  collection->pageCount = count;
  collection->pagesKept = keeping;
  return collection;
}

template <typename Unit>
void VisitPagesOf(const BasicCollection<Unit>& collection, BasicPageVisitor<Unit>& visitor) {
  if (!collection.pagesKept) {
    ReadPages(collection, visitor);
    return;
  }
  // A walk that looks at each page's start (the labels) would wait on memory at every page: the
  // text a few pages on is asked for ahead.
  constexpr size_t kAhead = 4;
  const std::vector<BasicPage<Unit>>& pages = collection.keptPages;
  for (size_t k = 0; k < pages.size(); ++k) {
#if defined(__GNUC__) || defined(__clang__)
    if (k + kAhead < pages.size()) __builtin_prefetch(pages[k + kAhead].text);
#endif
    visitor.Add(pages[k]);
  }
}

}  // namespace

void VisitPages(const Collection& collection, PageVisitor& visitor) {
  VisitPagesOf(collection, visitor);
}
void VisitPages(const ByteCollection& collection, BytePageVisitor& visitor) {
  VisitPagesOf(collection, visitor);
}

std::unique_ptr<Collection> ReadCollection(char16_t* text, uint64_t length) {
  return ReadCollectionOf(text, length);
}
std::unique_ptr<ByteCollection> ReadCollection(unsigned char* bytes, uint64_t length) {
  return ReadCollectionOf(bytes, length);
}

}  // namespace kvn
