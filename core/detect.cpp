// Layout detection: the first marked line decides.
#include "core/detect.h"

#include "core/layout_marks.h"
#include "core/scan.h"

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

}  // namespace

CollectionKind DetectKind(const char16_t* text, uint64_t length) {
  return DetectKindOf(text, length);
}
CollectionKind DetectKind(const unsigned char* bytes, uint64_t length) {
  return DetectKindOf(bytes, length);
}

}  // namespace kvn
