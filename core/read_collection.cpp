// Layout detection and the dispatch to the reading for the layout found.
#include "core/collection.h"
#include "core/layout_marks.h"
#include "readings/line_break.h"
#include "readings/readings.h"

namespace kvn {
namespace {

// A mark counts at a line start only when at least one more unit follows it.
bool MarkStartsLine(const char16_t* text, uint64_t length, uint64_t lineStart,
                    std::u16string_view mark) {
  return lineStart + mark.size() < length && MarkAt(text, length, lineStart, mark);
}

}  // namespace

CollectionKind DetectKind(const char16_t* text, uint64_t length) {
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

void VisitPages(const Collection& collection, PageVisitor& visitor) {
  char16_t* const text = collection.text;
  const uint64_t length = collection.length;
  switch (collection.kind) {
    case KindPlain:
      visitor.Add(Page{nullptr, text, 0, length});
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

std::unique_ptr<Collection> ReadCollection(char16_t* text, uint64_t length) {
  if (text == nullptr || length == 0) return nullptr;

  auto collection = std::make_unique<Collection>();
  collection->kind = DetectKind(text, length);
  collection->text = text;
  collection->length = length;
  // The first walk counts, and makes the one in-place rewrite a control-mark text needs.
  uint64_t count = 0;
  ForEachPage(*collection, [&count](const Page&) { ++count; });
  collection->pageCount = count;
  return collection;
}

}  // namespace kvn
