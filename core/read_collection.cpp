// Layout detection and the dispatch to the reading for the layout found.
#include "core/collection.h"
#include "core/layout_marks.h"
#include "readings/line_break.h"
#include "readings/readings.h"

namespace kvn {
namespace {

// A mark counts at a line start only when at least one more unit follows it.
template <typename Unit>
bool MarkStartsLine(const Unit* text, uint64_t length, uint64_t lineStart,
                    std::u16string_view mark) {
  return lineStart + mark.size() < length && MarkAt(text, length, lineStart, mark);
}

template <typename Unit>
CollectionKind DetectKindOf(const Unit* text, uint64_t length) {
  uint64_t lineStart = 0;
  while (lineStart < length) {
    if (MarkStartsLine(text, length, lineStart, kSplitMark)) return KindSplit;
    if (MarkStartsLine(text, length, lineStart, kBracketTitleMark)) return KindBracketTitle;
    if (MarkStartsLine(text, length, lineStart, kMojieNameMark)) return KindMojieName;
    if (MarkStartsLine(text, length, lineStart, kListNameMark)) return KindListName;
    // The rest of the line is looked at only where a control mark or its end may stand.
    uint64_t j = FindUnit(text, length, lineStart, u'\x01', u'\x02', u'\n');
    for (; j < length && text[j] != u'\n'; j = FindUnit(text, length, j + 1, 1, 2, u'\n')) {
      if (j + 1 < length && text[j + 1] == text[j]) return KindControlMark;
    }
    lineStart = j + 1;
  }
  return KindPlain;
}

// At most this many pages are kept: 8 MiB of spans.
constexpr size_t kKeptPagesAtMost = size_t{1} << 18;

template <typename Unit, typename AnyCollection>
auto& KeptPages(AnyCollection& collection) {
  if constexpr (sizeof(Unit) == 1) {
    return collection.keptBytePages;
  } else {
    return collection.keptPages;
  }
}

template <typename Unit>
void ReadPages(Unit* text, const Collection& collection, BasicPageVisitor<Unit>& visitor) {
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
std::unique_ptr<Collection> ReadCollectionOf(Unit* text, uint64_t length) {
  if (text == nullptr || length == 0) return nullptr;

  auto collection = std::make_unique<Collection>();
  collection->kind = DetectKindOf(text, length);
  if constexpr (sizeof(Unit) == 1) {
    collection->bytes = text;
  } else {
    collection->text = text;
  }
  collection->length = length;
  // The first walk counts, keeps the pages while they are few, and makes the one in-place
  // rewrite a control-mark text needs.
  std::vector<BasicPage<Unit>>& kept = KeptPages<Unit>(*collection);
  uint64_t count = 0;
  bool keeping = true;
  ForEachPageOf<Unit>(*collection, [&](const BasicPage<Unit>& page) {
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
void VisitPagesOf(Unit* text, const Collection& collection, BasicPageVisitor<Unit>& visitor) {
  if (!collection.pagesKept) {
    ReadPages(text, collection, visitor);
    return;
  }
  for (const BasicPage<Unit>& page : KeptPages<Unit>(collection)) visitor.Add(page);
}

}  // namespace

CollectionKind DetectKind(const char16_t* text, uint64_t length) {
  return DetectKindOf(text, length);
}
CollectionKind DetectKind(const unsigned char* bytes, uint64_t length) {
  return DetectKindOf(bytes, length);
}

void VisitPages(const Collection& collection, PageVisitor& visitor) {
  VisitPagesOf(collection.text, collection, visitor);
}
void VisitPages(const Collection& collection, BytePageVisitor& visitor) {
  VisitPagesOf(collection.bytes, collection, visitor);
}

std::unique_ptr<Collection> ReadCollection(char16_t* text, uint64_t length) {
  return ReadCollectionOf(text, length);
}
std::unique_ptr<Collection> ReadCollection(unsigned char* bytes, uint64_t length) {
  return ReadCollectionOf(bytes, length);
}

}  // namespace kvn
